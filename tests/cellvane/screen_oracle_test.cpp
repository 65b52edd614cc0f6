// The screen oracle must read back exactly what the sequences the renderer
// writes do to a terminal, or the renderer's oracle tests prove nothing.
#include "support/screen_oracle.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

namespace veltra::cellvane {
// Feeds raw bytes to a ScreenOracle and checks what it then reports: row text, cursor, cell
// styles, scrolled-off rows and the Diff against a buffer built by hand. Each test makes its own
// oracle, and the sequence table makes one per case, so modes and pens cannot leak between them.
// GoogleTest finds PrintTo by argument-dependent lookup, so it must stay in the namespace of
// Position for failures to show "(4, 1)".
void PrintTo(const Position& p, std::ostream* os) { *os << "(" << p.X << ", " << p.Y << ")"; }
}  // namespace veltra::cellvane

namespace veltra::testsupport {
namespace {

using cellvane::AttrBold;
using cellvane::AttrReverse;
using cellvane::Cell;
using cellvane::ColorValue;
using cellvane::Style;

// Each case starts from an empty 8x3 screen holding "abcdefgh" / "ijklmnop"
// / "qrstuvwx" with the cursor at (0, 0).
struct SequenceCase {
  const char* name;
  std::string bytes;
  // Top to bottom, without trailing blanks: a row erased from column 4 on is "ijkl", an empty one
  // "".
  std::vector<std::string> rows;
  // Counted from 0 with the column first, while CUP counts from 1 with the row first: ESC [2;3H is
  // (2, 1), and writing "XY" there ends at (4, 1).
  cellvane::Position cursor;
};

TEST(ScreenOracleTest, SequencesTheRendererWrites) {
  // A full row leaves a wrap pending, which the carriage return cancels, so no blank row slips in.
  // The last row has no line feed, as that would scroll the first one away.
  const std::string fill = "abcdefgh\r\nijklmnop\r\nqrstuvwx\x1b[H";
  // For "REP up to the last column", "-" lands in column 1, five repeats fill 2 to 6 and Z takes
  // 7, where the cursor stays with its wrap pending. In "SU and SD", one row up and two down leave
  // only "ijklmnop", in the bottom row, since rows pushed off do not come back. Setting or
  // resetting the scrolling region also homes the cursor, hence (0, 0) there.
  const std::vector<SequenceCase> cases = {
      {"CUP and text", "\x1b[2;3HXY", {"abcdefgh", "ijXYmnop", "qrstuvwx"}, {4, 1}},
      {"CUF, CUB, CUD, CUU",
       "\x1b[3C\x1b[B\x1b[2DZ\x1b[A!",
       {"ab!defgh", "iZklmnop", "qrstuvwx"},
       {3, 0}},
      {"HPA, VPA, CHA", "\x1b[3d\x1b[4`1\x1b[8G2", {"abcdefgh", "ijklmnop", "qrs1uvw2"}, {7, 2}},
      {"ECH and EL", "\x1b[2X\x1b[2;5H\x1b[K", {"  cdefgh", "ijkl", "qrstuvwx"}, {4, 1}},
      {"EL1 and ED", "\x1b[4G\x1b[1K\x1b[2;3H\x1b[J", {"    efgh", "ij", ""}, {2, 1}},
      {"REP", "-\x1b[4b", {"-----fgh", "ijklmnop", "qrstuvwx"}, {5, 0}},
      {"REP up to the last column",
       "\x1b[2G-\x1b[5bZ",
       {"a------Z", "ijklmnop", "qrstuvwx"},
       {7, 0}},
      {"REP of a wide character",
       "\xe4\xb8\xad\x1b[b",
       {"\xe4\xb8\xad\xe4\xb8\xad"
        "efgh",
        "ijklmnop", "qrstuvwx"},
       {4, 0}},
      {"ICH and DCH", "\x1b[2@\x1b[2;1H\x1b[3P", {"  abcdef", "lmnop", "qrstuvwx"}, {0, 1}},
      {"insert mode", "\x1b[4hXY\x1b[4l", {"XYabcdef", "ijklmnop", "qrstuvwx"}, {2, 0}},
      {"IL and DL", "\x1b[2;1H\x1b[L\x1b[H\x1b[M", {"", "ijklmnop", ""}, {0, 0}},
      {"SU and SD", "\x1b[S\x1b[2T", {"", "", "ijklmnop"}, {0, 0}},
      {"line feed at the bottom scrolls", "\x1b[3;1H\n", {"ijklmnop", "qrstuvwx", ""}, {0, 2}},
      {"RI at the top", "\x1bM", {"", "abcdefgh", "ijklmnop"}, {0, 0}},
      {"scrolling region", "\x1b[1;2r\x1b[2;1H\n\x1b[r", {"ijklmnop", "", "qrstuvwx"}, {0, 0}},
      {"corner without wrap",
       "\x1b[3;8H\x1b[?7lZ\x1b[?7h",
       {"abcdefgh", "ijklmnop", "qrstuvwZ"},
       {7, 2}},
      {"pending wrap", "\x1b[1;8HZ\r", {"abcdefgZ", "ijklmnop", "qrstuvwx"}, {0, 0}},
      {"wide character",
       "\xe4\xb8\xad",
       {"\xe4\xb8\xad"
        "cdefgh",
        "ijklmnop", "qrstuvwx"},
       {2, 0}},
      {"alternate screen", "\x1b[?1049h\x1b[2JA", {"A", "", ""}, {1, 0}},
      {"alternate screen left",
       "\x1b[?1049h\x1b[2JA\x1b[?1049l",
       {"abcdefgh", "ijklmnop", "qrstuvwx"},
       {0, 0}},
  };
  for (const SequenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenOracle o(8, 3);
    o.Feed(fill);
    o.Feed(c.bytes);
    for (int y = 0; y < 3; y++) EXPECT_EQ(o.Row(y), c.rows[y]) << "row " << y;
    EXPECT_EQ(o.Cursor(), c.cursor);
  }
}

TEST(ScreenOracleTest, ReadsStylesAsTheRendererWritesThem) {
  ScreenOracle o(6, 1);
  // The second cell is reached without a reset: 22 has to clear the bold and 38;5;200 has to
  // replace the red of the first.
  o.Feed(
      "\x1b[1;31ma\x1b[22;38;5;200;48;2;1;2;3mb\x1b[m\x1b[7;4:3mc\x1b[m\x1b[91md\x1b[m \x1b[44m "
      "\x1b[m");
  OracleCell a = o.At(0, 0), b = o.At(1, 0), c = o.At(2, 0), d = o.At(3, 0);
  EXPECT_EQ(a.style.Attrs, AttrBold);
  // Asserted, not expected, because the next lines dereference the optional.
  ASSERT_TRUE(a.style.Fg);
  EXPECT_EQ(a.style.Fg->kind, ColorValue::Kind::basic);
  EXPECT_EQ(a.style.Fg->Index, 1);
  EXPECT_EQ(b.style.Attrs, 0);
  ASSERT_TRUE(b.style.Fg && b.style.Bg);
  EXPECT_EQ(b.style.Fg->kind, ColorValue::Kind::indexed);
  EXPECT_EQ(b.style.Fg->Index, 200);
  EXPECT_EQ(b.style.Bg->kind, ColorValue::Kind::rgb);
  EXPECT_EQ((std::vector<int>{b.style.Bg->R, b.style.Bg->G, b.style.Bg->B}),
            (std::vector<int>{1, 2, 3}));
  // The underline is kept apart from the attribute bits, so 7;4:3 sets only the reverse bit here.
  EXPECT_EQ(c.style.Attrs, AttrReverse);
  EXPECT_EQ(c.style.Underline, cellvane::UnderlineCurly);
  ASSERT_TRUE(d.style.Fg);
  // Bright colours follow the first eight, so 91 is 8 + 1.
  EXPECT_EQ(d.style.Fg->Index, 9);
  // Both last cells hold a space; only the one written under 44 may carry a background.
  EXPECT_FALSE(o.At(4, 0).style.Bg);
  ASSERT_TRUE(o.At(5, 0).style.Bg);
  EXPECT_EQ(o.At(5, 0).text, " ");
}

// A buffer built cell by cell, without the buffer operations under test
// elsewhere.
cellvane::Buffer rows(const std::vector<std::vector<Cell>>& lines) {
  // Cells are stored as given, with no check of widths, which lets a test build rows that no
  // terminal could show.
  cellvane::Buffer b;
  for (const auto& cells : lines) b.Lines.push_back(cellvane::Line{cells});
  return b;
}

// An empty string with width 0 marks the second column of a wide character.
Cell text(std::string s, int width = 1, cellvane::StyleRef style = nullptr) {
  Cell c;
  c.Content = std::move(s);
  c.Width = width;
  c.Style = std::move(style);
  return c;
}

TEST(ScreenOracleTest, DiffNamesEveryDifferingCell) {
  Style redPen;
  redPen.Fg = ColorValue{ColorValue::Kind::indexed, 1};  // the same colour as SGR 31
  const cellvane::StyleRef red(redPen);
  // Two rows against a screen of three, so the bottom row has no counterpart in the buffer.
  const cellvane::Buffer want = rows({
      {text("a", 1, red), text("\xe4\xb8\xad", 2), text("", 0), text(" ")},
      {text("x"), text(" "), text(" "), text(" ")},
  });
  ScreenOracle o(4, 3);
  o.Feed("\x1b[31ma\x1b[m\xe4\xb8\xad\r\nx");
  EXPECT_EQ(o.Diff(want), "");

  // Changes one cell inside the buffer, a bold "q" at row 0 column 3, and one below it, a "z" at
  // row 2 column 1.
  o.Feed("\x1b[3;2Hz\x1b[1;4H\x1b[1mq\x1b[m");
  EXPECT_EQ(
      o.Diff(want),
      "row 0 col 3: want \" \" (fg default, bg default), got \"q\" (fg default, bg default, attrs "
      "1)\n"
      "row 2 col 1: want \" \" (fg default, bg default), got \"z\" (fg default, bg default)\n");
  // The "z" is no longer reported, but the "q" is, since its text differs; the report still names
  // styles.
  OracleDiffOptions textOnly;
  textOnly.styles = false;
  textOnly.blankBelow = false;
  EXPECT_EQ(o.Diff(want, textOnly),
            "row 0 col 3: want \" \" (fg default, bg default), got \"q\" (fg default, bg default, "
            "attrs 1)\n");
  OracleDiffOptions shifted;
  shifted.top = 1;
  // Checks only that some difference is reported, not its wording.
  EXPECT_NE(o.Diff(want, shifted), "");
}

TEST(ScreenOracleTest, DiffExpectsCellsNoTerminalCanShowAsEmpty) {
  // A second column without its wide character, and a wide character cut
  // by the end of the row.
  const cellvane::Buffer want = rows({
      {text("a"), text("", 0), text("b"), text("\xe4\xb8\xad", 2)},
  });
  ScreenOracle o(4, 1);
  o.Feed("a b");
  EXPECT_EQ(o.Diff(want), "");
  // Shows that the orphaned column is compared as a blank and not skipped.
  o.Feed("\x1b[1;2Hx");
  EXPECT_NE(o.Diff(want), "");
}

TEST(ScreenOracleTest, KeepsRowsScrolledOffTheTop) {
  ScreenOracle o(5, 2);
  // The line feeds after "two" and "three" each push one row off the top of the two-row screen,
  // leaving "three" above an empty row.
  o.Feed("one\r\ntwo\r\nthree\r\n");
  EXPECT_EQ(o.Scrollback(), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(o.Text(), "three\n");
}

}  // namespace
}  // namespace veltra::testsupport
