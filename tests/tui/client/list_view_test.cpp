#include "tui/client/list_view.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/page_driver.hpp"
#include "support/styled_cells.hpp"
#include "support/widget_script.hpp"
#include "terminalui/text.hpp"
#include "tui/chrome/theme.hpp"

namespace veltra::terminalclient {
namespace {

using cellvane::ColorValue;
using terminalui::Strip;
using terminalui::testing::Drawn;
using terminalui::testing::SamePen;
using testsupport::PageDriver;
using testsupport::Press;
using testsupport::Typed;

ListEntry entry(std::string key, std::string name, std::string group = "",
                std::string section = "") {
  ListEntry e;
  e.key = std::move(key);
  e.name = std::move(name);
  e.group = std::move(group);
  e.section = std::move(section);
  return e;
}

ListEntry heading(std::string key, std::string name, std::string group, std::string section) {
  ListEntry e = entry(std::move(key), std::move(name), std::move(group), std::move(section));
  e.heading = true;
  return e;
}

ListEntry hidden(std::string key, std::string name, std::string group, std::string section) {
  ListEntry e = entry(std::move(key), std::move(name), std::move(group), std::move(section));
  e.hidden = true;
  return e;
}

ListView viewOf(std::vector<ListEntry> rows) {
  ListView v;
  v.input = newFilter("find a setting");
  v.setRows(std::move(rows));
  return v;
}

void type(ListView& v, std::string_view text) {
  for (const auto& k : Typed(text)) (void)v.update(k);
}

void setFilter(ListView& v, std::string_view text) {
  v.input.SetValue(text);
  v.refilter("");
}

std::vector<std::string> shownKeys(const ListView& v) {
  std::vector<std::string> out;
  for (const ListShown& s : v.shown) out.push_back(v.rows[static_cast<size_t>(s.row)].key);
  return out;
}

std::vector<std::string> stripped(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& l : lines) out.push_back(Strip(l));
  return out;
}

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

bool fgIs(const cellvane::Style& s, uint8_t basic) {
  return cellvane::colorEqual(s.Fg, ColorValue::Basic(basic));
}

cellvane::Style pen(std::optional<ColorValue> fg, uint8_t attrs = 0) {
  cellvane::Style s;
  s.Fg = fg;
  s.Attrs = attrs;
  return s;
}

// A page of two groups and a folded shelf: the shelf's heading is always
// listed, its members only while a query finds them.
std::vector<ListEntry> shelfPage() {
  std::vector<ListEntry> rows = {
      entry("theme", "theme", "Look"),
      entry("font", "font size", "Look"),
      entry("editor", "editor", "Tools"),
      heading("shelf", "plugins", "Tools", "Shelf"),
      hidden("lint", "linter", "Tools", "Shelf"),
      hidden("spell", "spelling", "Tools", "Shelf"),
  };
  rows[1].desc = "text size in points";
  return rows;
}

TEST(ListViewRefilter, ShowsMatchesUnderTheirHeadingsAndGroupsRankedByTheirBestMatch) {
  const struct {
    const char* query;
    std::vector<std::string> shown;
    int cursor;
  } cases[] = {
      // No query: hidden members left out, the shelf's heading still listed.
      {"", {"theme", "font", "editor", "shelf"}, 0},
      // A query finding only a hidden member shows it under its heading, and
      // the cursor goes to the member rather than the heading.
      {"linter", {"shelf", "lint"}, 1},
      {"spel", {"shelf", "spell"}, 1},
      // A heading is never matched by itself.
      {"plugins", {}, 0},
      // Descriptions match too.
      {"points", {"font"}, 0},
      // Every word must match: "size" the name, "points" the description.
      {"size points", {"font"}, 0},
      {"nothing like it", {}, 0},
  };
  for (const auto& c : cases) {
    ListView v = viewOf(shelfPage());
    setFilter(v, c.query);
    EXPECT_EQ(shownKeys(v), c.shown) << "query " << c.query;
    EXPECT_EQ(v.Cursor, c.cursor) << "query " << c.query;
  }
}

TEST(ListViewRefilter, TheBetterRankedGroupComesFirstAndAnEmptyFilterRestoresThePageOrder) {
  ListView v = viewOf({
      entry("a1", "session ttl extended", "First"),
      entry("a2", "unrelated", "First"),
      entry("b1", "ttl", "Second"),
  });
  setFilter(v, "ttl");
  EXPECT_EQ(shownKeys(v), (std::vector<std::string>{"b1", "a1"}));
  setFilter(v, "");
  EXPECT_EQ(shownKeys(v), (std::vector<std::string>{"a1", "a2", "b1"}));
}

TEST(ListViewRefilter, RanksMatchesInsideABucketAndKeepsGroupsTogether) {
  // A group's buckets stay together in the order of their best rows, even
  // when a bucket of another group ranks between them.
  ListView v = viewOf({
      entry("x1", "a remodeled kitchen", "G1", "S1"),
      entry("y1", "model y", "G2", ""),
      entry("x2", "the model", "G1", "S2"),
      entry("x3", "model", "G1", "S2"),
  });
  setFilter(v, "model");
  // The buckets rank G1/S2 (x3 is exact), G2 (a prefix), G1/S1 (inside a
  // word); G1/S1 still follows G1/S2, before G2.
  EXPECT_EQ(shownKeys(v), (std::vector<std::string>{"x3", "x2", "x1", "y1"}));
}

TEST(ListViewSetRows, TheCursorFollowsItsKeyOrGoesToTheTop) {
  ListView v = viewOf({entry("a", "alpha"), entry("b", "beta"), entry("c", "gamma")});
  v.move(2);
  ASSERT_EQ(v.highlighted()->key, "c");

  // The entry moved: the cursor goes with it.
  v.setRows({entry("c", "gamma"), entry("a", "alpha"), entry("n", "new"), entry("b", "beta")});
  EXPECT_EQ(v.Cursor, 0);
  v.move(3);
  ASSERT_EQ(v.highlighted()->key, "b");
  v.setRows({entry("x", "x"), entry("y", "y"), entry("b", "beta")});
  EXPECT_EQ(v.Cursor, 2);

  // The entry is gone: the top.
  v.setRows({entry("x", "x"), entry("y", "y")});
  EXPECT_EQ(v.Cursor, 0);
  EXPECT_EQ(v.highlighted()->key, "x");

  // The filter is kept across a refresh.
  setFilter(v, "y");
  v.setRows({entry("x", "x"), entry("y", "y"), entry("z", "zy")});
  EXPECT_EQ(shownKeys(v), (std::vector<std::string>{"y", "z"}));

  // Nothing shown: no entry under the cursor.
  v.setRows({});
  EXPECT_EQ(v.highlighted(), nullptr);
  EXPECT_EQ(v.Cursor, 0);
}

TEST(ListViewUpdate, EditingTheFilterResetsTheCursor) {
  ListView v = viewOf(shelfPage());
  v.move(2);
  type(v, "l");
  // "l" matches several rows, the shelf's heading first: the cursor skips it.
  ASSERT_FALSE(v.shown.empty());
  EXPECT_EQ(v.rows[static_cast<size_t>(v.shown[0].row)].key, "shelf");
  EXPECT_EQ(v.Cursor, 1);
  v.move(5);
  (void)v.update(Press("backspace"));
  EXPECT_EQ(v.input.Value(), "");
  EXPECT_EQ(v.Cursor, 0);

  // A key that leaves the text alone does not move the cursor.
  v.move(2);
  (void)v.update(Press("left"));
  EXPECT_EQ(v.Cursor, 2);

  // Without a heading in front the top is row 0.
  v.move(2);
  type(v, "e");
  EXPECT_EQ(v.Cursor, 0);
}

TEST(ListViewUpdate, CursorKeysMoveByTheirStepWithinTheShownRows) {
  std::vector<ListEntry> many;
  for (int i = 0; i < 30; ++i) many.push_back(entry("k" + std::to_string(i), "item"));
  const struct {
    int rows, height;
    std::vector<std::string> keys;
    int want;
  } cases[] = {
      {30, 3, {"pgdown"}, 1},
      {30, 20, {"pgdown"}, 10},
      {30, 20, {"pgdown", "pgdown", "pgdown", "pgdown"}, 29},
      {30, 20, {"pgdown", "pgup"}, 0},
      {30, 0, {"pgdown"}, 1},
      {30, 20, {"down", "ctrl+n", "down"}, 3},
      {30, 20, {"down", "down", "up", "ctrl+p", "up"}, 0},
      {3, 20, {"down", "down", "down", "down"}, 2},
      {0, 20, {"down", "pgdown"}, 0},
      {0, 20, {"up", "pgup"}, 0},
  };
  for (const auto& c : cases) {
    ListView v = viewOf(std::vector<ListEntry>(many.begin(), many.begin() + c.rows));
    v.setSize(80, c.height);
    std::string script;
    for (const std::string& k : c.keys) {
      script += k + " ";
      EXPECT_EQ(v.update(Press(k)), nullptr);
    }
    EXPECT_EQ(v.Cursor, c.want) << c.rows << " rows, height " << c.height << ": " << script;
    // Cursor keys never reach the filter.
    EXPECT_EQ(v.input.Value(), "");
  }
}

TEST(ListViewList, AnEmptyPageShowsItsTextWrappedAndAFilteredOutPageNoMatches) {
  ListView empty = viewOf({});
  empty.Empty = "no webhooks yet: press n to add one";
  EXPECT_EQ(stripped(empty.list(20, 4)), (std::vector<std::string>{
                                             "  no webhooks yet:  ",
                                             "  press n to add    ",
                                             "  one               ",
                                             "                    ",
                                         }));
  // At most as many lines as the list is high, the last showing the cut.
  EXPECT_EQ(stripped(empty.list(20, 2)),
            (std::vector<std::string>{"  no webhooks yet:  ", "  press n to add …  "}));
  EXPECT_TRUE(SamePen(Drawn(empty.list(20, 1)[0]).pen(2, 0), pen(ColorValue::Basic(8))));

  ListView filtered = viewOf({entry("a", "alpha")});
  filtered.Empty = "never shown";
  setFilter(filtered, "zzz");
  EXPECT_EQ(stripped(filtered.list(20, 2)),
            (std::vector<std::string>{"  no matches        ", "                    "}));
}

TEST(ListViewList, SectionRulesCountAParentWithItsListedChildrenAsOne) {
  std::vector<ListEntry> rows = {
      entry("p", "parent", "", "Accounts"), entry("c1", "child one", "", "Accounts"),
      entry("c2", "child two", "", "Accounts"), entry("o", "orphan", "", "Accounts"),
      entry("q", "other", "", "Accounts")};
  rows[1].parent = "p";
  rows[2].parent = "p";
  // A child whose parent is not listed counts for its parent, once.
  rows[3].parent = "elsewhere";
  ListView v = viewOf(rows);
  const std::vector<std::string> lines = stripped(v.list(30, 6));
  // p, q and "elsewhere": three.
  EXPECT_EQ(lines[0], " ─ Accounts 3 ────────────────");
}

TEST(ListViewList, SectionsOfOneGroupAreSeparatedByABlankLineOnlyInATallList) {
  ListView v = viewOf({entry("a", "alpha", "G", "One"), entry("b", "beta", "G", "Two")});
  EXPECT_EQ(stripped(v.list(24, 6)), (std::vector<std::string>{
                                         " G                      ",
                                         " ─ One 1 ───────────────",
                                         "▌ alpha                 ",
                                         " ─ Two 1 ───────────────",
                                         "  beta                  ",
                                         "                        ",
                                     }));
  EXPECT_EQ(stripped(v.list(24, 10)), (std::vector<std::string>{
                                          " G                      ",
                                          " ─ One 1 ───────────────",
                                          "▌ alpha                 ",
                                          "                        ",
                                          " ─ Two 1 ───────────────",
                                          "  beta                  ",
                                          "                        ",
                                          "                        ",
                                          "                        ",
                                          "                        ",
                                      }));
}

TEST(ListViewList, GroupsAndSectionsUseThePagesTitlesWhenGiven) {
  ListView v = viewOf({entry("a", "alpha", "G", "S"), entry("b", "beta", "H", "")});
  v.groupTitle = [](std::string_view g, int w) {
    return g == "H" ? std::string() : "group " + std::string(g) + " at " + std::to_string(w);
  };
  v.sectionTitle = [](std::string_view s, int) { return "section " + std::string(s); };
  // An empty group title adds no heading line; the gap before it stays.
  EXPECT_EQ(stripped(v.list(16, 5)), (std::vector<std::string>{
                                         "group G at 16   ",
                                         "section S       ",
                                         "▌ alpha         ",
                                         "                ",
                                         "  beta          ",
                                     }));
}

// Rows at the three widths a terminal is likely to have.
TEST(ListViewRow, DrawsLeadNameDescriptionAndTagToTheWidth) {
  ListEntry on = entry("on", "auto compact");
  on.lead = "●";
  on.desc = "compact the context when it fills up";
  on.tag = "on";
  on.selTag = "space toggles";
  ListEntry off = entry("off", "telemetry");
  off.lead = "○";
  off.tag = "off";
  ListView v = viewOf({on, off});
  const struct {
    int width;
    std::vector<std::string> want;
  } cases[] = {
      // The name column is capped at 12 with descriptions; no room for them,
      // and the tags, kept two columns off the name, are cut.
      {20,
       {
           "▌ ●  auto compact  …",
           "  ○  telemetry     …",
       }},
      // Tags end one column before the edge.
      {80,
       {
           "▌ ●  auto compact  compact the context when it fills up" + std::string(11, ' ') +
               "space toggles",
           "  ○  telemetry" + std::string(62, ' ') + "off",
       }},
      {200,
       {
           "▌ ●  auto compact  compact the context when it fills up" + std::string(131, ' ') +
               "space toggles",
           "  ○  telemetry" + std::string(182, ' ') + "off",
       }},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> lines = v.list(c.width, 2);
    ASSERT_EQ(lines.size(), 2u);
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(terminalui::Width(lines[i]), c.width) << "width " << c.width << " row " << i;
      EXPECT_EQ(trimmed(Strip(lines[i])), trimmed(c.want[i])) << "width " << c.width;
    }
  }
}

