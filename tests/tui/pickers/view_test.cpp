// The picker as the user meets it: its keys driven through the page driver
// and the page read back as the terminal shows it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "picker_fixture.inc"
#include "support/page_driver.hpp"
#include "tui/chrome/theme.hpp"

namespace veltra::pickers {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace testing;
using testsupport::Commands;
using testsupport::PageDriver;

// Profile "home" lists m1 to m30 and "work" lists w1 and w2, enough rows that a page step of 10
// can be told from a jump to the end. The session runs m1 on home, which puts the cursor on row 0,
// so after one page key the cursor's value is the step itself.
ModelPickerModel twoProfiles() {
  ModelPickerModel p =
      NewModelPickerModel(nullptr, profiles({{"home", "m1"}, {"work"}}), "m1", "home", "");
  std::vector<daemon::Model> many;
  for (int i = 1; i <= 30; ++i) many.push_back(model("m" + std::to_string(i)));
  loaded(p, "home", many);
  loaded(p, "work", {model("w1"), model("w2")});
  return p;
}

TEST(ModelPickerKeys, PageKeysMoveByHalfThePageAndStopAtTheEnds) {
  // The step is half the page height rounded down: 20 gives 10, and 3 gives 1, so even a very low
  // page still moves. A fresh picker per height keeps the first case's cursor out of the second.
  for (const auto& [height, step] : std::vector<std::pair<int, int>>{{3, 1}, {20, 10}}) {
    ModelPickerModel p = twoProfiles();
    PageDriver d = PageDriver::Of(p, 100, height);
    d.Key("pgdown");
    EXPECT_EQ(p.cursor, step) << height;
  }
  ModelPickerModel p = twoProfiles();
  PageDriver d = PageDriver::Of(p, 100, 20);
  // Ten presses ask for 100 rows, far past the end, and the cursor must stop on the last row, size
  // - 1. From there pgup takes 10 and up takes 1, which gives size - 12.
  for (int i = 0; i < 10; ++i) d.Key("pgdown");
  EXPECT_EQ(p.cursor, static_cast<int>(p.rows.size()) - 1);
  d.Key("pgup").Key("up");
  EXPECT_EQ(p.cursor, static_cast<int>(p.rows.size()) - 12);
}

// The arrow keys have two owners. While a query is being edited they move its text cursor;
// otherwise they step the effort of the highlighted row. Each check reads both the effort and the
// search position, to show that the owner changed and the other side stayed put.
TEST(ModelPickerKeys, LeftAndRightStepEffortUntilAQueryTakesThem) {
  ModelPickerModel p = NewModelPickerModel(nullptr, profiles({{"home"}}), "gpt-5", "home", "low");
  // Both models use the fixture's standard ladder, on which medium is the default. Stepping from
  // low onto medium is therefore reported as "inherit" and not as "medium".
  loaded(p, "home", {model("gpt-5"), model("gpt-5-mini")});
  PageDriver d = PageDriver::Of(p, 100, 24);
  d.Key("right");
  EXPECT_EQ(p.effort(p.rows[0]), "inherit");  // onto medium, the default
  // Typing "gpt" leaves the text cursor at 3, so one left gives 2, and row 0 keeps its effort.
  d.Type("gpt").Key("left");
  EXPECT_EQ(p.search.Position(), 2);  // the query's cursor moved
  EXPECT_EQ(p.effort(p.rows[0]), "inherit");
  // Down hands the arrows back to the list although the query text is still there. Row 1 then
  // steps from its default to low, and the search position stays at 2.
  d.Key("down").Key("left");  // browsing: the highlighted row steps
  EXPECT_EQ(p.effort(p.rows[1]), "low");
  EXPECT_EQ(p.search.Position(), 2);
}

TEST(ModelPickerKeys, EnterSendsTheSelectionAndCtrlSAsksFirst) {
  ModelPickerModel p = NewModelPickerModel(nullptr, profiles({{"home"}}), "gpt-5", "home", "high");
  loaded(p, "home", {model("gpt-5")});
  PageDriver d = PageDriver::Of(p, 100, 24);
  d.Key("enter");
  // Taking the messages also empties the driver's queue, so each later check sees just what the
  // keys since the last take have sent.
  std::vector<terminalui::Msg> sent = d.TakeMessages();
  ASSERT_EQ(sent.size(), 1u);
  const auto* sel = sent[0].As<ModelPickerSelectMsg>();
  ASSERT_NE(sel, nullptr);
  EXPECT_EQ(sel->Model, "gpt-5");
  EXPECT_EQ(sel->Provider, "home");
  EXPECT_EQ(sel->Effort, "high");
  EXPECT_FALSE(sel->MakeDefault);

  // ctrl+s sends nothing by itself: it opens a prompt that names the model, the effort and the
  // profile to be saved.
  d.Key("ctrl+s");
  EXPECT_TRUE(d.TakeMessages().empty());
  EXPECT_THAT(p.confirm.Prompt,
              HasSubstr("Apply here and save gpt-5 / high as defaults for profile home?"));
  // With the prompt open, esc closes the prompt and leaves the picker running. The pending default
  // selection must go too, or a later enter could still act on it.
  d.Key("esc");
  EXPECT_TRUE(d.TakeMessages().empty());
  EXPECT_FALSE(p.confirm.Asking());
  EXPECT_EQ(p.defaultSelection, nullptr);

  // Asked again and confirmed, the same selection goes out with MakeDefault set, which the plain
  // enter above left false.
  d.Key("ctrl+s").Key("enter");
  sent = d.TakeMessages();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_NE(sent[0].As<ModelPickerSelectMsg>(), nullptr);
  EXPECT_TRUE(sent[0].As<ModelPickerSelectMsg>()->MakeDefault);

  // No prompt is open now, so the same esc key cancels the picker itself.
  d.Key("esc");
  sent = d.TakeMessages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].Is<ModelPickerCancelMsg>());
}

