#include "cellvane/buffer.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>

#include "cellvane/detail/ansi.hpp"
#include "platform/sys/unicode.hpp"

namespace veltra::cellvane {

namespace {

// Sums the widths of the text pieces of s; escape sequences and controls
// count nothing. measure gets one grapheme cluster (or a lone invalid byte).
template <typename Measure>
int textWidth(std::string_view s, Measure&& measure) {
  bool plain = true;
  for (char ch : s) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b > 0x7e) {
      plain = false;
      break;
    }
  }
  if (plain) return static_cast<int>(s.size());
  int width = 0;
  sequencePiece piece;
  while (!s.empty()) {
    // A run of printable ASCII is one column a byte, but for its last byte
    // when a combining mark may follow it (a byte of 0x80 or above): that
    // one is measured with its cluster.
    size_t run = 0;
    while (run < s.size() && static_cast<unsigned char>(s[run]) >= 0x20 &&
           static_cast<unsigned char>(s[run]) <= 0x7e) {
      ++run;
    }
    if (run < s.size() && run > 0 && static_cast<unsigned char>(s[run]) >= 0x80) --run;
    if (run > 0) {
      width += static_cast<int>(run);
      s.remove_prefix(run);
      continue;
    }
    if (s.size() >= 2 && s[0] == '\x1b' && s[1] == '[') {
      // A control sequence (most often SGR) counts nothing, and its length
      // needs no reading of its parameters: parameter and intermediate bytes
      // run on to a final byte, CAN or SUB, which it takes, or to any other
      // byte, which it leaves.
      size_t i = 2;
      while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b >= 0x20 && b <= 0x3f) {
          ++i;
          continue;
        }
        if ((b >= 0x40 && b <= 0x7e) || b == 0x18 || b == 0x1a) ++i;
        break;
      }
      s.remove_prefix(i);
      continue;
    }
    const size_t n = splitSequence(s, piece);
    if (piece.kind == pieceKind::text) width += measure(s.substr(0, n));
    s.remove_prefix(n);
  }
  return width;
}

class codePointWidth final : public WidthMethod {
 public:
  int StringWidth(std::string_view text) const override {
    return textWidth(text,
                     [](std::string_view t) { return static_cast<int>(sys::CodePointsWidth(t)); });
  }
};

class graphemeWidth final : public WidthMethod {
 public:
  int StringWidth(std::string_view text) const override {
    return textWidth(text, [](std::string_view t) { return sys::ClusterWidth(t); });
  }
};

const Line& emptyLine() {
  static const Line empty;
  return empty;
}

// The column after a cell of width w at x, at most limit (no overflow for
// widths a caller made up).
int spanEnd(int x, int w, int limit) {
  return static_cast<int>(std::min<int64_t>(limit, int64_t{x} + w));
}

// CellEqual(c, &BlankCell()), written out: it runs for every cell printed.
bool isBlank(const Cell& c) {
  return c.Width == 1 && c.Content.size() == 1 && c.Content[0] == ' ' &&
         StyleIsZero(c.Style.get()) && LinkIsZero(c.Link.get());
}

// The columns of a that lie in [0, width) and the rows in [0, height).
Area clip(Area a, int width, int height) {
  a.Min.X = std::max(a.Min.X, 0);
  a.Min.Y = std::max(a.Min.Y, 0);
  a.Max.X = std::min(a.Max.X, width);
  a.Max.Y = std::min(a.Max.Y, height);
  return a;
}

// Copies the area's columns of one row into another. Lines is public, so a
// row may be shorter than the buffer's width; only columns both rows have
// are copied.
void copyColumns(const std::vector<Cell>& src, std::vector<Cell>& dst, const Area& a) {
  const int end = std::min({a.Max.X, static_cast<int>(src.size()), static_cast<int>(dst.size())});
  if (end <= a.Min.X) return;
  std::copy(src.begin() + a.Min.X, src.begin() + end, dst.begin() + a.Min.X);
}

// Restores the wide-cell rules of a row after cells were moved as plain
// copies: a wide cell without all of its continuation columns becomes spaces
// in its style, and a continuation column that no wide cell owns a space.
void repairRow(Line& line) {
  const int len = line.Len();
  int x = 0;
  while (x < len) {
    Cell& c = line.Cells[x];
    if (c.Width == 0) {
      c = BlankCell();
      ++x;
      continue;
    }
    if (c.Width == 1) {
      ++x;
      continue;
    }
    const int w = c.Width;
    bool whole = w <= len - x;
    for (int j = 1; whole && j < w; ++j) whole = line.Cells[x + j].Width == 0;
    if (whole) {
      x += w;
      continue;
    }
    Cell emptied = c;
    emptied.Empty();
    line.Cells[x] = emptied;
    ++x;
  }
}

