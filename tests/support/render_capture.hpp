// What renderer tests share: an output writer that keeps what it is given
// (and can be told to fail), and rows of text written into a render buffer.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cellvane/buffer.hpp"
#include "cellvane/cell.hpp"
#include "cellvane/renderer.hpp"
#include "platform/error.hpp"
#include "platform/sys/unicode.hpp"

namespace veltra::testsupport {

class CaptureWriter : public cellvane::OutputWriter {
 public:
  Error Write(std::string_view bytes) override {
    calls++;
    if (failures > 0) {
      failures--;
      return New("write /dev/pts/9: input/output error");
    }
    out.append(bytes);
    return {};
  }
  // What was written since the last Take.
  std::string Take() { return std::exchange(out, {}); }

  std::string out;
  int calls = 0;
  int failures = 0;  // the next this many writes fail
};

// A renderer for a terminal named term, in full screen (absolute moves) or
// inline (relative moves), with scroll optimisation on and 24-bit colour,
// told the terminal's size; as the terminal UI runtime sets one up.
struct RendererFixture {
  CaptureWriter w;
  std::unique_ptr<cellvane::TerminalRenderer> r;
  int flushErrors = 0;

  RendererFixture(bool fullscreen, int width, int height,
                  const std::string& term = "xterm-256color")
      : r(cellvane::NewTerminalRenderer(w, cellvane::Environ{"TERM=" + term})) {
    r->SetColorProfile(cellvane::ColorProfile::TrueColor);
    r->SetFullscreen(fullscreen);
    r->SetRelativeCursor(!fullscreen);
    r->SetScrollOptim(true);
    r->Resize(width, height);
  }
  // Renders and flushes one frame; the bytes it wrote.
  std::string Frame(cellvane::RenderBuffer& b) {
    r->Render(b);
    if (Error err = r->Flush()) flushErrors++;
    return w.Take();
  }
};

// Writes text into row y from column x, one cell per grapheme cluster, each
// cell in style; returns the column after the text.
inline int PutText(cellvane::RenderBuffer& b, int x, int y, std::string_view text,
                   const cellvane::StyleRef& style = nullptr) {
  const cellvane::WidthMethod& method = cellvane::WidthMethodFor(cellvane::GraphemeWidth);
  for (std::string_view g : sys::Graphemes(text)) {
    cellvane::Cell c = cellvane::NewCell(method, g);
    c.Style = style;
    b.SetCell(x, y, &c);
    x += c.Width > 0 ? c.Width : 1;
  }
  return x;
}

// Row i becomes rows[i] followed by blanks; rows past the list are blanked.
inline void SetRows(cellvane::RenderBuffer& b, const std::vector<std::string>& rows) {
  for (int y = 0; y < b.Height(); y++) {
    int x = y < static_cast<int>(rows.size()) ? PutText(b, 0, y, rows[static_cast<size_t>(y)]) : 0;
    for (; x < b.Width(); x++) b.SetCell(x, y, nullptr);
  }
}

// The output with every escape sequence and control character left out: the
// text that reached the screen.
inline std::string PrintedText(std::string_view out) {
  std::string text;
  for (size_t i = 0; i < out.size();) {
    const unsigned char c = static_cast<unsigned char>(out[i]);
    if (c == 0x1b && i + 1 < out.size() && out[i + 1] == '[') {
      i += 2;
      while (i < out.size() && !(out[i] >= 0x40 && out[i] <= 0x7e)) i++;
      i++;
    } else if (c == 0x1b && i + 1 < out.size() && out[i + 1] == ']') {
      const size_t end = out.find('\x07', i);
      i = end == std::string_view::npos ? out.size() : end + 1;
    } else if (c == 0x1b) {
      i += 2;
    } else if (c < 0x20 || c == 0x7f) {
      i++;
    } else {
      text += out[i++];
    }
  }
  return text;
}

}  // namespace veltra::testsupport
