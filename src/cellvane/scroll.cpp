// Scroll optimisation: in full screen, blocks of rows that moved up or down
// between what the terminal shows and the new frame are moved on the terminal
// with scrolling sequences, so that row painting then writes only what still
// differs. Rows are matched by a hash of their text; only rows whose text is
// unique on both screens anchor a move.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cellvane/detail/sequences.hpp"
#include "cellvane/renderer.hpp"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace veltra::cellvane {

namespace {

const Line* rowOf(const RenderBuffer& b, int y) {
  return y >= 0 && y < b.Height() ? &b.Buffer.Lines[static_cast<size_t>(y)] : nullptr;
}

const Cell* scrollCellOf(const Line* row, int x) {
  return row && x >= 0 && x < row->Len() ? &row->Cells[static_cast<size_t>(x)] : nullptr;
}

bool scrollSameCell(const Cell* a, const Cell* b) {
  if (!a || !b) return !a && !b;
  return CellEqual(*a, b);
}

}  // namespace

uint64_t TerminalRenderer::hash(const Line* row) const {
  // The row's text is gathered once per call into storage kept between calls,
  // so hashing a row does not allocate once the longest row has been seen.
  thread_local std::string text;
  size_t used = 0;
  if (row) {
    // One pass over the cells; room for four bytes a cell is enough for
    // almost every row. A text held in place is copied as its whole
    // eight-byte record, which starts with its bytes; only those count.
    constexpr size_t kWord = sizeof(CellText);
    if (text.size() < row->Cells.size() * 4 + kWord) text.resize(row->Cells.size() * 4 + kWord);
    for (const Cell& c : row->Cells) {
      const size_t n = c.Content.size();
      if (used + n + kWord > text.size()) text.resize(2 * (used + n + kWord));
      char* p = text.data() + used;
      if (n <= CellText::kInline) {
        std::memcpy(p, &c.Content, kWord);
      } else {
        std::memcpy(p, c.Content.data(), n);
      }
      used += n;
    }
  }
  const uint64_t h = XXH3_64bits_withSeed(text.data(), used, hashSeed_);
  // 0 marks an empty record of the hash table.
  return h == 0 ? 1 : h;
}

int TerminalRenderer::updateCost(const Line* oldRow, const Line* newRow) const {
  const int w = curbuf_ ? curbuf_->Width() : 0;
  int cost = 0;
  for (int x = 0; x < w; x++) {
    if (!scrollSameCell(scrollCellOf(oldRow, x), scrollCellOf(newRow, x))) cost++;
  }
  return cost;
}

int TerminalRenderer::updateCostBlank(const Line* newRow) const {
  const int w = curbuf_ ? curbuf_->Width() : 0;
  int cost = 0;
  for (int x = 0; x < w; x++) {
    const Cell* c = scrollCellOf(newRow, x);
    if (!c || !CellEqual(*c, &cur_.cell)) cost++;
  }
  return cost;
}

bool TerminalRenderer::costEffective(const RenderBuffer& buffer, int from, int to,
                                     bool blank) const {
  if (from == to) return false;
  const int h = static_cast<int>(oldnum_.size());
  if (from < 0 || to < 0 || from >= h || to >= h) return false;
  int source = oldnum_[static_cast<size_t>(from)];
  if (source == -1) source = from;
  const RenderBuffer& cur = *curbuf_;
  const int before =
      (blank ? updateCostBlank(rowOf(buffer, to)) : updateCost(rowOf(cur, to), rowOf(buffer, to))) +
      updateCost(rowOf(cur, source), rowOf(buffer, from));
  const int after = (source == from ? updateCostBlank(rowOf(buffer, from))
                                    : updateCost(rowOf(cur, source), rowOf(buffer, from))) +
                    updateCost(rowOf(cur, from), rowOf(buffer, to));
  return before >= after;
}

