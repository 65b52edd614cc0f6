// How full a session's context is and when the daemon compacted it: each
// daemon usage report becomes a "usage_update" once the session's context
// window size is known (read once per window generation, reports waiting in
// a short queue meanwhile), and each "compacted" event a
// "compaction_update". The session holds the state under its lock and makes
// the two daemon calls (the window read and "/compact") beside it.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/sessions/context.hpp"
#include "daemon/stream/stream_event.hpp"
#include "daemon/stream/tool_trace.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"

namespace veltra::daemon {
class ChatClient;
}

namespace veltra::acp::detail {

inline constexpr size_t kPendingUsageLimit = 16;
inline constexpr std::chrono::seconds kWindowReadLimit{10};  // GetContextSnapshot
inline constexpr std::chrono::seconds kCompactLimit{195};    // Backend Compact
inline constexpr size_t kCompactionSummaryLimit = 131072;

enum class windowPhase {
  windowUnknown = 0,
  windowFetching = 1,
  windowKnown = 2,
  windowUnavailable = 3
};

struct contextWindow {
  windowPhase phase = windowPhase::windowUnknown;
  int64_t tokens = 0;  // meaningful in windowKnown
  // Grows when the window is forgotten and when a read follows an
  // unavailable window; a read for an older generation changes nothing.
  int64_t generation = 0;
};

struct usageState {
  std::deque<daemon::Usage> pending;  // oldest first, at most kPendingUsageLimit
  contextWindow window;
};

// What recording a report asks of the session: the updates to send now, in
// order, and the generation to start a window read for (GetContextSnapshot
// within kWindowReadLimit, then windowRead), when one is to start.
struct usageEffects {
  std::vector<std::string> updates;
  std::optional<int64_t> fetchGeneration;
};

// A usage report (or none: only send what waits when the window is known).
usageEffects usageLocked(usageState& state, std::optional<daemon::Usage> report);

// The window read itself, made without the session's lock: the session's
// context snapshot over the client's connection within kWindowReadLimit of
// sessionCtx.
Result<daemon::ContextSnapshot> readContextWindow(const Context& sessionCtx,
                                                  const daemon::ChatClient& client);

// The end of a window read started for generation: a snapshot with a
// window size of 0 or more makes the window known and sends what waits;
// anything else makes it unavailable and drops what waits. A read for an
// older generation changes nothing. The session checks first that its own
// context has not ended.
std::vector<std::string> windowRead(usageState& state, int64_t generation,
                                    const Result<daemon::ContextSnapshot>& snapshot);

// Forgets the window (a model or context-window change): a new generation,
// unknown, nothing pending.
void invalidate(usageState& state);

// The "usage_update" for one report against a window of windowTokens.
std::string usageOf(const daemon::Usage& report, int64_t windowTokens);

// The id of a compaction reported by a "compacted" event; cursorGeneration
// is the session cursor's generation (live events).
std::string compactionID(const daemon::StreamEvent& event, std::string_view cursorGeneration);

// The "compaction_update" for a "compacted" event, or none: only with
// compaction support declared, and only for a replayed event or one with a
// sequence.
std::optional<std::string> compacted(const daemon::StreamEvent& event,
                                     std::string_view cursorGeneration, bool compactionEnabled);

// The "compaction_update" of a compaction that failed (a "/compact" request
// whose daemon call reported the failure).
std::string compactionFailed(std::string_view compactionID, std::string_view error);

}  // namespace veltra::acp::detail