TEST(ListViewRow, ColumnsAlignByDisplayWidth) {
  ListEntry wide = entry("w", "日本語の設定");
  wide.lead = "✓";
  wide.tag = "pinned";
  ListEntry narrow = entry("n", "abc");
  narrow.tag = "x";
  ListView v = viewOf({wide, narrow});
  // The wide name fills its 12 columns with six characters; both tags end
  // on column 28.
  const std::vector<std::string> lines = v.list(30, 2);
  EXPECT_EQ(stripped(lines), (std::vector<std::string>{
                                 "▌ ✓  日本語の設定      pinned ",
                                 "     abc                    x ",
                             }));
  for (const std::string& l : lines) EXPECT_EQ(terminalui::Width(l), 30);
}

TEST(ListViewRow, StylesTheSelectionTheNameTheMatchesAndTheDescription) {
  ListEntry a = entry("a", "alpha");
  a.desc = "first letter";
  ListEntry b = entry("b", "beta");
  b.faint = true;
  ListEntry c = entry("c", "gamma");
  ListView v = viewOf({a, b, c});
  setFilter(v, "");
  v.input.SetValue("al");
  v.refilter("a");
  ASSERT_EQ(shownKeys(v), (std::vector<std::string>{"a"}));
  auto selected = Drawn(v.list(40, 1)[0]);
  // The bar in the brand colour; the whole row reversed; the name bold with
  // its matched "al" in the accent colour; the description faint.
  EXPECT_EQ(selected.content(0, 0), "▌");
  EXPECT_TRUE(fgIs(selected.pen(0, 0), 5));
  for (int x = 0; x < 40; ++x) {
    EXPECT_TRUE(selected.pen(x, 0).Attrs & cellvane::AttrReverse) << "column " << x;
  }
  EXPECT_TRUE(fgIs(selected.pen(2, 0), 6));
  EXPECT_TRUE(fgIs(selected.pen(3, 0), 6));
  EXPECT_FALSE(selected.pen(4, 0).Fg.has_value());
  EXPECT_TRUE(selected.pen(4, 0).Attrs & cellvane::AttrBold);
  EXPECT_TRUE(fgIs(selected.pen(2 + 12 + 2, 0), 8));

  setFilter(v, "");
  auto lines = v.list(40, 3);
  // Unselected: the faint entry's name is faint, a plain one has no style.
  auto beta = Drawn(lines[1]);
  EXPECT_EQ(beta.content(2, 0), "b");
  EXPECT_TRUE(SamePen(beta.pen(2, 0), pen(ColorValue::Basic(8))));
  auto gamma = Drawn(lines[2]);
  EXPECT_TRUE(SamePen(gamma.pen(2, 0), pen(std::nullopt)));
}

