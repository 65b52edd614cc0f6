// The scanner that runs the input decoder over the reader's pending bytes:
// escape-timeout decisions, bracketed paste, the whole-sequence table look-up
// and the Windows console record rewriting. Only the reader's task uses it.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cellvane/decoder.hpp"
#include "cellvane/detail/key_table.hpp"
#include "cellvane/detail/win32_input.hpp"
#include "cellvane/events.hpp"
#include "cellvane/reader.hpp"

namespace veltra::cellvane::detail {

struct scanResult {
  size_t consumed = 0;
  std::vector<Event> events;
};

// A paste's bytes so far, kept in blocks: growing never copies what came
// before (a string that doubles holds up to three times its bytes while it
// moves), and the whole becomes one string of its exact size when taken.
class pasteBytes {
 public:
  void append(std::string_view bytes);
  size_t size() const { return size_; }
  // The bytes as one string; the blocks are freed as they are copied.
  std::string take();

 private:
  std::vector<std::string> blocks_;
  size_t size_ = 0;
};

class eventScanner {
 public:
  eventScanner(EventDecoder decoder, keySequenceTable table, bool lookup,
               std::shared_ptr<Logger> logger);

  // Decodes the front of bytes; expired tells whether the escape timeout has
  // passed for them. Stops before an item that may still grow (unless
  // expired). The count is of input bytes, never more than bytes.size().
  // settleInner: every item followed by more bytes is taken as expired (the
  // pending bytes outgrew their bound while input kept coming).
  scanResult scanEvents(std::string_view bytes, bool expired, bool settleInner = false);

  // The same for the reader's pending bytes, which are the remainder of the
  // previous call's bytes with new input appended: an unfinished string
  // sequence at the front (a long clipboard reply arriving in pieces) is not
  // rescanned from its start while the new bytes cannot end it. The events
  // and counts are those scanEvents gives.
  scanResult scanPending(std::string_view bytes, bool expired, bool settleInner = false);

  // Off: scanPending rescans everything, as scanEvents does (the reference
  // the incremental scan is compared with).
  void setIncremental(bool on) { incremental_ = on; }

  bool pasteActive() const { return paste_.has_value(); }
  // Whether bytes begin with a Ctrl-C key: the byte, or the key as a
  // keyboard protocol reports it.
  bool startsWithCtrlC(std::string_view bytes);
  // Ends a paste in progress as it stands: its text so far and the end of
  // the paste. Nothing when no paste is in progress.
  std::vector<Event> endPaste();
  // The size at which a paste is delivered and collection goes on as a
  // further paste (tests lower it).
  void setPasteLimit(size_t bytes) { pasteLimit_ = bytes; }

 private:
  // The paste so far is delivered as one and a further paste begins.
  void splitPaste(scanResult& res);

  EventDecoder decoder_;
  win32InputState win32_;
  std::optional<pasteBytes> paste_;
  size_t pasteLimit_;
  keySequenceTable table_;
  size_t longestKey_ = 0;
  bool lookup_;
  std::shared_ptr<Logger> logger_;

  bool incremental_ = true;
  // Length of the pending front known to be one unfinished string sequence
  // (OSC, APC, SOS or PM) after the last scan; 0 when not known.
  size_t unfinishedString_ = 0;
  // Set by scanEvents: it stopped at offset 0 on an unfinished item that
  // covered all of its bytes, none of them rewritten.
  bool stoppedOnWholeBuffer_ = false;
};

// The most bytes held back while input keeps arriving (kPendingLimit, or
// room for a clipboard reply at the front); past it they are decoded as
// they stand.
size_t pendingLimit(std::string_view pending);

// Whether an unfinished clipboard reply ("\x1b]5522;" at the front) is still
// to be waited for: at most 1 MiB pending and new input less than 5 s ago.
bool awaitingClipboardReply(std::string_view pending,
                            std::chrono::steady_clock::time_point lastInput,
                            std::chrono::steady_clock::time_point now);

// The reader's working state between reads, apart from its tasks: the
// pending bytes, the escape-timeout timer and deadline, and the time of the
// last input. Time is passed in, so tests can drive it without waiting.
class pendingInput {
 public:
  using Clock = std::chrono::steady_clock;

  pendingInput(eventScanner& scanner, Logger* logger, Clock::duration escTimeout,
               Clock::time_point now);

  // A chunk arrived at now: decodes what can be decoded already. A chunk
  // that starts with a Ctrl-C byte kPasteInterruptQuiet or more after the
  // last input ends a paste in progress first.
  std::vector<Event> onChunk(std::string_view chunk, Clock::time_point now);
  // The timer fired at now: decodes the pending bytes once they have expired
  // (unless a clipboard reply is still to be waited for), and ends a paste
  // that has had no input for kPasteQuietTime.
  std::vector<Event> onTimer(Clock::time_point now);
  // The input ended or the reader stops: decodes everything pending as
  // expired.
  std::vector<Event> finish();

  // When the timer fires next, if it is armed.
  std::optional<Clock::time_point> timer() const { return timer_; }
  std::string_view pending() const { return pending_; }

 private:
  void consume(size_t n);
  // A paste in progress with nothing pending: the timer is its quiet time.
  void armPasteQuiet();

  eventScanner& scanner_;
  Logger* logger_;
  Clock::duration escTimeout_;
  std::string pending_;
  std::optional<Clock::time_point> timer_;
  Clock::time_point deadline_;
  Clock::time_point lastInput_{};
};

inline constexpr size_t kClipboardHoldLimit = 1 << 20;
inline constexpr size_t kPendingLimit = 64 << 10;
inline constexpr std::chrono::seconds kClipboardHoldTime{5};
// A paste far beyond any real one is delivered in pieces of this size, each
// a paste of its own, so that a paste whose end never comes cannot grow
// without bound.
inline constexpr size_t kPasteLimit = size_t{64} << 20;
// A paste that has received nothing for this long (the clipboard reply's
// quiet time) is delivered as it stands and ends: its end marker was lost,
// and the keys after it must act again.
inline constexpr std::chrono::seconds kPasteQuietTime = kClipboardHoldTime;
// A Ctrl-C byte that comes after a paste has had no input for this long
// ends the paste as it stands and acts as Ctrl-C: a user pressing it now
// and then inside a paste whose end never comes is not held.
inline constexpr std::chrono::seconds kPasteInterruptQuiet{1};

}  // namespace veltra::cellvane::detail
