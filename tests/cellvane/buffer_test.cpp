/*
 * Checks the grid of terminal cells layer by layer: a line and its text forms, a buffer of lines,
 * the render buffer that also marks changed columns per row, and the screen buffer on top. The
 * rule behind many cases is that a wide cell owns the zero cells after it, so an operation that
 * cuts through one must replace its remains with spaces. picture() turns a line into a short
 * string in which such remains, styles and widths can be seen. Two tests compare a bulk operation
 * with the same work done cell by cell on an equal buffer.
 */
#include "cellvane/buffer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veltra::cellvane {
namespace {

// A compact picture of a line: each cell as its content, "~" for a zero
// cell, upper case "S" for a space that carries a style; widths other than 1 are
// written after the content in brackets.
std::string picture(const Line& line) {
  std::string out;
  for (const Cell& c : line.Cells) {
    // Tested first because a zero cell would otherwise add no visible content. A wide W with its
    // continuation reads "W[2]~".
    if (c.IsZero()) {
      out += '~';
      continue;
    }
    // A plain space stays a space, so "abcS" and "abc " differ only in the style of the last cell.
    if (c.Content == " " && !StyleIsZero(c.Style.get())) {
      out += 'S';
    } else {
      out += c.Content;
    }
    if (c.Width != 1) out += "[" + std::to_string(c.Width) + "]";
  }
  return out;
}

StyleRef styleOf(uint8_t attrs) {
  Style s;
  s.Attrs = attrs;
  return StyleRef(s);
}

Cell cell(std::string content, int width = 1, StyleRef style = nullptr, LinkRef link = nullptr) {
  return Cell{std::move(content), std::move(style), std::move(link), width};
}

// A line of narrow cells from the characters of text.
Line lineOf(std::string_view text) {
  // Works byte by byte, so it suits ASCII text only. A space becomes BlankCell().
  Line l;
  for (char ch : text) l.Cells.push_back(ch == ' ' ? BlankCell() : cell(std::string(1, ch)));
  return l;
}

TEST(BufferTest, LineSetKeepsWideCellsWhole) {
  // The bold style shows up in the pictures: a space left over from this cell reads "S" and not as
  // a plain blank.
  const Cell wide = cell("W", 2, styleOf(AttrBold));
  const Cell narrow = cell("n");
  // Adding this width to a column greater than 0 would overflow an int, so the fit cannot be
  // tested with a plain sum.
  const Cell huge = cell("H", std::numeric_limits<int>::max());
  const Cell negative = cell("-", -5);
  struct setCase {
    const char* name;
    std::vector<std::pair<int, const Cell*>> sets;  // applied in order to "abcd"
    const char* want;
  };
  // Storing over half of a wide cell turns its other half into a space in its style: W at column 0
  // and then n at column 1 gives "Sncd". In the case with two wide cells, W at 1 gives "aW~d"; the
  // next W at 0 takes columns 0 and 1, and column 2 is left as "S".
  const setCase cases[] = {
      {"wide at column 0", {{0, &wide}}, "W[2]~cd"},
      {"wide at the last column becomes a styled space", {{3, &wide}}, "abcS"},
      {"narrow on the continuation column", {{0, &wide}, {1, &narrow}}, "Sncd"},
      {"narrow on the first column", {{0, &wide}, {0, &narrow}}, "nScd"},
      {"null stores the blank cell", {{1, nullptr}}, "a cd"},
      {"null over a wide cell", {{1, &wide}, {1, nullptr}}, "a Sd"},
      {"wide over a wide cell's continuation", {{0, &wide}, {1, &wide}}, "SW[2]~d"},
      {"wide whose second column starts another wide cell", {{1, &wide}, {0, &wide}}, "W[2]~Sd"},
      {"column -1 changes nothing", {{-1, &narrow}}, "abcd"},
      {"column length changes nothing", {{4, &narrow}}, "abcd"},
      {"a huge width fills the rest with spaces", {{1, &huge}}, "a   "},
      {"a negative width is stored as 0", {{1, &negative}}, "a-[0]cd"},
  };
  for (const auto& c : cases) {
    Line l = lineOf("abcd");
    for (const auto& [x, p] : c.sets) l.Set(x, p);
    EXPECT_EQ(picture(l), c.want) << c.name;
  }
}

TEST(BufferTest, LineSetFromItsOwnCell) {
  Line l = lineOf("abcd");
  const Cell wide = cell("W", 2);
  // This wide cell has no style, so its remains will show as a plain space.
  l.Set(0, &wide);
  // The source is the wide cell that storing at column 1 breaks up.
  l.Set(1, l.At(0));
  // Both columns of the old cell were overwritten, yet the new one is complete, so the source must
  // be copied before the line is changed.
  EXPECT_EQ(picture(l), " W[2]~d");
}

TEST(BufferTest, LineStringAndRender) {
  const auto bold = styleOf(AttrBold);
  const auto link = LinkRef(Link{"http://a", "id=1"});
  struct lineCase {
    const char* name;
    std::vector<Cell> cells;
    const char* string;
    const char* render;
  };
  // String drops plain blanks at the end of a line while Render keeps them, and a styled space
  // counts as content in both. Render opens the style before the link and closes it before the
  // link. The link opens once for neighbours that share it, and an open pen or link is closed at
  // the end of the line.
  const lineCase cases[] = {
      {"trailing blanks dropped",
       {cell("a"), cell("b"), BlankCell(), BlankCell(), BlankCell()},
       "ab",
       "ab   "},
      {"a styled space is content",
       {cell("a"), cell("b"), BlankCell(), BlankCell(), cell(" ", 1, bold)},
       "ab   ",
       "ab  \x1b[1m \x1b[m"},
      {"all blank", {BlankCell(), BlankCell(), BlankCell()}, "", "   "},
      {"bold then plain", {cell("a", 1, bold), cell("b")}, "ab", "\x1b[1ma\x1b[mb"},
      {"one link over neighbours",
       {cell("a", 1, nullptr, link), cell("b", 1, nullptr, link), cell("c")},
       "abc",
       "\x1b]8;id=1;http://a\x07"
       "ab\x1b]8;;\x07"
       "c"},
      {"link open at the end",
       {cell("a"), cell("b", 1, nullptr, link)},
       "ab",
       "a\x1b]8;id=1;http://a\x07"
       "b\x1b]8;;\x07"},
      {"blank cell closes pen and link",
       {cell("a", 1, bold, link), BlankCell(), cell("b", 1, bold)},
       "a b",
       "\x1b[1m\x1b]8;id=1;http://a\x07"
       "a\x1b[m\x1b]8;;\x07 \x1b[1mb\x1b[m"},
      {"wide cell and its zero cell",
       {cell("\xe4\xb8\xad", 2), ZeroCell(), cell("x")},
       "\xe4\xb8\xadx",
       "\xe4\xb8\xadx"},
  };
  for (const auto& c : cases) {
    Line l;
    l.Cells = c.cells;
    EXPECT_EQ(l.String(), c.string) << c.name;
    EXPECT_EQ(l.Render(), c.render) << c.name;
  }
}

TEST(BufferTest, LinesJoinAndTrimSpace) {
  // Lines are joined with a newline between them and none after the last, so two empty lines give
  // one newline.
  Lines two(2);
  EXPECT_EQ(LinesString(two), "\n");
  EXPECT_EQ(LinesRender(two), "\n");
  EXPECT_EQ(LinesString({}), "");

  struct trimCase {
    const char* in;
    const char* want;
  };
  // Only spaces are trimmed, so a tab stops it. A single "\r" at the end counts as part of the
  // line ending: in "x \r \r" the space before the last "\r" goes, while the one before the first
  // "\r" stays.
  const trimCase cases[] = {
      {"ab  \r\ncd  ", "ab\r\ncd"}, {"", ""}, {"  \n  \n", "\n\n"}, {"a \t ", "a \t"},
      {"x \r \r", "x \r\r"},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimTrailingSpaces(c.in), c.want) << c.in;
}

TEST(BufferTest, NewBufferAndResize) {
  Buffer b = NewBuffer(3, 2);
  EXPECT_EQ(b.Width(), 3);
  EXPECT_EQ(b.Height(), 2);
  // Blank cells vanish from the text, so a fresh buffer of two rows shows only the newline between
  // them.
  EXPECT_EQ(b.String(), "\n");
  // Negative sizes are raised to 0, each on its own: a width of -4 still leaves two rows below.
  Buffer neg = NewBuffer(-4, -1);
  EXPECT_EQ(neg.Width(), 0);
  EXPECT_EQ(neg.Height(), 0);
  EXPECT_EQ(NewBuffer(-4, 2).Height(), 2);

  const Cell x = cell("x");
  b.SetCell(2, 1, &x);
  b.Resize(5, 3);
  EXPECT_EQ(b.Width(), 5);
  EXPECT_EQ(b.Height(), 3);
  for (const auto& line : b.Lines) EXPECT_EQ(line.Len(), 5);
  EXPECT_EQ(b.String(), "\n  x\n");
  // Shrinking drops row 1 and column 2, and the "x" with them.
  b.Resize(2, 1);
  EXPECT_EQ(b.String(), "");
  EXPECT_EQ(b.Lines[0].Len(), 2);

  // Out of range reads are absent, writes ignored.
  EXPECT_EQ(b.CellAt(2, 0), nullptr);
  EXPECT_EQ(b.CellAt(0, 1), nullptr);
  EXPECT_EQ(b.CellAt(-1, 0), nullptr);
  // A row outside the buffer reads as an empty line, whereas a cell outside it reads as null.
  EXPECT_EQ(b.Line(5).Len(), 0);
  b.SetCell(0, 7, &x);
  b.SetCell(0, -1, &x);
  EXPECT_EQ(b.String(), "");
}

TEST(BufferTest, FillClearAndCloneArea) {
  Buffer b = NewBuffer(5, 3);
  const Cell wide = cell("W", 2);
  // The pen steps by its own width. Copies start at columns 0 and 2; the third would start at 4,
  // where only one column is left, and becomes a space.
  b.FillArea(&wide, Rect(0, 0, 5, 2));
  EXPECT_EQ(picture(b.Lines[0]), "W[2]~W[2]~ ");
  b.FillArea(&wide, Rect(-1, 2, 5, 1));  // the pattern steps from -1: 1, 3
  // The area ends before column 4, but the copy that starts at column 3 keeps its second half
  // there. The row's edge cuts a wide cell, the area's right edge does not.
  EXPECT_EQ(picture(b.Lines[2]), " W[2]~W[2]~");
  b.ClearArea(Rect(1, 0, 1, 1));  // splits the first wide cell with the Set rules
  EXPECT_EQ(picture(b.Lines[0]), "  W[2]~ ");
  b.Clear();
  EXPECT_EQ(b.String(), "\n\n");

  const Cell a = cell("a");
  b.SetCell(1, 1, &a);
  b.SetCell(2, 1, &wide);
  // Takes columns 1 to 3 of row 1, where the wide cell lies completely inside.
  auto part = b.CloneArea(Rect(1, 1, 3, 1));
  ASSERT_TRUE(part.has_value());
  EXPECT_EQ(picture(part->Lines[0]), "aW[2]~");
  EXPECT_FALSE(b.CloneArea(Rect(3, 0, 3, 1)).has_value());  // one past the right
  EXPECT_FALSE(b.CloneArea(Rect(0, -1, 1, 1)).has_value());
  // An area without columns is accepted although its rows reach past the bottom, and the clone
  // keeps the area's height of 3.
  auto empty = b.CloneArea(Area{{2, 2}, {2, 5}});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->Width(), 0);
  EXPECT_EQ(empty->Height(), 3);
  // A clone cut through a wide cell keeps the part that fits as spaces.
  auto cut = b.CloneArea(Rect(2, 1, 1, 1));
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(picture(cut->Lines[0]), " ");
  const Buffer whole = b.Clone();
  EXPECT_EQ(whole.String(), b.String());
  EXPECT_EQ(picture(whole.Lines[1]), " aW[2]~ ");
  // A narrowing Resize keeps a wide cell cut at the edge; a clone shows the
  // part that fits as a space.
  b.Resize(3, 3);
  EXPECT_EQ(picture(b.Lines[1]), " aW[2]");
  EXPECT_EQ(picture(b.Clone().Lines[1]), " a ");
}

