// The cursor that the text widgets draw inside their own view (a cell in
// reverse video), and its blinking on the runtime's timer.
#pragma once

#include <chrono>
#include <optional>

#include "cellvane/cell.hpp"
#include "terminalui/command.hpp"

namespace veltra::terminalui {

// The zero value is a cursor with no colour of its own that does not blink.
struct CursorStyle {
  // The cursor cell's colour; none: the text's colours, reversed.
  std::optional<cellvane::ColorValue> Color;
  bool Blink = false;
  // Time the cursor stays shown, then hidden, while blinking.
  std::chrono::milliseconds BlinkInterval{530};
  friend bool operator==(const CursorStyle&, const CursorStyle&) = default;
};

// Starts the blinking of every focused widget whose cursor blinks; a page
// returns it from Init or after it focuses a widget. Widgets whose cursor
// does not blink ignore it.
Cmd Blink();

}  // namespace veltra::terminalui