TEST(ListViewRow, ACustomDrawingReplacesTheColumns) {
  ListEntry e = entry("d", "drawn");
  e.draw = [](int width, std::span<const size_t> hits) {
    return "w=" + std::to_string(width) + " hits=" + std::to_string(hits.size());
  };
  ListView v = viewOf({e, entry("p", "plain")});
  v.input.SetValue("dr");
  v.refilter("d");
  EXPECT_EQ(Strip(v.list(20, 1)[0]), "▌  w=17 hits=2      ");
  setFilter(v, "");
  EXPECT_EQ(Strip(v.list(20, 2)[0]), "▌  w=17 hits=0      ");
}

TEST(ListViewClick, TheSelectedRowAnswersItsLeadAndScopeTargets) {
  ListEntry lead = entry("l", "toggle me");
  lead.lead = "[x]";
  lead.leadAction = {.Key = "space", .Does = "toggle"};
  ListEntry scoped = entry("s", "a model");
  scoped.scopeActions = true;
  scoped.lead = "*";
  scoped.leadAction = {.Key = "space", .Does = "pin"};
  using Answer = std::pair<std::string, std::string>;
  const struct {
    ListEntry e;
    int width, x;
    Answer want;
  } cases[] = {
      {lead, 40, 1, {}},
      {lead, 40, 2, {"space", "toggle"}},
      {lead, 40, 4, {"space", "toggle"}},
      {lead, 40, 5, {}},
      // d = 77, e = 56: "global" at c 58..63, "this session" at 65..76.
      {scoped, 80, 59, {}},
      {scoped, 80, 60, {"enter", "global"}},
      {scoped, 80, 65, {"enter", "global"}},
      {scoped, 80, 66, {}},
      {scoped, 80, 67, {"shift+enter", "this session"}},
      {scoped, 80, 78, {"shift+enter", "this session"}},
      {scoped, 80, 79, {}},
      // The scope targets replace the lead's.
      {scoped, 80, 2, {}},
      // A narrow row still has both targets at their fixed offsets.
      {scoped, 20, 5, {"enter", "global"}},
  };
  for (const auto& c : cases) {
    ListView v = viewOf({c.e, entry("other", "other")});
    chrome::Page page = v.frame("T", "", "");
    (void)page.List(c.width, 4);
    ASSERT_TRUE(v.pick && v.pick->SelectedAction) << c.e.key;
    EXPECT_EQ(v.pick->SelectedAction(c.x), c.want)
        << c.e.key << " width " << c.width << " x " << c.x;
  }
}