void TerminalRenderer::updateHashmap(const RenderBuffer& buffer) {
  const int h = buffer.Height();
  const size_t n = static_cast<size_t>(h);
  const RenderBuffer& cur = *curbuf_;
  auto computeAll = [&] {
    if (oldhash_.size() != n) oldhash_.assign(n, 0);
    if (newhash_.size() != n) newhash_.assign(n, 0);
    for (int r = 0; r < h; r++) {
      oldhash_[static_cast<size_t>(r)] = hash(rowOf(cur, r));
      newhash_[static_cast<size_t>(r)] = hash(rowOf(buffer, r));
    }
  };
  if (oldhash_.size() < n) {
    computeAll();
  } else if (newhash_.size() >= n) {
    const int marks = std::min(h, static_cast<int>(buffer.Touched.size()));
    for (int r = 0; r < marks; r++) {
      if (!buffer.Touched[static_cast<size_t>(r)]) continue;
      oldhash_[static_cast<size_t>(r)] = hash(rowOf(cur, r));
      newhash_[static_cast<size_t>(r)] = hash(rowOf(buffer, r));
    }
  } else {
    computeAll();
  }

  hashtab_.assign(2 * n + 2, hashmap{});
  // The record of a hash: the first that is empty or holds it.
  auto record = [&](uint64_t value) -> hashmap& {
    for (hashmap& m : hashtab_) {
      if (m.value == 0 || m.value == value) {
        m.value = value;
        return m;
      }
    }
    return hashtab_.back();  // not reached: the table has room for every row twice
  };
  for (int r = 0; r < h; r++) {
    hashmap& m = record(oldhash_[static_cast<size_t>(r)]);
    m.oldcount++;
    m.oldindex = r;
  }
  for (int r = 0; r < h; r++) {
    hashmap& m = record(newhash_[static_cast<size_t>(r)]);
    m.newcount++;
    m.newindex = r;
    oldnum_[static_cast<size_t>(r)] = -1;
  }
  // Anchors: text that occurs once on each screen and has moved.
  for (const hashmap& m : hashtab_) {
    if (m.value == 0) break;
    if (m.oldcount == 1 && m.newcount == 1 && m.oldindex != m.newindex) {
      oldnum_[static_cast<size_t>(m.newindex)] = m.oldindex;
    }
  }

  growHunks(buffer);

  // Weak hunks (too small, or shifted much further than they are long) cost
  // more to scroll than to repaint.
  for (int i = 0; i < h;) {
    if (oldnum_[static_cast<size_t>(i)] == -1) {
      i++;
      continue;
    }
    const int start = i;
    const int shift = oldnum_[static_cast<size_t>(i)] - i;
    i++;
    while (i < h && oldnum_[static_cast<size_t>(i)] != -1 &&
           oldnum_[static_cast<size_t>(i)] - i == shift) {
      i++;
    }
    const int size = i - start;
    if (size < 3 || size + std::min(size / 8, 2) < std::abs(shift)) {
      for (int r = start; r < i; r++) oldnum_[static_cast<size_t>(r)] = -1;
    }
  }

  growHunks(buffer);
}

void TerminalRenderer::growHunks(const RenderBuffer& buffer) {
  const int h = std::min(buffer.Height(), static_cast<int>(oldnum_.size()));
  const int hashes = static_cast<int>(std::min(oldhash_.size(), newhash_.size()));
  auto oldnum = [&](int r) -> int& { return oldnum_[static_cast<size_t>(r)]; };
  // Whether new row r can take old row r + shift.
  auto connects = [&](int r, int shift, bool blank) {
    const int from = r + shift;
    if (r < 0 || from < 0 || r >= h || from >= h) return false;
    if (r < hashes && from < hashes &&
        newhash_[static_cast<size_t>(r)] == oldhash_[static_cast<size_t>(from)]) {
      return true;
    }
    return costEffective(buffer, from, r, blank);
  };

  int backLimit = 0;
  int backRefLimit = 0;
  int i = 0;
  while (i < h && oldnum(i) == -1) i++;
  while (i < h) {
    const int start = i;
    const int shift = oldnum(i) - i;
    i = start + 1;
    while (i < h && oldnum(i) != -1 && oldnum(i) - i == shift) i++;
    const int end = i;
    while (i < h && oldnum(i) == -1) i++;
    const int next = i;
    const int forwardLimit = next;
    const int forwardRefLimit = (next >= h || oldnum(next) >= next) ? next : oldnum(next);

    const int lower = shift < 0 ? backRefLimit - shift : backLimit;
    for (int r = start - 1; r >= lower; r--) {
      if (!connects(r, shift, shift < 0)) break;
      oldnum(r) = r + shift;
    }

    const int upper = shift > 0 ? forwardRefLimit - shift : forwardLimit;
    int stop = end;
    for (; stop < upper; stop++) {
      if (!connects(stop, shift, shift > 0)) break;
      oldnum(stop) = stop + shift;
    }

    backLimit = stop;
    backRefLimit = shift > 0 ? stop + shift : stop;
    i = next;
  }
}

