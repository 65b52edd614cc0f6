// The blinking state of one widget's cursor. A widget keeps an identity of
// its own (copies share it, which is what a copy drawn for a view needs) and
// a tag that every restart of the cycle raises, so that the ticks of an
// earlier cycle, or of another widget, change nothing.
#pragma once

#include <cstdint>

#include "terminalui/command.hpp"
#include "terminalui/cursor.hpp"

namespace veltra::terminalui::detail {

// The tick of one blink cycle.
struct cursorBlinkMsg {
  uint64_t id = 0;
  uint64_t tag = 0;
};
// What Blink() yields: starts the cycle of any focused blinking cursor.
struct initialBlinkMsg {};

class cursorBlink {
 public:
  cursorBlink();

  // Whether the cursor cell is drawn now.
  bool shown() const { return !hidden_; }

  // The cursor is shown and, when it blinks, a new cycle starts: the
  // command is its first tick (none for a steady cursor).
  Cmd restart(const CursorStyle& style);
  // The cursor stays shown; pending ticks no longer count.
  void stop();

  // Handles the blink messages; false for any other message. For its own
  // tick while focused, the cursor flips and next is the following tick.
  bool update(const Msg& msg, const CursorStyle& style, bool focused, Cmd& next);

 private:
  uint64_t id_ = 0;
  uint64_t tag_ = 0;
  bool hidden_ = false;
};

}  // namespace veltra::terminalui::detail