TEST(ModelPickerKeys, AnIdentifierWithAControlCharacterIsRefused) {
  // The hex escape ends at "i", which is no hex digit, so the id is "bad", one control character
  // and "id". Six characters are within the length range, so the refusal comes from the control
  // character. A letter from a to f in place of the "i" would be read as part of the escape.
  ModelPickerModel p = NewModelPickerModel(nullptr, profiles({{"home"}}), "bad\x01id", "home", "");
  PageDriver d = PageDriver::Of(p, 100, 24);
  d.Key("enter");
  EXPECT_TRUE(d.TakeMessages().empty());
  EXPECT_EQ(p.Error, "enter a model id of 1–512 characters");
  // The refusal must also reach the user, on the bottom row of the page.
  EXPECT_THAT(d.Rows().back(), HasSubstr("enter a model id of 1–512 characters"));
}

// "home" and "work" have no catalog yet, so each shows its configured model and a listing note.
// "lab" failed and has no model of its own, so its group is left out altogether.
TEST(ModelPickerView, GroupsNotesAndBlankLinesFollowTheHeight) {
  ModelPickerModel p = NewModelPickerModel(
      nullptr, profiles({{"home", "m1"}, {"lab"}, {"work", "w1"}}), "m1", "home", "");
  loaded(p, "lab", {}, New("down"));
  auto lines = [&](int h) { return plain(p.list(60, h, nullptr)); };
  // The two groups fill six lines and three blanks pad the result to the nine asked for. At this
  // height no blank line separates the groups.
  EXPECT_THAT(lines(9), ElementsAre(" ─ home 1 ──────────────────────────────────────────────────",
                                    "▌ m1                                                current",
                                    "  listing models…",
                                    " ─ work 1 ──────────────────────────────────────────────────",
                                    "  w1                                                default",
                                    "  listing models…", "", "", ""));
  EXPECT_THAT(lines(10), Contains(""));
  // One row more is enough for the separator: index 3, where the "work" heading stood at height 9,
  // is now blank.
  EXPECT_EQ(lines(10)[3], "");
  // Setting the value directly bypasses the key handling, so the rows have to be refiltered by
  // hand. Unlike "my-model" in ATypedRowIsSentAsTyped, this query, which holds a blank, does not
  // become a row of its own.
  p.search.SetValue("zz zz");
  p.refilter(true);
  EXPECT_THAT(lines(2), ElementsAre("  no models match", ""));
  EXPECT_THAT(plain(p.details(40, 3)),
              ElementsAre("", " nothing matches", " Type a model ID to use it as entered"));
}

TEST(ModelPickerView, AFailedCatalogAsksForAModelID) {
  ModelPickerModel p = NewModelPickerModel(nullptr, profiles({{"home", "m1"}}), "m1", "home", "");
  // The one profile there is has failed, so the list itself must tell the user how to go on
  // without a catalog.
  loaded(p, "home", {}, New("down"));
  EXPECT_THAT(plain(p.list(60, 4, nullptr)),
              Contains("  Could not list models. Type a model ID to continue."));
}

TEST(ModelPickerView, LaddersFillToTheEffectiveLevelWithFaintEnds) {
  ModelPickerModel p =
      NewModelPickerModel(nullptr, profiles({{"home"}}), "three", "home", "medium");
  loaded(p, "home",
         {model("three", {"low", "medium", "high"}), model("four", {"a", "b", "c", "d"}, "a")});
  const columns cols = p.layout(80);
  // The column is as wide as the longest ladder of all rows, here the four steps of "four", so
  // shorter ladders are padded and the names beside them line up.
  ASSERT_EQ(cols.steps, 4);
  // Three of the four steps drawn, the level's name beside them.
  EXPECT_EQ(terminalui::Strip(p.ladder(false, cols, p.rows[0])), "  ▰▰▱    medium");
  // The arrows take the place of blanks that the plain form already holds, so both strings have
  // the same width and nothing shifts when a row gains its arrows.
  EXPECT_EQ(terminalui::Strip(p.ladder(true, cols, p.rows[0])), "‹ ▰▰▱  › medium");
  // The first choice makes "‹" faint, the last "›".
  p.efforts[p.rows[0].key()] = "low";
  // These checks keep the styling, because faint and normal arrows differ in nothing else.
  // Position 0 shows that the line starts with the faint arrow.
  const std::string first = p.ladder(true, cols, p.rows[0]);
  EXPECT_EQ(first.find(chrome::RuleStyle().Render("‹")), 0u);
  p.efforts[p.rows[0].key()] = "high";
  EXPECT_THAT(p.ladder(true, cols, p.rows[0]), HasSubstr(chrome::RuleStyle().Render("›")));
  // At the last level the way down is still open, so "‹" is back in the normal text style.
  EXPECT_THAT(p.ladder(true, cols, p.rows[0]), HasSubstr(chrome::TextStyle().Render("‹")));
}

