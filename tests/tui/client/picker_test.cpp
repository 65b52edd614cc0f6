#include "tui/client/picker.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/page_driver.hpp"
#include "support/screen_oracle.hpp"
#include "support/styled_cells.hpp"
#include "support/widget_script.hpp"
#include "terminalui/text.hpp"
#include "tui/chrome/theme.hpp"

namespace veltra::terminalclient {
namespace {

using cellvane::ColorValue;
using terminalui::Strip;
using terminalui::testing::Drawn;
using testsupport::Commands;
using testsupport::PageDriver;
using testsupport::Press;
using testsupport::Typed;

bool fgIs(const cellvane::Style& s, uint8_t basic) {
  return cellvane::colorEqual(s.Fg, ColorValue::Basic(basic));
}

std::vector<PickerItem> personas() {
  return {
      {.ID = "p-coder", .Label = "Coder", .Detail = "writes code"},
      {.ID = "p-review", .Label = "Reviewer", .Detail = "reads diffs", .Search = {"critic"}},
      {.ID = "p-plan", .Label = "Planner"},
      {.ID = "p-doc", .Label = "Writer", .Detail = "documentation", .Note = "not drawn"},
  };
}

// The picker's command for msg; the picker changes in place.
terminalui::Cmd send(PickerModel& m, const terminalui::Msg& msg) { return m.Update(msg); }

void type(PickerModel& m, std::string_view text) {
  for (const auto& k : Typed(text)) (void)send(m, k);
}

std::vector<std::string> filteredIDs(const PickerModel& m) {
  std::vector<std::string> out;
  for (const PickerItem& i : m.Filtered) out.push_back(i.ID);
  return out;
}

std::vector<std::string> lines(std::string_view text) {
  const std::string plain = Strip(text);
  std::vector<std::string> out;
  for (std::string_view l : terminalui::SplitLines(plain)) out.emplace_back(l);
  return out;
}

// The picker as its screen: drawn with its View, keys through Update.
terminalclient::Screen screenOf(PickerModel& m) {
  terminalclient::Screen s;
  s.Keys = [&m](int width, const chrome::FooterRenderer& footer) { return m.Keys(width, footer); };
  s.Draw = [&m](const chrome::FooterRenderer& footer) { return m.ViewWithFooter(footer); };
  s.Input = [&m](const terminalui::Msg& msg) { return m.Update(msg); };
  s.Resize = [&m](int width, int height) { m.SetSize(width, height); };
  return s;
}

// The message a command delivers, or none for no command.
terminalui::Msg run(const terminalui::Cmd& cmd) { return cmd ? cmd() : terminalui::Msg(); }

TEST(PickerModel, StartsOnTheSelectedItemWhenItIsListed) {
  const struct {
    const char* selected;
    int cursor;
  } cases[] = {{"p-plan", 2}, {"p-doc", 3}, {"missing", 0}, {"", 0}};
  for (const auto& c : cases) {
    PickerModel m = NewPickerModel("Personas", personas(), true, c.selected);
    EXPECT_EQ(m.Cursor, c.cursor) << c.selected;
    EXPECT_EQ(m.Filtered, m.Items);
    EXPECT_TRUE(m.SearchInput.Focused());
    EXPECT_EQ(m.SearchInput.Prompt, "");
    EXPECT_EQ(m.SearchInput.Placeholder, "");
  }
  EXPECT_TRUE(NewPickerModel("", personas(), true, "").Init());
  EXPECT_FALSE(NewPickerModel("", personas(), false, "").Init());
}

TEST(PickerModel, FilteringKeepsTheHighlightedItemOrGoesToTheTop) {
  const struct {
    const char* selected;
    const char* typed;
    std::vector<std::string> filtered;
    std::string highlighted;
  } cases[] = {
      // Kept: the same item although its index changed.
      {"p-doc", "er", {"p-coder", "p-review", "p-plan", "p-doc"}, "p-doc"},
      {"p-doc", "wr", {"p-coder", "p-doc"}, "p-doc"},
      // Removed: the top.
      {"p-plan", "wr", {"p-coder", "p-doc"}, "p-coder"},
      // Detail, ID and the extra words all match; the caller's order stays.
      {"", "diffs", {"p-review"}, "p-review"},
      {"", "p-plan", {"p-plan"}, "p-plan"},
      {"", "critic", {"p-review"}, "p-review"},
      {"", "zzz", {}, ""},
  };
  for (const auto& c : cases) {
    PickerModel m = NewPickerModel("", personas(), true, c.selected);
    type(m, c.typed);
    EXPECT_EQ(filteredIDs(m), c.filtered) << c.typed;
    const PickerItem* h = m.Highlighted();
    EXPECT_EQ(h ? h->ID : "", c.highlighted) << c.typed;
  }
}

TEST(PickerModel, EachFilterHoldsTheItemsAsTheyAreNow) {
  // Narrowing, widening and items replaced under the same ids must each
  // leave rows that are the current items.
  PickerModel m = NewPickerModel("", personas(), true, "");
  const auto only = [](const std::vector<PickerItem>& items, std::vector<size_t> at) {
    std::vector<PickerItem> out;
    for (size_t i : at) out.push_back(items[i]);
    return out;
  };
  type(m, "wr");
  EXPECT_EQ(m.Filtered, only(m.Items, {0, 3}));
  EXPECT_EQ(m.Filtered.Index(), (std::vector<size_t>{0, 3}));
  m.SearchInput.SetValue("");
  m.applyFilter();
  EXPECT_EQ(m.Filtered, m.Items);
  // Same ids, other texts: the rows take them; one fewer item.
  m.Items = {
      {.ID = "p-coder", .Label = "Coder two", .Detail = "writes more code", .Note = "n"},
      {.ID = "p-review", .Label = "Reviewer", .Search = {"critic", "wr"}},
      {.ID = "p-doc", .Label = "Writer", .Detail = "docs"},
  };
  m.applyFilter();
  EXPECT_EQ(m.Filtered, m.Items);
  m.SearchInput.SetValue("wr");
  m.applyFilter();
  EXPECT_EQ(m.Filtered, m.Items);
  m.SearchInput.SetValue("code");
  m.applyFilter();
  EXPECT_EQ(m.Filtered, only(m.Items, {0}));
  // Extra words past the few kept in place are searched too.
  m.Items[1].Search = {"a1", "a2", "a3", "a4", "a5", "a6", "a7", "zebra"};
  m.SearchInput.SetValue("zebra");
  m.applyFilter();
  EXPECT_EQ(m.Filtered, only(m.Items, {1}));
}

TEST(PickerModel, RowsReadTheItemsOfThePickerThatHoldsThem) {
  // Rows are indexes into Items: a copy or a moved-to picker must read its
  // own items, whatever becomes of the one it came from.
  auto source = std::make_unique<PickerModel>(NewPickerModel("", personas(), true, "p-doc"));
  type(*source, "wr");
  PickerModel copied = *source;
  PickerModel assigned = NewPickerModel("", {}, false, "");
  assigned = *source;
  PickerModel moved = std::move(*source);
  source.reset();
  for (const PickerModel* m : {&copied, &assigned, &moved}) {
    EXPECT_EQ(filteredIDs(*m), (std::vector<std::string>{"p-coder", "p-doc"}));
    ASSERT_NE(m->Highlighted(), nullptr);
    EXPECT_EQ(m->Highlighted()->ID, "p-doc");
    EXPECT_EQ(&m->Filtered[0], &m->Items[0]);
  }
  // New items in another order: the highlight stays on its id.
  moved.TrustRows = true;
  std::vector<PickerItem> reordered = personas();
  std::swap(reordered[0], reordered[3]);
  moved.SetItems(reordered);
  EXPECT_EQ(filteredIDs(moved), (std::vector<std::string>{"p-doc", "p-coder"}));
  EXPECT_EQ(moved.Cursor, 0);
}

TEST(PickerModel, TrustedRowsFilterAsAComparingPickerDoes) {
  // A picker that follows its rows by index and narrows the last matches
  // must end every step where one that compares its rows and scans every
  // item does: the same rows, indexes and highlight. The steps lengthen,
  // shorten, add and replace words, move the highlight (onto the second of
  // two rows sharing an id, which the id brings back to the first) and
  // replace the items under the same ids.
  std::vector<PickerItem> items = {
      {.ID = "x1", .Label = "deploy the billing service"},
      {.ID = "x2", .Label = "review the search service", .Detail = "round 2"},
      {.ID = "x3", .Label = "a+zc+"},
      {.ID = "x4", .Label = "Deployer", .Detail = "bills", .Search = {"ops"}},
      {.ID = "x1", .Label = "deploy again", .Search = {"dup"}},
      {.ID = "x5", .Label = "Überblick", .Detail = "dé-ploy"},
      {.ID = "x6", .Label = "d.e.p", .Detail = "", .Note = "n"},
      // Matched through their detail, id and extra words, upper-cased, and
      // past the eight fields held in place.
      {.ID = "X7-Ops", .Label = "zz", .Detail = "Deploy Bills", .Search = {"REVIEW"}},
      {.ID = "x8",
       .Label = "zz",
       .Search = {"w1", "w2", "w3", "w4", "w5", "w6", "Depot", "Review Bill"}},
  };
  std::vector<PickerItem> renamed = items;
  renamed[1].Label = "deployed review";
  renamed[5].Label = "round trip";
  PickerModel trusted = NewPickerModel("", items, true, "");
  trusted.TrustRows = true;
  PickerModel comparing = NewPickerModel("", items, true, "");
  struct step {
    std::string search;
    int down = 0;          // "down" presses before the search is set
    bool replace = false;  // the items are renamed before it
  };
  const std::vector<step> steps = {
      {"d"},         {"de"},         {"dep", 2}, {"depl"},    {"deploy"},    {"deploy b"},
      {"deploy bi"}, {"deploy b"},   {"d", 1},   {""},        {"a"},         {"ac"},
      {"ac+"},       {"ac"},         {"ac+z"},   {"b"},       {"bl", 2},     {"Ü"},
      {"üb"},        {"dep d", 0},   {"dep du"}, {"depd", 0}, {"rev"},       {"review s"},
      {"r"},         {"r", 0, true}, {"ro"},     {"rou", 1},  {"deploy", 0}, {"deployed"},
      {"x7"},        {"x7-o"},       {"rev b"},  {"rev bil"}, {"depo"},      {"w6 depot"},
  };
  for (const step& s : steps) {
    for (int i = 0; i < s.down; ++i) {
      (void)send(trusted, Press("down"));
      (void)send(comparing, Press("down"));
    }
    if (s.replace) {
      trusted.SetItems(renamed);
      comparing.Items = renamed;
      comparing.applyFilter();
    }
    trusted.SearchInput.SetValue(s.search);
    trusted.applyFilter();
    comparing.SearchInput.SetValue(s.search);
    comparing.applyFilter();
    EXPECT_EQ(trusted.Filtered.Index(), comparing.Filtered.Index()) << s.search;
    EXPECT_EQ(trusted.Filtered, comparing.Filtered) << s.search;
    EXPECT_EQ(trusted.Cursor, comparing.Cursor) << s.search;
  }
  // The last step matched through the extra words past those held in place.
  EXPECT_EQ(filteredIDs(trusted), (std::vector<std::string>{"x8"}));
  // The character that splits tokens differently really changes the match.
  comparing.SearchInput.SetValue("ac");
  comparing.applyFilter();
  EXPECT_EQ(filteredIDs(comparing), std::vector<std::string>{});
  comparing.SearchInput.SetValue("ac+");
  comparing.applyFilter();
  EXPECT_EQ(filteredIDs(comparing), (std::vector<std::string>{"x3"}));
}

TEST(PickerModel, TheTextFunctionChoosesWhatIsSearched) {
  PickerModel m = NewPickerModel("", personas(), true, "");
  // Only what follows "text:" is free text.
  m.Text = [](std::string_view s) {
    const size_t at = s.find("text:");
    return at == std::string_view::npos ? std::string() : std::string(s.substr(at + 5));
  };
  type(m, "status:busy");
  EXPECT_EQ(m.Filtered.size(), 4u);
  type(m, " text:plan");
  EXPECT_EQ(filteredIDs(m), (std::vector<std::string>{"p-plan"}));
}

TEST(PickerModel, KeysMoveChooseAndCancel) {
  const struct {
    std::vector<std::string> keys;
    int cursor;
  } moves[] = {
      {{"up"}, 0},
      {{"down", "down", "down", "down", "down"}, 3},
      {{"down", "ctrl+n", "ctrl+p"}, 1},
      {{"down", "down", "up", "up", "up"}, 0},
  };
  for (const auto& c : moves) {
    PickerModel m = NewPickerModel("", personas(), true, "");
    for (const std::string& k : c.keys) EXPECT_FALSE(send(m, Press(k)));
    EXPECT_EQ(m.Cursor, c.cursor);
  }

  PickerModel m = NewPickerModel("", personas(), true, "p-review");
  EXPECT_EQ(run(send(m, Press("enter"))), terminalui::Msg(PickerSelectMsg{"p-review"}));
  for (const char* k : {"esc", "ctrl+c", "ctrl+d"}) {
    EXPECT_EQ(run(send(m, Press(k))), terminalui::Msg(PickerCancelMsg{})) << k;
  }
  // ctrl+d cancels rather than deleting in the search field.
  type(m, "re");
  (void)send(m, Press("left"));
  (void)send(m, Press("ctrl+d"));
  EXPECT_EQ(m.SearchInput.Value(), "re");

  // Nothing to choose: no command, and the keys still do nothing harmful.
  type(m, "zzz");
  ASSERT_TRUE(m.Filtered.empty());
  EXPECT_FALSE(send(m, Press("enter")));
  EXPECT_FALSE(send(m, Press("down")));
  EXPECT_EQ(m.Cursor, 0);
  EXPECT_EQ(m.Highlighted(), nullptr);
}

TEST(PickerModel, WithoutASearchFieldTypingIsIgnored) {
  PickerModel m = NewPickerModel("", personas(), false, "p-plan");
  type(m, "wr");
  (void)send(m, cellvane::PasteEvent{"coder"});
  EXPECT_EQ(m.SearchInput.Value(), "");
  EXPECT_EQ(m.Filtered.size(), 4u);
  EXPECT_EQ(m.Cursor, 2);
  EXPECT_EQ(run(send(m, Press("esc"))), terminalui::Msg(PickerCancelMsg{}));
}

TEST(PickerModel, AChoiceNamesTheItemHighlightedWhenTheKeyWasPressed) {
  // The command runs off the loop, after later events have changed the
  // picker: it must report what enter chose, not what is highlighted then.
  PickerModel m = NewPickerModel("", personas(), true, "p-review");
  terminalui::Cmd choose = send(m, Press("enter"));
  ASSERT_TRUE(choose);
  (void)send(m, Press("down"));
  type(m, "zzz");
  m.Items.clear();
  EXPECT_EQ(run(choose), terminalui::Msg(PickerSelectMsg{"p-review"}));
}

TEST(PickerScreen, ScriptedKeysFilterMoveAndChooseOnScreen) {
  PickerModel m = NewPickerModel("Personas", personas(), true, "");
  PageDriver d(screenOf(m), 40, 12);
  EXPECT_EQ(m.Width, 40);
  const std::vector<std::string> top = d.Rows();
  EXPECT_EQ(top[0], "Personas");
  EXPECT_EQ(top[1], "▌ Coder  writes code");
  EXPECT_EQ(top[2], "  Reviewer  reads diffs");

  // Typed text narrows the rows; the search line shows it.
  d.Type("er");
  d.Key("down").Key("down");
  const std::vector<std::string> rows = d.Rows();
  EXPECT_EQ(rows[1], "  Coder  writes code");
  EXPECT_EQ(rows[3], "▌ Planner");
  EXPECT_EQ(rows[5].substr(0, std::string("› er").size()), "› er");
  // The selected row is drawn in reverse video up to the width.
  const testsupport::ScreenOracle& o = d.Drawn();
  EXPECT_TRUE(o.At(2, 3).style.Attrs & cellvane::AttrReverse);
  EXPECT_TRUE(o.At(39, 3).style.Attrs & cellvane::AttrReverse);
  EXPECT_FALSE(o.At(2, 1).style.Attrs & cellvane::AttrReverse);

  // Run: the choice arrives as the command's message.
  d.Key("enter");
  EXPECT_EQ(d.TakeMessages(), std::vector<terminalui::Msg>{PickerSelectMsg{"p-plan"}});
  // Captured: nothing runs until the test runs it.
  d.With(Commands::Capture).Key("esc");
  EXPECT_TRUE(d.TakeMessages().empty());
  std::vector<terminalui::Cmd> cmds = d.TakeCommands();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(run(cmds[0]), terminalui::Msg(PickerCancelMsg{}));

  // A smaller area shows fewer rows, the cursor row kept in view.
  d.Resize(40, 10);
  const std::vector<std::string> small = d.Rows();
  EXPECT_EQ(small[1], "  Reviewer  reads diffs");
  EXPECT_EQ(small[2], "▌ Planner");
  EXPECT_EQ(small[3], "› er");
}

TEST(SelectableRows, TheWindowFollowsTheCursor) {
  std::vector<std::string> rows;
  for (int i = 0; i < 30; ++i) rows.push_back("row " + std::to_string(i));
  auto drawn = [&](int cursor, int height, int max) {
    std::vector<std::string> out;
    for (const std::string& l : lines(selectableRows(rows, cursor, height, max, 0))) {
      out.push_back(l.substr(l.find("row")));
    }
    return out;
  };
  auto span = [](int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i <= to; ++i) out.push_back("row " + std::to_string(i));
    return out;
  };
  const struct {
    int cursor, height, max;
    std::vector<std::string> want;
  } cases[] = {
      {0, 10, 10, span(0, 1)},
      {0, 0, 0, span(0, 15)},
      {0, -3, 0, span(0, 15)},
      {12, 13, 5, span(8, 12)},
      {11, 13, 5, span(7, 11)},
      {3, 13, 5, span(0, 4)},
      {29, 13, 5, span(25, 29)},
      // Past the end the window stays on the last rows.
      {40, 13, 5, span(25, 29)},
      // The maximum caps a tall window; a tiny height still shows a row.
      {0, 40, 3, span(0, 2)},
      {5, 4, 4, span(5, 5)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(drawn(c.cursor, c.height, c.max), c.want)
        << "cursor " << c.cursor << " height " << c.height << " max " << c.max;
  }
  EXPECT_EQ(selectableRows({}, 0, 10, 10, 20), chrome::FaintStyle().Render("no matches"));
}

TEST(SelectableRows, MarksAndSelectsTheCursorRowAndCutsRowsToTheWidth) {
  const std::string out = selectableRows({"first row", "a much longer second row"}, 1, 12, 4, 12);
  EXPECT_EQ(lines(out), (std::vector<std::string>{"  first row", "▌ a much lo…"}));
  const auto d = Drawn(out);
  EXPECT_TRUE(fgIs(d.pen(0, 1), 5));
  for (int x = 0; x < 12; ++x) {
    EXPECT_TRUE(d.pen(x, 1).Attrs & cellvane::AttrReverse) << "column " << x;
    EXPECT_FALSE(d.pen(x, 0).Attrs & cellvane::AttrReverse) << "column " << x;
  }
  // Width 0: nothing is cut.
  EXPECT_EQ(lines(selectableRows({"a much longer second row"}, 0, 12, 4, 0)),
            (std::vector<std::string>{"▌ a much longer second row"}));
}

TEST(PickerView, DrawsTitleRowsSearchLineAndFooter) {
  const struct {
    int width;
    bool search;
    std::vector<std::string> want;
  } cases[] = {
      // The standard footer fits the hints in display order and adds F1.
      {20,
       true,
       {"Personas", "  Coder  writes code", "▌ Reviewer  reads d…", "  Planner",
        "  Writer  documenta…", "› wr", " enter choose"}},
      {80,
       false,
       {"Personas", "  Coder  writes code", "▌ Reviewer  reads diffs", "  Planner",
        "  Writer  documentation", "", " enter choose · ↑↓ select · F1 help · esc cancel"}},
      {200,
       true,
       {"Personas", "  Coder  writes code", "▌ Reviewer  reads diffs", "  Planner",
        "  Writer  documentation", "› wr", " enter choose · ↑↓ select · F1 help · esc cancel"}},
  };
  for (const auto& c : cases) {
    PickerModel m = NewPickerModel("Personas", personas(), c.search, "p-review");
    m.SetSize(c.width, 20);
    m.SearchInput.SetValue("wr");
    std::vector<std::string> got = lines(m.View());
    for (std::string& l : got) {
      while (!l.empty() && l.back() == ' ') l.pop_back();
    }
    EXPECT_EQ(got, c.want) << "width " << c.width;
    EXPECT_EQ(m.SearchInput.Width(), std::max(c.width - 8, 1));
  }

  // No title, nothing matching.
  PickerModel m = NewPickerModel("", personas(), true, "");
  m.SetSize(40, 20);
  type(m, "zzz");
  std::vector<std::string> got = lines(m.View());
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "no matches");
  EXPECT_EQ(got[1].substr(0, std::string("› zzz").size()), "› zzz");

