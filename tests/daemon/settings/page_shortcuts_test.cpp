// Shortcut texts of the work and paperclips pages: which action each verb
// runs, the item number it must name, and the field the rest fills.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "daemon/settings/detail/page_shortcuts.hpp"

namespace veltra::daemon {
namespace {

struct parseCase {
  std::string_view route;
  std::string_view text;
  // The expected shortcut, or the expected error text when error is set.
  std::string_view action, item, field, value;
  std::string_view error = {};
};

TEST(ParsePageShortcutTest, TextsBecomeActionsItemsAndFieldValues) {
  const std::vector<parseCase> cases = {
      // A creation takes the whole rest, spaces included.
      {"/work", "add Buy milk", "create", "", "title", "Buy milk"},
      {"/work", "  add   Buy  milk  ", "create", "", "title", "Buy  milk"},
      {"/work", "add", "", "", "", "", "add requires title"},
      // A creation takes no item number: a leading number is part of the title.
      {"/work", "add 12 eggs", "create", "", "title", "12 eggs"},
      {"/work", "edit 12 New title", "edit", "12", "title", "New title"},
      {"/work", "edit 12", "", "", "", "", "edit requires title"},
      {"/work", "edit 12   ", "", "", "", "", "edit requires title"},
      {"/work", "status 12 done", "edit", "12", "status", "done"},
      {"/work", "status 12", "", "", "", "", "status requires status"},
      {"/work", "remove 12", "delete", "12", "", ""},
      // The number is written again in plain decimal.
      {"/work", "remove +007", "delete", "7", "", ""},
      {"/work", "remove 9223372036854775807", "delete", "9223372036854775807", "", ""},
      {"/work", "remove 0", "", "", "", "", "the action requires a positive item ID"},
      {"/work", "remove -3", "", "", "", "", "the action requires a positive item ID"},
      {"/work", "remove x", "", "", "", "", "the action requires a positive item ID"},
      {"/work", "remove", "", "", "", "", "the action requires a positive item ID"},
      {"/work", "remove 1e3", "", "", "", "", "the action requires a positive item ID"},
      {"/work", "remove ++1", "", "", "", "", "the action requires a positive item ID"},
      {"/work", "remove 9223372036854775808", "", "", "", "",
       "the action requires a positive item ID"},
      {"/work", "remove 12 now", "", "", "", "", "this action takes only an item ID"},
      {"/paperclips", "reply 3 ok then", "reply", "3", "reply", "ok then"},
      {"/paperclips", "reply 3", "", "", "", "", "reply requires reply"},
      // The resolution is the one optional field.
      {"/paperclips", "resolve 7", "resolve", "7", "resolution", ""},
      {"/paperclips", "resolve 7 fixed upstream", "resolve", "7", "resolution", "fixed upstream"},
      {"/paperclips", "dismiss 3", "dismiss", "3", "", ""},
      {"/paperclips", "acknowledge 4", "acknowledge", "4", "", ""},
      {"/paperclips", "remove 5", "delete", "5", "", ""},
      {"/paperclips", "dismiss 3 please", "", "", "", "", "this action takes only an item ID"},
      // Verbs and routes are exact, and belong to their page.
      {"/work", "Edit 12 x", "", "", "", "", R"(unknown /work action "Edit")"},
      {"/work", "reply 3 ok", "", "", "", "", R"(unknown /work action "reply")"},
      {"/paperclips", "add x", "", "", "", "", R"(unknown /paperclips action "add")"},
      {"/links", "add x", "", "", "", "", R"(unknown /links action "add")"},
      {"/work", "", "", "", "", "", R"(unknown /work action "")"},
      // Only a space separates: a tab keeps the verb and the rest together,
      // and the verb is quoted with its escapes.
      {"/work", "edit\t12 x", "", "", "", "", R"(unknown /work action "edit\t12")"},
      // A tab after the number is part of the number.
      {"/work", "remove 12\tx", "", "", "", "", "the action requires a positive item ID"},
  };
  for (const parseCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.route << " " << c.text);
    auto got = parsePageShortcut(c.route, c.text);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Message(), c.error);
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(got->Action, c.action);
    EXPECT_EQ(got->ItemID, c.item);
    EXPECT_EQ(got->Field, c.field);
    EXPECT_EQ(got->Value, c.value);
  }
}

}  // namespace
}  // namespace veltra::daemon
