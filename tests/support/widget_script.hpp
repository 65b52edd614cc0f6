// What the widget tests share: key presses made from keystroke names (the
// names the widgets match on), typed text and pastes as the reader delivers
// them, and a widget's view drawn onto a cellvane screen so that tests read
// back plain rows and the cells that carry a style.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "cellvane/buffer.hpp"
#include "cellvane/decoder.hpp"
#include "cellvane/detail/key_names.hpp"
#include "cellvane/events.hpp"
#include "cellvane/styled_string.hpp"
#include "platform/sys/unicode.hpp"
#include "platform/utf8.hpp"
#include "terminalui/command.hpp"

namespace veltra::testsupport {

// The key press that a keystroke name such as "ctrl+a", "alt+backspace" or
// "left" names; its Keystroke() is that name again.
inline cellvane::KeyPressEvent Press(std::string_view name) {
  cellvane::KeyPressEvent k;
  std::string_view rest = name;
  for (;;) {
    const size_t plus = rest.find('+');
    if (plus == std::string_view::npos || plus + 1 == rest.size()) break;
    const std::string_view mod = rest.substr(0, plus);
    if (mod == "ctrl") {
      k.Mod |= cellvane::ModCtrl;
    } else if (mod == "alt") {
      k.Mod |= cellvane::ModAlt;
    } else if (mod == "shift") {
      k.Mod |= cellvane::ModShift;
    } else {
      break;
    }
    rest.remove_prefix(plus + 1);
  }
  const auto& codes = cellvane::keyCodes();
  if (auto it = codes.find(rest); it != codes.end()) {
    k.Code = it->second;
  } else {
    k.Code = static_cast<int32_t>(DecodeRune(rest).rune);
  }
  EXPECT_EQ(k.Keystroke(), name) << "test key built wrongly";
  return k;
}

// One key press per grapheme cluster of text, carrying it as typed text.
inline std::vector<cellvane::KeyPressEvent> Typed(std::string_view text) {
  std::vector<cellvane::KeyPressEvent> out;
  for (std::string_view g : sys::Graphemes(text)) {
    cellvane::KeyPressEvent k;
    k.Text = std::string(g);
    k.Code = static_cast<int32_t>(DecodeRune(g).rune);
    out.push_back(k);
  }
  return out;
}

// A step of a script: a key name ("left"), text typed ("abc" as {"", "abc"})
// or a paste.
struct Step {
  std::string key;
  std::string typed;
  std::string pasted;
};
inline Step K(std::string name) { return {std::move(name), "", ""}; }
inline Step T(std::string text) { return {"", std::move(text), ""}; }
inline Step P(std::string text) { return {"", "", std::move(text)}; }

template <typename Widget>
void Run(Widget& w, const std::vector<Step>& steps) {
  for (const Step& s : steps) {
    if (!s.key.empty()) {
      w.Update(Press(s.key));
    } else if (!s.typed.empty()) {
      for (const auto& k : Typed(s.typed)) w.Update(k);
    } else {
      w.Update(cellvane::PasteEvent{s.pasted});
    }
  }
}

// The events that bytes from a terminal decode to, in order.
inline std::vector<cellvane::Event> Decoded(std::string_view bytes) {
  cellvane::EventDecoder decoder;
  std::vector<cellvane::Event> out;
  while (!bytes.empty()) {
    cellvane::DecodeResult r = decoder.Decode(bytes);
    if (r.event) out.push_back(std::move(r.event));
    bytes.remove_prefix(r.used);
  }
  return out;
}

// A view drawn onto a screen of width columns and as many rows as it has,
// measured by grapheme clusters.
inline cellvane::ScreenBuffer Drawn(const std::string& view, int width) {
  int rows = 1;
  for (char c : view) rows += c == '\n';
  cellvane::ScreenBuffer screen = cellvane::NewScreenBuffer(width, rows);
  screen.Method = cellvane::GraphemeWidth;
  cellvane::StyledString(view).Draw(screen, screen.Bounds());
  return screen;
}

// Row y of the screen as plain text, trailing blanks included up to the
// last cell that is not blank or that has a style.
inline std::string Row(const cellvane::ScreenBuffer& s, int y) {
  std::string out;
  std::string pending;
  for (int x = 0; x < s.Width(); ++x) {
    const cellvane::Cell* c = s.CellAt(x, y);
    if (!c || c->Width == 0) continue;
    pending += c->Content;
    if (c->Content != " " || (c->Style && !c->Style->IsZero())) {
      out += pending;
      pending.clear();
    }
  }
  return out;
}

// Columns of row y whose cell has every attribute bit of attrs.
inline std::vector<int> ColumnsWith(const cellvane::ScreenBuffer& s, int y, uint8_t attrs) {
  std::vector<int> out;
  for (int x = 0; x < s.Width(); ++x) {
    const cellvane::Cell* c = s.CellAt(x, y);
    if (c && c->Width > 0 && c->Style && (c->Style->Attrs & attrs) == attrs) out.push_back(x);
  }
  return out;
}

// The message a command yields, and for a timer the message it makes when it
// fires.
inline terminalui::Msg Fire(const terminalui::Cmd& cmd) {
  terminalui::Msg m = cmd();
  if (const auto* tick = m.As<terminalui::TickMsg>()) return tick->Fn(terminalui::Clock::now());
  return m;
}

}  // namespace veltra::testsupport