// Marks every row of the area and, when shift is not 0, the row shift rows
// away from each; rows outside the buffer take no mark, so only the rows that
// can reach it are visited and a huge area costs no more than the buffer.
void markRows(RenderBuffer& rb, Area area, int64_t shift) {
  const int64_t height = rb.Height();
  // Every mark of one operation has the same columns, so the order of the
  // marks does not matter.
  auto touch = [&](int64_t from, int64_t to, int64_t offset) {
    from = std::max<int64_t>(from, area.Min.Y);
    to = std::min<int64_t>(to, area.Max.Y);
    for (int64_t i = from; i < to; ++i)
      rb.TouchLine(area.Min.X, static_cast<int>(i + offset), area.Dx());
  };
  touch(0, height, 0);
  if (shift != 0) touch(-shift, height - shift, shift);
}

}  // namespace

const WidthMethod& WidthMethodFor(uint8_t code) {
  static const codePointWidth wc;
  static const graphemeWidth grapheme;
  if (code == GraphemeWidth) return grapheme;
  return wc;
}

// Line

const Cell* Line::At(int x) const {
  if (x < 0 || x >= Len()) return nullptr;
  return &Cells[static_cast<size_t>(x)];
}

Cell* Line::At(int x) {
  if (x < 0 || x >= Len()) return nullptr;
  return &Cells[static_cast<size_t>(x)];
}

void Line::Set(int x, const Cell* c) {
  const int len = Len();
  if (x < 0 || x >= len) return;
  // c may point into this line, at a cell that breaking up a wide cell
  // overwrites.
  std::optional<Cell> own;
  if (c != nullptr && !std::less<const Cell*>()(c, Cells.data()) &&
      std::less<const Cell*>()(c, Cells.data() + Cells.size())) {
    own = *c;
    c = &*own;
  }
  Cell& prev = Cells[static_cast<size_t>(x)];
  if (prev.Width > 1) {
    // Break up the wide cell being overwritten.
    Cell emptied = prev;
    emptied.Empty();
    const int end = spanEnd(x, prev.Width, len);
    for (int j = x; j < end; ++j) Cells[static_cast<size_t>(j)] = emptied;
  } else if (prev.Width == 0) {
    // Break up the wide cell that covers x from the left.
    for (int j = x - 1; j >= 0; --j) {
      const Cell& owner = Cells[static_cast<size_t>(j)];
      if (owner.Width > 1 && x - j < owner.Width) {
        Cell emptied = owner;
        emptied.Empty();
        const int end = spanEnd(j, owner.Width, len);
        for (int k = j; k < end; ++k) Cells[static_cast<size_t>(k)] = emptied;
        break;
      }
    }
  }
  if (c == nullptr) {
    Cells[static_cast<size_t>(x)] = BlankCell();
    return;
  }
  const int w = c->Width;
  if (w > len - x) {
    Cell emptied = *c;
    emptied.Empty();
    for (int j = x; j < len; ++j) Cells[static_cast<size_t>(j)] = emptied;
    return;
  }
  // A wide cell that starts under the new cell's continuation columns and
  // reaches past them would leave its further columns without an owner: the
  // renderer never writes such a column, so the terminal and the frame would
  // disagree from there on.
  for (int k = x + 1; k < x + w; ++k) {
    const Cell& owner = Cells[static_cast<size_t>(k)];
    if (owner.Width > 1 && int64_t{k} + owner.Width > int64_t{x} + w) {
      Cell emptied = owner;
      emptied.Empty();
      const int end = spanEnd(k, owner.Width, len);
      for (int j = x + w; j < end; ++j) Cells[static_cast<size_t>(j)] = emptied;
      break;
    }
  }
  Cell& dst = Cells[static_cast<size_t>(x)];
  dst = *c;
  // A negative width means nothing a terminal can show; stored as is it
  // would move every reader's idea of the cursor backwards.
  if (w < 0) dst.Width = 0;
  for (int j = x + 1; j < x + w; ++j) Cells[static_cast<size_t>(j)] = ZeroCell();
}

