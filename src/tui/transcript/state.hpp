// The state that turns a session's events into transcript entries. The
// daemon reports a reply twice, live (deltas under a message id) and then
// canonically (a committed history entry); the state streams the live text,
// holds canonical entries back while live output for them may be on screen,
// and keeps the open turn whose sign-off carries its mood, time and tools.
//
//   transcript::TranscriptState state;
//   for (const daemon::StreamEvent& ev : events)
//     for (HistoryEntry& e : state.apply("veltra", ev)) record(std::move(e));
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/stream/stream_event.hpp"
#include "tui/transcript/history.hpp"

namespace veltra::transcript {

// The prompt tokens one usage report gave as cache misses and as drift.
struct CacheLoss {
  int64_t Miss = 0;
  int64_t Drift = 0;
};

// The turn in progress.
struct OpenTurn {
  std::map<int64_t, CacheLoss> cacheLosses;  // by the report's RecordedAt
  int64_t start = 0;                         // Unix milliseconds
  int64_t last = 0;
  int64_t tools = 0;
  double tokensPerSecond = 0;
  bool live = false;
  bool failed = false;
  bool answered = false;

  // Records the speed and the cache losses of a usage report.
  void measure(const std::optional<daemon::Usage>& usage);
};

// The current time in Unix milliseconds.
int64_t nowMillis();

// A turn starting and last seen at at (the current time when at is 0).
OpenTurn newOpenTurn(int64_t at);
// The speaker shown for a user input: "You" for the person, the sender of a
// mail ("Agent" when unknown), the event's speaker ("event"), or the source.
std::string inputSpeaker(const daemon::StreamEvent& event);

class TranscriptState {
 public:
  // The clock that gives "now" in Unix milliseconds; the system clock when
  // unset. Tests drive it by hand.
  std::function<int64_t()> clock;

  int64_t thinkingSince = 0;  // 0 when the thinking clock does not run
  int64_t lastEvent = 0;      // 0 when unset
  std::optional<OpenTurn> turn;
  std::unique_ptr<BoundedHistory> pendingCanonical;
  std::set<std::string> liveIDs;
  std::string activeKind;  // "text", "thinking" or empty
  std::string activeText;
  std::string activeMessageID;
  int64_t thoughtMs = 0;

  // Applies one event; the entries it settles or creates, in order.
  std::vector<HistoryEntry> apply(std::string_view speaker, const daemon::StreamEvent& event);
  // The active stream as an entry (at most one), then cleared.
  std::vector<HistoryEntry> settle(std::string_view speaker);
  // Ends the open turn; its "turn_end" entry when the turn deserves one.
  std::vector<HistoryEntry> closeTurn(bool stopped);
  // Drops the active stream, the live ids and the held-back entries without
  // an entry (the chat does this when it retires all live output).
  void dropLive();

 private:
  int64_t now() const;
  // Holds the event's canonical entry back until "committed"; false when it
  // is not held, with what was held so far moved to out when the buffer
  // could not take it without evicting.
  bool bufferPendingCanonical(std::string_view speaker, const daemon::StreamEvent& event,
                              std::vector<HistoryEntry>& out);
  void dropStream();
  void streamDelta(std::vector<HistoryEntry>& out, std::string_view kind, std::string_view text,
                   std::string_view speaker, std::string_view messageID);
  void applyThinking(std::vector<HistoryEntry>& out, std::string_view speaker,
                     const daemon::StreamEvent& event, int64_t t);
  void applyUser(std::vector<HistoryEntry>& out, const daemon::StreamEvent& event);
  void applyTool(std::vector<HistoryEntry>& out, std::string_view speaker,
                 const daemon::StreamEvent& event);
  void applyMessage(std::vector<HistoryEntry>& out, std::string_view speaker,
                    const daemon::StreamEvent& event);
  void applyNote(std::vector<HistoryEntry>& out, std::string_view speaker,
                 const daemon::StreamEvent& event);
  std::vector<HistoryEntry> applyCommitted(const daemon::StreamEvent& event);
  void openAt(int64_t at);
};

// A page of events replayed into entries on a fresh state: the entries and
// the turn left open (the caller decides whether it is over).
struct Replayed {
  std::vector<HistoryEntry> entries;
  std::optional<OpenTurn> turn;
};
Replayed replayTranscript(const std::vector<daemon::StreamEvent>& events, std::string_view speaker,
                          std::function<int64_t()> clock = {});

}  // namespace veltra::transcript
