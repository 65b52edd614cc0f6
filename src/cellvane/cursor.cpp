// Cursor movement: every move of the renderer picks, among absolute
// addressing, relative moves, carriage return, line feeds, backspaces, tabs
// and rewriting the cells in between, the candidate with the fewest bytes
// that the terminal and the renderer's mode allow.
#include <algorithm>
#include <cstdlib>

#include "cellvane/detail/renderer.hpp"
#include "cellvane/detail/sequences.hpp"

namespace veltra::cellvane {
namespace {

bool relativeMode(const ModeSet& flags) { return flags.Contains(ModeRelativeCursor); }

// The text of the cells from..to-1 of row y when writing them would move the
// cursor there without changing what the terminal shows: every cell carries
// the pen's style and link, and the cells cover exactly those columns (a
// missing cell, or a wide cell reaching in from the left or out past `to`,
// would leave the cursor elsewhere).
bool overwriteText(const RenderBuffer& buffer, const Cell& pen, int y, int from, int to,
                   std::string& out) {
  const Line& line = buffer.Line(y);
  int col = from;
  while (col < to) {
    const Cell* c = line.At(col);
    if (c == nullptr || c->Width <= 0 || c->Content.empty()) return false;
    if (!StyleEqual(c->Style, pen.Style) || !LinkEqual(c->Link, pen.Link)) return false;
    out += c->Content;
    col += c->Width;
  }
  return col == to;
}

}  // namespace

std::string relativeCursorMove(const TerminalRenderer& r, const RenderBuffer* buffer, int fx,
                               int fy, int tx, int ty, bool overwrite, bool useTabs,
                               bool useBackspace) {
  std::string out;
  const bool relative = relativeMode(r.flags_);
  std::string seqText;

  if (ty != fy) {
    const bool vpa = r.caps_.Contains(CapVPA) && !relative;
    if (ty > fy) {
      const int n = ty - fy;
      seq::CUD(seqText, n);
      if (vpa) {
        std::string alt;
        seq::VPA(alt, ty + 1);
        if (alt.size() <= seqText.size()) seqText = std::move(alt);
      }
      if (!r.flags_.Contains(ModeFullscreen) || n < static_cast<int>(seqText.size())) {
        seqText.assign(static_cast<size_t>(n), '\n');
        if (r.flags_.Contains(ModeMapNewline)) fx = 0;
      }
    } else {
      const int n = fy - ty;
      seq::CUU(seqText, n);
      if (vpa) {
        std::string alt;
        seq::VPA(alt, ty + 1);
        if (alt.size() <= seqText.size()) seqText = std::move(alt);
      }
      if (n == 1 && ty > 0) seqText = seq::RI;
    }
    out += seqText;
  }

  if (tx == fx) return out;
  // HPA is preferred; CHA stands in for it.
  auto absolute = [&](std::string& alt) {
    if (relative) return false;
    if (r.caps_.Contains(CapHPA)) {
      seq::HPA(alt, tx + 1);
      return true;
    }
    if (r.caps_.Contains(CapCHA)) {
      seq::CHA(alt, tx + 1);
      return true;
    }
    return false;
  };

  if (tx > fx) {
    int n = tx - fx;
    int col = fx;
    if (useTabs && r.tabs_) {
      const TabStops& tabs = *r.tabs_;
      int count = 0;
      for (;;) {
        const int next = tabs.Next(col);
        if (next > tx) break;
        ++count;
        if (next == col || col >= tabs.Width() - 1) break;
        col = next;
      }
      if (count > 0) {
        out.append(static_cast<size_t>(count), '\t');
        n = tx - col;
      }
    }
    if (n > 0) {
      std::string move;
      seq::CUF(move, n);
      std::string alt;
      if (absolute(alt) && alt.size() <= move.size()) move = std::move(alt);
      if (overwrite && buffer != nullptr && ty >= 0) {
        std::string text;
        if (overwriteText(*buffer, r.cur_.cell, ty, col, tx, text) && text.size() < move.size()) {
          move = std::move(text);
        }
      }
      out += move;
    }
    return out;
  }

  int n = fx - tx;
  if (useTabs && r.tabs_ && r.caps_.Contains(CapCBT)) {
    const TabStops& tabs = *r.tabs_;
    int col = fx;
    int count = 0;
    for (;;) {
      const int prev = tabs.Prev(col);
      if (prev < tx) break;
      col = prev;
      ++count;
      if (tabs.Prev(col) == col || col < 1) break;
    }
    if (count > 0) {
      seq::CBT(out, count);
      n = col - tx;
    }
  }
  if (n > 0) {
    std::string move;
    seq::CUB(move, n);
    std::string alt;
    if (absolute(alt) && alt.size() <= move.size()) move = std::move(alt);
    if (useBackspace && n < static_cast<int>(move.size()))
      move.assign(static_cast<size_t>(n), '\b');
    out += move;
  }
  return out;
}

std::string moveCursor(const TerminalRenderer& r, const RenderBuffer* buffer, int x, int y,
                       bool overwrite) {
  const int fx = r.cur_.pos.X, fy = r.cur_.pos.Y;
  const bool relative = relativeMode(r.flags_);
  std::optional<std::string> best;

  // Relative moves from an unknown place go astray. In full screen the
  // buffer starts at the terminal's top row, so addressing the cursor there
  // is always right.
  if (relative && (fx < 0 || fy < 0) && r.flags_.Contains(ModeFullscreen)) {
    std::string cup;
    seq::CUP(cup, y + 1, x + 1);
    return cup;
  }

  if (!relative) {
    std::optional<int> width;
    if (r.tabs_) {
      width = r.tabs_->Width();
    } else if (buffer != nullptr) {
      width = buffer->Width();
    }
    std::string cup;
    seq::CUP(cup, y + 1, x + 1);
    if (fx == -1 || fy == -1 || !width) return cup;
    const int distance = std::abs(y - fy) + std::abs(x - fx);
    if (7 < x && x < *width - 8 && distance > 7) return cup;
    best = std::move(cup);
  }

  auto consider = [&](std::string candidate) {
    if (!best || candidate.size() < best->size()) best = std::move(candidate);
  };
  struct optionSet {
    bool tabs, backspace;
  };
  const optionSet sets[] = {{false, false}, {false, true}, {true, false}, {true, true}};
  for (const optionSet& o : sets) {
    if (o.backspace && !r.caps_.Contains(CapBackspace)) continue;
    if (o.tabs && !r.caps_.Contains(CapHardTabs)) continue;
    consider(relativeCursorMove(r, buffer, fx, fy, x, y, overwrite, o.tabs, o.backspace));
    consider("\r" + relativeCursorMove(r, buffer, 0, fy, x, y, overwrite, o.tabs, o.backspace));
    if (!relative) {
      consider("\x1b[H" +
               relativeCursorMove(r, buffer, 0, 0, x, y, overwrite, o.tabs, o.backspace));
    }
  }
  return std::move(*best);
}

void TerminalRenderer::moveCursor(const RenderBuffer* buffer, int x, int y, bool overwrite) {
  if (!flags_.Contains(ModeFullscreen) && flags_.Contains(ModeRelativeCursor) &&
      (cur_.pos.X < 0 || cur_.pos.Y < 0)) {
    // The inline area starts on the row where drawing began; a carriage
    // return makes its first column a known place.
    buf_ += '\r';
    cur_.pos = {0, 0};
  }
  buf_ += cellvane::moveCursor(*this, buffer, x, y, overwrite);
  cur_.pos = {x, y};
}

void TerminalRenderer::move(const RenderBuffer* buffer, int x, int y) {
  int width = 0, height = 0;
  if (curbuf_) {
    width = curbuf_->Width();
    height = curbuf_->Height();
  }
  if (buffer != nullptr) {
    width = std::max(width, buffer->Width());
    height = std::max(height, buffer->Height());
  }
  // Positions before the origin have no cells to go to; the origin is the
  // nearest place that exists.
  x = std::max(x, 0);
  y = std::max(y, 0);
  if (width > 0 && x >= width) {
    y += x / width;
    x %= width;
  }
  if (y != cur_.pos.Y && !CellEqual(cur_.cell, &BlankCell())) {
    // No colour or hyperlink is carried across rows.
    updatePen(nullptr);
  }
  if (atPhantom_) {
    buf_ += '\r';
    cur_.pos.X = 0;
    atPhantom_ = false;
  }
  if (height > 0) {
    if (!flags_.Contains(ModeRelativeCursor)) cur_.pos.Y = std::min(cur_.pos.Y, height - 1);
    y = std::min(y, height - 1);
  }
  if (x != cur_.pos.X || y != cur_.pos.Y) moveCursor(buffer, x, y, true);
}

}  // namespace veltra::cellvane