std::string Line::String() const {
  std::string out;
  size_t pending = 0;
  for (const Cell& c : Cells) {
    if (c.IsZero()) continue;
    if (isBlank(c)) {
      ++pending;
      continue;
    }
    out.append(pending, ' ');
    pending = 0;
    out += c.Content;
  }
  return out;
}

std::string Line::Render() const {
  std::string out;
  RenderTo(out);
  return out;
}

void Line::RenderTo(std::string& out) const {
  // The pen points at the style of the cell that set it (styles never
  // change once a cell holds them); the zero style at first.
  static const Style zero;
  const Style* pen = &zero;
  const Link* open = nullptr;  // the open link; null is the zero link
  size_t pending = 0;
  auto differs = [](const Link* a, const Link* b) {
    const std::string_view au = a ? std::string_view(a->URL) : std::string_view();
    const std::string_view ap = a ? std::string_view(a->Params) : std::string_view();
    const std::string_view bu = b ? std::string_view(b->URL) : std::string_view();
    const std::string_view bp = b ? std::string_view(b->Params) : std::string_view();
    return au != bu || ap != bp;
  };
  for (const Cell& c : Cells) {
    if (c.IsZero()) continue;
    if (isBlank(c)) {
      if (!pen->IsZero()) {
        out += "\x1b[m";
        pen = &zero;
      }
      if (!LinkIsZero(open)) {
        out += "\x1b]8;;\x07";
        open = nullptr;
      }
      ++pending;
      continue;
    }
    out.append(pending, ' ');
    pending = 0;
    const cellvane::Style* style = c.Style.get();
    if (StyleIsZero(style) && !pen->IsZero()) {
      out += "\x1b[m";
      pen = &zero;
    }
    if (!StyleEqual(style, pen)) {
      AppendStyleDiff(out, pen, style);
      pen = style != nullptr ? style : &zero;
    }
    const cellvane::Link* link = c.Link.get();
    if (differs(link, open) && open != nullptr && !open->URL.empty()) {
      out += "\x1b]8;;\x07";
      open = nullptr;
    }
    if (differs(link, open)) {
      out += "\x1b]8;";
      out += link ? std::string_view(link->Params) : std::string_view();
      out += ';';
      out += link ? std::string_view(link->URL) : std::string_view();
      out += '\x07';
      open = link;
    }
    out += c.Content;
  }
  out.append(pending, ' ');
  if (open != nullptr && !open->URL.empty()) out += "\x1b]8;;\x07";
  if (!pen->IsZero()) out += "\x1b[m";
}

std::string LinesString(const Lines& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i].String();
  }
  return out;
}

std::string LinesRender(const Lines& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    lines[i].RenderTo(out);
  }
  return out;
}

std::string TrimTrailingSpaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (true) {
    const size_t nl = text.find('\n');
    std::string_view piece = text.substr(0, nl);
    const bool cr = !piece.empty() && piece.back() == '\r';
    if (cr) piece.remove_suffix(1);
    while (!piece.empty() && piece.back() == ' ') piece.remove_suffix(1);
    out += piece;
    if (cr) out += '\r';
    if (nl == std::string_view::npos) break;
    out += '\n';
    text.remove_prefix(nl + 1);
  }
  return out;
}

// Buffer

Buffer NewBuffer(int width, int height) {
  Buffer b;
  b.Resize(width, height);
  return b;
}

const Line& Buffer::Line(int y) const {
  if (y < 0 || y >= Height()) return emptyLine();
  return Lines[static_cast<size_t>(y)];
}

const Cell* Buffer::CellAt(int x, int y) const {
  if (y < 0 || y >= Height()) return nullptr;
  return Lines[static_cast<size_t>(y)].At(x);
}

void Buffer::SetCell(int x, int y, const Cell* c) {
  if (y < 0 || y >= Height()) return;
  Lines[static_cast<size_t>(y)].Set(x, c);
}

void Buffer::Resize(int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  const int oldWidth = Width();
  const int oldHeight = Height();
  if (width == oldWidth && height == oldHeight) return;
  // With no lines the width is 0 whatever was asked before, so lines made
  // below always get the new width.
  if (width != oldWidth) {
    for (auto& line : Lines) line.Cells.resize(static_cast<size_t>(width), BlankCell());
  }
  if (height > oldHeight) {
    cellvane::Line blank;
    blank.Cells.assign(static_cast<size_t>(width), BlankCell());
    Lines.resize(static_cast<size_t>(height), blank);
  } else {
    Lines.resize(static_cast<size_t>(height));
  }
}

