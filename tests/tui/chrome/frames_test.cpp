#include "tui/chrome/frames.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/strings.hpp"
#include "support/styled_cells.hpp"
#include "terminalui/text.hpp"
#include "tui/chrome/theme.hpp"

namespace veltra::chrome {
namespace {

using cellvane::ColorValue;
using terminalui::Strip;
using terminalui::Width;
using terminalui::testing::Drawn;
using terminalui::testing::SamePen;

std::vector<std::string> stripped(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& l : lines) out.push_back(Strip(l));
  return out;
}

std::vector<std::string> numbered(int n, const char* prefix = "line ") {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

cellvane::Style pen(std::optional<ColorValue> fg, uint8_t attrs = 0,
                    std::optional<ColorValue> bg = std::nullopt) {
  cellvane::Style s;
  s.Fg = fg;
  s.Bg = bg;
  s.Attrs = attrs;
  return s;
}

TEST(SvWrap, WrapsAndEndsACutTextInAnEllipsis) {
  const struct {
    const char* text;
    int width, max;
    std::vector<std::string> want;
  } cases[] = {
      // Ten words into two lines of 10: the second shows there was more.
      {"aa bb cc dd ee ff gg hh ii jj", 10, 2, {"aa bb cc", "dd ee ff …"}},
      // A full second line: " …" does not fit and the cut ends in "…".
      {"one two three four five six seven eight nine ten", 10, 2, {"one two", "three fou…"}},
      {"one two three", 10, 5, {"one two", "three"}},
      {"short", 10, 1, {"short"}},
      {"", 10, 3, {""}},
      {"a b c d", 1, 0, {"…"}},  // a maximum below 1 keeps one line
      {"src/terminal/client.cpp", 12, 3, {"src/", "terminal/", "client.cpp"}},
      {"abcdefghijkl", 5, 3, {"abcde", "fghij", "kl"}},
      {"日本語の文章です", 6, 1, {"日本…"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::vector<std::string> got = svWrap(c.text, c.width, c.max);
    EXPECT_EQ(got, c.want);
    for (const std::string& l : got) EXPECT_LE(Width(l), c.width);
  }
  // Styling survives the wrap and the cut.
  const std::vector<std::string> styled = svWrap("\x1b[31maa bb cc dd\x1b[m", 5, 1);
  ASSERT_EQ(styled.size(), 1u);
  EXPECT_EQ(Strip(styled[0]), "aa b…");
  EXPECT_TRUE(SamePen(Drawn(styled[0]).pen(0, 0), pen(ColorValue::Basic(1))));
}

TEST(SvWrap, WidthsOfARealSentence) {
  const std::string text =
      "The daemon could not start because another process holds the lock on its home folder";
  const struct {
    int width;
    std::vector<std::string> want;
  } cases[] = {
      {20, {"The daemon could not", "start because …"}},
      {80,
       {"The daemon could not start because another process holds the lock on its home", "folder"}},
      {200, {text}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    const std::vector<std::string> got = svWrap(text, c.width, 2);
    EXPECT_EQ(got, c.want);
    for (const std::string& l : got) EXPECT_LE(Width(l), c.width);
  }
}

TEST(MarkedCell, HighlightsHitsInsideTheCut) {
  const terminalui::Style plain;
  const terminalui::Style accent = AccentStyle();
  const size_t hitFirstTwo[] = {0, 1};
  // One highlighted run, then one plain run, then the padding.
  EXPECT_EQ(markedCell("abcdef", hitFirstTwo, 10, plain), accent.Render("ab") + "cdef    ");

  // A hit on the last character of a name that is cut: the character is gone
  // and the "…" is not highlighted.
  const size_t hitLast[] = {7};
  const std::string cut = markedCell("abcdefgh", hitLast, 5, plain);
  EXPECT_EQ(cut, "abcd…");
  // A hit on the character the "…" replaced.
  const size_t hitAtCut[] = {4};
  EXPECT_EQ(markedCell("abcdefgh", hitAtCut, 5, plain), "abcd…");

  const struct {
    const char* text;
    std::vector<size_t> hits;
    int width;
    const char* plainText;
    std::vector<int> markedColumns;
  } cases[] = {
      {"日本語x", {3}, 5, "日本…", {2}},    // 本 is at byte 3
      {"日本語x", {6}, 5, "日本…", {}},     // 語 is cut off
      {"héllo", {1, 2}, 6, "héllo ", {1}},  // 2 is inside é: only starts count
      {"abc", {0, 2}, 3, "abc", {0, 2}},   {"abc", {0}, 1, "…", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string out = markedCell(c.text, c.hits, c.width, plain);
    EXPECT_EQ(Strip(out), c.plainText);
    EXPECT_EQ(Width(out), c.width);
    const auto d = Drawn(out);
    for (int x = 0; x < c.width; ++x) {
      const bool want =
          std::find(c.markedColumns.begin(), c.markedColumns.end(), x) != c.markedColumns.end();
      EXPECT_EQ(SamePen(d.pen(x, 0), pen(ColorValue::Basic(6))), want) << "column " << x;
    }
  }

  const size_t none[] = {0};
  EXPECT_EQ(markedCell("abc", none, 0, plain), "");
  EXPECT_EQ(markedCell("abc", none, -1, plain), "");

  // The highlight keeps what the row style sets and AccentStyle does not.
  const terminalui::Style row = terminalui::Style().Background(ColorValue::Basic(4));
  const auto d = Drawn(markedCell("ab", hitFirstTwo, 4, row));
  EXPECT_TRUE(SamePen(d.pen(0, 0), pen(ColorValue::Basic(6), 0, ColorValue::Basic(4))));
}

TEST(PaneBox, KeepsExactlyTheHeight) {
  EXPECT_EQ(paneBox(numbered(7), 8, 10, 5),
            (std::vector<std::string>{" line 0   ", " line 1   ", " line 2   ", " line 3   ",
                                      " line 4   "}));
  EXPECT_EQ(paneBox({}, 8, 10, 3), (std::vector<std::string>(3, std::string(10, ' '))));
  EXPECT_EQ(paneBox({"a long line here"}, 6, 8, 2),
            (std::vector<std::string>{" a lon… ", "        "}));
  EXPECT_TRUE(paneBox({"a"}, 6, 8, 0).empty());
}

TEST(ScrollWindow, ShowsTheCursorWithMarkers) {
  const std::string marker = "   ···";
  auto rows = [&](std::vector<std::string> middle, bool above, bool below) {
    if (above) middle.insert(middle.begin(), marker);
    if (below) middle.push_back(marker);
    for (std::string& r : middle) r = Fit(r, 8);
    return middle;
  };
  auto lines = [](int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i <= to; ++i) out.push_back("line " + std::to_string(i));
    return out;
  };
  const std::vector<std::string> hundred = numbered(100);
  const struct {
    int total, cursor, height;
    std::vector<std::string> want;
  } cases[] = {
      {100, 50, 10, rows(lines(46, 53), true, true)},
      {100, 0, 10, rows(lines(0, 8), false, true)},
      {100, -1, 10, rows(lines(0, 8), false, true)},
      {100, 99, 10, rows(lines(91, 99), true, false)},
      {100, 200, 10, rows(lines(91, 99), true, false)},
      {100, 50, 2, rows(lines(49, 50), false, false)},  // no room for markers
      {100, 50, 3, rows(lines(50, 50), true, true)},
      {3, 2, 5, rows({"line 0", "line 1", "line 2", "", ""}, false, false)},
      {10, 5, 10, rows(lines(0, 9), false, false)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.total) + " lines, cursor " + std::to_string(c.cursor) +
                 ", height " + std::to_string(c.height));
    const std::vector<std::string> list(hundred.begin(), hundred.begin() + c.total);
    const std::vector<std::string> got = scrollWindow(list, c.cursor, 8, c.height);
    EXPECT_EQ(stripped(got), c.want);
    for (const std::string& r : got) EXPECT_EQ(Width(r), 8);
  }
  // The marker is faint.
  const auto top = scrollWindow(hundred, 50, 8, 10);
  EXPECT_TRUE(SamePen(Drawn(top[0]).pen(3, 0), pen(ColorValue::Basic(8))));
  EXPECT_TRUE(scrollWindow(hundred, 50, 8, 0).empty());
}

TEST(ScrollWindow, DrawFromAskOnlyForShownLines) {
  std::vector<int> asked;
  const LineAt line = [&](int i) {
    asked.push_back(i);
    return "item " + std::to_string(i);
  };
  const std::vector<std::string> got = drawFrom(1000, line, 500, 10, 4);
  EXPECT_EQ(stripped(got),
            (std::vector<std::string>{"   ···    ", "item 501  ", "item 502  ", "   ···    "}));
  EXPECT_EQ(asked, (std::vector<int>{501, 502}));
  // A first index below 0 starts at the top.
  asked.clear();
  EXPECT_EQ(stripped(drawFrom(2, line, -5, 6, 3)),
            (std::vector<std::string>{"item 0", "item 1", "      "}));
  EXPECT_EQ(asked, (std::vector<int>{0, 1}));
  // drawWindow centres the cursor the same way scrollWindow does.
  EXPECT_EQ(stripped(drawWindow(100, line, 50, 10, 10)),
            stripped(scrollWindow(numbered(100, "item "), 50, 10, 10)));
}

TEST(CdFrame, DrawsExactlyTheWidth) {
  const std::vector<std::string> got =
      cdFrame("/cd", {"~/src", "a folder name too long", "日本語"}, 20);
  EXPECT_EQ(stripped(got), (std::vector<std::string>{
                               "╭─ /cd ────────────╮",
                               "│  ~/src           │",
                               "│  a folder name…  │",
                               "│  日本語          │",
                               "╰──────────────────╯",
                           }));
  for (const std::string& l : got) EXPECT_EQ(Width(l), 20);
  const auto d = Drawn(got[0]);
  EXPECT_TRUE(SamePen(d.pen(0, 0), pen(ColorValue::Basic(8))));
  EXPECT_TRUE(SamePen(d.pen(3, 0), pen({}, cellvane::AttrBold)));
  EXPECT_TRUE(SamePen(d.pen(19, 0), pen(ColorValue::Basic(8))));
  EXPECT_TRUE(SamePen(Drawn(got[1]).pen(19, 0), pen(ColorValue::Basic(8))));

  for (int width : {80, 200}) {
    for (const std::string& l : cdFrame("Side question", {"x"}, width)) EXPECT_EQ(Width(l), width);
  }
  // Below six columns the frame keeps its smallest shape instead of breaking.
  for (int width : {5, 0, -3}) {
    SCOPED_TRACE(width);
    EXPECT_EQ(stripped(cdFrame("", {"abc"}, width)),
              (std::vector<std::string>{"╭─  ─╮", "│    │", "╰────╯"}));
  }
  EXPECT_EQ(stripped(cdFrame("", {}, 6)), (std::vector<std::string>{"╭─  ─╮", "╰────╯"}));
}

TEST(FitCdFrame, KeepsTheSelectedOptionAndTheHintLine) {
  const std::vector<std::string> head = {"Change folder", ""};
  std::vector<std::string> body = numbered(30, "  option ");
  body[20] = "\x1b[1m› option 20\x1b[m";
  body.push_back("");
  body.push_back("enter open · esc back");

  // Room enough: unchanged, blank lines and all.
  const std::vector<std::string> all = fitCDFrame(head, body, 40, 40);
  EXPECT_EQ(all.size(), head.size() + body.size() + 2);
  EXPECT_EQ(Strip(all[2]), "│" + std::string(38, ' ') + "│");

  // Height 12: blank lines go, room 12 - 1 - 2 = 9 body lines: a window of 8
  // around option 20 (first 20 - 4 = 16) and the hint line.
  const std::vector<std::string> fitted = fitCDFrame(head, body, 40, 12);
  ASSERT_EQ(fitted.size(), 12u);
  std::vector<std::string> inner;
  for (size_t i = 1; i + 1 < fitted.size(); ++i) {
    inner.push_back(std::string(TrimSpace(Strip(fitted[i]).substr(3, 36))));
  }
  EXPECT_EQ(inner, (std::vector<std::string>{"Change folder", "option 16", "option 17", "option 18",
                                             "option 19", "› option 20", "option 21", "option 22",
                                             "option 23", "enter open · esc back"}));

  // Selection near the end: the window is held so that it never repeats the
  // hint line; without a selection it starts at the top.
  body[20] = "  option 20";
  body[28] = "› option 28";
  std::vector<std::string> plain = stripped(fitCDFrame(head, body, 40, 12));
  EXPECT_NE(plain[2].find("option 22"), std::string::npos);  // 28 - 4, held at 31 - 9
  EXPECT_NE(plain[8].find("› option 28"), std::string::npos);
  EXPECT_NE(plain[9].find("option 29"), std::string::npos);
  EXPECT_NE(plain[10].find("enter open"), std::string::npos);
  body[28] = "  option 28";
  plain = stripped(fitCDFrame(head, body, 40, 12));
  EXPECT_NE(plain[2].find("option 0"), std::string::npos);
  EXPECT_NE(plain[10].find("enter open"), std::string::npos);

  // Less than two lines of room: nothing is cut and the frame is taller.
  EXPECT_EQ(fitCDFrame(head, body, 40, 4).size(), 1u + body.size() - 1 + 2);
}

TEST(DialogShortcut, MapsAClickOnTheFooterToItsHint) {
  const std::vector<Hint> hints = {{"enter", "open"}, {"up down", "move"}, {"esc", "back"}};
  // "enter open · ↑↓ move · esc back": spans [0,10) [13,20) [23,31).
  const std::vector<std::string> dialog =
      cdFrame("/cd", {"pick a folder", KeyHints(hints), ""}, 40);
  ASSERT_EQ(dialog.size(), 5u);
  // On 80×24 the dialog's top row is 9 and its left column 20; the footer
  // (the last non-blank row inside the frame) is row 2 of the dialog, its
  // hints start 3 columns into it.
  const int y = 9 + 2, x0 = 20 + 3;
  const struct {
    int x, y;
    DialogHit want;
  } cases[] = {
      {x0, y, {"enter", 0}},
      {x0 + 9, y, {"enter", 9}},
      {x0 + 10, y, {}},  // the separator
      {x0 + 12, y, {}},
      {x0 + 13, y, {"up down", 0}},
      {x0 + 14, y, {"up down", 1}},
      {x0 + 23, y, {"esc", 0}},
      {x0 + 30, y, {"esc", 7}},
      {x0 + 31, y, {}},  // past the last hint
      {x0 - 1, y, {}},   // the frame's padding
      {x0, y - 1, {}},   // the row above
      {x0, y + 1, {}},   // and below
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    EXPECT_EQ(dialogShortcut(dialog, hints, 80, 24, c.x, c.y), c.want);
  }
}

TEST(DialogShortcut, RefusesWhatIsNotAFooterOfHints) {
  const std::vector<Hint> hints = {{"enter", "open"}, {"esc", "back"}};
  const std::vector<std::string> framed = cdFrame("/cd", {"text", KeyHints(hints)}, 30);
  // Centred on a 20-column screen the dialog starts at column 0 (never
  // negative); on a 3-row screen the footer row 2 is the click row 2.
  EXPECT_EQ(dialogShortcut(framed, hints, 20, 3, 3, 2), (DialogHit{"enter", 0}));
  EXPECT_EQ(dialogShortcut(framed, hints, 200, 50, 85 + 3, 23 + 2), (DialogHit{"enter", 0}));
  // A footer row at or below the screen's height cannot be clicked.
  EXPECT_EQ(dialogShortcut(framed, hints, 20, 2, 3, 2), DialogHit{});
  EXPECT_EQ(dialogShortcut(framed, {}, 20, 3, 3, 2), DialogHit{});
  EXPECT_EQ(dialogShortcut({framed[0], framed[2]}, hints, 20, 3, 3, 0), DialogHit{});

  // Text after the hints on the footer line: not a footer of these hints.
  const std::vector<std::string> noted =
      cdFrame("/cd", {"text", KeyHints(hints) + " (2 more)"}, 40);
  EXPECT_EQ(dialogShortcut(noted, hints, 40, 4, 3, 2), DialogHit{});
  // Other hints than the ones drawn.
  EXPECT_EQ(dialogShortcut(framed, {{"tab", "next"}}, 20, 3, 3, 2), DialogHit{});
}

}  // namespace
}  // namespace veltra::chrome
