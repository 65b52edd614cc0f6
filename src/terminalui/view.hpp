// What a model's View hands the runtime: the frame's text and the terminal
// settings that go with it. The runtime compares each view with the last one
// it drew and changes only what differs.
#pragma once

#include <optional>
#include <string>

#include "cellvane/events.hpp"
#include "cellvane/geometry.hpp"

namespace veltra::terminalui {

// Which mouse reports the terminal sends (always in SGR encoding, 1006).
enum class MouseMode {
  None,
  // Clicks, releases, the wheel and motion while a button is held (1002).
  CellMotion,
  // Every motion too (1003).
  AllMotion,
};

enum class CursorShape { Block, Underline, Bar };

// The terminal's own cursor, shown at Position (a cell of the frame).
struct Cursor {
  cellvane::Position Position{};
  CursorShape Shape = CursorShape::Block;
  bool Blink = true;
  friend bool operator==(const Cursor&, const Cursor&) = default;
};

// Keyboard reporting asked of the terminal. Terminals that know neither
// protocol ignore the requests.
struct KeyboardEnhancements {
  // Kitty progressive-enhancement flags (cellvane::Kitty...), pushed for the
  // run and popped at its end; 0 asks for none.
  int KittyFlags = cellvane::KittyDisambiguateEscapeCodes;
  // xterm modifyOtherKeys level (0, 1 or 2).
  int ModifyOtherKeys = 1;
  friend bool operator==(const KeyboardEnhancements&, const KeyboardEnhancements&) = default;
};

struct View {
  // Styled text, rows separated by "\n"; drawn from the top-left corner and
  // cut to the window.
  std::string Content;
  // The terminal window's title; control characters are removed before it
  // is written. Empty leaves the title alone.
  std::string WindowTitle;
  // The alternate screen; otherwise the frame is drawn inline below the
  // cursor's row at start.
  bool AltScreen = false;
  // Focus and blur reports (1004).
  bool ReportFocus = false;
  MouseMode Mouse = MouseMode::None;
  // Absent: the cursor is hidden.
  std::optional<terminalui::Cursor> Cursor;
  // Bracketed paste (2004) is on unless disabled.
  bool DisableBracketedPaste = false;
  KeyboardEnhancements Keyboard{};

  friend bool operator==(const View&, const View&) = default;
};

// A view of content alone (inline, no reports, cursor hidden).
inline View NewView(std::string content) {
  View v;
  v.Content = std::move(content);
  return v;
}

}  // namespace veltra::terminalui