void TerminalRenderer::scrollOptimize(const RenderBuffer& buffer) {
  const int h = buffer.Height();
  if (h <= 0 || !curbuf_) return;
  if (oldnum_.size() < static_cast<size_t>(h)) oldnum_.resize(static_cast<size_t>(h), 0);
  updateHashmap(buffer);
  auto oldnum = [&](int r) { return oldnum_[static_cast<size_t>(r)]; };

  // Blocks that moved up, from the top.
  for (int i = 0; i < h;) {
    if (oldnum(i) == -1 || oldnum(i) <= i) {
      i++;
      continue;
    }
    const int start = i;
    const int shift = oldnum(i) - i;
    i++;
    while (i < h && oldnum(i) != -1 && oldnum(i) - i == shift) i++;
    const int end = i - 1;
    (void)scrolln(buffer, shift, start, end + shift, h - 1);  // a failed scroll is repainted
  }

  // Blocks that moved down, from the bottom.
  for (int i = h - 1; i >= 0;) {
    if (oldnum(i) == -1 || oldnum(i) >= i) {
      i--;
      continue;
    }
    const int end = i;
    const int shift = oldnum(i) - i;
    i--;
    while (i >= 0 && oldnum(i) != -1 && oldnum(i) - i == shift) i--;
    const int first = i + 1;
    (void)scrolln(buffer, shift, first + shift, end, h - 1);  // a failed scroll is repainted
  }
}

bool TerminalRenderer::scrolln(const RenderBuffer& buffer, int n, int top, int bottom, int last) {
  bool ok = false;
  if (n > 0) {
    ok = scrollUp(buffer, n, top, bottom, 0, last);
    if (!ok) {
      seq::DECSTBM(buf_, top + 1, bottom + 1);
      cur_.pos = {-1, -1};
      ok = scrollUp(buffer, n, top, bottom, top, bottom);
      seq::DECSTBM(buf_, 1, last + 1);
      cur_.pos = {-1, -1};
    }
    if (!ok) ok = scrollIdl(buffer, n, top, bottom - n + 1);
  } else if (n < 0) {
    const int m = -n;
    ok = scrollDown(buffer, m, top, bottom, 0, last);
    if (!ok) {
      seq::DECSTBM(buf_, top + 1, bottom + 1);
      cur_.pos = {-1, -1};
      ok = scrollDown(buffer, m, top, bottom, top, bottom);
      seq::DECSTBM(buf_, 1, last + 1);
      cur_.pos = {-1, -1};
    }
    if (!ok) ok = scrollIdl(buffer, m, bottom - m + 1, top);
  }
  if (!ok) return false;

  scrollBuffer(*curbuf_, n, top, bottom, cur_.cell);
  const int rows = static_cast<int>(damaged_.size());
  for (int r = std::max(top, 0); r <= bottom && r < rows; r++)
    damaged_[static_cast<size_t>(r)] = true;
  scrollOldhash(n, top, bottom);
  return true;
}