// Filling whole rows with a one-column cell comes out as storing it column
// by column would: over wide cells, from a cell of the buffer itself, with
// the blank cell, and over a row shorter than the others.
TEST(BufferTest, WholeRowFillMatchesCellByCell) {
  const Cell wide = cell("W", 2);
  const Cell styled = cell(" ", 1, styleOf(AttrReverse));
  const Cell narrow = cell("a", 1, styleOf(AttrBold));
  // Builds the same starting state each time, so that the two ways of filling begin equal. Its
  // rows hold wide cells at different columns, and the last row has four cells instead of five.
  const auto start = [&] {
    Buffer b = NewBuffer(5, 3);
    b.SetCell(0, 0, &wide);
    b.SetCell(0, 1, &narrow);
    b.SetCell(3, 1, &wide);
    b.SetCell(1, 2, &wide);
    b.Lines[2].Cells.resize(4, BlankCell());
    return b;
  };
  struct fillCase {
    const char* name;
    // A function and not a pointer, because one case takes its pen from inside the buffer, and
    // each of the two buffers needs its own.
    std::function<const Cell*(Buffer&)> pen;
    Area area;
  };
  const fillCase cases[] = {
      {"styled space over all", [&](Buffer&) { return &styled; }, Rect(0, 0, 5, 3)},
      {"null over two rows", [](Buffer&) { return nullptr; }, Rect(0, 1, 5, 2)},
      {"a cell of the area", [](Buffer& b) { return &b.Lines[1].Cells[0]; }, Rect(0, 0, 5, 3)},
      {"area past the edges", [&](Buffer&) { return &styled; }, Rect(-3, -1, 20, 9)},
      {"part of a row", [&](Buffer&) { return &styled; }, Rect(1, 0, 4, 2)},
  };
  for (const fillCase& c : cases) {
    Buffer filled = start();
    Buffer byCell = start();
    filled.FillArea(c.pen(filled), c.area);
    const Cell* pen = c.pen(byCell);
    // Copied before the loop, since that case overwrites its own source when it reaches row 1. An
    // empty optional stands for the null pen, which stores blanks.
    const std::optional<Cell> own = pen ? std::optional<Cell>(*pen) : std::nullopt;
    // Rows are clamped because Lines is indexed directly. Columns are not, since Set ignores those
    // outside the line: the area at -3 with width 20 runs from -3 to 16.
    for (int y = std::max(c.area.Min.Y, 0); y < std::min(c.area.Max.Y, byCell.Height()); ++y) {
      for (int x = c.area.Min.X; x < c.area.Max.X; ++x) {
        byCell.Lines[static_cast<size_t>(y)].Set(x, own ? &*own : nullptr);
      }
    }
    for (size_t y = 0; y < byCell.Lines.size(); ++y) {
      EXPECT_EQ(picture(filled.Lines[y]), picture(byCell.Lines[y])) << c.name << ", row " << y;
    }
  }
}