TEST(ListViewFrame, FillsThePageAndLeavesTheDetailOutWhenNothingIsShown) {
  ListEntry a = entry("a", "alpha");
  a.detail = [](int width) {
    return std::vector<std::string>{"detail at " + std::to_string(width)};
  };
  ListView v = viewOf({a});
  chrome::Page page = v.frame("Settings", "2 of 3", "esc back");
  EXPECT_EQ(page.Title, "Settings");
  EXPECT_EQ(page.Meta, "2 of 3");
  EXPECT_EQ(page.Footer, "esc back");
  EXPECT_EQ(page.Pick, v.pick);
  EXPECT_EQ(Strip(page.Filter), "› find a setting");
  ASSERT_TRUE(page.Detail);
  EXPECT_EQ(stripped(page.Detail(14, 2)),
            (std::vector<std::string>{" detail at 12 ", "              "}));
  // Each frame gets its own pick.
  auto first = v.pick;
  (void)v.frame("Settings", "", "");
  EXPECT_NE(v.pick, first);

  setFilter(v, "zzz");
  EXPECT_FALSE(v.frame("Settings", "", "").Detail);
  // Without a detail function the pane is blank.
  v.setRows({entry("b", "beta")});
  setFilter(v, "");
  EXPECT_EQ(stripped(v.pane(6, 1)), (std::vector<std::string>{"      "}));
}