bool TerminalRenderer::scrollUp(const RenderBuffer& buffer, int n, int top, int bottom,
                                int regionTop, int regionBottom) {
  if (n == 1 && top == regionTop && bottom == regionBottom) {
    move(&buffer, 0, bottom);
    buf_ += '\n';
  } else if (n == 1 && bottom == regionBottom) {
    move(&buffer, 0, top);
    seq::DL(buf_, 1);
  } else if (bottom != regionBottom) {
    return false;
  } else if (top == regionTop) {
    move(&buffer, 0, bottom);
    if (caps_.Contains(CapSU)) {
      seq::SU(buf_, n);
    } else {
      buf_.append(static_cast<size_t>(n), '\n');
    }
  } else {
    move(&buffer, 0, top);
    seq::DL(buf_, n);
  }
  return true;
}

bool TerminalRenderer::scrollDown(const RenderBuffer& buffer, int n, int top, int bottom,
                                  int regionTop, int regionBottom) {
  if (n == 1 && top == regionTop && bottom == regionBottom) {
    move(&buffer, 0, top);
    buf_ += seq::RI;
  } else if (n == 1 && bottom == regionBottom) {
    move(&buffer, 0, top);
    seq::IL(buf_, 1);
  } else if (bottom != regionBottom) {
    return false;
  } else {
    move(&buffer, 0, top);
    if (top != regionTop) {
      seq::IL(buf_, n);
    } else if (caps_.Contains(CapSD)) {
      seq::SD(buf_, n);
    } else {
      for (int i = 0; i < n; i++) buf_ += seq::RI;
    }
  }
  return true;
}

bool TerminalRenderer::scrollIdl(const RenderBuffer& buffer, int n, int deleteRow, int insertRow) {
  // A count of 0 would be written without a parameter, which means 1.
  if (n <= 0) return false;
  move(&buffer, 0, deleteRow);
  seq::DL(buf_, n);
  move(&buffer, 0, insertRow);
  seq::IL(buf_, n);
  return true;
}

void TerminalRenderer::scrollBuffer(RenderBuffer& b, int n, int top, int bottom, const Cell& pen) {
  const int h = b.Height();
  if (top < 0 || bottom < top || bottom >= h) return;
  auto& lines = b.Buffer.Lines;
  const int w = b.Width();
  if (n < 0) {
    const int m = -n;
    // Rows are moved whole; the rows left behind at the top are filled.
    for (int r = bottom; r >= top + m && r - m >= 0; r--) {
      std::swap(lines[static_cast<size_t>(r)], lines[static_cast<size_t>(r - m)]);
    }
    const int fillEnd = std::min(top + m, bottom + 1);
    b.FillArea(&pen, Rect(0, top, w, fillEnd - top));
  } else if (n > 0) {
    for (int r = top; r <= bottom - n; r++) {
      std::swap(lines[static_cast<size_t>(r)], lines[static_cast<size_t>(r + n)]);
    }
    const int fillStart = std::max(bottom - n + 1, top);
    b.FillArea(&pen, Rect(0, fillStart, w, bottom + 1 - fillStart));
  }
}

void TerminalRenderer::scrollOldhash(int n, int top, int bottom) {
  if (oldhash_.empty()) return;
  const int len = static_cast<int>(oldhash_.size());
  const int size = bottom - top + 1 - std::abs(n);
  const RenderBuffer* cur = curbuf_ ? &*curbuf_ : nullptr;
  auto rehash = [&](int r) {
    if (r >= 0 && r < len) {
      oldhash_[static_cast<size_t>(r)] = hash(cur ? rowOf(*cur, r) : nullptr);
    }
  };
  // Moves count entries from src to dst, both kept inside the array.
  auto shiftEntries = [&](int dst, int src, int count) {
    if (dst < 0 || src < 0) return;
    count = std::min({count, len - dst, len - src});
    if (count <= 0) return;
    std::memmove(&oldhash_[static_cast<size_t>(dst)], &oldhash_[static_cast<size_t>(src)],
                 static_cast<size_t>(count) * sizeof(uint64_t));
  };
  if (n > 0) {
    shiftEntries(top, top + n, size);
    for (int r = bottom; r >= bottom - n + 1 && r >= top; r--) rehash(r);
  } else {
    shiftEntries(top - n, top, size);
    for (int r = top; r <= top - n - 1 && r <= bottom; r++) rehash(r);
  }
}

}  // namespace veltra::cellvane
