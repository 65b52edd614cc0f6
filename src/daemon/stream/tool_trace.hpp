// The values that the session event stream and the history carry beside
// text: the trace of a finished tool call (what it read, ran, searched or
// showed, and which files it changed), the progress of a running call, and
// the token usage and cost of a model turn. Also the dollar text every screen
// shows a charge in, and whether an input was typed by a person.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/page_values.hpp"
#include "platform/json/declare.hpp"

namespace veltra::daemon {

// The artifact that a step showed or changed.
struct ArtifactActivity {
  std::string ID;
  int64_t Version = 0;

  friend bool operator==(const ArtifactActivity&, const ArtifactActivity&) = default;
};
template <typename R = ArtifactActivity>
constexpr auto JsonFields(const ArtifactActivity*) {
  using namespace json;
  return Fields("daemon.ArtifactActivity", Field(&R::ID, "id", Required),
                Field(&R::Version, "version", Required));
}

// The skill that a step loaded.
struct SkillActivity {
  std::string Scope;
  std::string Source;

  friend bool operator==(const SkillActivity&, const SkillActivity&) = default;
};
template <typename R = SkillActivity>
constexpr auto JsonFields(const SkillActivity*) {
  using namespace json;
  return Fields("daemon.SkillActivity", Field(&R::Scope, "scope", Required),
                Field(&R::Source, "source", Required));
}

// One step of a tool call.
struct ToolActivity {
  std::optional<ArtifactActivity> Artifact;
  std::optional<SkillActivity> Skill;
  std::optional<int64_t> MS;  // duration in milliseconds
  std::optional<bool> OK;
  std::string Kind;    // "run", "web", "cua", "mcp", "list", "read", "search", "display", ...
  std::string Target;  // a path, a query, a command, a skill name
  std::string Title;
  std::string Description;
  std::string Detail;

  friend bool operator==(const ToolActivity&, const ToolActivity&) = default;
};
template <typename R = ToolActivity>
constexpr auto JsonFields(const ToolActivity*) {
  using namespace json;
  return Fields("daemon.ToolActivity", Field(&R::Artifact, "artifact", AbsentOrNull | OmitEmpty),
                Field(&R::Skill, "skill", AbsentOrNull | OmitEmpty),
                Field(&R::MS, "ms", AbsentOrNull | OmitEmpty),
                Field(&R::OK, "ok", AbsentOrNull | OmitEmpty), Field(&R::Kind, "kind", Required),
                Field(&R::Target, "target", Required),
                Field(&R::Title, "title", MayBeAbsent | OmitEmpty),
                Field(&R::Description, "description", MayBeAbsent | OmitEmpty),
                Field(&R::Detail, "detail", MayBeAbsent | OmitEmpty));
}

// One file that a tool call changed.
struct FileChange {
  std::optional<std::string> OldText;
  std::optional<std::string> NewText;
  std::string Path;
  std::string Kind;    // "diff" or "unavailable"
  std::string Diff;    // unified diff text
  std::string Reason;  // why no diff is available
  int64_t Added = 0;   // lines
  int64_t Removed = 0;

  friend bool operator==(const FileChange&, const FileChange&) = default;
};
template <typename R = FileChange>
constexpr auto JsonFields(const FileChange*) {
  using namespace json;
  return Fields("daemon.FileChange", Field(&R::OldText, "old_text", AbsentOrNull | OmitEmpty),
                Field(&R::NewText, "new_text", AbsentOrNull | OmitEmpty),
                Field(&R::Path, "path", Required), Field(&R::Kind, "kind", Required),
                Field(&R::Diff, "diff", MayBeAbsent | OmitEmpty),
                Field(&R::Reason, "reason", MayBeAbsent | OmitEmpty),
                Field(&R::Added, "added", MayBeAbsent | OmitEmpty),
                Field(&R::Removed, "removed", MayBeAbsent | OmitEmpty));
}

// The checked trace of one finished tool call.
struct ToolTrace {
  std::vector<ToolActivity> Activities;  // at most 64
  std::vector<FileChange> Changes;       // at most 16
  bool Truncated = false;                // the daemon shortened the trace

  friend bool operator==(const ToolTrace&, const ToolTrace&) = default;
};
template <typename R = ToolTrace>
constexpr auto JsonFields(const ToolTrace*) {
  using namespace json;
  return Fields("daemon.ToolTrace", Field(&R::Activities, "activities", MayBeAbsent | MayBeNull),
                Field(&R::Changes, "changes", MayBeAbsent | MayBeNull),
                Field(&R::Truncated, "truncated", MayBeAbsent | OmitEmpty));
}
VELTRA_JSON_DECLARE(ToolTrace)

// A preview of the code that a running call is producing; Offset is where
// Text begins within the whole code, in characters.
struct ToolCodePreview {
  std::string Text;
  int64_t Offset = 0;