void Buffer::FillArea(const Cell* c, Area area) {
  const int step = c != nullptr && c->Width > 1 ? c->Width : 1;
  const Area a = clip(area, Width(), Height());
  // A one-column cell over whole rows leaves every column of them that cell,
  // whatever wide cells were there: one assignment a column does it.
  if (c == nullptr || c->Width == 1) {
    const Cell fill = c != nullptr ? *c : BlankCell();  // c may lie in the area
    bool whole = true;
    for (int y = a.Min.Y; y < a.Max.Y && whole; ++y) {
      whole = area.Min.X <= 0 && area.Max.X >= Lines[static_cast<size_t>(y)].Len();
    }
    if (whole) {
      for (int y = a.Min.Y; y < a.Max.Y; ++y) {
        std::vector<Cell>& cells = Lines[static_cast<size_t>(y)].Cells;
        std::fill(cells.begin(), cells.end(), fill);
      }
      return;
    }
  }
  for (int y = a.Min.Y; y < a.Max.Y; ++y) {
    cellvane::Line& line = Lines[static_cast<size_t>(y)];
    // Positions left of the line are skipped by Set; start where the step
    // pattern first enters it.
    int64_t x = area.Min.X;
    if (x < 0) x += (-x + step - 1) / step * step;
    for (; x < area.Max.X && x < line.Len(); x += step) line.Set(static_cast<int>(x), c);
  }
}

void Buffer::Clear() {
  for (auto& line : Lines) std::fill(line.Cells.begin(), line.Cells.end(), BlankCell());
}

Buffer Buffer::Clone() const {
  // Through CloneArea, so that a wide cell a narrowing Resize cut at the
  // edge comes out as spaces, as it does from any other copy.
  std::optional<Buffer> b = CloneArea(Bounds());
  return b ? std::move(*b) : Buffer{};
}

std::optional<Buffer> Buffer::CloneArea(Area area) const {
  if (!AreaEmpty(area) &&
      (area.Min.X < 0 || area.Max.X > Width() || area.Min.Y < 0 || area.Max.Y > Height()))
    return std::nullopt;
  Buffer out = NewBuffer(area.Dx(), area.Dy());
  for (int y = area.Min.Y; y < area.Max.Y; ++y) {
    int x = area.Min.X;
    while (x < area.Max.X) {
      const Cell* c = CellAt(x, y);
      if (c == nullptr || c->IsZero()) {
        ++x;
        continue;
      }
      out.SetCell(x - area.Min.X, y - area.Min.Y, c);
      x = spanEnd(x, std::max(c->Width, 1), area.Max.X);
    }
  }
  return out;
}

void Buffer::Draw(Screen& screen, Area area) const {
  if (AreaEmpty(area)) return;
  const Area bounds = screen.Bounds();
  if (std::max(area.Min.X, bounds.Min.X) >= std::min(area.Max.X, bounds.Max.X) ||
      std::max(area.Min.Y, bounds.Min.Y) >= std::min(area.Max.Y, bounds.Max.Y))
    return;
  for (int y = area.Min.Y; y < area.Max.Y; ++y) {
    int x = area.Min.X;
    while (x < area.Max.X) {
      const Cell* c = CellAt(x - area.Min.X, y - area.Min.Y);
      if (c == nullptr || c->IsZero()) {
        ++x;
        continue;
      }
      screen.SetCell(x, y, c);
      x = spanEnd(x, std::max(c->Width, 1), area.Max.X);
    }
  }
}

void Buffer::InsertLineArea(int y, int n, const Cell* c, Area area) {
  if (n <= 0 || y < area.Min.Y || y >= area.Max.Y || y >= Height()) return;
  const Area a = clip(area, Width(), Height());
  if (AreaEmpty(a) || y < a.Min.Y) return;
  n = std::min(n, a.Max.Y - y);
  const bool whole = a.Min.X == 0 && a.Max.X == Width();
  for (int row = a.Max.Y - 1; row >= y + n; --row) {
    auto& dst = Lines[static_cast<size_t>(row)].Cells;
    const auto& src = Lines[static_cast<size_t>(row - n)].Cells;
    copyColumns(src, dst, a);
  }
  for (int row = y; row < y + n; ++row) {
    for (int x = a.Min.X; x < a.Max.X; ++x) Lines[static_cast<size_t>(row)].Set(x, c);
  }
  if (!whole) {
    for (int row = y; row < a.Max.Y; ++row) repairRow(Lines[static_cast<size_t>(row)]);
  }
}