TEST(ListViewFrame, ClicksOnTheDrawnPageResolveAgainstItsRows) {
  ListEntry a = entry("a", "alpha");
  a.lead = "[ ]";
  a.leadAction = {.Key = "space", .Does = "toggle"};
  ListView v = viewOf({a, entry("b", "beta"), entry("c", "gamma")});
  v.move(1);
  chrome::Chrome look;
  look.Title = [](int, std::string_view title, std::string_view) { return std::string(title); };
  const chrome::Page page = v.frame("Title", "", "footer");
  const std::string plain = Strip(page.Render(50, 10, look));
  const std::vector<std::string_view> screen = terminalui::SplitLines(plain);
  auto where = [&](std::string_view word) {
    for (int y = 0; y < static_cast<int>(screen.size()); ++y) {
      const size_t x = screen[static_cast<size_t>(y)].find(word);
      if (x != std::string_view::npos) {
        return cellvane::Position{terminalui::Width(screen[static_cast<size_t>(y)].substr(0, x)),
                                  y};
      }
    }
    ADD_FAILURE() << word << " not drawn in\n" << plain;
    return cellvane::Position{};
  };
  ASSERT_TRUE(v.pick);
  const cellvane::Position alpha = where("alpha");
  const cellvane::Position beta = where("beta");
  const cellvane::Position gamma = where("gamma");
  EXPECT_EQ(v.pick->Hit(alpha)->Steps, -1);
  EXPECT_EQ(v.pick->Hit(gamma)->Steps, 1);
  // The selected row (beta) answers its own targets: beta has no lead, so a
  // click on it is a plain selection of the row.
  const std::optional<chrome::RowTarget> on = v.pick->Hit(beta);
  ASSERT_TRUE(on);
  EXPECT_EQ(*on, (chrome::RowTarget{"", "", 0}));

  // With the cursor on alpha, its lead column answers the lead action.
  v.move(-1);
  (void)v.frame("Title", "", "footer").Render(50, 10, look);
  EXPECT_EQ(*v.pick->Hit({alpha.X - 5, alpha.Y}), (chrome::RowTarget{"space", "toggle", 0}));
  EXPECT_EQ(*v.pick->Hit({alpha.X, alpha.Y}), (chrome::RowTarget{"", "", 0}));
}

