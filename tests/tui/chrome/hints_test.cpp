#include "tui/chrome/hints.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/styled_cells.hpp"
#include "terminalui/text.hpp"
#include "tui/chrome/detail/hints.hpp"
#include "tui/chrome/theme.hpp"

namespace veltra::chrome {
namespace {

using namespace detail;
using terminalui::Strip;
using terminalui::Width;
using terminalui::testing::Drawn;
using terminalui::testing::SamePen;

Hint H(std::string key, std::string does) {
  return Hint{.Key = std::move(key), .Does = std::move(does)};
}

std::vector<std::string> keysOf(const std::vector<Hint>& hints) {
  std::vector<std::string> keys;
  for (const Hint& h : hints) keys.push_back(h.Key);
  return keys;
}

// The screen order of the example screen: enter open, up down move, ctrl+s
// save, esc back.
const std::vector<Hint> kFour{H("enter", "open"), H("up down", "move"), H("ctrl+s", "save"),
                              H("esc", "back")};

TEST(Hint, KeyLabelJoinsCompoundPartsAndFallsBackToTheKey) {
  const struct {
    Hint hint;
    std::string want;
  } cases[] = {
      {H("left", ""), "←"},
      {H("right", ""), "→"},
      {H("up down", ""), "↑↓"},
      {H("left right", ""), "←→"},
      {H("shift+up shift+down", ""), "shift+↑↓"},
      {H("alt+up alt+down", ""), "alt+↑↓"},
      {H("tab up down", ""), "tab/↑↓"},
      {H("tab shift+tab", ""), "tab/shift+tab"},
      {H("pgup pgdown", ""), "pgup/pgdn"},
      {H("ctrl+n ctrl+p", ""), "ctrl+n/p"},
      {H("ctrl+p ctrl+n", ""), "ctrl+p/n"},
      {H("ctrl+home ctrl+end", ""), "ctrl+home/end"},
      // Lone halves of a group and unknown groups show as their names.
      {H("up", ""), "up"},
      {H("down up", ""), "down up"},
      {H("", "note"), ""},
      {Hint{.Key = "up down", .Label = "j/k"}, "j/k"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.hint.KeyLabel(), c.want) << c.hint.Key;
}

TEST(Hint, InputAtPicksThePartUnderTheColumn) {
  const struct {
    std::string key;
    int column;
    std::string want;
  } cases[] = {
      {"ctrl+n ctrl+p", 0, "ctrl+n"},
      {"ctrl+n ctrl+p", 6, "ctrl+n"},
      {"ctrl+n ctrl+p", 7, "ctrl+p"},
      {"ctrl+n ctrl+p", 40, "ctrl+p"},
      // "↑" and "↓" are one column each, after the four of "tab/".
      {"tab up down", 3, "tab"},
      {"tab up down", 4, "up"},
      {"tab up down", 5, "down"},
      {"shift+up shift+down", 6, "shift+up"},
      {"shift+up shift+down", 7, "shift+down"},
      {"enter", 3, "enter"},
      {"ctrl+s", 99, "ctrl+s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(H(c.key, "").InputAt(c.column), c.want) << c.key << " @" << c.column;
  }
}

TEST(Hints, DisplayOrderRanksSaveEnterMovementOthersEscStably) {
  EXPECT_EQ(keysOf(orderedHints(kFour)),
            (std::vector<std::string>{"ctrl+s", "enter", "up down", "esc"}));
  // ctrl+s with another verb is an ordinary hint; equal ranks keep the
  // screen's order; "allow" ranks like "save".
  const std::vector<Hint> mixed{H("esc", "back"),         H("x", "first"),      H("ctrl+s", "send"),
                                H("left right", "tab"),   H("ctrl+s", "allow"), H("y", "second"),
                                H("tab up down", "move"), H("enter", "open")};
  const std::vector<Hint> got = orderedHints(mixed);
  std::vector<std::string> order;
  for (const Hint& h : got) order.push_back(h.Key + " " + h.Does);
  EXPECT_EQ(order, (std::vector<std::string>{"ctrl+s allow", "enter open", "left right tab",
                                             "tab up down move", "x first", "ctrl+s send",
                                             "y second", "esc back"}));
}

TEST(Hints, RowStylesKeysVerbsAndSeparators) {
  const std::string row = KeyHints({H("enter", "open"), H("", "note"), H("esc", "")});
  EXPECT_EQ(Strip(row), "enter open · note · esc");
  const auto d = Drawn(row);
  const cellvane::Style key = AccentStyle().Bold(true).Pen();
  EXPECT_TRUE(SamePen(d.pen(0, 0), key));
  EXPECT_TRUE(SamePen(d.pen(4, 0), key));
  EXPECT_TRUE(SamePen(d.pen(6, 0), FaintStyle().Pen()));   // "open"
  EXPECT_TRUE(SamePen(d.pen(11, 0), RuleStyle().Pen()));   // "·"
  EXPECT_TRUE(SamePen(d.pen(13, 0), FaintStyle().Pen()));  // a note is its verb alone
  EXPECT_TRUE(SamePen(d.pen(20, 0), key));                 // "esc" without a verb
  EXPECT_FALSE(SamePen(key, FaintStyle().Pen()));
}

TEST(Hints, FittingDropsOrdinaryHintsFromTheEndThenF1) {
  // Full: " ctrl+s save · enter open · ↑↓ move · F1 help · esc back", 56
  // columns; each step below drops one more piece.
  const std::string full = " ctrl+s save · enter open · ↑↓ move · F1 help · esc back";
  const std::string two = " ctrl+s save · enter open · F1 help · esc back";
  const std::string one = " ctrl+s save · F1 help · esc back";
  const std::string noHelp = " ctrl+s save · esc back";
  const std::string alone = " ctrl+s save";
  const struct {
    int width;
    std::string want;
    size_t hints;
  } cases[] = {
      {200, full, 5}, {80, full, 5},  {56, full, 5},          {55, two, 4},    {46, two, 4},
      {45, one, 3},   {33, one, 3},   {32, noHelp, 2},        {23, noHelp, 2}, {22, alone, 1},
      {20, alone, 1}, {12, alone, 1}, {11, " ctrl+s sa…", 0}, {2, " …", 0},    {1, " ", 0},
      {0, "", 0},     {-5, "", 0},
  };
  for (const auto& c : cases) {
    const fittedHints fit = fitHints(kFour, c.width);
    EXPECT_EQ(Strip(fit.line), c.want) << "width " << c.width;
    EXPECT_EQ(fit.hints.size(), c.hints) << "width " << c.width;
    EXPECT_LE(Width(fit.line), std::max(c.width, 0)) << "width " << c.width;
  }
}

TEST(Hints, HelpHintNeedsThreeHintsAndEscapeGoesLast) {
  const struct {
    std::vector<Hint> hints;
    std::string want;
  } cases[] = {
      {{H("esc", "back"), H("enter", "open")}, " enter open · esc back"},
      {{H("enter", "open"), H("d", "delete"), H("esc", "back")},
       " enter open · d delete · F1 help · esc back"},
      // Without an escape hint the help hint ends the row; a fourth ordinary
      // hint is left to the menu.
      {{H("a", "1"), H("b", "2"), H("c", "3"), H("d", "4")}, " a 1 · b 2 · c 3 · F1 help"},
      // Only the last ordered esc is the escape hint.
      {{H("esc", "x"), H("esc", "y")}, " esc x · esc y"},
      {{H("esc", "back")}, " esc back"},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Strip(fitHints(c.hints, 200).line), c.want);
}

TEST(Hints, WidthsCountWideCharactersAsTwoColumns) {
  // " enter 開く · esc 戻る": 1 + 5 + 1 + 4 + 3 + 3 + 1 + 4 = 22 columns.
  const std::vector<Hint> wide{H("enter", "開く"), H("esc", "戻る")};
  EXPECT_EQ(fitHints(wide, 22).hints.size(), 2u);
  EXPECT_EQ(Strip(fitHints(wide, 21).line), " enter 開く");
  const FooterLayout f = LayoutFooter(23, wide, "", false);
  EXPECT_EQ(f.Spans, (std::vector<FooterSpan>{{"enter", 1, 11}, {"esc", 14, 22}}));
}

TEST(Hints, SpansCoverEachKeyedHintAndSkipNotes) {
  const FooterLayout f = LayoutFooter(80, kFour, "", false);
  EXPECT_EQ(f.Spans, (std::vector<FooterSpan>{{"ctrl+s", 1, 12},
                                              {"enter", 15, 25},
                                              {"up down", 28, 35},
                                              {"F1", 38, 45},
                                              {"esc", 48, 56}}));
  // Each span starts on the first character of its key's label.
  const auto d = Drawn(f.Text);
  const std::vector<std::string> first{"c", "e", "↑", "F", "e"};
  for (size_t i = 0; i < f.Spans.size(); ++i) {
    EXPECT_EQ(d.content(f.Spans[i].Start, 0), first[i]) << f.Spans[i].Key;
    // ...and ends on the space after its verb, or at the end of the line.
    if (f.Spans[i].End < d.width()) {
      EXPECT_EQ(d.content(f.Spans[i].End, 0), " ");
    }
    EXPECT_LE(f.Spans[i].End, d.width());
  }
  EXPECT_EQ(footerSpans({H("", "note"), H("q", "quit")}), (std::vector<FooterSpan>{{"q", 8, 14}}));
  // A cut row has no spans: nothing on it can be clicked.
  EXPECT_TRUE(LayoutFooter(11, kFour, "", false).Spans.empty());
}

TEST(Footer, StatusGoesBesideTheHintsOnlyWhenNoHintGivesWay) {
  const std::vector<Hint> two{H("enter", "open"),
                              H("esc", "back")};  // " enter open · esc back": 22
  const struct {
    int width;
    std::vector<Hint> hints;
    std::string status;
    bool stacked;
    std::string want;
    size_t spans;
  } cases[] = {
      // 22 + "ready" + 3 fits in 30: right-aligned in 29 columns.
      {30, two, "ready", false, " enter open · esc back  ready", 2},
      {80, two, "ready", false, " enter open · esc back" + std::string(52, ' ') + "ready", 2},
      // Too narrow for both: the status is dropped, or stacked above.
      {29, two, "ready", false, " enter open · esc back", 2},
      // With stacking allowed the shorter row goes beside the status.
      {29, two, "ready", true, " enter open" + std::string(12, ' ') + "ready", 1},
      // Beside the status only enter open fits: without stacking the status
      // would cost a hint, so it is dropped...
      {24, two, "status", false, " enter open · esc back", 2},
      {24, two, "status", true, " enter open      status", 1},
      // ...unless that hint is gone anyway.
      {20, two, "status", false, " enter open  status", 1},
      // A status too long to go beside the hints is stacked above them, in
      // at most two rows.
      {12, two, "a long status text", true, " a long\n status…\n enter open", 1},
      {12, two, "a long status text", false, " enter open", 1},
      {200, kFour, "1 of 9", false,
       " ctrl+s save · enter open · ↑↓ move · F1 help · esc back" + std::string(137, ' ') +
           "1 of 9",
       5},
      // No hints: the status rows alone, or nothing.
      {20, {}, "ready", false, " ready", 0},
      {20, {}, "", true, "", 0},
  };
  for (const auto& c : cases) {
    const FooterLayout f = LayoutFooter(c.width, c.hints, c.status, c.stacked);
    EXPECT_EQ(Strip(f.Text), c.want) << c.width << " " << c.status << " " << c.stacked;
    EXPECT_EQ(f.Spans.size(), c.spans) << c.width << " " << c.status << " " << c.stacked;
    EXPECT_EQ(FooterLine(c.width, c.hints, c.status, c.stacked), f.Text);
  }
}

TEST(Footer, StatusRowsWrapAtSpacesAndSlashesIntoAtMostTwoRows) {
  const struct {
    int width;
    std::string status;
    std::string want;
  } cases[] = {
      {20, "short", " short"},
      {12, "one two three", " one two\n three"},
      {14, "/home/user/projects", " /home/user/\n projects"},
      {8, "/home/user/x", " /home/\n user/x"},
      // A third row is cut: the second keeps width - 3 cells and gains "…".
      {12, "aaa bbb ccc ddd eee fff ggg", " aaa bbb\n ccc ddd…"},
      {12, "aaa bbb cccccccccccccc", " aaa bbb\n ccccccccc…"},
      {3, "ab cd ef", " a\n b…"},
  };
  for (const auto& c : cases) {
    const std::string got = StatusRows(c.width, c.status);
    EXPECT_EQ(got, c.want) << c.width << " " << c.status;
    for (std::string_view row : terminalui::SplitLines(got)) {
      EXPECT_LE(Width(row), std::max(c.width, 2)) << c.status;
    }
  }
}

// A screen's hints as the client hands them to the menu.
std::vector<Hint> menuHints(std::vector<Hint> hints) { return ShortcutHints(hints); }

TEST(ShortcutMenu, MarginAndTextWidthFollowTheScreenWidth) {
  const struct {
    int width;
    int margin;
    int textWidth;
  } cases[] = {{60, 1, 56}, {100, 2, 56}, {200, 2, 56}, {63, 1, 56}, {64, 2, 56},
               {40, 1, 36}, {20, 1, 16},  {5, 1, 1},    {4, 1, 1},   {0, 1, 1}};
  for (const auto& c : cases) {
    const ShortcutMenu m = NewShortcutMenu(menuHints(kFour), -1, 0, c.width, 24);
    EXPECT_EQ(m.margin, c.margin) << c.width;
    EXPECT_EQ(m.textWidth, c.textWidth) << c.width;
  }
}

TEST(ShortcutMenu, AliasesJoinTheLineOfTheirKeyOrStandAlone) {
  const Hint k{.Key = "k", .Does = "up", .AliasFor = "up"};
  const ShortcutMenu with = NewShortcutMenu(
      {H("up", "move up"), k, H("enter", "open"), Hint{.Key = "j", .AliasFor = "up"}}, -1, 0, 80,
      24);
  ASSERT_EQ(with.entries.size(), 2u);
  EXPECT_EQ(with.entries[0], (shortcutAction{"move up", {"up", "k", "j"}}));
  EXPECT_EQ(with.entries[1], (shortcutAction{"open", {"enter"}}));
  EXPECT_EQ(Strip(with.layout[0].text), "move up   up  k  j");

  const ShortcutMenu without = NewShortcutMenu({H("enter", "open"), k}, -1, 0, 80, 24);
  ASSERT_EQ(without.entries.size(), 2u);
  EXPECT_EQ(without.entries[1], (shortcutAction{"up", {"k"}}));

  // Keys that head an entry once, and notes without a key, make no entry.
  const ShortcutMenu dup =
      NewShortcutMenu({H("q", "quit"), H("q", "again"), H("", "note")}, -1, 0, 80, 24);
  EXPECT_EQ(dup.entries, (std::vector<shortcutAction>{{"quit", {"q"}}}));
}

TEST(ShortcutMenu, NamesAreCutAndKeysWrapOntoContinuationLines) {
  // At 20 columns: margin 1, text width 16, name column 16 / 2 - 2 = 6,
  // keys from column 6 + 1 + 1 = 8.
  const std::vector<Hint> hints{H("ctrl+home ctrl+end", "jump to the ends"),
                                Hint{.Key = "home", .AliasFor = "ctrl+home ctrl+end"},
                                Hint{.Key = "end", .AliasFor = "ctrl+home ctrl+end"},
                                H("q", "quit")};
  const ShortcutMenu m = NewShortcutMenu(hints, -1, 0, 20, 24);
  ASSERT_EQ(m.layout.size(), 4u);
  // The 13-column label does not fit after the name: the first line keeps
  // the name alone.
  EXPECT_EQ(Strip(m.layout[0].text), "jump …  ");
  EXPECT_EQ(m.layout[0], (shortcutLine{m.layout[0].text, 0, 0, 0, 8}));
  EXPECT_EQ(Strip(m.layout[1].text), "ctrl+home/end");
  EXPECT_EQ(m.layout[1], (shortcutLine{m.layout[1].text, 0, 0, 1, 0}));
  EXPECT_EQ(Strip(m.layout[2].text), "home  end");
  EXPECT_EQ(m.layout[2], (shortcutLine{m.layout[2].text, 0, 1, 3, 0}));
  EXPECT_EQ(Strip(m.layout[3].text), "quit    q");
  EXPECT_EQ(m.layout[3].aliasColumn, 8);
  for (const shortcutLine& l : m.layout) EXPECT_LE(Width(l.text), m.textWidth);
  // The name column is never wider than the widest name.
  const ShortcutMenu narrow = NewShortcutMenu({H("q", "quit")}, -1, 0, 200, 24);
  EXPECT_EQ(Strip(narrow.layout[0].text), "quit   q");
}

TEST(ShortcutMenu, SelectionAndScrollAreNormalised) {
  std::vector<Hint> many;
  for (char c = 'a'; c <= 't'; ++c) many.push_back(H(std::string(1, c), std::string("do ") + c));
  const struct {
    int selection, scroll, height;
    int chosen, wantScroll, shown;
  } cases[] = {
      {-1, 7, 24, -1, 0, 18},   // no selection shows the top
      {0, 0, 12, 0, 0, 6},      // 12 rows leave 6 lines
      {10, 0, 12, 10, 5, 6},    // scrolled just far enough to show the selection
      {10, 9, 12, 10, 9, 6},    // an earlier scroll that still shows it is kept
      {10, 12, 12, 10, 10, 6},  // scrolled back up to it
      {99, 0, 12, 19, 14, 6},   // past the end: the last entry
      {3, 50, 100, 3, 0, 20},   // everything visible
      {5, 0, 2, 5, 5, 1},       // at least one line
  };
  for (const auto& c : cases) {
    const ShortcutMenu m = NewShortcutMenu(many, c.selection, c.scroll, 80, c.height);
    EXPECT_EQ(m.Cursor(), std::make_pair(c.chosen, c.wantScroll))
        << c.selection << " " << c.scroll << " " << c.height;
    EXPECT_EQ(m.shown, c.shown) << c.height;
    EXPECT_EQ(m.PageSize(), c.shown) << c.height;
  }
  const ShortcutMenu empty = NewShortcutMenu({}, 3, 4, 80, 24);
  EXPECT_EQ(empty.Cursor(), std::make_pair(-1, 0));
  EXPECT_EQ(empty.PageSize(), 1);
  EXPECT_EQ(empty.PrimaryKey(), "");
  EXPECT_EQ(empty.Selection(), Hint{});
}

TEST(ShortcutMenu, SelectedEntrySpanningLinesIsScrolledIntoViewWhole) {
  // At 20 columns the first entry takes three lines.
  const std::vector<Hint> hints{H("q", "quit"), H("r", "reload"),
                                H("ctrl+home ctrl+end", "jump to the ends"),
                                Hint{.Key = "home", .AliasFor = "ctrl+home ctrl+end"}};
  const ShortcutMenu m = NewShortcutMenu(hints, 2, 0, 20, 9);  // 3 lines shown
  EXPECT_EQ(m.shown, 3);
  EXPECT_EQ(m.scroll, 2);
  EXPECT_EQ(m.PageSize(), 1);
  EXPECT_EQ(m.PrimaryKey(), "ctrl+home ctrl+end");
  EXPECT_EQ(m.Selection(), H("ctrl+home ctrl+end", "jump to the ends"));
  EXPECT_EQ(m.IndexOf(H("r", "reload")), 1);
  EXPECT_EQ(m.IndexOf(H("r", "other")), -1);
  EXPECT_EQ(m.IndexOf(H("home", "")), -1);
}

TEST(ShortcutMenu, RenderDrawsTheBoxWhereHitLooksForIt) {
  for (int width : {20, 60, 80, 200}) {
    const ShortcutMenu m = NewShortcutMenu(menuHints(kFour), 1, 0, width, 24);
    const std::string base = std::string(static_cast<size_t>(width), 'x');
    const auto d = Drawn(m.Render(base, width, 24));
    ASSERT_EQ(d.height(), 24) << width;
    EXPECT_EQ(d.content(m.originX, m.originY - 2), "s") << width;  // "shortcuts"
    EXPECT_TRUE(SamePen(d.pen(m.originX, m.originY - 2), BoldStyle().Pen()));
    // The entries, the selected one painted across the text width.
    for (int r = 0; r < m.shown; ++r) {
      const shortcutLine& line = m.layout[static_cast<size_t>(r)];
      EXPECT_EQ(d.content(m.originX, m.originY + r),
                m.entries[static_cast<size_t>(line.action)].name.substr(0, 1));
    }
    EXPECT_TRUE(SamePen(d.pen(m.originX + m.textWidth - 1, m.originY + 1), SelectedStyle().Pen()))
        << width;
    EXPECT_FALSE(SamePen(d.pen(m.originX + m.textWidth - 1, m.originY), SelectedStyle().Pen()));
    // The footer, and the border just outside the padding.
    const std::string footer = d.row(m.originY + m.shown + 1);
    EXPECT_EQ(d.content(m.originX, m.originY + m.shown + 1), "e") << footer;  // "enter run"
    EXPECT_EQ(d.content(m.originX - m.margin - 1, m.originY), "│") << width;
    EXPECT_EQ(d.content(m.originX + m.textWidth + m.margin, m.originY), "│") << width;
    // Hit agrees: the selected line's first label is under its aliasColumn.
    const MenuHit hit = m.Hit(m.originX + m.layout[1].aliasColumn, m.originY + 1);
    EXPECT_EQ(hit, (MenuHit{.Key = "enter", .Column = 0})) << width;
  }
  // The base around the box is dimmed.
  const ShortcutMenu m = NewShortcutMenu(menuHints(kFour), -1, 0, 80, 24);
  const auto d = Drawn(m.Render(std::string(80, 'x'), 80, 24));
  EXPECT_TRUE(SamePen(d.pen(0, 0), RuleStyle().Pen()));
  EXPECT_NE(d.row(m.originY + m.shown + 1).find("↑↓ select · esc close"), std::string::npos);
}

TEST(ShortcutMenu, HitsKeysNamesAndTheFooter) {
  const std::vector<Hint> hints =
      menuHints({H("up down", "move"), H("enter", "open"), Hint{.Key = "k", .AliasFor = "up down"},
                 H("esc", "back")});
  // Entries: open (enter), move (up down, k), F1 help, esc back.
  for (int selection : {-1, 0}) {
    const ShortcutMenu m = NewShortcutMenu(hints, selection, 0, 80, 24);
    ASSERT_EQ(m.entries.size(), 4u);
    const int x0 = m.originX, y0 = m.originY;
    const int keys = m.layout[1].aliasColumn;  // "move" line: "↑↓  k"
    const struct {
      int x, y;
      MenuHit want;
    } cases[] = {
        {x0 + keys, y0 + 1, {.Key = "up down", .Column = 0}},
        {x0 + keys + 1, y0 + 1, {.Key = "up down", .Column = 1}},
        {x0 + keys + 2, y0 + 1, {.Key = "up down"}},  // the gap: the entry's key
        {x0 + keys + 4, y0 + 1, {.Key = "k", .Column = 0}},
        {x0, y0 + 1, {.Key = "up down"}},       // the name
        {x0 + 40, y0 + 1, {.Key = "up down"}},  // the empty rest
        {x0 - 1, y0 + 1, {}},                   // the padding
        {x0 + m.textWidth, y0 + 1, {}},
        {x0, y0 - 2, {}},            // the title
        {x0, y0 + m.shown, {}},      // the empty line
        {x0, y0 + m.shown + 2, {}},  // the border
        // Footer: "↑↓ select · esc close" or "enter run · esc close".
        // Both action hints are 9 columns wide; "esc close" is 12 to 20.
        {x0 + 12, y0 + m.shown + 1, {.Close = true}},
        {x0 + 20, y0 + m.shown + 1, {.Close = true}},
        {x0 + 11, y0 + m.shown + 1, {}},
        {x0 + 21, y0 + m.shown + 1, {}},
        {x0 + 10, y0 + m.shown + 1, {}},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(m.Hit(c.x, c.y), c.want) << selection << " @" << c.x - x0 << "," << c.y - y0;
    }
    // The footer's left part runs the selection, or does nothing without
    // one.
    EXPECT_EQ(m.Hit(x0, y0 + m.shown + 1), selection < 0 ? MenuHit{} : MenuHit{.Key = "enter"});
    EXPECT_EQ(m.actionHint(), selection < 0 ? "↑↓ select" : "enter run");
  }
}

TEST(ShortcutMenu, TheEllipsisOfACutLineDoesNothing) {
  // At 12 columns the text width is 8 and the name column 2: "quit now"
  // becomes "q…" and the wide key label is cut.
  const std::vector<Hint> hints{H("ctrl+alt+shift+x", "quit now"), H("q", "q")};
  const ShortcutMenu m = NewShortcutMenu(hints, -1, 0, 12, 24);
  ASSERT_EQ(m.textWidth, 8);
  const int y0 = m.originY;
  // Line 0 holds the name alone, line 1 the 16-column key, cut at 8.
  ASSERT_EQ(Strip(m.layout[1].text), "ctrl+alt+shift+x");
  EXPECT_EQ(m.Hit(m.originX + 6, y0 + 1), (MenuHit{.Key = "ctrl+alt+shift+x", .Column = 6}));
  EXPECT_EQ(m.Hit(m.originX + 7, y0 + 1), MenuHit{});
  // An uncut line answers in its last column too.
  EXPECT_EQ(m.Hit(m.originX + 7, y0 + 2), (MenuHit{.Key = "q"}));
}

}  // namespace
}  // namespace veltra::chrome
