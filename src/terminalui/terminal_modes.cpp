/*
 * Works out which escape sequences move a terminal from one set of modes to another, and asks a
 * descriptor about its terminal. modesOf reduces a View to the modes it wants, and modeChanges
 * compares two such sets and emits only the differences, so equal sets give an empty string.
 * Nothing is written here; the caller gets the text.
 */
#include "terminalui/detail/terminal_modes.hpp"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <string_view>

#include "cellvane/styled_string.hpp"

namespace veltra::terminalui::detail {
namespace {

// DECSCUSR's parameter for a shape.
int cursorStyle(CursorShape shape, bool blink) {
  // Odd numbers blink and even ones are steady.
  switch (shape) {
    case CursorShape::Block:
      return blink ? 1 : 2;
    case CursorShape::Underline:
      return blink ? 3 : 4;
    case CursorShape::Bar:
      return blink ? 5 : 6;
  }
  return 0;
}

// Ends the tracking mode that was on and the SGR coordinate format 1006. When one mouse mode
// replaces another, the sequence for the new one turns 1006 on again.
void mouseOff(std::string& out, MouseMode from) {
  if (from == MouseMode::CellMotion) out += "\x1b[?1002l";
  if (from == MouseMode::AllMotion) out += "\x1b[?1003l";
  out += "\x1b[?1006l";
}

}  // namespace

terminalModes modesOf(const View& view) {
  terminalModes m;
  m.paste = !view.DisableBracketedPaste;
  m.focus = view.ReportFocus;
  m.mouse = view.Mouse;
  m.kittyFlags = view.Keyboard.KittyFlags;
  m.modifyOtherKeys = view.Keyboard.ModifyOtherKeys;
  m.cursorVisible = view.Cursor.has_value();
  // Without a cursor the shape stays empty, which modeChanges sends as style 0.
  if (view.Cursor) m.cursorShape = std::pair{view.Cursor->Shape, view.Cursor->Blink};
  m.title = view.WindowTitle;
  return m;
}

terminalModes releasedModes() { return {}; }

std::string modeChanges(const terminalModes& from, const terminalModes& to) {
  std::string out;
  if (from.paste != to.paste) out += to.paste ? "\x1b[?2004h" : "\x1b[?2004l";
  if (from.focus != to.focus) out += to.focus ? "\x1b[?1004h" : "\x1b[?1004l";
  if (from.mouse != to.mouse) {
    if (from.mouse != MouseMode::None) mouseOff(out, from.mouse);
    if (to.mouse == MouseMode::CellMotion) out += "\x1b[?1002h\x1b[?1006h";
    if (to.mouse == MouseMode::AllMotion) out += "\x1b[?1003h\x1b[?1006h";
  }
  // The flags live on a stack in the terminal. Going from 0 to 1 pushes an entry, 1 to 3 changes
  // that entry in place, and 3 to 0 pops it, so at most one entry is ours and the earlier flags
  // return.
  if (from.kittyFlags != to.kittyFlags) {
    if (from.kittyFlags == 0) {
      out += "\x1b[>" + std::to_string(to.kittyFlags) + "u";
    } else if (to.kittyFlags == 0) {
      out += "\x1b[<u";
    } else {
      out += "\x1b[=" + std::to_string(to.kittyFlags) + ";1u";
    }
  }
  if (from.modifyOtherKeys != to.modifyOtherKeys) {
    out += to.modifyOtherKeys == 0 ? std::string("\x1b[>4m")
                                   : "\x1b[>4;" + std::to_string(to.modifyOtherKeys) + "m";
  }
  if (from.cursorShape != to.cursorShape) {
    const int style =
        to.cursorShape ? cursorStyle(to.cursorShape->first, to.cursorShape->second) : 0;
    out += "\x1b[" + std::to_string(style) + " q";
  }
  if (from.cursorVisible != to.cursorVisible) out += to.cursorVisible ? "\x1b[?25h" : "\x1b[?25l";
  // An empty title sends nothing, so the last one set stays in the window.
  if (from.title != to.title && !to.title.empty()) {
    std::string title = cellvane::SafeText(to.title);
    // SafeText keeps line feeds and tabs; neither belongs in a title.
    for (char& c : title) {
      if (c == '\n' || c == '\t') c = ' ';
    }
    out += "\x1b]2;" + title + "\x07";
  }
  return out;
}

std::optional<std::pair<int, int>> windowSize(int fd) {
  if (fd < 0) return std::nullopt;
  winsize ws{};
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0) return std::nullopt;
  // A terminal may report 0 when its size is unknown; that counts as no answer. The pair is
  // columns, then rows.
  if (ws.ws_col == 0 || ws.ws_row == 0) return std::nullopt;
  return std::pair{static_cast<int>(ws.ws_col), static_cast<int>(ws.ws_row)};
}

bool isTerminal(int fd) { return fd >= 0 && ::isatty(fd) == 1; }

bool expandsTabs(int fd) {
  termios t{};
  if (fd < 0 || ::tcgetattr(fd, &t) != 0) return false;
  // TAB3 has an effect only while output processing is on, so both flags are needed.
  return (t.c_oflag & OPOST) != 0 && (t.c_oflag & TABDLY) == TAB3;
}

}  // namespace veltra::terminalui::detail