// The list view as the screen of a page that embeds it and adds nothing.
terminalclient::Screen screenOf(ListView& v) {
  terminalclient::Screen s;
  s.Keys = [](int width, const chrome::FooterRenderer& footer) {
    return footer(width, {{.Key = "esc", .Does = "back"}}, "", false);
  };
  s.Page = [&v](const chrome::FooterRenderer& footer) {
    return v.frame("Settings", "",
                   footer(v.input.Width() + 6, {{.Key = "esc", .Does = "back"}}, "", false));
  };
  s.Input = [&v](const terminalui::Msg& msg) { return v.update(msg); };
  s.Resize = [&v](int width, int height) { v.setSize(width, height); };
  return s;
}

// The index of the first row that holds text, or -1.
int rowWith(const std::vector<std::string>& rows, std::string_view text) {
  for (int y = 0; y < static_cast<int>(rows.size()); ++y) {
    if (rows[static_cast<size_t>(y)].find(text) != std::string::npos) return y;
  }
  return -1;
}

TEST(ListViewScreen, TypingFiltersTheDrawnRowsAndTheDetailFollowsTheCursor) {
  std::vector<ListEntry> rows = shelfPage();
  for (ListEntry& e : rows) {
    e.detail = [key = e.key](int) { return std::vector<std::string>{"about " + key}; };
  }
  ListView v = viewOf(rows);
  chrome::Chrome look;
  look.Title = [](int, std::string_view title, std::string_view) { return std::string(title); };
  PageDriver d(screenOf(v), 60, 20, look);
  std::vector<std::string> shown = d.Rows();
  ASSERT_EQ(shown.size(), 20u);
  EXPECT_EQ(shown[2], "› find a setting");
  EXPECT_EQ(shown[5], "▌ theme");
  EXPECT_EQ(rowWith(shown, "linter"), -1);  // hidden until a query finds it
  EXPECT_EQ(rowWith(shown, "about theme"), 12);
  EXPECT_EQ(shown[19], " esc back");

  // A query shows the shelf's members under its heading and section rule,
  // the best match selected, and the detail pane follows it.
  d.Type("lint");
  shown = d.Rows();
  EXPECT_EQ(shown[2], "› lint");
  EXPECT_EQ(shown[4], " Tools");
  EXPECT_EQ(shown[5].rfind(" ─ Shelf 2 ─", 0), 0u) << shown[5];
  EXPECT_EQ(shown[6], "  plugins");
  EXPECT_EQ(shown[7], "▌ linter");
  EXPECT_EQ(shown[9], " about lint");
  EXPECT_EQ(rowWith(shown, "theme"), -1);

  d.Key("up");
  shown = d.Rows();
  EXPECT_EQ(shown[6], "▌ plugins");
  EXPECT_EQ(shown[7], "  linter");
  EXPECT_EQ(shown[9], " about shelf");
  // Neither typing nor moving asks anything of the page.
  EXPECT_TRUE(d.TakeMessages().empty());
}

