// The login lists: rows from items, the highlighted item, the detail pane,
// and enter and cancel turned into the picker messages by step.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminalui/text.hpp"
#include "tui/accounts/accounts.hpp"
#include "tui/accounts/detail/probe.hpp"

namespace veltra::accounts {
namespace {

using detail::recordOf;

using ::testing::ElementsAre;

// A one-character name fills Text as well as Code, the way a typed letter does, so it can reach
// the list's filter. The named keys carry a code alone.
cellvane::KeyPressEvent key(std::string_view name) {
  cellvane::KeyPressEvent k;
  if (name == "enter") k.Code = cellvane::KeyEnter;
  if (name == "esc") k.Code = cellvane::KeyEscape;
  if (name.size() == 1) {
    k.Code = static_cast<int32_t>(name[0]);
    k.Text = std::string(name);
  }
  return k;
}

// The first item has no section, facts or note, and the second has all three, so the tests can
// compare a bare row with a full one. The initializers must follow the order in which the fields
// are declared.
std::vector<loginItem> items() {
  return {{.ID = "a",
           .Label = "alpha",
           .Detail = "first",
           .section = "",
           .lead = "",
           .tag = "",
           .facts = {},
           .note = ""},
          {.ID = "b",
           .Label = "beta",
           .Detail = "second",
           .section = "other",
           .lead = "",
           .tag = "",
           .facts = {{"provider", "acme"}},
           .note = "enter picks it"}};
}

TEST(LoginPickTest, RowsTakeTheTitleAsTheirSectionAndTheHighlightFallsToTheFirst) {
  // An id that is not in the list behaves like no id at all: the highlight falls to the first row
  // instead of to nothing.
  for (std::string selected : {"b", "", "missing"}) {
    loginPick p = newLoginPick("choose", items(), selected, 80, 20);
    ASSERT_EQ(p.view.rows.size(), 2u);
    EXPECT_EQ(p.view.rows[0].section, "choose");
    EXPECT_EQ(p.view.rows[1].section, "other");
    ASSERT_NE(p.Highlighted(), nullptr);
    EXPECT_EQ(p.Highlighted()->ID, selected == "b" ? "b" : "a") << selected;
  }
}

TEST(LoginPickTest, PaneIsTheTitleThenFactsThenTheNoteAfterAnEmptyLine) {
  const std::vector<loginItem> all = items();
  const std::vector<std::string> bare = loginPane(40, all[0]);
  // Without facts and a note the pane ends with the title part, and no empty line trails it.
  EXPECT_EQ(bare, terminalclient::paneTitle("alpha", "first", 40));
  const std::vector<std::string> full = loginPane(40, all[1]);
  const size_t title = terminalclient::paneTitle("beta", "second", 40).size();
  const size_t fact = terminalclient::factRows("provider", "acme", 40).size();
  // The parts are measured with the functions that draw them, so the test does not depend on how
  // they wrap at 40 columns. The 1 is the empty line between the facts and the note.
  ASSERT_EQ(full.size(), title + fact + 1 + terminalclient::paneNote("enter picks it", 40).size());
  EXPECT_EQ(full[title + fact], "");
}

TEST(LoginPickTest, EnterChoosesOnlyWhereTheStepTakesAChoice) {
  LoginModel m = NewLoginModel(nullptr, "", nullptr);
  recordOf(m).Step = LoginStep::SignInFlow;
  recordOf(m).ChoosePicker = newLoginPick("flows", items(), "b", 80, 20);
  terminalui::Cmd pick = recordOf(m).pickUpdate(key("enter"));
  ASSERT_TRUE(pick);
  const auto msg = pick();
  ASSERT_TRUE(msg.Is<PickerSelectMsg>());
  EXPECT_EQ(msg.As<PickerSelectMsg>()->ID, "b");
  EXPECT_TRUE(recordOf(m).pickUpdate(key("esc"))().Is<PickerCancelMsg>());

  // The model list waits for its catalog; an empty one counts as loaded.
  recordOf(m).Step = LoginStep::Model;
  recordOf(m).ModelPicker = newLoginPick("models", items(), "", 80, 20);
  // The rows are there, yet enter gives no command while the catalog is unset, so nothing can be
  // chosen before the models have arrived.
  EXPECT_FALSE(recordOf(m).pickUpdate(key("enter")));
  recordOf(m).Catalog = std::vector<std::string>{};
  EXPECT_TRUE(recordOf(m).pickUpdate(key("enter")));

  // A filter that hides every row leaves nothing to choose.
  recordOf(m).Step = LoginStep::SignInFlow;
  // The filter takes one key per event, so the word is typed letter by letter. No text in the
  // items contains a "z".
  for (char c : std::string("zzz")) (void)recordOf(m).pickUpdate(key(std::string(1, c)));
  EXPECT_EQ(recordOf(m).ChoosePicker.Highlighted(), nullptr);
  // Enter has to check the highlight before it reads an id from it, since the pointer is null
  // here.
  EXPECT_FALSE(recordOf(m).pickUpdate(key("enter")));
}

}  // namespace
}  // namespace veltra::accounts