void Buffer::DeleteLineArea(int y, int n, const Cell* c, Area area) {
  if (n <= 0 || y < area.Min.Y || y >= area.Max.Y || y >= Height()) return;
  const Area a = clip(area, Width(), Height());
  if (AreaEmpty(a) || y < a.Min.Y) return;
  n = std::min(n, a.Max.Y - y);
  const bool whole = a.Min.X == 0 && a.Max.X == Width();
  for (int row = y; row < a.Max.Y - n; ++row) {
    auto& dst = Lines[static_cast<size_t>(row)].Cells;
    const auto& src = Lines[static_cast<size_t>(row + n)].Cells;
    copyColumns(src, dst, a);
  }
  for (int row = a.Max.Y - n; row < a.Max.Y; ++row) {
    for (int x = a.Min.X; x < a.Max.X; ++x) Lines[static_cast<size_t>(row)].Set(x, c);
  }
  if (!whole) {
    for (int row = y; row < a.Max.Y; ++row) repairRow(Lines[static_cast<size_t>(row)]);
  }
}

void Buffer::InsertCellArea(int x, int y, int n, const Cell* c, Area area) {
  if (n <= 0 || y < area.Min.Y || y >= area.Max.Y || y < 0 || y >= Height() || x < area.Min.X ||
      x >= area.Max.X || x >= Width())
    return;
  const int len = Lines[static_cast<size_t>(y)].Len();
  const Area a = clip(area, len, Height());
  if (AreaEmpty(a) || x < a.Min.X || x >= a.Max.X) return;
  n = std::min(n, a.Max.X - x);
  auto& cells = Lines[static_cast<size_t>(y)].Cells;
  std::move_backward(cells.begin() + x, cells.begin() + (a.Max.X - n), cells.begin() + a.Max.X);
  // The opened columns first hold spaces, so storing c breaks up nothing
  // that moved away.
  std::fill(cells.begin() + x, cells.begin() + x + n, BlankCell());
  repairRow(Lines[static_cast<size_t>(y)]);
  for (int i = x; i < x + n; ++i) Lines[static_cast<size_t>(y)].Set(i, c);
}

void Buffer::DeleteCellArea(int x, int y, int n, const Cell* c, Area area) {
  if (n <= 0 || y < area.Min.Y || y >= area.Max.Y || y < 0 || y >= Height() || x < area.Min.X ||
      x >= area.Max.X || x >= Width())
    return;
  const int len = Lines[static_cast<size_t>(y)].Len();
  const Area a = clip(area, len, Height());
  if (AreaEmpty(a) || x < a.Min.X || x >= a.Max.X) return;
  n = std::min(n, a.Max.X - x);
  auto& cells = Lines[static_cast<size_t>(y)].Cells;
  std::move(cells.begin() + x + n, cells.begin() + a.Max.X, cells.begin() + x);
  std::fill(cells.begin() + (a.Max.X - n), cells.begin() + a.Max.X, BlankCell());
  repairRow(Lines[static_cast<size_t>(y)]);
  for (int i = a.Max.X - n; i < a.Max.X; ++i) Lines[static_cast<size_t>(y)].Set(i, c);
}

// RenderBuffer

void Screen::BlankArea(Area area) {
  const Area bounds = Bounds();
  const int left = std::max(area.Min.X, bounds.Min.X);
  const int right = std::min(area.Max.X, bounds.Max.X);
  const int top = std::max(area.Min.Y, bounds.Min.Y);
  const int bottom = std::min(area.Max.Y, bounds.Max.Y);
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) SetCell(x, y, nullptr);
  }
}

RenderBuffer NewRenderBuffer(int width, int height) {
  RenderBuffer rb;
  rb.Buffer = NewBuffer(width, height);
  rb.Touched.assign(static_cast<size_t>(rb.Buffer.Height()), std::nullopt);
  return rb;
}

