/*
 * Pins down the path from raw text to pages: text is split into lines with byte offsets, lines are
 * wrapped into rows of placed characters, and rows are grouped into page ranges. Small helpers
 * flatten rows and pages into strings or lengths, so a case compares with one equality. Two tests
 * hold a partial result, a page limit or a window of rows, against the same part of the full
 * result, which keeps both ways in step.
 */
#include "render/layout.hpp"

#include <gtest/gtest.h>

namespace veltra::render {
namespace {

TEST(SplitLinesTest, TerminatorsAndOffsets) {
  struct Case {
    std::string text;
    std::vector<std::pair<uint64_t, std::string>> lines;
  };
  // Offsets count bytes of the original text, terminators included: in "a\r\nbc\n" the first three
  // bytes take 0 to 2, so bc is at 3. A final line feed ends its line and opens no empty one after
  // it.
  const std::vector<Case> cases = {
      {"", {}},
      {"\n", {{0, ""}}},
      {"a", {{0, "a"}}},
      {"a\r\nbc\n", {{0, "a"}, {3, "bc"}}},
      {"a\rb\n\nc", {{0, "a\rb"}, {4, ""}, {5, "c"}}},
      {"x\r", {{0, "x\r"}}},  // a carriage return without a line feed stays
  };
  for (const Case& c : cases) {
    std::vector<std::pair<uint64_t, std::string>> got;
    for (const LineRef& l : SplitLines(c.text)) got.emplace_back(l.offset, std::string(l.text));
    EXPECT_EQ(got, c.lines) << ::testing::PrintToString(c.text);
  }
}

// Rows as "column:char" lists, one string per row, '+' marking continued rows.
std::vector<std::string> layout(const std::string& text, uint64_t columns, uint64_t tab = 4) {
  const std::vector<LineRef> lines = SplitLines(text);
  std::vector<std::string> out;
  for (const TextRow& row : WrapLines(lines, 1, Highlight{}, columns, tab)) {
    std::string s = row.continued ? "+" : "";
    for (const TextCell& c : row.cells) {
      s += std::to_string(c.column) + ":";
      // Characters outside ASCII are written with their code point in decimal, not the usual
      // hexadecimal: U+19968 below is 0x4E00 and U+65533 is 0xFFFD.
      if (c.ch < 0x80) {
        s += static_cast<char>(c.ch);
      } else {
        s += "U+" + std::to_string(static_cast<uint32_t>(c.ch));
      }
      s += " ";
    }
    out.push_back(s);
  }
  return out;
}

TEST(WrapLinesTest, WidthsTabsAndWrapping) {
  struct Case {
    std::string text;
    uint64_t columns;
    std::vector<std::string> rows;
  };
  // Tab stops are multiples of 4 here, so after five letters the tab at column 5 runs to 8. A
  // continued row counts its columns from 0 again.
  const std::vector<Case> cases = {
      {"abc", 3, {"0:a 1:b 2:c "}},
      {"abcd", 3, {"0:a 1:b 2:c ", "+0:d "}},
      {"", 3, {}},
      {"\n", 3, {""}},           // an empty line is one row without cells
      {"a b", 5, {"0:a 2:b "}},  // spaces take a column but have no cell
      {"\tx", 20, {"4:x "}},
      {"abcde\tx", 20, {"0:a 1:b 2:c 3:d 4:e 8:x "}},
      // The tab's stop (8) lies beyond 6 columns: it wraps and takes 4.
      {"abcde\tx", 6, {"0:a 1:b 2:c 3:d 4:e ", "+4:x "}},
      // A tab wider than a row at column 0 fills one row.
      {"\tx", 2, {"", "+0:x "}},
      // A wide character that would start at the last column moves on.
      {"ab\xe4\xb8\x80", 3, {"0:a 1:b ", "+0:U+19968 "}},
      // A combining accent takes no column and has no cell; DEL is U+FFFD.
      {"e\xcc\x81x\x7f", 10, {"0:e 1:x 2:U+65533 "}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(layout(c.text, c.columns), c.rows) << ::testing::PrintToString(c.text);
}

TEST(WrapLinesTest, ColoursComeFromSpansElseTheForeground) {
  Highlight h;
  h.foreground = {1, 2, 3};
  const RGB red{255, 0, 0}, blue{0, 0, 255};
  // Spans are byte offsets into the whole text with the end excluded. The second line starts at 5,
  // so 8 to 9 covers its h, while 2 to 4 covers c and d of the first line. Wrapping a part of the
  // lines does not shift these offsets.
  h.spans = {{2, 4, red}, {8, 9, blue}};
  const std::string text = "abcd\nefgh\n";
  const std::vector<LineRef> lines = SplitLines(text);
  // From the second line on: the span search starts past the first line.
  const std::vector<TextRow> rows = WrapLines(std::span(lines).subspan(1), 2, h, 79, 4);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].line, 2u);
  std::vector<RGB> colours;
  for (const TextCell& c : rows[0].cells) colours.push_back(c.color);
  EXPECT_EQ(colours, (std::vector<RGB>{h.foreground, h.foreground, h.foreground, blue}));

  const std::vector<TextRow> all = WrapLines(lines, 1, h, 79, 4);
  EXPECT_EQ(all[0].cells[0].color, h.foreground);
  EXPECT_EQ(all[0].cells[2].color, red);
  EXPECT_EQ(all[0].cells[3].color, red);
}

// Rows for lines of the given row counts (each line's first row starts it).
std::vector<TextRow> rowsOf(const std::vector<int>& lineRows) {
  std::vector<TextRow> rows;
  for (size_t i = 0; i < lineRows.size(); ++i) {
    for (int k = 0; k < lineRows[i]; ++k) rows.push_back(TextRow{{}, i + 1, k > 0});
  }
  return rows;
}

std::vector<size_t> pageLengths(const std::vector<TextRow>& rows, uint64_t maxRows) {
  std::vector<size_t> out;
  size_t expectStart = 0;
  // Lengths alone describe the pages because the first start is checked to be 0 and each later one
  // to equal the end before it; the check after the loop makes the last page reach the last row.
  for (const PageRange& p : Paginate(rows, maxRows)) {
    EXPECT_EQ(p.start, expectStart) << "pages must cover the rows without gaps";
    expectStart = p.end;
    out.push_back(p.end - p.start);
  }
  EXPECT_EQ(expectStart, rows.size());
  return out;
}

TEST(PaginateTest, BalancedPagesThatBreakAtLineStarts) {
  struct Case {
    std::string name;
    std::vector<int> lines;
    uint64_t maxRows;
    std::vector<size_t> pages;
  };
  // The even share is the row count divided by the fewest pages that can hold it, rounded up: 200
  // rows need 3 pages, so 67, 67 and the 66 left. Line starts in reach win over the share: 60 and
  // 50 rows have a share of 55 but split at 60.
  const std::vector<Case> cases = {
      {"200 one-row lines", std::vector<int>(200, 1), 80, {67, 67, 66}},
      {"one 250-row line", {250}, 80, {63, 63, 63, 61}},
      {"60 then 50", {60, 50}, 80, {60, 50}},
      {"40 lines of 3", std::vector<int>(40, 3), 80, {60, 60}},
      {"three 30-row lines", {30, 30, 30}, 80, {30, 60}},
      {"fewer rows than a page", {3, 2}, 80, {5}},
      {"no rows", {}, 80, {}},
      {"long line between short ones", {10, 200, 10}, 80, {10, 74, 74, 62}},
      {"one row per page", {1, 1, 1}, 1, {1, 1, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(pageLengths(rowsOf(c.lines), c.maxRows), c.pages) << c.name;
}

TEST(PaginateTest, APageLimitGivesTheFirstPagesOfTheWhole) {
  const std::vector<std::vector<int>> texts = {
      std::vector<int>(200, 1), {250},     {10, 200, 10}, {30, 30, 30}, std::vector<int>(40, 3),
      {5, 300, 1, 1, 90, 2},    {1, 1, 1},
  };
  for (const std::vector<int>& lines : texts) {
    for (const uint64_t maxRows : {1, 7, 80}) {
      const std::vector<TextRow> rows = rowsOf(lines);
      const std::vector<PageRange> whole = Paginate(rows, maxRows);
      // PaginateLines takes the first row of each line and the total instead of the rows: lines of
      // 10, 200 and 10 rows give starts 0, 10 and 210 and a total of 220.
      std::vector<uint32_t> starts;
      uint32_t at = 0;
      for (const int n : lines) {
        starts.push_back(at);
        at += static_cast<uint32_t>(n);
      }
      // Going one past the page count also covers a limit that is never reached.
      for (size_t limit = 1; limit <= whole.size() + 1; ++limit) {
        const std::vector<PageRange> some = PaginateLines(starts, at, maxRows, limit);
        ASSERT_EQ(some.size(), std::min(limit, whole.size())) << maxRows << " " << limit;
        for (size_t p = 0; p < some.size(); ++p) {
          EXPECT_EQ(some[p].start, whole[p].start) << maxRows << " " << limit << " page " << p;
          EXPECT_EQ(some[p].end, whole[p].end) << maxRows << " " << limit << " page " << p;
        }
      }
    }
  }
}

TEST(WrapLinesTest, AWindowOfRowsAndTheirCount) {
  const std::string text = "a\tb\n" + std::string(95, 'x') + "\n\n\xe4\xb8\x80\xe4\xb8\x80 done\n";
  const std::vector<LineRef> lines = SplitLines(text);
  for (const uint64_t columns : {3, 20, 79}) {
    const std::vector<TextRow> all = WrapLines(lines, 1, Highlight{}, columns, 4);
    uint64_t counted = 0;
    for (const LineRef& l : lines) counted += CountRows(l.text, columns, 4);
    EXPECT_EQ(counted, all.size()) << columns;
    // The last skip passes over all rows and has to give an empty window. Other skips land inside
    // a wrapped line, where the window's first row must still be marked as continued.
    for (uint64_t skip = 0; skip <= all.size(); ++skip) {
      for (const uint64_t take : {1, 2, 5}) {
        const std::vector<TextRow> window =
            WrapLines(lines, 1, Highlight{}, columns, 4, skip, take);
        ASSERT_EQ(window.size(), std::min<uint64_t>(take, all.size() - skip));
        for (size_t i = 0; i < window.size(); ++i) {
          const TextRow& want = all[skip + i];
          EXPECT_EQ(window[i].line, want.line);
          EXPECT_EQ(window[i].continued, want.continued);
          ASSERT_EQ(window[i].cells.size(), want.cells.size());
          for (size_t c = 0; c < want.cells.size(); ++c) {
            EXPECT_EQ(window[i].cells[c].ch, want.cells[c].ch);
            EXPECT_EQ(window[i].cells[c].column, want.cells[c].column);
          }
        }
      }
    }
  }
}

TEST(FirstRowForLineTest, FirstRowNotBelowTheLine) {
  const std::vector<TextRow> rows = rowsOf({2, 1, 3});
  EXPECT_EQ(FirstRowForLine(rows, 1), 0u);
  EXPECT_EQ(FirstRowForLine(rows, 2), 2u);
  EXPECT_EQ(FirstRowForLine(rows, 3), 3u);
  EXPECT_EQ(FirstRowForLine(rows, 4), rows.size());
}

}  // namespace
}  // namespace veltra::render
