// The terminal settings the runtime changes and puts back: the modes that
// escape sequences switch (paste, focus, mouse, keyboard protocols, cursor,
// title). The line discipline is sys::TerminalMode.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "terminalui/view.hpp"

namespace veltra::terminalui::detail {

// The escape-sequence modes the terminal has been asked for, starting from
// the terminal's own defaults.
struct terminalModes {
  bool paste = false;
  bool focus = false;
  MouseMode mouse = MouseMode::None;
  int kittyFlags = 0;
  int modifyOtherKeys = 0;
  bool cursorVisible = true;
  // Absent: the terminal's own shape.
  std::optional<std::pair<CursorShape, bool>> cursorShape;
  std::string title;
};

// What view asks of the terminal's modes.
terminalModes modesOf(const View& view);

// The sequences that take the terminal from the modes in from to those in
// to, in a fixed order; empty when nothing changes. A title is written only
// when it changes to a non-empty one, with control characters removed.
std::string modeChanges(const terminalModes& from, const terminalModes& to);

// The modes to leave the terminal in: every mode off, cursor shown, the
// terminal's own cursor shape.
terminalModes releasedModes();

// The window size of a terminal descriptor; absent when fd is not a terminal
// or reports no size.
std::optional<std::pair<int, int>> windowSize(int fd);

// Whether fd is a terminal.
bool isTerminal(int fd);

// Whether the terminal on fd expands tabs itself.
bool expandsTabs(int fd);

}  // namespace veltra::terminalui::detail
