// The column aligner behind the session table: widths per block of lines,
// code points rather than bytes, the unpadded last cell, and the lines that
// end a table.
#include "cli/detail/aligner.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltra::cli::detail {
namespace {

std::string align(const std::vector<std::string>& writes, int minWidth = 0, int padding = 2) {
  columnAligner a(minWidth, padding);
  for (const auto& w : writes) a.Write(w);
  a.Flush();
  return a.Output();
}

TEST(ColumnAlignerTest, LaysOutColumnsAsTheTableNeedsThem) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  } cases[] = {
      {"widest cell plus two, last cell unpadded", "a\tbbb\tc\nxxxx\ty\tlonger last\n",
       "a     bbb  c\nxxxx  y    longer last\n"},
      // "—" and "é" are one column each although they take several bytes.
      {"code points, not bytes", "\u2014\tx\nab\ty\n\u00e9\u00e9\u00e9\tz\n",
       "\u2014    x\nab   y\n\u00e9\u00e9\u00e9  z\n"},
      {"empty cells are padded too", "\tx\nab\t\n", "    x\nab  \n"},
      {"no trailing line feed keeps the last cell", "a\tb\ncc\td", "a   b\ncc  d"},
      // A line with fewer cells ends the block of the columns it lacks:
      // the second column of the last line does not see "bbbbbb".
      {"blocks per column", "a\tbbbbbb\tc\nd\te\nf\tg\th\n", "a  bbbbbb  c\nd  e\nf  g  h\n"},
      // A line without a tab ends the table; the rows after it align alone.
      {"a tab-free line ends the table", "aaaaaa\tb\nplain\nc\td\n", "aaaaaa  b\nplain\nc  d\n"},
      {"a form feed ends the table", "aaaaaa\tb\fc\td\n", "aaaaaa  b\nc  d\n"},
      {"a vertical tab ends a cell", "a\vb\nccc\vd\n", "a    b\nccc  d\n"},
      {"an invalid byte counts as one", "\xff\xfe\tx\nabc\ty\n", "\xff\xfe   x\nabc  y\n"},
      {"nothing", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(align({c.in}), c.want);
  }
}

TEST(ColumnAlignerTest, WritesInPiecesGiveTheSameLayout) {
  EXPECT_EQ(align({"ID\tTI", "TLE\n0190a1b2\t", "x\n"}), "ID        TITLE\n0190a1b2  x\n");
}

TEST(ColumnAlignerTest, MinimumWidthAndPadding) {
  EXPECT_EQ(align({"a\tb\nc\td\n"}, 5, 1), "a    b\nc    d\n");
  EXPECT_EQ(align({"abcdef\tb\n"}, 5, 1), "abcdef b\n");
  EXPECT_EQ(align({"a\tb\n"}, 0, 0), "ab\n");
}

TEST(ColumnAlignerTest, FlushStartsAFreshTable) {
  columnAligner a;
  a.Write("wide cell\tx\n");
  a.Flush();
  a.Write("a\tb\n");
  a.Flush();
  EXPECT_EQ(a.Output(), "wide cell  x\na  b\n");
}

}  // namespace
}  // namespace veltra::cli::detail