  friend bool operator==(const ToolCodePreview&, const ToolCodePreview&) = default;
};
template <typename R = ToolCodePreview>
constexpr auto JsonFields(const ToolCodePreview*) {
  using namespace json;
  return Fields("daemon.ToolCodePreview", Field(&R::Text, "text", Required),
                Field(&R::Offset, "offset", Required));
}

// The live progress of one running tool call.
struct ToolProgress {
  // Spelled out, so that a progress value made in place for each progress
  // event is not zeroed before its members are initialised.
  ToolProgress() noexcept {}  // NOLINT(modernize-use-equals-default)

  std::optional<ToolCodePreview> Code;
  std::string ToolCallID;  // the model's identifier of the call, once known
  std::string CallID;      // the daemon's identifier: the key of the active set
  std::string Name;
  std::string Phase;  // "generating" (the call is still being written) or "running"
  std::string Title;

  friend bool operator==(const ToolProgress&, const ToolProgress&) = default;
};
template <typename R = ToolProgress>
constexpr auto JsonFields(const ToolProgress*) {
  using namespace json;
  return Fields("daemon.ToolProgress", Field(&R::Code, "code", AbsentOrNull | OmitEmpty),
                Field(&R::ToolCallID, "tool_call_id", MayBeAbsent | OmitEmpty),
                Field(&R::CallID, "call_id", Required), Field(&R::Name, "name", Required),
                Field(&R::Phase, "phase", Required),
                Field(&R::Title, "title", MayBeAbsent | OmitEmpty));
}
VELTRA_JSON_DECLARE(ToolProgress)

// What a model call cost.
struct Cost {
  std::string Basis;  // as the daemon names it
  double Usd = 0;

  friend bool operator==(const Cost&, const Cost&) = default;
};
template <typename R = Cost>
constexpr auto JsonFields(const Cost*) {
  using namespace json;
  return Fields("daemon.Cost", Field(&R::Basis, "basis", Required),
                Field(&R::Usd, "usd", Required));
}

// The cached share of the prompt at one moment (milliseconds since the epoch).
struct CacheStep {
  std::optional<int64_t> Cached;
  int64_t At = 0;

  friend bool operator==(const CacheStep&, const CacheStep&) = default;
};
template <typename R = CacheStep>
constexpr auto JsonFields(const CacheStep*) {
  using namespace json;
  return Fields("daemon.CacheStep", Field(&R::Cached, "cached", MayBeAbsent | OmitEmpty),
                Field(&R::At, "at", Required));
}

// The token usage of one model turn as the clients show it.
struct Usage {
  std::optional<int64_t> RecordedAt;  // milliseconds since the Unix epoch
  std::optional<int64_t> PromptTokens;
  std::optional<int64_t> CachedPromptTokens;
  std::optional<int64_t> CacheWriteTokens;
  std::optional<int64_t> CompletionTokens;
  std::optional<int64_t> TotalTokens;
  std::optional<double> ElapsedMs;
  std::optional<double> TokensPerSecond;
  std::optional<int64_t> CacheMissTokens;
  std::optional<int64_t> CacheDriftTokens;
  std::optional<Cost> Spent;
  std::optional<daemon::Size> Size;
  std::string Model;
  std::vector<CacheStep> CacheFade;
};
// Every member is left out when absent or empty.
template <typename R = Usage>
constexpr auto JsonFields(const Usage*) {
  using namespace json;
  constexpr Presence kOptional = MayBeAbsent | OmitEmpty;
  return Fields("daemon.Usage", Field(&R::RecordedAt, "recordedAt", kOptional),
                Field(&R::PromptTokens, "promptTokens", kOptional),
                Field(&R::CachedPromptTokens, "cachedPromptTokens", kOptional),
                Field(&R::CacheWriteTokens, "cacheWriteTokens", kOptional),
                Field(&R::CompletionTokens, "completionTokens", kOptional),
                Field(&R::TotalTokens, "totalTokens", kOptional),
                Field(&R::ElapsedMs, "elapsedMs", kOptional),
                Field(&R::TokensPerSecond, "tokensPerSecond", kOptional),
                Field(&R::CacheMissTokens, "cacheMissTokens", kOptional),
                Field(&R::CacheDriftTokens, "cacheDriftTokens", kOptional),
                Field(&R::Spent, "spent", kOptional), Field(&R::Size, "size", kOptional),
                Field(&R::Model, "model", kOptional), Field(&R::CacheFade, "cacheFade", kOptional));
}

// Where a user input came from: "chat" (typed by the person; the empty text
// means the same), "mail" (another agent), "event", "webhook", "continue",
// "job" (a scheduled run).
using InputSource = std::string;

// Whether the input was typed by a person: the empty text or "chat".
bool FromPerson(std::string_view source);

// The checked trace of a tool call, or nothing when the bytes are empty, do
// not decode, or break any of the trace's limits (64 activities, 16 changes,
// kinds, text sizes, one budget of 256 KiB for all old and new texts).
std::optional<ToolTrace> ParseToolTrace(std::string_view raw);

// An amount in US dollars as shown: "$1.00", "$0.250", "$0.0050",
// "<$0.0001", and "$0" for zero, negative or not a number.
std::string FormatCharge(double usd);

}  // namespace veltra::daemon
