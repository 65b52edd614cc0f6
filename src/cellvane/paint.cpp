// Painting one row: the pen kept in step with each written cell, the
// terminal's pending wrap and bottom-right corner mirrored, and the part of a
// row that really changed found and written with erase, repeat, insert and
// delete sequences where those are cheaper than the cells themselves.
#include <algorithm>
#include <cstring>

#include "cellvane/detail/renderer.hpp"
#include "cellvane/detail/sequences.hpp"
#include "platform/sys/unicode.hpp"

namespace veltra::cellvane {
namespace {

constexpr uint8_t kNotClearAttrs = AttrReverse | AttrConceal | AttrStrikethrough;

// The cell at x, or null beyond the line: Line::At, inlined for the
// per-cell scans of a row.
inline const Cell* cellOf(const Line& line, int x) {
  return x >= 0 && x < line.Len() ? &line.Cells[static_cast<size_t>(x)] : nullptr;
}

// Two cell positions are equal when both are absent, or both present and
// equal; an absent position never equals a present one.
inline bool sameCell(const Cell* a, const Cell* b) {
  if (a == nullptr || b == nullptr) return a == b;
  // Cells have no padding: equal bytes are the same cell.
  if (std::memcmp(a, b, sizeof(Cell)) == 0) return true;
  if (a->Width != b->Width) return false;
  // Cells drawn with the same style and link records (a theme's styles) need
  // only their text compared.
  if (a->Style == b->Style && a->Link == b->Link) return a->Content == b->Content;
  return CellEqual(*a, b);
}

// A space that an erase with the cell's colours leaves behind exactly.
bool clearBlank(const Cell* c) {
  if (c == nullptr || c->Width != 1 || c->Content != " ") return false;
  if (c->Style &&
      (c->Style->Underline != UnderlineNone || (c->Style->Attrs & kNotClearAttrs) != 0)) {
    return false;
  }
  return LinkIsZero(c->Link.get());
}

bool printableByte(std::string_view s, unsigned char lo) {
  if (s.size() != 1) return false;
  const auto ch = static_cast<unsigned char>(s[0]);
  return ch >= lo && ch <= 0x7E;
}

std::span<const Cell> cellsFrom(const Line& line, int first) {
  if (first < 0 || first >= line.Len()) return {};
  return std::span<const Cell>(line.Cells).subspan(static_cast<size_t>(first));
}

const Cell* cellAt(std::span<const Cell> cells, int i) {
  return i >= 0 && static_cast<size_t>(i) < cells.size() ? &cells[static_cast<size_t>(i)] : nullptr;
}

int digits(int n) {
  int count = 1;
  for (n /= 10; n != 0; n /= 10) ++count;
  return count;
}

}  // namespace

void TerminalRenderer::updatePen(const Cell* cell) {
  static const Style zero;
  const Style* cellRaw = cell && cell->Style ? cell->Style.get() : &zero;
  const Style* penRaw = cur_.cell.Style ? cur_.cell.Style.get() : &zero;
  // Cells of one run usually share their style record with the pen.
  if (cellRaw != penRaw) {
    const Style to = ConvertStyle(*cellRaw, profile_);
    const Style from = ConvertStyle(*penRaw, profile_);
    if (!StyleEqual(&from, &to)) {
      AppendStyleDiff(buf_, &from, &to);
      cur_.cell.Style = cell ? cell->Style : nullptr;
    }
  }

  // Without a terminal there is nothing to link; both count as no link.
  if (profile_ == ColorProfile::NoTTY) return;
  static const std::string none;
  const Link* want = cell ? cell->Link.get() : nullptr;
  const Link* have = cur_.cell.Link.get();
  const std::string& wantURL = want ? want->URL : none;
  const std::string& wantParams = want ? want->Params : none;
  const std::string& haveURL = have ? have->URL : none;
  const std::string& haveParams = have ? have->Params : none;
  if (wantURL != haveURL || wantParams != haveParams) {
    buf_ += "\x1b]8;";
    buf_ += wantParams;
    buf_ += ';';
    buf_ += wantURL;
    buf_ += '\x07';
    cur_.cell.Link = cell ? cell->Link : nullptr;
  }
}

void TerminalRenderer::putAttrCell(const RenderBuffer& buffer, const Cell* cell) {
  // Continuation columns write nothing; a negative width is as good as none.
  if (cell != nullptr && cell->Width <= 0) return;
  if (atPhantom_) {
    cur_.pos = {0, cur_.pos.Y + 1};
    atPhantom_ = false;
  }
  updatePen(cell);
  // A cell without text would leave the cursor short of where its width
  // says; it is shown as what it looks like, a blank.
  if (cell == nullptr || cell->Content.empty()) {
    buf_ += ' ';
  } else {
    buf_ += cell->Content;
  }
  cur_.pos.X += cell ? cell->Width : 1;
  if (cur_.pos.X >= frameWidth(buffer) && edgeIsMargin(buffer)) atPhantom_ = true;
}

void TerminalRenderer::putCellLR(const RenderBuffer& buffer, const Cell* cell) {
  if (cell != nullptr && cell->Width <= 0) return;
  const int x = cur_.pos.X;
  buf_ += seq::AutowrapOff;
  putAttrCell(buffer, cell);
  atPhantom_ = false;
  cur_.pos.X = x;
  buf_ += seq::AutowrapOn;
}

void TerminalRenderer::putCell(const RenderBuffer& buffer, const Cell* cell) {
  // Only the terminal's own corner scrolls the screen when written.
  const bool corner = cur_.pos.X + 1 == frameWidth(buffer) && cur_.pos.Y + 1 == buffer.Height() &&
                      flags_.Contains(ModeFullscreen) && !noWrapLine_ && edgeIsMargin(buffer) &&
                      bottomIsTerminals(buffer);
  if (!corner) {
    putAttrCell(buffer, cell);
    return;
  }
  if (cell != nullptr && sys::CountCodePoints(cell->Content) > 1) {
    putAttrCell(buffer, cell);
    if (atPhantom_) {
      buf_ += '\r';
      cur_.pos.X = 0;
      atPhantom_ = false;
    }
    return;
  }
  putCellLR(buffer, cell);
}

bool TerminalRenderer::emitRange(const RenderBuffer& buffer, std::span<const Cell> cells,
                                 int count) {
  if (!caps_.Contains(CapECH) && !caps_.Contains(CapREP)) {
    for (int i = 0; i < count; ++i) putCell(buffer, cellAt(cells, i));
    return false;
  }
  const int width = frameWidth(buffer);
  int at = 0;
  while (count > 0) {
    while (count >= 2 && !sameCell(cellAt(cells, at), cellAt(cells, at + 1))) {
      putCell(buffer, cellAt(cells, at));
      ++at;
      --count;
    }
    if (count == 1) {
      putCell(buffer, cellAt(cells, at));
      return false;
    }
    const Cell* c = cellAt(cells, at);
    int run = 1;
    while (run < count && sameCell(c, cellAt(cells, at + run))) ++run;

    if (caps_.Contains(CapECH) && clearBlank(c) &&
        seq::countLen(run) + seq::CUPLen(cur_.pos.Y, cur_.pos.X + run) < run) {
      updatePen(c);
      seq::ECH(buf_, run);
      if (run >= count) return true;  // the cursor stays where the erased run began
      move(&buffer, cur_.pos.X + run, cur_.pos.Y);
    } else if (caps_.Contains(CapREP) && seq::countLen(run) < run && c != nullptr &&
               printableByte(c->Content, 0x1F)) {
      const int x = cur_.pos.X;
      const bool toEdge = x + run >= width;
      updatePen(c);
      putCell(buffer, c);
      const int repeated = toEdge ? run - 1 : run;
      seq::REP(buf_, repeated - 1);
      cur_.pos.X += repeated - 1;
      // The last column goes through putCell, which knows the corner.
      if (toEdge) putCell(buffer, c);
    } else {
      for (int i = 0; i < run; ++i) putCell(buffer, c);
    }
    at += run;
    count -= run;
  }
  return false;
}

bool TerminalRenderer::putRange(const RenderBuffer& buffer, const Line& oldLine,
                                const Line& newLine, int row, int first, int last) {
  const int hpaLen = 3 + digits(first + 1);
  const int moveCost =
      std::min({seq::CUPLen(row + 1, first + 1), hpaLen, seq::countLen(first + 1)});
  const int count = last - first + 1;
  if (moveCost >= count) return emitRange(buffer, cellsFrom(newLine, first), count);

  // The unchanged cells at the end of the range are left alone; the caller
  // moves past them.
  int same = 0;
  for (int col = first; col <= last; ++col) {
    const Cell* o = cellOf(oldLine, col);
    const Cell* n = cellOf(newLine, col);
    if (same == 0 && o != nullptr && n != nullptr && o->Width == 0 && n->Width == 0) continue;
    same = sameCell(o, n) ? same + 1 : 0;
  }
  const bool rest = emitRange(buffer, cellsFrom(newLine, first), last + 1 - same - first);
  return same > 0 ? true : rest;
}

void TerminalRenderer::clearToEnd(const RenderBuffer& buffer, const Cell* blank, bool force) {
  const int width = frameWidth(buffer);
  const int y = cur_.pos.Y;
  if (y >= 0 && curbuf_ && y < curbuf_->Height()) {
    Line& line = curbuf_->Buffer.Lines[static_cast<size_t>(y)];
    for (int col = std::max(cur_.pos.X, 0); col < width; ++col) {
      if (!sameCell(cellOf(line, col), blank)) {
        line.Set(col, blank);
        force = true;
      }
    }
  }
  if (!force) return;
  updatePen(blank);
  const int threshold = caps_.Empty() ? 3 : 0;
  const int left = width - cur_.pos.X;
  if (left < threshold) {
    for (int i = 0; i < left; ++i) putCell(buffer, blank);
  } else {
    buf_ += seq::EL;
  }
}

void TerminalRenderer::insertCells(const RenderBuffer& buffer, std::span<const Cell> cells,
                                   int count) {
  const bool ich = caps_.Contains(CapICH);
  if (ich) {
    seq::ICH(buf_, count);
  } else {
    buf_ += seq::InsertOn;
  }
  for (int i = 0; i < count; ++i) putAttrCell(buffer, cellAt(cells, i));
  if (!ich) buf_ += seq::InsertOff;
}

void TerminalRenderer::deleteCells(int count) { seq::DCH(buf_, count); }

bool TerminalRenderer::lineHasDrift(uint8_t method, const Line& line) {
  const WidthMethod& measured = WidthMethodFor(method);
  const WidthMethod& clusters = WidthMethodFor(GraphemeWidth);
  for (const Cell& c : line.Cells) {
    if (c.Width == 1 && printableByte(c.Content, 0x20)) continue;  // nearly every cell
    if (c.Width <= 0 || c.Content.empty()) continue;
    if (c.Width > 1) return true;
    if (&measured != &clusters &&
        measured.StringWidth(c.Content) != clusters.StringWidth(c.Content)) {
      return true;
    }
  }
  return false;
}

void TerminalRenderer::paintLine(const RenderBuffer& buffer, int row, bool forceRepaint) {
  static const Line none;
  const bool drift = lineHasDrift(method_, curbuf_ ? curbuf_->Line(row) : none) ||
                     lineHasDrift(method_, buffer.Line(row));
  if (row >= 0) {
    const size_t need = static_cast<size_t>(std::max(buffer.Height(), row + 1));
    if (driftRows_.size() < need) driftRows_.resize(need, false);
    driftRows_[static_cast<size_t>(row)] = drift;
  }
  if (drift && !flags_.Contains(ModeGraphemeWidth)) {
    // The terminal may measure these characters differently: with wrapping
    // off a disagreement cannot push text onto the next row, and the cursor
    // is placed again afterwards.
    noWrapLine_ = true;
    buf_ += seq::AutowrapOff;
    repaintLine(buffer, row);
    noWrapLine_ = false;
    buf_ += seq::AutowrapOn;
    reanchorWideLine(buffer);
  } else if (!drift && !forceRepaint) {
    transformLine(buffer, row);
  } else {
    repaintLine(buffer, row);
  }
}

void TerminalRenderer::repaintLine(const RenderBuffer& buffer, int row) {
  const int width = frameWidth(buffer);
  move(&buffer, 0, row);
  buf_ += seq::EL;
  cur_.pos.X = 0;

  const Line& newLine = buffer.Line(row);
  int cut = width;
  for (int i = 0; i < newLine.Len(); ++i) {
    const Cell& c = newLine.Cells[static_cast<size_t>(i)];
    if (c.Width > 0 && i + c.Width > width) {
      cut = i;
      break;
    }
  }
  int lastCol = -1;
  for (int i = std::min(cut, newLine.Len()) - 1; i >= 0; --i) {
    const Cell& c = newLine.Cells[static_cast<size_t>(i)];
    if (c.Width > 0 && !CellEqual(c, &cur_.cell)) {
      lastCol = i;
      break;
    }
  }
  for (int i = 0; i <= lastCol; ++i) putCell(buffer, cellOf(newLine, i));

  if (!curbuf_ || row < 0 || row >= curbuf_->Height()) return;
  Line& oldLine = curbuf_->Buffer.Lines[static_cast<size_t>(row)];
  if (oldLine.Len() != newLine.Len()) return;
  oldLine.Cells = newLine.Cells;
  // A wide character that did not fit was not written; its columns stay
  // unlike anything real, so the row is compared again next frame.
  for (int i = cut; i < width && i < oldLine.Len(); ++i) {
    oldLine.Cells[static_cast<size_t>(i)] = ZeroCell();
  }
}

void TerminalRenderer::transformLine(const RenderBuffer& buffer, int row) {
  if (!curbuf_ || row < 0 || row >= curbuf_->Height()) return;
  const int width = frameWidth(buffer);
  const int threshold = caps_.Empty() ? 3 : 0;
  Line& oldLine = curbuf_->Buffer.Lines[static_cast<size_t>(row)];
  const Line& newLine = buffer.Line(row);
  auto differs = [&](int col) { return !sameCell(cellOf(oldLine, col), cellOf(newLine, col)); };

  // The first column to change.
  const Cell* blank = cellOf(newLine, 0);
  int first = 0;
  if (blank == nullptr || clearBlank(blank)) {
    const int oldWidth = curbuf_->Width();
    int oldLead = 0;
    while (oldLead < oldWidth && sameCell(cellOf(oldLine, oldLead), blank)) ++oldLead;
    int newLead = 0;
    while (newLead < width && sameCell(cellOf(newLine, newLead), blank)) ++newLead;
    if (newLead == oldLead) {
      first = newLead;
      while (first < width && !differs(first)) ++first;
    } else if (newLead < oldLead) {
      first = newLead;
    } else if (newLead > oldLead + 4) {
      // Many more leading blanks: one erase to the start of the row.
      if (newLead < width) {
        move(&buffer, newLead - 1, row);
        updatePen(blank);
        buf_ += seq::EL1;
      } else {
        move(&buffer, 0, row);
        updatePen(blank);
        buf_ += seq::EL;
      }
      for (int col = oldLead; col < newLead; ++col) oldLine.Set(col, blank);
      first = newLead;
    } else {
      first = oldLead;
    }
  } else {
    while (first < width && !differs(first)) ++first;
  }
  if (first >= width) return;

  blank = cellOf(newLine, width - 1);
  if (blank != nullptr && !clearBlank(blank)) {
    // The row ends with visible content: write up to the last difference.
    int last = width - 1;
    while (last > first && !differs(last)) --last;
    move(&buffer, first, row);
    putRange(buffer, oldLine, newLine, row, first, last);
  } else {
    // The row ends in blanks.
    int oLast = width - 1;
    while (oLast > first && sameCell(cellOf(oldLine, oLast), blank)) --oLast;
    int nLast = width - 1;
    while (nLast > first && sameCell(cellOf(newLine, nLast), blank)) --nLast;

    if (nLast == first && oLast - nLast > threshold) {
      move(&buffer, first, row);
      if (!sameCell(cellOf(newLine, first), blank)) putCell(buffer, cellOf(newLine, first));
      clearToEnd(buffer, blank, false);
    } else if (nLast != oLast && !sameCell(cellOf(newLine, nLast), cellOf(oldLine, oLast))) {
      move(&buffer, first, row);
      if (oLast - nLast > threshold) {
        if (putRange(buffer, oldLine, newLine, row, first, nLast)) move(&buffer, nLast + 1, row);
        clearToEnd(buffer, blank, false);
      } else {
        putRange(buffer, oldLine, newLine, row, first, std::max(nLast, oLast));
      }
    } else {
      // A common tail that has only shifted is inserted or deleted into
      // place rather than written again.
      int n = nLast, o = oLast;
      while (sameCell(cellOf(newLine, n), cellOf(oldLine, o)) &&
             sameCell(cellOf(newLine, n - 1), cellOf(oldLine, o - 1))) {
        --n;
        --o;
        if (n == -1 || o == -1) break;
      }
      int m = std::min(n, o);
      // Without a shift the tail is already in place from the first cell
      // the walk above stopped on, which may be unchanged itself: a short
      // range is written through whole, so it must not reach that cell.
      if (n == o) {
        while (m > first && !differs(m)) --m;
      }
      if (m >= first) {
        move(&buffer, first, row);
        putRange(buffer, oldLine, newLine, row, first, m);
      }
      if (o < n) {
        if (m > 0) {
          // The insertion must not start inside a wide character.
          while (m > 0) {
            const Cell* next = cellOf(newLine, m + 1);
            if (next == nullptr || next->Width != 0) break;
            --m;
            --o;
          }
        } else if (m == 0 && first == 0 && cellOf(newLine, 0) != nullptr &&
                   cellOf(newLine, 0)->Width > 1) {
          int covered = 0;
          for (const Cell* c = cellOf(newLine, 1); c != nullptr && c->Width == 0;
               c = cellOf(newLine, 1 + covered)) {
            ++covered;
          }
          m = covered;
          o += covered;
        } else {
          m = 0;
        }
        move(&buffer, m + 1, row);
        const int end = std::max(nLast, oLast);
        if (edgeIsMargin(buffer) &&
            (!caps_.Contains(CapICH) || (n >= nLast && end - m >= (n - o) + 3))) {
          insertCells(buffer, cellsFrom(newLine, m + 1), n - o);
        } else {
          putRange(buffer, oldLine, newLine, row, m + 1, end);
        }
      } else if (n < o) {
        move(&buffer, m + 1, row);
        // Deleting cells pulls in what lies past the frame, which the
        // renderer does not know.
        if (!edgeIsMargin(buffer) || nLast - m + 2 < (o - n) + 3) {
          if (putRange(buffer, oldLine, newLine, row, m + 1, nLast)) {
            move(&buffer, nLast + 1, row);
          }
          clearToEnd(buffer, blank, false);
        } else {
          updatePen(blank);
          deleteCells(o - n);
        }
      }
    }
  }

  // curbuf now holds the new row.
  const size_t shorter = static_cast<size_t>(std::min(oldLine.Len(), newLine.Len()));
  const size_t from =
      first < oldLine.Len() && first < newLine.Len() ? static_cast<size_t>(first) : 0;
  std::copy(newLine.Cells.begin() + static_cast<std::ptrdiff_t>(from),
            newLine.Cells.begin() + static_cast<std::ptrdiff_t>(shorter),
            oldLine.Cells.begin() + static_cast<std::ptrdiff_t>(from));
}

void TerminalRenderer::reanchorWideLine(const RenderBuffer& buffer) {
  const int width = frameWidth(buffer);
  // Inside a wider terminal the column past the frame is a real one.
  const int lastCol = edgeIsMargin(buffer) ? width - 1 : width;
  if (flags_.Contains(ModeRelativeCursor)) {
    if (atPhantom_ || cur_.pos.X < 0) return;
    if (cur_.pos.X <= lastCol) seq::CHA(buf_, cur_.pos.X + 1);
    return;
  }
  if (cur_.pos.X < 0 || cur_.pos.Y < 0) return;
  const int x = std::min(cur_.pos.X, lastCol);
  seq::CUP(buf_, cur_.pos.Y + 1, x + 1);
  cur_.pos.X = x;
  atPhantom_ = false;
}

}  // namespace veltra::cellvane