// A screen that records every SetCell call.
class recordingScreen : public Screen {
 public:
  explicit recordingScreen(int w, int h) : buf_(NewBuffer(w, h)) {}
  Area Bounds() const override { return buf_.Bounds(); }
  const Cell* CellAt(int x, int y) const override { return buf_.CellAt(x, y); }
  void SetCell(int x, int y, const Cell* c) override {
    // Recorded before the buffer sees it, so a call outside the bounds would show up too, though
    // the buffer ignores it.
    calls.push_back({x, y});
    buf_.SetCell(x, y, c);
  }
  // The return type needs its namespace because inside the class the plain name means this
  // function.
  const cellvane::WidthMethod& WidthMethod() const override { return WidthMethodFor(WcWidth); }
  std::vector<Position> calls;
  Buffer buf_;
};

TEST(BufferTest, DrawSkipsContinuationsAndCuts) {
  Buffer src = NewBuffer(3, 2);
  const Cell wide = cell("W", 2);
  const Cell z = cell("z");
  src.SetCell(0, 0, &wide);
  src.SetCell(2, 0, &z);

  recordingScreen screen(6, 3);
  src.Draw(screen, Rect(2, 1, 3, 2));
  // The source's first row gives calls at 2 and 4 only: the wide cell fills column 3 itself, so
  // its continuation is not sent. The second row is blank, yet each of its three cells is sent.
  EXPECT_EQ((std::vector<Position>{{2, 1}, {4, 1}, {2, 2}, {3, 2}, {4, 2}}), screen.calls);
  EXPECT_EQ(picture(screen.buf_.Lines[1]), "  W[2]~z ");

  // Cut at the area's right edge: only column 0 of the source fits.
  recordingScreen narrow(6, 3);
  src.Draw(narrow, Rect(0, 0, 1, 1));
  EXPECT_EQ((std::vector<Position>{{0, 0}}), narrow.calls);

  recordingScreen none(6, 3);
  // The area starts at column 6, just past the last column of the screen.
  src.Draw(none, Rect(6, 0, 3, 3));  // no overlap
  src.Draw(none, Rect(1, 1, 0, 2));  // empty
  EXPECT_TRUE(none.calls.empty());
}

