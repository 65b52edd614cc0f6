// Tool traces, tool progress and usage: the checks that decide whether the
// daemon's wire forms are shown, and their conversion into client values.
#include "daemon/stream/tool_trace.hpp"

#include <fmt/format.h>
#include <cmath>

#include "daemon/core/rpc/decode.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "daemon/core/rpc/page_values.hpp"
#include "daemon/stream/detail/tool_trace.hpp"
#include "platform/json/codec.hpp"
#include "platform/utf8.hpp"

namespace veltra::daemon {

// Decodes what the daemon sends, then checks it, so a caller gets either a whole value within the
// limits or none. A trace that breaks a rule vanishes as nullopt, while bad progress comes back as
// an error naming the part at fault. Both decodeToolProgress overloads end in
// validateToolProgress, which calls progressValue only once its checks pass. progressValue and
// usageValue enforce no limits of their own. Nothing here keeps state between calls.
VELTRA_JSON_DEFINE(ToolTrace)
VELTRA_JSON_DEFINE(ToolProgress)

size_t characterCount(std::string_view s) {
  // Bytes are read as unsigned because, where char is signed, bytes from 0x80 up would be negative
  // and pass the ASCII test below.
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  size_t n = 0;
  while (p < end) {
    if (*p < 0x80) {
      ++p;
    } else {
      // A multi-byte sequence adds one to the count, so "é" is one character in two bytes.
      // Stepping by at least 1 keeps the loop from hanging on malformed input.
      const size_t len = UTF8SequenceLength(p, end);
      p += len == 0 ? 1 : len;  // a stray byte counts as one character
    }
    ++n;
  }
  return n;
}

namespace {

constexpr size_t kMaxActivities = 64;
constexpr size_t kMaxChanges = 16;
constexpr size_t kMaxTargetChars = 1000;
constexpr size_t kMaxDetailChars = 16000;
constexpr size_t kMaxChangeTextBytes = 131072;
// Twice the limit for one text: an old and a new text of 131072 bytes each use up the whole
// budget, and one more byte in any change rejects the trace.
constexpr size_t kMaxTraceTextBytes = 262144;
constexpr size_t kMaxPathChars = 1000;
constexpr size_t kMaxDiffChars = 16000;
constexpr size_t kMaxReasonChars = 1000;

constexpr size_t kMaxProgressNameBytes = 100;
constexpr size_t kMaxProgressTitleChars = 160;
// Can bite before the character limit: 140 characters of three bytes are within 160 but take 420
// bytes.
constexpr size_t kMaxProgressTitleBytes = 400;
constexpr size_t kMaxPreviewChars = 512;
constexpr size_t kMaxPreviewBytes = 2048;

bool activityOK(const ToolActivity& a) {
  const std::string_view kind = a.Kind;
  // A skill or artifact step must carry its matching object. An unlisted kind is refused, and with
  // it the whole trace, so a new kind has to be added here before its traces can appear.
  if (kind == "skill") {
    if (!a.Skill || a.Target.empty()) return false;
  } else if (kind == "artifact") {
    if (!a.Artifact || a.Artifact->ID.empty() || a.Artifact->Version <= 0) return false;
  } else if (kind != "run" && kind != "web" && kind != "cua" && kind != "mcp" && kind != "list" &&
             kind != "read" && kind != "search" && kind != "display") {
    return false;
  }
  if (characterCount(a.Target) > kMaxTargetChars) return false;
  if (characterCount(a.Detail) > kMaxDetailChars) return false;
  if (a.MS && *a.MS < 0) return false;
  return true;
}

// budget counts the old and new texts of every change checked so far.
bool changeOK(const FileChange& c, size_t& budget) {
  for (const std::optional<std::string>* text : {&c.OldText, &c.NewText}) {
    if (!*text) continue;
    // Checking each text before adding it bounds the sum: 16 changes with two texts add at most 4
    // MiB, so budget cannot overflow.
    if ((*text)->size() > kMaxChangeTextBytes) return false;
    budget += (*text)->size();
  }
  if (budget > kMaxTraceTextBytes) return false;
  if (characterCount(c.Path) > kMaxPathChars) return false;
  // The texts and path were checked for either kind; only the fields belonging to the kind are
  // checked from here on.
  if (c.Kind == "diff") {
    return characterCount(c.Diff) <= kMaxDiffChars && c.Added >= 0 && c.Removed >= 0;
  }
  if (c.Kind == "unavailable") return characterCount(c.Reason) <= kMaxReasonChars;
  return false;
}

}  // namespace

bool FromPerson(std::string_view source) { return source.empty() || source == "chat"; }

std::optional<ToolTrace> ParseToolTrace(std::string_view raw) {
  if (raw.empty()) return std::nullopt;
  ToolTrace trace;
  if (json::Decode(raw, trace, {json::DecodeMode::Plain})) return std::nullopt;
  if (trace.Activities.size() > kMaxActivities || trace.Changes.size() > kMaxChanges) {
    return std::nullopt;
  }
  for (const ToolActivity& a : trace.Activities) {
    if (!activityOK(a)) return std::nullopt;
  }
  // Declared outside the loop so that it accumulates over all changes; reset per change, it would
  // let 16 changes carry 256 KiB each.
  size_t budget = 0;
  for (const FileChange& c : trace.Changes) {
    if (!changeOK(c, budget)) return std::nullopt;
  }
  return trace;
}

std::string FormatCharge(double usd) {
  // Comparisons with NaN are false, so a NaN falls through to "$0".
  if (usd >= 1) return fmt::format("${:.2f}", usd);
  // The range is chosen before rounding, so 0.9999 stays in this branch and prints as "$1.000".
  if (usd >= 0.01) return fmt::format("${:.3f}", usd);
  if (usd >= 0.0001) return fmt::format("${:.4f}", usd);
  if (usd > 0) return "<$0.0001";
  return "$0";
}

Result<std::optional<ToolProgress>> decodeToolProgress(std::string_view raw) {
  // A null is a success holding no progress, which callers can tell apart from an error.
  if (raw == "null") return std::optional<ToolProgress>();
  if (raw.size() > kMaxToolProgressBytes) return New("tool progress exceeds 8 KiB");
  protocol::ToolProgress wire;
  VELTRA_RETURN_IF_ERROR(decodeRequired(raw, wire));
  VELTRA_ASSIGN_OR_RETURN(ToolProgress p, validateToolProgress(wire));
  return std::optional<ToolProgress>(std::move(p));
}

Result<std::optional<ToolProgress>> decodeToolProgress(json::Value value) {
  if (value.IsNull()) return std::optional<ToolProgress>();
  // The size is taken from the value's raw text and tested before decoding, so both overloads
  // apply the same limit.
  if (value.Raw().size() > kMaxToolProgressBytes) return New("tool progress exceeds 8 KiB");
  protocol::ToolProgress wire;
  VELTRA_RETURN_IF_ERROR(decodeRequiredValue(value, wire));
  VELTRA_ASSIGN_OR_RETURN(ToolProgress p, validateToolProgress(wire));
  return std::optional<ToolProgress>(std::move(p));
}

namespace {

bool progressIdentityOK(std::string_view callID, std::string_view name, std::string_view phase) {
  return !callID.empty() && !name.empty() && name.size() <= kMaxProgressNameBytes &&
         (phase == "generating" || phase == "running");
}

bool progressTitleOK(std::string_view title) {
  // The byte test comes first, so characters are counted over at most 400 bytes.
  return title.size() <= kMaxProgressTitleBytes && characterCount(title) <= kMaxProgressTitleChars;
}

}  // namespace

Result<ToolProgress> validateToolProgress(const protocol::ToolProgress& wire) {
  if (!progressIdentityOK(wire.CallID, wire.Name, wire.Phase)) {
    return newResponseFieldError("tool progress");
  }
  if (wire.Title && !progressTitleOK(*wire.Title)) {
    return newResponseFieldError("tool progress title");
  }
  if (wire.Preview &&
      (wire.Preview->OffsetScalars < 0 || characterCount(wire.Preview->Text) > kMaxPreviewChars ||
       wire.Preview->Text.size() > kMaxPreviewBytes)) {
    return newResponseFieldError("tool progress preview");
  }
  return progressValue(wire);
}

bool progressWithinLimits(const ToolProgress& p) {
  return progressWithinLimits(p.CallID, p.Name, p.Phase, p.Title);
}

bool progressWithinLimits(std::string_view callID, std::string_view name, std::string_view phase,
                          std::string_view title) {
  return progressIdentityOK(callID, name, phase) && progressTitleOK(title);
}

ToolProgress progressValue(const protocol::ToolProgress& wire) {
  ToolProgress p;
  p.CallID = wire.CallID;
  p.Name = wire.Name;
  p.Phase = wire.Phase;
  p.ToolCallID = wire.ToolCallID.value_or("");
  p.Title = wire.Title.value_or("");
  // An empty preview at offset 0 says nothing and leaves Code unset; empty text at offset 40 is
  // kept, since it still tells the position.
  if (wire.Preview && (!wire.Preview->Text.empty() || wire.Preview->OffsetScalars > 0)) {
    p.Code = ToolCodePreview{wire.Preview->Text, wire.Preview->OffsetScalars};
  }
  return p;
}

Usage usageValue(const protocol::Usage& wire) {
  Usage u;
  // Counts are copied as optionals, so an absent count stays distinct from zero.
  u.PromptTokens = wire.PromptTokens;
  u.CachedPromptTokens = wire.CachedPromptTokens;
  u.CacheWriteTokens = wire.CacheWriteTokens;
  u.CompletionTokens = wire.CompletionTokens;
  u.TotalTokens = wire.TotalTokens;
  u.CacheMissTokens = wire.CacheMissTokens;
  u.CacheDriftTokens = wire.CacheDriftTokens;
  u.ElapsedMs = wire.ElapsedMs;
  u.TokensPerSecond = wire.TokensPerSecond;
  u.Model = wire.Model.value_or("");
  if (wire.Spent) u.Spent = Cost{wire.Spent->Basis, wire.Spent->Usd};
  if (wire.ObservedAt) u.RecordedAt = timestampMilliseconds(*wire.ObservedAt);
  if (wire.Size) {
    // A size the client cannot read is left out; the rest still counts.
    if (Result<daemon::Size> size = sizeOf(*wire.Size); size.ok()) u.Size = std::move(*size);
  }
  u.CacheFade.reserve(wire.CacheFade.size());
  for (const protocol::UsageCacheFadeItem& step : wire.CacheFade) {
    std::optional<int64_t> at = timestampMilliseconds(step.At);
    // At has no absent state, so a step whose time cannot be read is dropped; the others keep
    // their order.
    if (!at) continue;
    u.CacheFade.push_back(CacheStep{step.CachedTokens, *at});
  }
  return u;
}

}  // namespace veltra::daemon