  const auto d = Drawn(NewPickerModel("T", personas(), true, "").View());
  EXPECT_TRUE(fgIs(d.pen(9, 1), 8));  // "writes code" is faint
  EXPECT_TRUE(fgIs(d.pen(0, 5), 6));  // the prompt lead
}

TEST(PickerView, TheFooterComesFromTheRendererGiven) {
  PickerModel m = NewPickerModel("", personas(), false, "");
  m.SetSize(33, 12);
  std::vector<std::string> calls;
  chrome::FooterRenderer footer = [&](int width, const std::vector<chrome::Hint>& hints,
                                      std::string_view status, bool stacked) {
    std::string call = std::to_string(width);
    for (const chrome::Hint& h : hints) call += " [" + h.Key + "|" + h.Does + "]";
    call += " status=" + std::string(status) + (stacked ? " stacked" : "");
    calls.push_back(call);
    return std::string("FOOTER");
  };
  const std::string view = m.ViewWithFooter(footer);
  EXPECT_EQ(view.substr(view.size() - 8), "\n\nFOOTER");
  EXPECT_EQ(m.Keys(50, footer), "FOOTER");
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "33 [up down|select] [enter|choose] [esc|cancel] status=",
                       "50 [up down|select] [enter|choose] [esc|cancel] status=",
                   }));
}

}  // namespace
}  // namespace veltra::terminalclient
