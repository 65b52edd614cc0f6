/*
 * Checks how the chrome lays rows out on a screen of fixed size, from whole pages and lists to
 * dialogs, graphs and transcripts. Small callbacks stand in for real content; many return numbered
 * rows and record the size they were asked for, so a test sees both the room given out and the
 * text that came of it. Plain text is compared as strings, and where styling matters the output is
 * drawn into cells first. The RowPick tests feed the rows recorded by a list window to clicks.
 */
#include "tui/chrome/layout.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/styled_cells.hpp"
#include "terminalui/text.hpp"
#include "tui/chrome/detail/layout.hpp"

namespace veltra::chrome {
namespace {

using cellvane::Rectangle;
using terminalui::testing::Drawn;

using Lines = std::vector<std::string>;

Lines split(const std::string& text) {
  Lines out;
  for (std::string_view l : terminalui::SplitLines(text)) out.emplace_back(l);
  return out;
}

// Newlines go between lines and not after the last, as in the rendered text, so an empty last row
// is kept as a trailing newline.
std::string join(const Lines& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i > 0 ? "\n" : "") + lines[i];
  return out;
}

Rectangle rect(int x0, int y0, int x1, int y1) { return Rectangle{{x0, y0}, {x1, y1}}; }

// Rows "<name>0", "<name>1", ... for the height asked, each call's size
// recorded.
struct numberedRows {
  explicit numberedRows(std::string n) : name(std::move(n)) {}
  std::string name;
  std::vector<std::pair<int, int>> asked;

