/*
 * Turns the daemon's token reports and compaction events into JSON session updates. A report waits
 * in the pending queue until the context window's size is known, because its update carries that
 * size. usageLocked queues the report and may hand back a generation to fetch for;
 * readContextWindow reads the size, and windowRead takes the result with that generation, then
 * drains or drops the queue. invalidate raises the generation, so a read still under way is
 * ignored when it comes back.
 */
#include "acp/detail/usage.hpp"

#include "acp/detail/tool_display.hpp"
#include "daemon/core/chat.hpp"
#include "daemon/stream/stream_event.hpp"
#include "platform/json/writer.hpp"
#include "platform/strings.hpp"

namespace veltra::acp::detail {

namespace {

std::vector<std::string> drain(usageState& state) {
  std::vector<std::string> out;
  out.reserve(state.pending.size());
  for (const daemon::Usage& report : state.pending) {
    out.push_back(usageOf(report, state.window.tokens));
  }
  state.pending.clear();
  return out;
}

// The prompt count comes first, then the total, then the size's tokens; a negative count is passed
// over like an absent one. With PromptTokens -1 and TotalTokens 900 the result is 900.
int64_t reportTokens(const daemon::Usage& report) {
  if (report.PromptTokens && *report.PromptTokens >= 0) return *report.PromptTokens;
  if (report.TotalTokens && *report.TotalTokens >= 0) return *report.TotalTokens;
  if (report.Size && report.Size->Tokens >= 0) return report.Size->Tokens;
  return 0;
}

void writeCompactionHead(json::Writer& w, std::string_view id, std::string_view status) {
  w.SafeKey("sessionUpdate");
  w.String("compaction_update");
  w.SafeKey("compactionId");
  w.String(id);
  w.SafeKey("status");
  w.String(status);
}

}  // namespace

usageEffects usageLocked(usageState& state, std::optional<daemon::Usage> report) {
  usageEffects out;
  contextWindow& window = state.window;
  if (report) {
    // At the limit the oldest report makes room, so the queue stays bounded while the size is
    // unknown.
    if (state.pending.size() >= kPendingUsageLimit) state.pending.pop_front();
    state.pending.push_back(std::move(*report));
    if (window.phase == windowPhase::windowUnavailable) {
      window.phase = windowPhase::windowUnknown;
      ++window.generation;
    }
    if (window.phase == windowPhase::windowUnknown) {
      // Set before returning, so that later reports only queue up instead of asking for a second
      // fetch.
      window.phase = windowPhase::windowFetching;
      out.fetchGeneration = window.generation;
    }
  }
  if (window.phase == windowPhase::windowKnown) out.updates = drain(state);
  return out;
}

Result<daemon::ContextSnapshot> readContextWindow(const Context& sessionCtx,
                                                  const daemon::ChatClient& client) {
  auto [limited, cancel] = WithTimeout(sessionCtx, kWindowReadLimit);
  return daemon::GetContextSnapshot(limited, client.Conn(), client.SessionID());
}

std::vector<std::string> windowRead(usageState& state, int64_t generation,
                                    const Result<daemon::ContextSnapshot>& snapshot) {
  contextWindow& window = state.window;
  // A read begun at generation 3 changes nothing, not even the queue, once the generation is 4.
  if (generation != window.generation) return {};
  if (snapshot.ok() && snapshot->ContextWindowTokens && *snapshot->ContextWindowTokens >= 0) {
    window.phase = windowPhase::windowKnown;
    window.tokens = *snapshot->ContextWindowTokens;
    return drain(state);
  }
  window.phase = windowPhase::windowUnavailable;
  state.pending.clear();
  return {};
}

void invalidate(usageState& state) {
  ++state.window.generation;
  state.window.phase = windowPhase::windowUnknown;
  state.window.tokens = 0;
  state.pending.clear();
}

std::string usageOf(const daemon::Usage& report, int64_t windowTokens) {
  int64_t used = reportTokens(report);
  // With a window of 200000, a count of 210000 is written as 200000; a window of 0 sets no cap.
  if (windowTokens > 0 && windowTokens < used) used = windowTokens;
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.SafeKey("sessionUpdate");
  w.String("usage_update");
  w.SafeKey("used");
  w.Int(used);
  w.SafeKey("size");
  w.Int(windowTokens);
  if (report.Spent && report.Spent->Usd >= 0) {
    w.SafeKey("cost");
    w.BeginObject();
    w.SafeKey("amount");
    w.Double(report.Spent->Usd);
    w.SafeKey("currency");
    w.String(report.Spent->Basis == "counted" ? "credits" : "USD");
    w.EndObject();
  }
  w.EndObject();
  if (!w.ok()) {
    // Only a NaN or infinite amount fails; the report then goes without it.
    daemon::Usage plain = report;
    plain.Spent.reset();
    return usageOf(plain, windowTokens);
  }
  return out;
}

// A replayed event is named by its entry, or by its position when it has none. A live one uses its
// sequence: generation "g2" and sequence 17 give "acp-compaction-g2-17", an empty generation
// "acp-compaction-17".
std::string compactionID(const daemon::StreamEvent& event, std::string_view cursorGeneration) {
  if (event.Replayed) {
    if (!event.EntryID.empty()) return "acp-compaction-entry-" + event.EntryID;
    return "acp-compaction-position-" + std::to_string(event.Position);
  }
  std::string id = "acp-compaction-";
  if (!cursorGeneration.empty()) {
    id += cursorGeneration;
    id += '-';
  }
  id += std::to_string(event.Sequence);
  return id;
}

std::optional<std::string> compacted(const daemon::StreamEvent& event,
                                     std::string_view cursorGeneration, bool compactionEnabled) {
  // Sequence 0 gives no update for a live event, whose identifier is built from it; a replayed
  // event's identifier does not use it.
  if (!compactionEnabled || (!event.Replayed && event.Sequence == 0)) return std::nullopt;
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  writeCompactionHead(w, compactionID(event, cursorGeneration), "completed");
  const std::string_view summary = TrimSpace(event.Summary);
  if (!summary.empty()) {
    w.SafeKey("summary");
    w.BeginArray();
    w.BeginObject();
    w.SafeKey("type");
    w.String("text");
    w.SafeKey("text");
    // The limit applies to the trimmed text; the marker comes on top of it.
    if (summary.size() > kCompactionSummaryLimit) {
      std::string cut(boundedText(summary, kCompactionSummaryLimit));
      cut += "\n[veltra: compaction summary truncated]";
      w.String(cut);
    } else {
      w.String(summary);
    }
    w.EndObject();
    w.EndArray();
  }
  w.EndObject();
  return out;
}

std::string compactionFailed(std::string_view compactionID, std::string_view error) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  writeCompactionHead(w, compactionID, "failed");
  w.SafeKey("error");
  w.String(error);
  w.EndObject();
  return out;
}

}  // namespace veltra::acp::detail