void RenderBuffer::TouchLine(int x, int y, int n) {
  const int height = Buffer.Height();
  if (y < 0 || y >= height) return;
  if (Touched.size() < static_cast<size_t>(height)) Touched.resize(static_cast<size_t>(height));
  const int last = static_cast<int>(std::clamp<int64_t>(int64_t{x} + n, INT_MIN, INT_MAX));
  auto& entry = Touched[static_cast<size_t>(y)];
  if (entry) {
    entry->FirstCell = std::min(entry->FirstCell, x);
    entry->LastCell = std::max(entry->LastCell, last);
  } else {
    entry = LineData{x, last, 0};
  }
}

int RenderBuffer::TouchedLines() const {
  int n = 0;
  for (const auto& t : Touched) n += t.has_value() ? 1 : 0;
  return n;
}

void RenderBuffer::SetCell(int x, int y, const Cell* c) {
  const Cell* cur = Buffer.CellAt(x, y);
  const bool same = c == cur || (c != nullptr && cur != nullptr && CellEqual(*c, cur));
  if (!same) {
    int w = c != nullptr && c->Width > 0 ? c->Width : 1;
    if (cur != nullptr && cur->Width > w) w = cur->Width;
    TouchLine(x, y, w);
  }
  Buffer.SetCell(x, y, c);
}

void RenderBuffer::BlankArea(Area area) {
  const Area a = clip(area, Width(), Height());
  for (int y = a.Min.Y; y < a.Max.Y; ++y) {
    cellvane::Line& line = Buffer.Lines[static_cast<size_t>(y)];
    // SetCell marks every position it stores over, as far as the cell there
    // reaches; the marks of one row merge into one.
    int64_t first = INT64_MAX, last = INT64_MIN;
    for (int x = std::max(a.Min.X, 0); x < a.Max.X && x < line.Len(); ++x) {
      const Cell& cur = line.Cells[static_cast<size_t>(x)];
      first = std::min<int64_t>(first, x);
      last = std::max<int64_t>(last, int64_t{x} + std::max(cur.Width, 1));
      // Storing the blank cell over itself changes nothing.
      if (cur.Width == 1 && !cur.Style && !cur.Link && cur.Content == " ") continue;
      line.Set(x, nullptr);
    }
    if (first <= last) {
      TouchLine(static_cast<int>(first), y,
                static_cast<int>(std::min<int64_t>(last - first, INT_MAX)));
    }
  }
}

void RenderBuffer::Resize(int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  const int oldWidth = Buffer.Width();
  const int oldHeight = Buffer.Height();
  if (width == oldWidth && height == oldHeight) return;
  Buffer.Resize(width, height);
  // Marks of rows that no longer exist would be read as marks of the rows
  // that take their place after a later growth.
  if (Touched.size() > static_cast<size_t>(height)) Touched.resize(static_cast<size_t>(height));
  if (width > oldWidth) {
    const int rows = std::min(oldHeight, height);
    for (int j = 0; j < rows; ++j) TouchLine(oldWidth, j, width - oldWidth);
  }
  for (int i = oldHeight; i < height; ++i) TouchLine(0, i, width);
}

void RenderBuffer::Clear() {
  Buffer.Clear();
  const int width = Buffer.Width();
  for (int i = 0; i < Buffer.Height(); ++i) TouchLine(0, i, width);
}

void RenderBuffer::ClearArea(Area area) {
  Buffer.ClearArea(area);
  markRows(*this, area, 0);
}

void RenderBuffer::FillArea(const Cell* c, Area area) {
  Buffer.FillArea(c, area);
  markRows(*this, area, 0);
}

void RenderBuffer::InsertLineArea(int y, int n, const Cell* c, Area area) {
  Buffer.InsertLineArea(y, n, c, area);
  markRows(*this, area, -int64_t{n});
}

void RenderBuffer::DeleteLineArea(int y, int n, const Cell* c, Area area) {
  Buffer.DeleteLineArea(y, n, c, area);
  markRows(*this, area, n);
}

void RenderBuffer::InsertCellArea(int x, int y, int n, const Cell* c, Area area) {
  Buffer.InsertCellArea(x, y, n, c, area);
  TouchLine(x, y, std::min(n, area.Max.X - x));
}

void RenderBuffer::DeleteCellArea(int x, int y, int n, const Cell* c, Area area) {
  Buffer.DeleteCellArea(x, y, n, c, area);
  TouchLine(x, y, std::min(n, area.Max.X - x));
}

ScreenBuffer NewScreenBuffer(int width, int height) {
  ScreenBuffer sb;
  sb.RenderBuffer = NewRenderBuffer(width, height);
  return sb;
}

}  // namespace veltra::cellvane