  // The callback holds a pointer to this object, so the object must outlive the page's rendering
  // and stay where it is. It returns exactly the height asked, which makes a wrong height visible
  // in the text.
  Rows rows() {
    return [this](int width, int height) {
      asked.emplace_back(width, height);
      Lines out;
      for (int i = 0; i < height; ++i) out.push_back(name + std::to_string(i));
      return out;
    };
  }
};

// A chrome whose title line is the title and meta with a space between.
Chrome plainChrome(std::string divider = " | ") {
  Chrome c;
  // Ignores the width it is given, so cutting a long title is left to Render.
  c.Title = [](int, std::string_view title, std::string_view meta) {
    return std::string(title) + " " + std::string(meta);
  };
  c.Divider = std::move(divider);
  return c;
}

Lines repeat(const std::string& name, int n, int from = 0) {
  Lines out;
  for (int i = from; i < from + n; ++i) out.push_back(name + std::to_string(i));
  return out;
}

Lines concat(std::initializer_list<Lines> parts) {
  Lines out;
  for (const Lines& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Page sizes, the header's blank lines and filter, notices, the summary,
// the bottom line and truncation, as exact text.
TEST(PageRender, LaysOutExactLines) {
  const std::string wide = "界界界界界界界界界界界";  // 22 columns
  const std::string long150(150, 'x');
  struct pageCase {
    const char* name;
    int width, height;
    std::string title, filter, footer, summary;
    Lines notices;
    Lines want;
  };
  // At 11 rows title, filter, blank and footer take 4 and leave 7; at 12 two more blanks appear,
  // so the taller page has only 6 list rows. With notices at 10 rows, q, p and two lines of o fill
  // 7 rows, n0 is dropped and one list row survives. In the wide title nine characters take 18
  // columns and the ellipsis one; a tenth would leave no room for it.
  const pageCase cases[] = {
      {"11 rows: no blank under the title or above the footer",
       20,
       11,
       "T",
       "/q",
       "keys",
       "",
       {},
       concat({{"T m", "/q", ""}, repeat("r", 7), {"keys"}})},
      {"12 rows: both blanks",
       20,
       12,
       "T",
       "/q",
       "keys",
       "",
       {},
       concat({{"T m", "", "/q", ""}, repeat("r", 6), {"", "keys"}})},
      {"below 9 rows no blank after the filter",
       20,
       8,
       "T",
       "/q",
       "keys",
       "",
       {},
       concat({{"T m", "/q"}, repeat("r", 5), {"keys"}})},
      {"filter lines only while a row stays free",
       20,
       4,
       "T",
       "a\nb\nc",
       "keys",
       "",
       {},
       {"T m", "a", "b", "keys"}},
      {"two rows: no filter", 20, 2, "T", "/q", "keys", "", {}, {"T m", "keys"}},
      {"one row: the footer's last line", 20, 1, "T", "/q", "keys", "", {}, {"keys"}},
      {"negative size is one by one", -5, -5, "T", "", "keys", "", {}, {"…"}},
      {"more lines than rows keep the last footer line",
       20,
       3,
       "T",
       "",
       "k1\nk2\nk3\nk4",
       "",
       {},
       {"T m", "k1", "k4"}},
      {"summary from 16 rows",
       20,
       16,
       "T",
       "",
       "keys",
       "sum",
       {},
       concat({{"T m", ""}, repeat("r", 11), {" sum", "", "keys"}})},
      {"no summary at 15 rows",
       20,
       15,
       "T",
       "",
       "keys",
       "sum",
       {},
       concat({{"T m", ""}, repeat("r", 11), {"", "keys"}})},
      {"newest notices, the oldest shown cut from its top",
       20,
       10,
       "T",
       "",
       "keys",
       "",
       {"n0", "o1\no2\no3\no4", "p1\np2\np3", "q1\nq2"},
       {"T m", "o3", "o4", "p1", "p2", "p3", "q1", "q2", "r0", "keys"}},
      {"notices wrap at the width",
       12,
       6,
       "T",
       "",
       "keys",
       "",
       {"alpha beta gamma delta"},
       {"T m", "alpha beta", "gamma delta", "r0", "r1", "keys"}},
      {"wide title truncated at 20",
       20,
       3,
       wide,
       "",
       "keys",
       "",
       {},
       {"界界界界界界界界界…", "r0", "keys"}},
      {"80 columns",
       80,
       3,
       long150,
       "",
       "keys",
       "",
       {},
       {std::string(79, 'x') + "…", "r0", "keys"}},
      {"200 columns keep a 152-column title",
       200,
       3,
       long150,
       "",
       "keys",
       "",
       {},
       {long150 + " m", "r0", "keys"}},
  };
  for (const pageCase& c : cases) {
    SCOPED_TRACE(c.name);
    numberedRows list{"r"};
    Page page;
    page.List = list.rows();
    page.Title = c.title;
    page.Meta = "m";
    page.Filter = c.filter;
    page.Footer = c.footer;
    page.Summary = c.summary;
    page.Notices = c.notices;
    EXPECT_EQ(page.Render(c.width, c.height, plainChrome()), join(c.want));
  }
}

TEST(PageRender, ZeroSizeIsEightyByTwentyFour) {
  numberedRows list{"r"};
  Page page;
  page.List = list.rows();
  page.Title = "T";
  page.Footer = "keys";
  // Zero is replaced by a default of 80 by 24, while a negative size becomes one by one in the
  // table above.
  const Lines lines = split(page.Render(0, 0, plainChrome()));
  ASSERT_EQ(lines.size(), 24u);
  EXPECT_EQ(lines.back(), "keys");
  ASSERT_EQ(list.asked.size(), 1u);
  EXPECT_EQ(list.asked[0], (std::pair{80, 20}));
}

TEST(PageRender, ShortListIsMadeUpWithEmptyLines) {
  Page page;
  page.List = [](int, int) { return Lines{"only"}; };
  page.Title = "T";
  page.Footer = "keys";
  EXPECT_EQ(page.Render(20, 5, plainChrome()), "T \nonly\n\n\nkeys");
}

// Escape sequences count no columns: a styled row as wide as the page stays
// as it is, a wider one is cut to the width with its style kept.
TEST(PageRender, StyledRowsKeepTheirStyleAndWidth) {
  const std::string fits = "\x1b[1m" + std::string(20, 'x') + "\x1b[m";
  const std::string wider = "\x1b[1m" + std::string(25, 'y') + "\x1b[m";
  Page page;
  page.List = [&](int, int) { return Lines{fits, wider}; };
  page.Footer = "keys";
  const Lines lines = split(page.Render(20, 4, plainChrome()));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], fits);
  // Drawing the line into cells checks what a terminal would show and leaves the exact form of the
  // escape sequences open.
  const auto drawn = Drawn(lines[2]);
  EXPECT_EQ(drawn.width(), 20);
  EXPECT_EQ(drawn.row(0), std::string(19, 'y') + "…");
  EXPECT_EQ(drawn.pen(0, 0).Attrs, cellvane::AttrBold);
  EXPECT_EQ(drawn.pen(18, 0).Attrs, cellvane::AttrBold);
}

TEST(PageRender, FilterAndListBounds) {
  numberedRows list{"r"};
  Rectangle filter = rect(9, 9, 9, 9), listBounds = rect(9, 9, 9, 9);
  Page page;
  page.List = list.rows();
  page.Filter = "a\nb";
  page.FilterBounds = &filter;
  page.ListBounds = &listBounds;
  (void)page.Render(30, 12, plainChrome());
  // Row 0 is the title and 1 its blank, the two filter lines take 2 and 3, and row 4 is blank; the
  // list has 5 to 9, then come a blank and the footer.
  EXPECT_EQ(filter, rect(0, 2, 30, 4));
  EXPECT_EQ(listBounds, rect(0, 5, 30, 10));  // under the filter's blank, above the footer

  // A filter that does not fit leaves the filter rectangle all zeros.
  (void)page.Render(30, 2, plainChrome());
  EXPECT_EQ(filter, Rectangle{});

  // With a pick, the pick's bounds receive the list's rectangle.
  auto pick = std::make_shared<RowPick>();
  listBounds = rect(9, 9, 9, 9);
  page.Pick = pick;
  (void)page.Render(30, 12, plainChrome());
  EXPECT_EQ(pick->Bounds, rect(0, 5, 30, 10));
  EXPECT_EQ(listBounds, rect(9, 9, 9, 9));
}

// Where the detail pane goes for each size, and how wide it is.
TEST(PageRender, DetailPlacementBySize) {
  enum placement { none, side, stacked };
  // Side by side begins at 96 columns and 14 rows, while 95 by 15 is still too low to stack. The
  // detail takes a third of the width, kept between 34 and 48: 96 gives 32, raised to 34; 105
  // gives 35; 143 gives 47, rounded down; 200 gives 66, lowered to 48.
  const struct {
    int width, height;
    placement want;
    int detailWidth;  // side by side: the width the detail was asked for
  } cases[] = {
      {0, 0, stacked, 0},  {95, 30, stacked, 0}, {95, 15, none, 0},   {96, 13, none, 0},
      {96, 14, side, 34},  {104, 14, side, 34},  {105, 14, side, 35}, {143, 14, side, 47},
      {144, 14, side, 48}, {200, 40, side, 48},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    numberedRows list{"r"}, detail{"d"};
    // detailBounds starts with odd values, so the case without a detail proves that Render clears
    // it.
    Rectangle detailBounds = rect(9, 9, 9, 9), listBounds;
    Page page;
    page.List = list.rows();
    page.Detail = detail.rows();
    page.DetailBounds = &detailBounds;
    page.ListBounds = &listBounds;
    page.Footer = "keys";
    const std::string out = page.Render(c.width, c.height, plainChrome(" │ "));
    const int W = c.width == 0 ? 80 : c.width;
    const int H = c.height == 0 ? 24 : c.height;
    const int E = H - 4;  // title and blank, blank and footer
    EXPECT_EQ(static_cast<int>(split(out).size()), H);
    switch (c.want) {
      case none:
        EXPECT_TRUE(detail.asked.empty());
        EXPECT_EQ(detailBounds, Rectangle{});
        EXPECT_EQ(listBounds, rect(0, 2, W, 2 + E));
        break;
      case side: {
        // The 3 is the width of the divider in columns, not its bytes, as the bar takes three
        // bytes in UTF-8. At 96 columns the list gets 96 - 34 - 3 = 59.
        const int listWidth = W - c.detailWidth - 3;
        ASSERT_EQ(detail.asked.size(), 1u);
        EXPECT_EQ(detail.asked[0], (std::pair{c.detailWidth, E}));
        EXPECT_EQ(list.asked[0], (std::pair{listWidth, E}));
        EXPECT_EQ(detailBounds, rect(W - c.detailWidth, 2, W, 2 + E));
        EXPECT_EQ(listBounds, rect(0, 2, listWidth, 2 + E));
        // The list row is not padded to its width: Render joins row, divider and detail as they
        // come, so aligned columns depend on the list filling its own rows.
        EXPECT_EQ(split(out)[2], "r0 │ d0");
        break;
      }
      case stacked: {
        // One row goes to the rule and three fifths of the rest to the list, rounded down. For the
        // default 24 rows E is 20, so L = 57 / 5 = 11 and the detail gets 20 - 11 - 1 = 8.
        const int L = 3 * (E - 1) / 5;
        EXPECT_EQ(list.asked[0], (std::pair{W, L}));
        ASSERT_EQ(detail.asked.size(), 1u);
        EXPECT_EQ(detail.asked[0], (std::pair{W, E - L - 1}));
        EXPECT_EQ(listBounds, rect(0, 2, W, 2 + L));
        EXPECT_EQ(detailBounds, rect(0, 2 + L + 1, W, 2 + E));
        break;
      }
    }
  }
}

TEST(PageRender, DetailWidthOverridesTheDefault) {
  numberedRows list{"r"}, detail{"d"};
  Page page;
  page.List = list.rows();
  page.Detail = detail.rows();
  // Half of 120 is 60, above the default limit of 48, so the callback's answer is not clamped to
  // it; the list keeps 120 - 60 - 3 = 57.
  page.DetailWidth = [](int w) { return w / 2; };
  (void)page.Render(120, 20, plainChrome(" │ "));
  EXPECT_EQ(detail.asked.at(0).first, 60);
  EXPECT_EQ(list.asked.at(0).first, 57);
}

TEST(PageRender, SideBySideToleratesShortRows) {
  Page page;
  page.List = [](int, int) { return Lines{"l"}; };
  page.Detail = [](int, int) { return Lines{}; };
  const Lines lines = split(page.Render(100, 14, plainChrome()));
  // Row 2 has a list row but no detail row, row 3 has neither; the missing parts count as empty
  // and the divider is still drawn.
  EXPECT_EQ(lines[2], "l | ");
  EXPECT_EQ(lines[3], " | ");
}

// A 12-row stacked body: 6 list rows, the rule, 5 detail rows; the detail
// takes over the list's trailing empty rows.
TEST(PageRender, StackedBodyOfTwelveRows) {
  const std::string rule = [] {
    std::string r;
    for (int i = 0; i < 20; ++i) r += "─";
    return r;
  }();
  // Trailing rows count as empty when they show nothing: no text, spaces, or spaces inside
  // styling. In the second case four such rows go, and the 12 rows become 2 + 1 + 9; an empty list
  // still keeps one, giving 1 + 1 + 10. Both rectangles move with the rule.
  const struct {
    const char* name;
    Lines list;
    Lines body;
    Rectangle listBounds, detailBounds;
  } cases[] = {
      {"full list", repeat("r", 6), concat({repeat("r", 6), {rule}, repeat("d", 5)}),
       rect(0, 2, 20, 8), rect(0, 9, 20, 14)},
      {"two rows with content",
       {"r0", "r1", "", "   ", "\x1b[1m  \x1b[m", ""},
       concat({repeat("r", 2), {rule}, repeat("d", 9)}),
       rect(0, 2, 20, 4),
       rect(0, 5, 20, 14)},
      {"an empty list keeps its first row",
       {"", ""},
       concat({{""}, {rule}, repeat("d", 10)}),
       rect(0, 2, 20, 3),
       rect(0, 4, 20, 14)},
      {"a list of too many rows is cut", repeat("r", 9),
       concat({repeat("r", 6), {rule}, repeat("d", 5)}), rect(0, 2, 20, 8), rect(0, 9, 20, 14)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    numberedRows detail{"d"};
    Rectangle listBounds, detailBounds;
    Page page;
    page.List = [&](int, int) { return c.list; };
    // The detail's height depends on how many list rows are left, so it is settled only after the
    // list has returned its rows.
    page.Detail = detail.rows();
    page.ListBounds = &listBounds;
    page.DetailBounds = &detailBounds;
    page.Title = "T";
    page.Footer = "keys";
    const std::string out = page.Render(20, 16, plainChrome());
    EXPECT_EQ(out, join(concat({{"T ", ""}, c.body, {"", "keys"}})));
    EXPECT_EQ(listBounds, c.listBounds);
    EXPECT_EQ(detailBounds, c.detailBounds);
  }
}

TEST(PageRender, StackedRuleTakesTheChromeStyle) {
  Chrome chrome = plainChrome();
  chrome.Rule = terminalui::Style().Bold();
  Page page;
  page.List = [](int, int) { return Lines{"r"}; };
  page.Detail = [](int, int) { return Lines{"d"}; };
  const std::string out = page.Render(20, 16, chrome);
  const auto drawn = Drawn(out);
  EXPECT_EQ(drawn.row(3), std::string(terminalui::Strip(split(out)[3])));
  EXPECT_EQ(drawn.content(0, 3), "─");
  EXPECT_EQ(drawn.pen(19, 3).Attrs, cellvane::AttrBold);
  EXPECT_EQ(drawn.pen(0, 2).Attrs, 0);
}

// The line structure the index builds.
TEST(ListIndex, HeadingsGapsAndItems) {
  ListIndex index;
  index.Gap();  // nothing on an empty index
  index.Item(false);
  index.Heading("A");
  index.Item(false);
  index.Gap();
  index.Item(true);
  index.Item(false);
  using detail::listLine;
  const std::vector<listLine> want = {
      {"", 0, -1, false},  // first line: no group
      {"A", -1, 1, true}, {"", 1, 1, false}, {"", -1, 1, false},
      {"", 2, 4, true},   {"", 3, 4, false},
  };
  EXPECT_EQ(index.lines(), want);
  EXPECT_EQ(index.positions(), (std::vector<int>{0, 2, 4, 5}));
}

// Lines: 0 "A", 1-3 items 0-2, 4 gap, 5 "B", 6-10 items 3-7, 11 gap,
// 12 item 8 heading its own group, 13-14 items 9-10.
ListIndex groupedIndex() {
  ListIndex index;
  index.Heading("A");
  for (int i = 0; i < 3; ++i) index.Item(false);
  index.Gap();
  index.Heading("B");
  for (int i = 0; i < 5; ++i) index.Item(false);
  index.Gap();
  index.Item(true);
  index.Item(false);
  index.Item(false);
  return index;
}

TEST(ListIndex, WindowMarkersAndKeptHeadings) {
  const ListIndex index = groupedIndex();
  const struct {
    const char* name;
    int cursor, height;
    Lines want;
    std::map<int, int> picked;  // row → steps, with the pick's Offset of 1
  } cases[] = {
      {"top of the list, marker below",
       0,
       5,
       {"A", "*0", "1", "2", "···"},
       {{2, 0}, {3, 1}, {4, 2}}},
      {"scrolled: the group's heading kept on top",
       5,
       5,
       {"B", "4", "*5", "6", "···"},
       {{2, -1}, {3, 0}, {4, 1}}},
      {"second row heads its own group: marker on top",
       9,
       4,
       {"···", "8", "*9", "10"},
       {{2, -1}, {3, 0}, {4, 1}}},
      {"second row is a heading: marker on top", 3, 4, {"···", "B", "*3", "···"}, {{3, 0}}},
      {"dangling window moves down, heading above the marker emptied",
       2,
       5,
       {"A", "*2", "", "", "···"},
       {{2, 0}}},
      {"dangling window moves up",
       6,
       8,
       {"···", "B", "3", "4", "5", "*6", "7", "···"},
       {{3, -3}, {4, -2}, {5, -1}, {6, 0}, {7, 1}}},
      {"a kept heading that is an item is recorded",
       99,
       3,
       {"8", "9", "*10"},
       {{1, -2}, {2, -1}, {3, 0}}},
      {"cursor below 0 is the first item", -4, 3, {"A", "*0", "···"}, {{2, 0}}},
      {"height 2: no markers", 5, 2, {"4", "*5"}, {{1, -1}, {2, 0}}},
      {"height 1", 5, 1, {"*5"}, {{1, 0}}},
      {"height 0", 5, 0, {}, {}},
      {"negative height", 5, -3, {}, {}},
      {"window taller than the list",
       0,
       17,
       {"A", "*0", "1", "2", "", "B", "3", "4", "5", "6", "7", "", "8", "9", "10", "", ""},
       {{2, 0},
        {3, 1},
        {4, 2},
        {7, 3},
        {8, 4},
        {9, 5},
        {10, 6},
        {11, 7},
        {13, 8},
        {14, 9},
        {15, 10}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RowPick pick;
    pick.Offset = 1;
    int rendered = 0;
    const Lines got = index.Window(
        c.cursor, c.height, "···",
        [&](int item, bool selected) {
          ++rendered;
          return (selected ? "*" : "") + std::to_string(item);
        },
        &pick);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(pick.rows, c.picked);
    EXPECT_LE(rendered, std::max(c.height, 0) + 1);  // only the rows shown
  }
}

TEST(ListIndex, WindowWithoutItemsOrPick) {
  ListIndex headingsOnly;
  headingsOnly.Heading("A");
  int calls = 0;
  auto render = [&](int, bool) {
    ++calls;
    return std::string("x");
  };
  // Without items there is no cursor to place, so the window is blank and even the heading is left
  // out.
  EXPECT_EQ(headingsOnly.Window(0, 3, "···", render, nullptr), (Lines{"", "", ""}));
  EXPECT_EQ(ListIndex().Window(0, 2, "···", render, nullptr), (Lines{"", ""}));
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(groupedIndex().Window(5, 5, "···", render, nullptr).size(), 5u);
}

// Clicks on a window's rows: items give steps, the selected row the action
// under the column, heading and marker rows nothing.
TEST(RowPick, HitsOnAListWindow) {
  const ListIndex index = groupedIndex();
  RowPick pick;
  pick.Offset = 1;  // one row of the list area above the window
  // Starts at column 2 and row 10, so the table shows that Hit subtracts the corner: y 12 is row 2
  // of the area, and x 6 is column 4.
  pick.Bounds = rect(2, 10, 22, 16);
  pick.SelectedAction = [](int column) {
    return column < 5 ? std::pair<std::string, std::string>{"enter", "open"}
                      : std::pair<std::string, std::string>{"d", "delete"};
  };
  // Rows 11..15: "B" (kept heading), 4, *5, 6, marker.
  (void)index.Window(
      5, 5, "···", [](int i, bool) { return std::to_string(i); }, &pick);
  const struct {
    int x, y;
    std::optional<RowTarget> want;
  } cases[] = {
      {2, 10, std::nullopt},                   // the row above the window
      {2, 11, std::nullopt},                   // kept heading
      {2, 12, RowTarget{"", "", -1}},          // item 4
      {6, 13, RowTarget{"enter", "open", 0}},  // selected, column 4
      {7, 13, RowTarget{"d", "delete", 0}},    // selected, column 5
      {21, 14, RowTarget{"", "", 1}},          // last column
      {22, 14, std::nullopt},                  // right of Bounds
      {1, 14, std::nullopt},                   // left of Bounds
      {2, 15, std::nullopt},                   // marker
      {2, 16, std::nullopt},                   // below Bounds
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    EXPECT_EQ(pick.Hit({c.x, c.y}), c.want);
  }
  pick.SelectedAction = nullptr;
  EXPECT_EQ(pick.Hit({6, 13}), (RowTarget{"", "", 0}));
}

TEST(RowPick, RowRecordsAndRemoves) {
  RowPick pick;
  pick.Offset = 3;
  // Row takes the window row, the item and the cursor's item. Row 0 is stored under 0 + 3 with
  // step 7 - 5 = 2, and row 1 under 4 with 4 - 5 = -1. The last call passes item -1, which removes
  // what the call before it stored under 5.
  pick.Row(0, 7, 5);
  pick.Row(1, 4, 5);
  pick.Row(2, 9, 5);
  pick.Row(2, -1, 5);
  EXPECT_EQ(pick.rows, (std::map<int, int>{{3, 2}, {4, -1}}));
}

TEST(Dialog, CentredOverTheDimmedBackground) {
  // The left edge is (width - dialog width) / 2 and the top likewise, both rounded down: for XX on
  // 8 by 4 that is column 3 and row 1, for XXX on 8 by 3 column 2 and row 1. Columns are counted,
  // not bytes, so the two wide characters take 4 and start at column 2.
  const struct {
    const char* name;
    std::string background;
    Lines dialog;
    int width, height;
    Lines want;
  } cases[] = {
      {"centred",
       "abcdefgh\nijklmnop\nqrstuvwx\n12345678",
       {"XX", "YY"},
       8,
       4,
       {"abcdefgh", "ijkXXnop", "qrsYYvwx", "12345678"}},
      {"odd room rounds down",
       "abcdefgh\nijklmnop\nqrstuvwx",
       {"XXX"},
       8,
       3,
       {"abcdefgh", "ijXXXnop", "qrstuvwx"}},
      {"background cut to the screen", "abcdefghij\n1\n2\n3\n4", {"X"}, 4, 2, {"aXcd", "1"}},
      {"larger than the screen: from the corner, cut",
       "",
       {"ABCDEFGHIJ", "KLMNOPQRST", "UV", "W"},
       6,
       3,
       {"ABCDE…", "KLMNO…", "UV"}},
      {"wide characters", "........", {"界界"}, 8, 1, {"..界界.."}},
      {"background styling removed", "\x1b[31mred\x1b[m line", {"X"}, 8, 1, {"redXline"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = Dialog(c.background, c.dialog, c.width, c.height, terminalui::Style());
    const Lines lines = split(out);
    ASSERT_EQ(static_cast<int>(lines.size()), c.height);
    for (size_t i = 0; i < lines.size(); ++i) {
      // Trailing blanks of the filled background are immaterial here.
      EXPECT_EQ(terminalui::Strip(lines[i]).substr(0, c.want[i].size()), c.want[i]) << i;
    }
  }
}

TEST(Dialog, BackgroundFillsTheScreenInTheStyle) {
  const std::string out =
      Dialog("\x1b[31mred\x1b[m", {"\x1b[1mX\x1b[m"}, 6, 3, terminalui::Style().Faint());
  const auto drawn = Drawn(out);
  EXPECT_EQ(drawn.width(), 6);
  EXPECT_EQ(drawn.height(), 3);
  EXPECT_EQ(drawn.row(0), "red   ");  // the styled blanks fill the width
  EXPECT_EQ(drawn.row(1), "  X   ");
  cellvane::Style faint;
  faint.Attrs = cellvane::AttrFaint;
  cellvane::Style bold;
  bold.Attrs = cellvane::AttrBold;
  // The cells sampled are background text, the fill after it, a row shared with the dialog and a
  // row the background never had; all must be faint, without the red of the input.
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {5, 0}, {0, 1}, {5, 2}}) {
    SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
    EXPECT_TRUE(terminalui::testing::SamePen(drawn.pen(x, y), faint));
  }
  EXPECT_TRUE(terminalui::testing::SamePen(drawn.pen(2, 1), bold));
}

TEST(Dialog, NoRoomGivesTheBackgroundUnchanged) {
  const std::string background = "\x1b[31mred\x1b[m";
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{{0, 5}, {5, 0}, {-1, 5}, {5, -2}}) {
    EXPECT_EQ(Dialog(background, {"X"}, w, h, terminalui::Style().Faint()), background);
  }
}

TEST(Graph, Columns) {
  // Below 96 columns there is no side column and the graph gets width - 1, but at least 1. From 96
  // the side takes a third, kept between 36 and 46, and two more columns are set aside: 111 gives
  // 37 and 111 - 37 - 2 = 72; 150 gives 50, lowered to 46, and leaves 102.
  const struct {
    int width, graph, side;
  } cases[] = {
      {0, 1, 0},     {2, 1, 0},     {95, 94, 0},   {96, 58, 36},
      {108, 70, 36}, {111, 72, 37}, {138, 90, 46}, {150, 102, 46},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    EXPECT_EQ(GraphColumns(c.width), (std::pair{c.graph, c.side}));
  }
}

TEST(Graph, RendersTheFrame) {
  std::vector<std::pair<int, int>> canvasAsked;
  std::vector<int> sideAsked;
  auto canvas = [&](int w, int h) {
    canvasAsked.emplace_back(w, h);
    return repeat("c", h);
  };
  auto side = [&](int h) {
    sideAsked.push_back(h);
    return Lines{"s0", std::string(40, 'y')};
  };
  // At 20 by 8 the title, three graph rows, the rule and the footer leave two rows, so the third
  // line is dropped. At 20 by 4 the lines and their rule give way entirely to the graph. At 100
  // columns the side column has 36: one space, then 35 for text, hence 34 letters and an ellipsis.
  const struct {
    const char* name;
    int width, height;
    Lines lines, footer;
    Lines want;
    std::pair<int, int> canvasSize;
  } cases[] = {
      {"narrow: lines under the graph",
       20,
       8,
       {"l1", "l2", "a stacked line that is too long"},
       {"f"},
       {" G", " c0", " c1", " c2", " ──", " l1", " l2", "f"},
       {19, 3}},
      {"narrow: a long line cut at width - 1",
       12,
       6,
       {"a stacked line"},
       {},
       {" G", " c0", " c1", " c2", " ──", " a stacked …"},
       {11, 3}},
      {"too little room for lines", 20, 4, {"l1"}, {}, {" G", " c0", " c1", " c2"}, {19, 3}},
      {"wide: side column beside the graph",
       100,
       5,
       {},
       {"f"},
       {" G", " c0│ s0", " c1│ " + std::string(34, 'y') + "…", " c2│ ", "f"},
       {62, 3}},
      {"footer taller than the frame keeps the last rows",
       20,
       3,
       {},
       {"f1", "f2", "f3"},
       {"f1", "f2", "f3"},
       {19, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    canvasAsked.clear();
    sideAsked.clear();
    Graph g;
    g.Width = c.width;
    g.Height = c.height;
    g.Canvas = canvas;
    g.Side = side;
    g.Title = "G";
    g.Divider = "│";
    g.Rule = "──";
    g.Lines = c.lines;
    g.Footer = c.footer;
    EXPECT_EQ(g.Render(), join(c.want));
    // One call is expected even when the footer takes the whole frame; the canvas is then asked
    // for height 0 and must accept it.
    EXPECT_EQ(canvasAsked, (std::vector<std::pair<int, int>>{c.canvasSize}));
    EXPECT_EQ(sideAsked.size(), c.width >= 96 ? 1u : 0u);
  }
}

TEST(Graph, EmptyBelowOneCell) {
  Graph g;
  g.Title = "G";
  g.Canvas = [](int, int) { return Lines{"c"}; };
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{{0, 5}, {5, 0}, {-1, 5}}) {
    g.Width = w;
    g.Height = h;
    EXPECT_EQ(g.Render(), "");
  }
  g.Width = 4;
  g.Height = 5;
  g.Title = "a long title";
  // Four columns leave three after the leading space, so the title is cut to two characters and an
  // ellipsis. The canvas gave one row, and the frame is not padded to the height of 5.
  EXPECT_EQ(g.Render(), " a …\n c");
}

TEST(TranscriptFrame, FinishesOnlyWhenALineChanged) {
  int calls = 0;
  auto finish = [&](std::string text) {
    ++calls;
    return "<" + text + ">";
  };
  TranscriptFrame frame;
  Conversation conv;
  conv.Heading = "H";
  conv.Notices = {"n"};
  conv.Messages = {"m1", "m2"};
  conv.Status = "s";
  conv.Rule = "--";
  conv.Input = {"> hi"};
  conv.Footer = "f";
  // The order of the parts is fixed: heading, a blank, notices, messages, status, the rule, input,
  // the rule again and the footer.
  const std::string want = "<H\n\nn\nm1\nm2\ns\n--\n> hi\n--\nf>";
  EXPECT_EQ(frame.Render(conv, finish), want);
  EXPECT_EQ(frame.Render(conv, finish), want);
  EXPECT_EQ(calls, 1);

  const struct {
    const char* name;
    void (*change)(Conversation&);
    bool recomposes;
  } steps[] = {
      {"a message changed", [](Conversation& c) { c.Messages[1] = "m2!"; }, true},
      {"the same again", [](Conversation&) {}, false},
      {"a line added", [](Conversation& c) { c.Accessories = {""}; }, true},
      {"a line moved between lists, same lines",
       [](Conversation& c) {
         c.Notices = {};
         c.Messages = {"n", "m1", "m2!"};
       },
       false},
      {"changed back", [](Conversation& c) { c.Messages[2] = "m2"; }, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    const int before = calls;
    step.change(conv);
    (void)frame.Render(conv, finish);
    // What counts is the joined sequence of lines, not the list they came from, so moving n into
    // Messages costs no call.
    EXPECT_EQ(calls - before, step.recomposes ? 1 : 0);
  }
  // The empty accessory is a line of its own between status and rule, which is why adding it
  // composed the text anew.
  EXPECT_EQ(frame.Render(conv, finish), "<H\n\nn\nm1\nm2\ns\n\n--\n> hi\n--\nf>");
}

TEST(TranscriptFrame, FirstRenderingOfAnEmptyConversationComposes) {
  int calls = 0;
  TranscriptFrame frame;
  const std::string& out = frame.Render(Conversation{}, [&](std::string text) {
    ++calls;
    return text;
  });
  // Five newlines are six lines: heading, blank, status, two rules and footer, which are present
  // even when empty, while the empty lists add none.
  EXPECT_EQ(out, "\n\n\n\n\n");
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace veltra::chrome