TEST(BufferTest, InsertAndDeleteLines) {
  struct lineOpCase {
    const char* name;
    bool insert;
    int y, n;
    Area area;
    bool blankFill;    // null instead of the cell "f"
    const char* want;  // rows joined with "|"
  };
  // Rect takes column, row, width and height. With Rect(1, 0, 1, 4) only column 1 moves: its a, b,
  // c, d become f, a, b, c and the other columns stay. Counts beyond the area are cut to what
  // fits, while a count of zero or less, or a row outside the area, changes nothing.
  const lineOpCase cases[] = {
      {"insert one", true, 1, 1, Rect(0, 0, 3, 4), true, "aaa|   |bbb|ccc"},
      {"insert more than fits", true, 1, 9, Rect(0, 0, 3, 4), false, "aaa|fff|fff|fff"},
      {"insert within columns", true, 0, 1, Rect(1, 0, 1, 4), false, "afa|bab|cbc|dcd"},
      {"insert at the area bottom row", true, 3, 2, Rect(0, 1, 3, 3), false, "aaa|bbb|ccc|fff"},
      {"insert outside the area", true, 0, 1, Rect(0, 1, 3, 3), false, "aaa|bbb|ccc|ddd"},
      {"insert zero", true, 1, 0, Rect(0, 0, 3, 4), false, "aaa|bbb|ccc|ddd"},
      {"delete one", false, 1, 1, Rect(0, 0, 3, 4), true, "aaa|ccc|ddd|   "},
      {"delete more than fits", false, 2, 5, Rect(0, 0, 3, 4), false, "aaa|bbb|fff|fff"},
      {"delete within rows", false, 0, 1, Rect(0, 0, 3, 2), false, "bbb|fff|ccc|ddd"},
      {"delete negative", false, 1, -1, Rect(0, 0, 3, 4), false, "aaa|bbb|ccc|ddd"},
  };
  const Cell f = cell("f");
  for (const auto& c : cases) {
    Buffer b = NewBuffer(3, 4);
    const char* rows[] = {"aaa", "bbb", "ccc", "ddd"};
    for (int y = 0; y < 4; ++y) b.Lines[y] = lineOf(rows[y]);
    // Null asks for the blank cell, so the new rows show as spaces.
    const Cell* fill = c.blankFill ? nullptr : &f;
    if (c.insert) {
      b.InsertLineArea(c.y, c.n, fill, c.area);
    } else {
      b.DeleteLineArea(c.y, c.n, fill, c.area);
    }
    std::string got;
    for (int y = 0; y < 4; ++y) got += (y ? "|" : "") + picture(b.Lines[y]);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(BufferTest, InsertAndDeleteCells) {
  struct cellOpCase {
    const char* name;
    bool insert;
    int x, n;
    Area area;
    const char* want;
  };
  // Cells move only within the area. In "insert within columns" it ends before column 4, so "d" is
  // pushed out and lost while "e" and "f" stay where they are. In "delete within columns" the fill
  // appears at column 2, the area's last, and not at the end of the row.
  const cellOpCase cases[] = {
      {"insert two", true, 1, 2, Rect(0, 0, 6, 1), "aFFbcd"},
      {"insert past the edge", true, 4, 9, Rect(0, 0, 6, 1), "abcdFF"},
      {"insert within columns", true, 1, 1, Rect(0, 0, 4, 1), "aFbcef"},
      {"insert outside the area", true, 5, 1, Rect(0, 0, 4, 1), "abcdef"},
      {"delete two", false, 1, 2, Rect(0, 0, 6, 1), "adefFF"},
      {"delete within columns", false, 0, 1, Rect(0, 0, 3, 1), "bcFdef"},
      {"delete past the edge", false, 3, 7, Rect(0, 0, 6, 1), "abcFFF"},
      {"delete zero", false, 0, 0, Rect(0, 0, 6, 1), "abcdef"},
  };
  const Cell fill = cell("F");
  for (const auto& c : cases) {
    Buffer b = NewBuffer(6, 1);
    b.Lines[0] = lineOf("abcdef");
    if (c.insert) {
      b.InsertCellArea(c.x, 0, c.n, &fill, c.area);
    } else {
      b.DeleteCellArea(c.x, 0, c.n, &fill, c.area);
    }
    EXPECT_EQ(picture(b.Lines[0]), c.want) << c.name;
  }
}

TEST(BufferTest, CellMovesKeepWideCellsWhole) {
  const Cell wide = cell("W", 2);
  struct wideCase {
    const char* name;
    bool insert;
    int x, n;
    Area area;
    const char* want;
  };
  // The row starts as "aW~bcd" (a wide W and its continuation).
  const wideCase cases[] = {
      {"delete moves a wide cell left", false, 0, 1, Rect(0, 0, 6, 1), "W[2]~bcd "},
      {"delete through a wide cell", false, 2, 1, Rect(0, 0, 6, 1), "a bcd "},
      {"insert pushes a wide cell off the edge", true, 0, 2, Rect(0, 0, 4, 1), "  a cd"},
      {"insert moves a wide cell right", true, 1, 1, Rect(0, 0, 6, 1), "a W[2]~bc"},
  };
  for (const auto& c : cases) {
    Buffer b = NewBuffer(6, 1);
    // The two spaces hold the place that the wide cell takes in the next step.
    b.Lines[0] = lineOf("a  bcd");
    b.SetCell(1, 0, &wide);
    ASSERT_EQ(picture(b.Lines[0]), "aW[2]~bcd");
    if (c.insert) {
      b.InsertCellArea(c.x, 0, c.n, nullptr, c.area);
    } else {
      b.DeleteCellArea(c.x, 0, c.n, nullptr, c.area);
    }
    EXPECT_EQ(picture(b.Lines[0]), c.want) << c.name;
  }
}

TEST(BufferTest, OutOfRangeArgumentsAreClippedOrIgnored) {
  // Areas and counts from callers are not trusted: whatever lies outside the
  // buffer is left out, and what lies inside behaves as with a valid area.
  constexpr int kMin = std::numeric_limits<int>::min();
  constexpr int kMax = std::numeric_limits<int>::max();
  // The width of this area does not fit in an int, so it has to be clipped by its edges and not by
  // subtracting them.
  const Area huge{{kMin, kMin}, {kMax, kMax}};
  const Cell f = cell("f");
  struct clipCase {
    const char* name;
    std::function<void(Buffer&)> op;
    const char* want;
  };
  // An area that is too large is clipped, but a starting column or row outside the buffer makes
  // the call do nothing; it is not moved to the nearest valid place. CloneArea is stricter and
  // refuses the huge area altogether.
  const clipCase cases[] = {
      {"fill a huge area",
       [&](Buffer& b) {
         b.FillArea(&f, Area{{kMin, 1}, {kMax, 2}});
       },
       "abcd|ffff|ijkl"},
      {"insert line in a huge area", [&](Buffer& b) { b.InsertLineArea(1, 1, &f, huge); },
       "abcd|ffff|efgh"},
      {"delete a huge count of lines", [&](Buffer& b) { b.DeleteLine(0, kMax, &f); },
       "ffff|ffff|ffff"},
      {"insert a negative count of lines", [&](Buffer& b) { b.InsertLine(1, kMin, &f); },
       "abcd|efgh|ijkl"},
      {"insert a huge count of cells", [&](Buffer& b) { b.InsertCellArea(2, 1, kMax, &f, huge); },
       "abcd|efff|ijkl"},
      {"delete cells at a negative column",
       [&](Buffer& b) { b.DeleteCellArea(-1, 0, 1, &f, huge); }, "abcd|efgh|ijkl"},
      {"delete cells on a negative row", [&](Buffer& b) { b.DeleteCellArea(1, -1, 1, &f, huge); },
       "abcd|efgh|ijkl"},
      {"delete cells right of the buffer", [&](Buffer& b) { b.DeleteCellArea(9, 0, 1, &f, huge); },
       "abcd|efgh|ijkl"},
      {"clone a huge area", [&](Buffer& b) { EXPECT_FALSE(b.CloneArea(huge).has_value()); },
       "abcd|efgh|ijkl"},
      {"a short row among full ones",
       [&](Buffer& b) {
         b.Lines[1].Cells.resize(2);
         // Row 1 has only two cells, so it takes "ab" from above. Row 2 gets "ef" from it and
         // keeps its own "kl", for which there is no source, giving "efkl".
         b.InsertLine(0, 1, &f);
         // Removes the "e" of "efkl" and fills at the end: "fklf".
         b.DeleteCell(0, 2, 1, &f);
         // The count is cut to the short row, so "ab" becomes "af" and the row does not grow.
         b.InsertCell(1, 1, 9, &f);
       },
       "ffff|af|fklf"},
  };
  for (const auto& c : cases) {
    Buffer b = NewBuffer(4, 3);
    b.Lines = {lineOf("abcd"), lineOf("efgh"), lineOf("ijkl")};
    c.op(b);
    std::string got;
    for (int y = 0; y < b.Height(); ++y) got += (y ? "|" : "") + picture(b.Lines[y]);
    EXPECT_EQ(got, c.want) << c.name;
  }

  RenderBuffer rb = NewRenderBuffer(4, 3);
  // The marks have to be clipped like the cells: the list stays at one entry per row of the
  // buffer, however far the area reaches.
  rb.ClearArea(Area{{0, kMin}, {4, kMax}});
  rb.DeleteLineArea(0, kMax, nullptr, rb.Bounds());
  rb.InsertLine(1, kMin, nullptr);
  EXPECT_EQ(rb.TouchedLines(), 3);
  EXPECT_EQ(rb.Touched.size(), 3u);
}

// Blanking an area leaves the cells and the marks that SetCell with null at
// each position would: wide cells cut at either edge, a styled blank, rows
// already marked, a short row and areas past the edges.
TEST(BufferTest, BlankAreaMatchesSetCellByCell) {
  const Cell wide = cell("W", 2);
  const Cell styled = cell(" ", 1, styleOf(AttrReverse));
  const Cell a = cell("a");
  const auto start = [&] {
    RenderBuffer rb = NewRenderBuffer(6, 4);
    rb.SetCell(0, 0, &wide);
    rb.SetCell(4, 0, &wide);
    rb.SetCell(2, 1, &styled);
    rb.SetCell(3, 1, &a);
    rb.SetCell(1, 2, &wide);
    rb.Buffer.Lines[3].Cells.resize(3, BlankCell());
    // Drops the marks that the stores above made, so that the comparison sees only those of the
    // operation under test.
    rb.Touched.assign(4, std::nullopt);
    // This row starts with a mark, which shows whether a new range is merged with an old one.
    rb.Touched[1] = LineData{4, 5, 0};
    return rb;
  };
  // Rect(1, 0, 4, 3) cuts both wide cells of row 0, one at each edge, and Rect(5, 0, 1, 1) touches
  // only a continuation. The last two areas are empty: one has no width, the other has its corners
  // swapped.
  const Area areas[] = {
      Rect(0, 0, 6, 4),    Rect(1, 0, 4, 3), Rect(5, 0, 1, 1),     Rect(2, 2, 1, 2),
      Rect(-4, -2, 20, 9), Rect(3, 1, 0, 2), Area{{4, 3}, {1, 0}},
  };
  for (const Area& area : areas) {
    RenderBuffer blanked = start();
    RenderBuffer byCell = start();
    blanked.BlankArea(area);
    // The area is clamped to the 6 by 4 buffer; for an area with swapped corners the loops do not
    // run.
    for (int y = std::max(area.Min.Y, 0); y < std::min(area.Max.Y, 4); ++y) {
      for (int x = std::max(area.Min.X, 0); x < std::min(area.Max.X, 6); ++x) {
        byCell.SetCell(x, y, nullptr);
      }
    }
    const std::string where = "area " + std::to_string(area.Min.X) + "," +
                              std::to_string(area.Min.Y) + " to " + std::to_string(area.Max.X) +
                              "," + std::to_string(area.Max.Y);
    ASSERT_EQ(blanked.Touched.size(), byCell.Touched.size()) << where;
    for (size_t y = 0; y < byCell.Touched.size(); ++y) {
      EXPECT_EQ(picture(blanked.Buffer.Lines[y]), picture(byCell.Buffer.Lines[y]))
          << where << ", row " << y;
      const auto& got = blanked.Touched[y];
      const auto& want = byCell.Touched[y];
      // A fatal check, because the next lines read both marks whenever one is wanted.
      ASSERT_EQ(got.has_value(), want.has_value()) << where << ", row " << y;
      if (want) {
        EXPECT_EQ(got->FirstCell, want->FirstCell) << where << ", row " << y;
        EXPECT_EQ(got->LastCell, want->LastCell) << where << ", row " << y;
      }
    }
  }
  // The screen's own form is the buffer's.
  ScreenBuffer sb = NewScreenBuffer(3, 1);
  sb.SetCell(1, 0, &wide);
  // Clears the mark left by the wide cell, so the one found below must come from BlankArea.
  sb.RenderBuffer.Touched.assign(1, std::nullopt);
  // Called through the Screen interface, the way code that knows only a Screen would reach it.
  static_cast<Screen&>(sb).BlankArea(sb.Bounds());
  EXPECT_EQ(picture(sb.RenderBuffer.Buffer.Lines[0]), "   ");
  ASSERT_TRUE(sb.RenderBuffer.Touched[0].has_value());
  EXPECT_EQ(sb.RenderBuffer.Touched[0]->LastCell, 3);
}

TEST(BufferTest, RenderBufferMarks) {
  RenderBuffer rb = NewRenderBuffer(4, 3);
  ASSERT_EQ(rb.Touched.size(), 3u);
  EXPECT_EQ(rb.TouchedLines(), 0);

  const Cell blank = BlankCell();
  // Storing what is already there leaves no mark, so unchanged rows stay untouched.
  rb.SetCell(1, 0, &blank);  // equal to what is stored
  EXPECT_EQ(rb.TouchedLines(), 0);

  const Cell wide = cell("W", 2);
  rb.SetCell(1, 1, &wide);
  ASSERT_TRUE(rb.Touched[1].has_value());
  EXPECT_EQ(rb.Touched[1]->FirstCell, 1);
  // LastCell is one past the end: the wide cell covers columns 1 and 2.
  EXPECT_EQ(rb.Touched[1]->LastCell, 3);
  rb.Touched[1].reset();
  rb.SetCell(1, 1, nullptr);  // null over the wide cell marks both columns
  ASSERT_TRUE(rb.Touched[1].has_value());
  EXPECT_EQ(rb.Touched[1]->LastCell - rb.Touched[1]->FirstCell, 2);

  // After a frame the renderer leaves -1, -1 records behind.
  rb.Touched[2] = LineData{-1, -1, 0};
  // Column 2 plus a count of 3 gives the end 5. The start is the smaller of the old -1 and 2, so
  // it stays at -1 and a reader has to expect a negative start.
  rb.TouchLine(2, 2, 3);
  EXPECT_EQ(rb.Touched[2]->FirstCell, -1);
  EXPECT_EQ(rb.Touched[2]->LastCell, 5);
  // Rows 3 and -1 lie outside the three rows; they are ignored and the list does not grow.
  rb.TouchLine(0, 3, 1);  // outside
  rb.TouchLine(0, -1, 1);
  EXPECT_EQ(rb.Touched.size(), 3u);
  // A shorter list grows to the buffer's height.
  rb.Touched.clear();
  rb.Touch(-2, 1);
  ASSERT_EQ(rb.Touched.size(), 3u);
  // The column is stored as given, with no clipping at 0, and a touch without a count has equal
  // start and end.
  EXPECT_EQ(rb.Touched[1]->FirstCell, -2);
  EXPECT_EQ(rb.Touched[1]->LastCell, -2);
}

TEST(BufferTest, RenderBufferResizeMarks) {
  RenderBuffer rb = NewRenderBuffer(3, 2);
  // Resizing to the same size changes no cells and so makes no marks.
  rb.Resize(3, 2);
  EXPECT_EQ(rb.TouchedLines(), 0);
  rb.Resize(5, 3);
  ASSERT_EQ(rb.Touched.size(), 3u);
  // The old rows are marked only from column 3 to 5, the part that was added; the new row below is
  // marked over its full width.
  for (int y = 0; y < 2; ++y) {
    EXPECT_EQ(rb.Touched[y]->FirstCell, 3) << y;
    EXPECT_EQ(rb.Touched[y]->LastCell, 5) << y;
  }
  EXPECT_EQ(rb.Touched[2]->FirstCell, 0);
  EXPECT_EQ(rb.Touched[2]->LastCell, 5);

  // Marks of removed rows go with them, so the list keeps the buffer's height.
  rb.Resize(2, 1);
  EXPECT_EQ(rb.Touched.size(), 1u);
  rb.Resize(-1, -1);
  EXPECT_EQ(rb.Height(), 0);
  EXPECT_EQ(rb.Touched.size(), 0u);
}

TEST(BufferTest, RenderBufferOperationMarks) {
  struct markCase {
    const char* name;
    // A plain function pointer takes only lambdas without captures, so an operation can work on
    // nothing but the buffer passed in.
    void (*op)(RenderBuffer&);
    std::vector<std::pair<int, int>> want;  // FirstCell, LastCell per row; (9, 9) no mark
  };
  // A mark is the range an operation may have changed. It follows the columns of the area, so
  // Rect(1, 0, 2, 2) gives 1 to 3. The count of 5 in "insert cell" is cut at the right edge, which
  // gives 2 to 4.
  const markCase cases[] = {
      {"clear", [](RenderBuffer& rb) { rb.Clear(); }, {{0, 4}, {0, 4}, {0, 4}}},
      {"clear area",
       [](RenderBuffer& rb) { rb.ClearArea(Rect(1, 1, 2, 1)); },
       {{9, 9}, {1, 3}, {9, 9}}},
      {"fill", [](RenderBuffer& rb) { rb.Fill(nullptr); }, {{0, 4}, {0, 4}, {0, 4}}},
      {"insert line",
       [](RenderBuffer& rb) { rb.InsertLine(1, 1, nullptr); },
       {{0, 4}, {0, 4}, {0, 4}}},
      {"delete line in area",
       [](RenderBuffer& rb) { rb.DeleteLineArea(0, 1, nullptr, Rect(1, 0, 2, 2)); },
       {{1, 3}, {1, 3}, {1, 3}}},
      {"insert cell",
       [](RenderBuffer& rb) { rb.InsertCell(2, 1, 5, nullptr); },
       {{9, 9}, {2, 4}, {9, 9}}},
      {"delete cell",
       [](RenderBuffer& rb) { rb.DeleteCell(1, 0, 1, nullptr); },
       {{1, 2}, {9, 9}, {9, 9}}},
  };
  for (const auto& c : cases) {
    RenderBuffer rb = NewRenderBuffer(4, 3);
    c.op(rb);
    for (int y = 0; y < 3; ++y) {
      const auto& t = rb.Touched[y];
      // Turns a missing mark into (9, 9), a pair outside this buffer of four columns, so one
      // comparison covers both cases.
      const std::pair<int, int> got = t ? std::pair{t->FirstCell, t->LastCell} : std::pair{9, 9};
      EXPECT_EQ(got, c.want[y]) << c.name << " row " << y;
    }
  }
}

TEST(BufferTest, WidthMethods) {
  struct widthCase {
    const char* text;
    int wc, grapheme;
  };
  // The first number adds up the widths of the code points, the second measures each cluster as a
  // unit. Woman, joiner and laptop are 2 + 0 + 2 = 4 against 2. In "ab", heart with selector and
  // "!" it is 2 + 1 + 1 = 4 against 2 + 2 + 1 = 5.
  const widthCase cases[] = {
      {"abc", 3, 3},
      {"", 0, 0},
      {"\xe4\xb8\xad", 2, 2},     // 中
      {"e\xcc\x81", 1, 1},        // e + combining acute
      {"\x1b[1mab\x1b[m", 2, 2},  // SGR counts nothing
      {"\x1b]8;;http://x\x07link\x1b]8;;\x07", 4, 4},
      {"\xe2\x9d\xa4\xef\xb8\x8f", 1, 2},                      // heart + VS16
      {"\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb", 4, 2},  // woman ZWJ laptop
      {"a\tb\x7f", 2, 2},                                      // controls count nothing
      // Runs of ASCII around sequences and clusters: the byte before a
      // combining mark is measured with it, not as a column of its run.
      {"x\x1b[1mab\xcc\x81"
       "c\x1b[m",
       4, 4},
      {"ab\xe2\x9d\xa4\xef\xb8\x8f!", 4, 5},
      {"a#\xef\xb8\x8f"
       "b",
       3, 4},  // keycap base + VS16: two columns as a cluster
      {"\xe4\xb8\xad"
       "ab\xe4\xb8\xad",
       6, 6},
      // Control sequences end at their final byte, at CAN or SUB (taken), or
      // before any other byte that cannot continue them (left to count).
      {"\x1b[1;38;5;2mab\x1b[ q", 2, 2},
      {"\x1b[1\x18"
       "ab\x1b[2\x1a"
       "c",
       3, 3},
      {"\x1b[1\xe4\xb8\xad"
       "\x1b[1\x1b[mx\x1b[1",
       3, 3},
      {"\x1b[12\x7f"
       "a\x1b[",
       1, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WidthMethodFor(WcWidth).StringWidth(c.text), c.wc) << c.text;
    EXPECT_EQ(WidthMethodFor(GraphemeWidth).StringWidth(c.text), c.grapheme) << c.text;
  }
  ScreenBuffer sb = NewScreenBuffer(2, 1);
  // Compares addresses: the methods are shared objects returned by reference, and a new screen
  // uses WcWidth.
  EXPECT_EQ(&sb.WidthMethod(), &WidthMethodFor(WcWidth));
  // The method is looked up on each call, so changing the field takes effect at once.
  sb.Method = GraphemeWidth;
  EXPECT_EQ(&sb.WidthMethod(), &WidthMethodFor(GraphemeWidth));
  // A number that names no method falls back to WcWidth.
  EXPECT_EQ(&WidthMethodFor(7), &WidthMethodFor(WcWidth));
}

}  // namespace
}  // namespace veltra::cellvane