TEST(ListViewList, ALongListScrollsWithFaintMarkers) {
  std::vector<ListEntry> rows;
  for (int i = 0; i < 30; ++i)
    rows.push_back(entry(std::to_string(i), "item " + std::to_string(i)));
  ListView v = viewOf(rows);
  v.move(15);
  const std::vector<std::string> lines = v.list(16, 5);
  EXPECT_EQ(stripped(lines), (std::vector<std::string>{
                                 "   ···          ",
                                 "  item 14       ",
                                 "▌ item 15       ",
                                 "  item 16       ",
                                 "   ···          ",
                             }));
  EXPECT_TRUE(SamePen(Drawn(lines[0]).pen(3, 0), pen(ColorValue::Basic(8))));
}

TEST(ListViewList, MeasuresAgainOnlyWhenRowsWidthOrCompactnessChange) {
  int measured = 0;
  ListView v = viewOf({entry("a", "alpha", "G"), entry("b", "beta", "G")});
  v.groupTitle = [&](std::string_view g, int) {
    ++measured;
    return std::string(g);
  };
  const struct {
    const char* step;
    int width, height;
    int measures;
  } steps[] = {
      {"first", 40, 20, 1},  {"same", 40, 20, 1},   {"taller", 40, 30, 1},
      {"wider", 60, 30, 2},  {"compact", 60, 9, 3}, {"still compact", 60, 5, 3},
      {"refresh", 60, 5, 4}, {"filter", 60, 5, 5},
  };
  for (const auto& s : steps) {
    if (std::string_view(s.step) == "refresh") v.setRows(v.rows);
    if (std::string_view(s.step) == "filter") type(v, "a");
    (void)v.list(s.width, s.height);
    EXPECT_EQ(measured, s.measures) << s.step;
  }
}