// Width 50 leaves 31 for the name, so 19 columns go to everything else. At 34 that would leave 15,
// below the minimum of 16, so the six-column label and its blank are dropped and the name gets 22.
// At 20 the ladder has to go as well, which leaves 16.
TEST(ModelPickerView, LongNamesGiveWayBeforeTheLadder) {
  ModelPickerModel p = NewModelPickerModel(nullptr, profiles({{"home"}}), "", "home", "");
  loaded(p, "home", {model(std::string(40, 'n'), {"low", "medium", "high"})});
  const struct {
    int width;
    columns want;
  } cases[] = {
      {80, {40, 3, 6, 0}},  // room for all
      {50, {31, 3, 6, 0}},  // the names give way first
      {34, {22, 3, 0, 0}},  // below 16 columns of names the labels go
      {20, {16, 0, 0, 0}},  // then the ladder
  };
  for (const auto& c : cases) {
    const columns got = p.layout(c.width);
    EXPECT_EQ(got.name, c.want.name) << c.width;
    EXPECT_EQ(got.steps, c.want.steps) << c.width;
    // For the label the test compares just whether it is present, not its exact width.
    EXPECT_EQ(got.label == 0, c.want.label == 0) << c.width;
  }
}

TEST(ModelPickerView, TheMetaLineDropsTheProfileWhenNarrow) {
  ModelPickerModel p =
      NewModelPickerModel(nullptr, profiles({{"home"}}), "gpt-5-long-name", "home", "high");
  p.SetSize(100, 24);
  EXPECT_EQ(terminalui::Strip(p.selection()), "home · gpt-5-long-name:high");
  // At 30 columns the profile and the effort are both gone, and the name is cut to ten characters
  // and an ellipsis.
  p.SetSize(30, 24);
  EXPECT_EQ(terminalui::Strip(p.selection()), "gpt-5-long…");
}

TEST(ModelPickerView, ATypedRowIsSentAsTyped) {
  ModelPickerModel p = NewModelPickerModel(nullptr, profiles({{"home"}}), "", "home", "");
  loaded(p, "home", {model("gpt-5")});
  PageDriver d = PageDriver::Of(p, 120, 30);
  d.Type("my-model");
  // "gpt-5" does not match the query, so the single row left is the one made from the typed text.
  ASSERT_EQ(p.rows.size(), 1u);
  EXPECT_TRUE(p.rows[0].typed);
  const std::vector<std::string> rows = d.Rows();
  EXPECT_THAT(rows, Contains(HasSubstr("as typed 1")));
  EXPECT_THAT(rows, Contains(HasSubstr("▌ my-model  on home")));
  // The match stops in the middle of the sentence, so the check does not depend on how the rest is
  // worded or wrapped.
  EXPECT_THAT(rows, Contains(HasSubstr("home does not list this id; it is sent")));
}

TEST(ModelPickerView, DrawnRowsAreRecordedAsStepsFromTheCursor) {
  ModelPickerModel p = NewModelPickerModel(nullptr, profiles({{"home"}}), "b", "home", "");
  loaded(p, "home", {model("a"), model("b"), model("c")});
  press(p, "down");  // the session's model leads: b, a, c
  ASSERT_EQ(p.cursor, 1);
  chrome::RowPick pick;
  const std::vector<std::string> lines = plain(p.list(40, 6, &pick));
  // substr counts bytes: the marker takes three in UTF-8, the blank and the "a" one each, hence 5.
  ASSERT_EQ(lines[2].substr(0, 5), "▌ a");
  // Line 0 is the group rule; the rows follow with their distance.
  EXPECT_EQ(pick.rows, (std::map<int, int>{{1, -1}, {2, 0}, {3, 1}}));
}

TEST(ModelPickerView, FooterHintsAndStatus) {
  ModelPickerModel p =
      NewModelPickerModel(nullptr, profiles({{"home", "", "high"}, {"work"}}), "m", "home", "");
  // No catalog has arrived yet, so the footer counts the profiles that have answered. Once both
  // have, it changes to totals of models and profiles.
  EXPECT_THAT(terminalui::Strip(p.Keys(200, chrome::FooterLine)),
              HasSubstr("0 of 2 profiles listed…"));
  loaded(p, "home", {model("m")});
  loaded(p, "work", {model("w")});
  const std::string footer = terminalui::Strip(p.Keys(200, chrome::FooterLine));
  EXPECT_THAT(footer, HasSubstr("2 models · 2 profiles"));
}

}  // namespace
}  // namespace veltra::pickers
