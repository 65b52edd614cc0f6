// Terminal text read back as cells, so that tests compare what a terminal
// would show (characters, colours, attributes) rather than the exact escape
// sequences chosen to get there.
#pragma once

#include <string>
#include <string_view>

#include "cellvane/buffer.hpp"
#include "cellvane/styled_string.hpp"
#include "terminalui/text.hpp"

namespace veltra::terminalui::testing {

struct drawnText {
  cellvane::ScreenBuffer screen;

  int width() const { return screen.Width(); }
  int height() const { return screen.Height(); }
  // Row y as plain text, trailing blanks left out.
  std::string row(int y) const { return screen.RenderBuffer.Buffer.Line(y).String(); }
  // The pen of the cell at (x, y); the zero style outside or for none.
  cellvane::Style pen(int x, int y) const {
    const cellvane::Cell* c = screen.CellAt(x, y);
    return c && c->Style ? *c->Style : cellvane::Style{};
  }
  std::string content(int x, int y) const {
    const cellvane::Cell* c = screen.CellAt(x, y);
    return c ? c->Content.str() : std::string();
  }
};

// text drawn on a screen just large enough for it.
inline drawnText Drawn(std::string_view text) {
  drawnText d{cellvane::NewScreenBuffer(Width(text), Height(text))};
  d.screen.Method = cellvane::GraphemeWidth;
  cellvane::StyledString(std::string(text)).Draw(d.screen, d.screen.Bounds());
  return d;
}

inline bool SamePen(const cellvane::Style& a, const cellvane::Style& b) {
  return cellvane::StyleEqual(&a, &b);
}

}  // namespace veltra::terminalui::testing