TEST(ListViewFilter, TheFilterIsAFocusedFieldWithAFaintPlaceholder) {
  ListView v = viewOf({entry("a", "alpha")});
  EXPECT_TRUE(v.input.Focused());
  EXPECT_EQ(v.input.Prompt, "");
  v.setSize(30, 12);
  EXPECT_EQ(v.input.Width(), 24);
  EXPECT_EQ(v.height, 12);
  v.setSize(3, 12);
  EXPECT_EQ(v.input.Width(), 1);
  auto line = Drawn(v.filterLine());
  EXPECT_EQ(line.content(0, 0), "›");
  EXPECT_TRUE(fgIs(line.pen(0, 0), 6));
  // The placeholder after the cursor cell is faint.
  EXPECT_TRUE(fgIs(line.pen(3, 0), 8));
  v.setSize(30, 12);
  type(v, "al");
  EXPECT_EQ(Strip(v.filterLine()).substr(0, std::string("› al").size()), "› al");
}

TEST(DetailPane, TitlesFactsAndNotesWrapToTheirLimits) {
  EXPECT_EQ(stripped(paneTitle("A rather long title for a pane", "", 12)),
            (std::vector<std::string>{"A rather", "long title …", "────────────"}));
  EXPECT_EQ(
      stripped(paneTitle("Title", "one two three four five six seven eight nine", 10)),
      (std::vector<std::string>{"Title", "one two", "three four", "five six …", "──────────"}));
  EXPECT_TRUE(Drawn(paneTitle("T", "", 4)[0]).pen(0, 0).Attrs & cellvane::AttrBold);
  EXPECT_TRUE(fgIs(Drawn(paneTitle("T", "", 4)[1]).pen(0, 0), 8));

  EXPECT_EQ(stripped(factRows("Model", "claude large", 30)),
            (std::vector<std::string>{"Model        claude large"}));
  EXPECT_EQ(stripped(factRows("A very long label", "one two three", 20)),
            (std::vector<std::string>{"A very long …one two", "             three"}));
  EXPECT_EQ(stripped(factRows("Empty", "", 30)), (std::vector<std::string>{"Empty        "}));
  EXPECT_EQ(factRows("x", "a b c d e f g h i j", 14).size(), 4u);

  EXPECT_EQ(stripped(paneNote("one two three four five six seven", 5)),
            (std::vector<std::string>{"one", "two", "three", "four", "five", "six …"}));
  EXPECT_TRUE(fgIs(Drawn(paneNote("n", 4)[0]).pen(0, 0), 8));

  chrome::Rows rows = detailPane([](int width) {
    return std::vector<std::string>{"inner " + std::to_string(width), "second"};
  });
  EXPECT_EQ(stripped(rows(12, 3)),
            (std::vector<std::string>{" inner 10   ", " second     ", "            "}));
  EXPECT_EQ(stripped(rows(2, 1)), (std::vector<std::string>{" … "}));
}

}  // namespace
}  // namespace veltra::terminalclient
