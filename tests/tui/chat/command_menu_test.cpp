// The composer's completion menu: what it offers for a text and a cursor,
// how its keys complete, run and dismiss, and the window of rows it draws.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "support/widget_script.hpp"
#include "terminalui/text.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chat/command_menu.hpp"

namespace veltra::chat {
namespace {

daemon::SessionCommand command(std::string name, std::string description = "declared") {
  daemon::SessionCommand c;
  c.Name = std::move(name);
  c.Description = std::move(description);
  return c;
}

daemon::SessionCommand withChoices(std::string name, std::vector<std::string> choices) {
  daemon::SessionCommand c = command(std::move(name));
  daemon::CommandArgument a;
  a.Name = "target";
  a.Choices = std::move(choices);
  c.Arguments.push_back(a);
  return c;
}

daemon::SessionCommand skill(std::string name) {
  daemon::SessionCommand c = command("/" + name, "skill " + name);
  c.SkillName = std::move(name);
  return c;
}

std::vector<std::string> names(const std::vector<ChatCommand>& entries) {
  std::vector<std::string> out;
  for (const ChatCommand& e : entries) out.push_back(e.Name);
  return out;
}

int runes(std::string_view s) { return static_cast<int>(terminalui::Width(s)); }

TEST(CommandMenu, OffersTheEntriesTheTextAndCursorCallFor) {
  CommandMenuModel m;
  m.Catalog = {command("/deploy"),
               command("/compact", "catalog compact"),
               withChoices("/env", {"staging", "production"}),
               command("/search"),
               withChoices("/env", {"staging", "qa"}),
               skill("plan"),
               skill("planet")};
  struct Case {
    std::string text;
    int cursor;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"/compact", 8, {"/compact", "/compact-at"}},
      {"/status", 7, {"/status"}},
      {"/s", 2, {"/sessions", "/skills", "/settings", "/search", "/status"}},
      {"/env ", 5, {"/env staging", "/env production", "/env qa"}},
      {"/env st", 7, {"/env staging"}},
      {"/env staging", 12, {"/env staging"}},
      {"/env staging ", 13, {}},  // every argument typed
      {"/deploy x", 9, {}},       // declares none
      {"/s\nmore", 2, {}},        // a line break closes a slash menu
      {"try $pla", 8, {"$plan", "$planet"}},
      {"try $plan", 9, {"$plan", "$planet"}},
      {"no mention", 10, {}},
      {"/s", -1, {}},  // a selection is active
      {"/nothing", 8, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(names(m.Matches(c.text, c.cursor)), c.want) << c.text;
  }
}

// The composer also hands over the cursor's byte offset; the menu must
// offer what the rune offset alone gives, whatever precedes the cursor.
TEST(CommandMenu, TheCursorsByteOffsetGivesTheSameEntries) {
  CommandMenuModel m;
  m.Catalog = {skill("plan"), skill("planet"), withChoices("/env", {"staging", "qa"})};
  const std::string longProse(5000, 'w');
  struct Case {
    std::string text;
    int cursor;  // runes
    size_t want;
  };
  const Case cases[] = {
      {"é $pla", 6, 2},
      {"日本 $plan", 8, 2},
      {"日$pla", 5, 2},  // only ASCII letters before the "$" make it no mention
      {"x\\$pla", 6, 0},
      {"`code` $pla", 11, 2},
      {"`open $pla", 10, 0},
      {"```\n$pla", 8, 0},
      {"```\nx\n```\n$pla", 14, 2},
      {longProse + " $pl", 5004, 2},
      {"$plan more", 3, 2},  // the cursor inside the name
      {"/env st", 7, 1},
      {"/env staging qa more words", 26, 0},
  };
  for (const Case& c : cases) {
    size_t byte = 0;
    for (int r = 0; r < c.cursor; ++r) {
      ++byte;
      while (byte < c.text.size() && (static_cast<unsigned char>(c.text[byte]) & 0xC0) == 0x80)
        ++byte;
    }
    const auto byRunes = m.Matches(c.text, c.cursor);
    EXPECT_EQ(byRunes.size(), c.want) << c.text.substr(0, 40);
    EXPECT_EQ(names(m.Matches(c.text, c.cursor, byte)), names(byRunes)) << c.text.substr(0, 40);
    const skillMention a = skillMentionAt(c.text, c.cursor);
    const skillMention b = skillMentionAt(c.text, c.cursor, byte, skillMentionProse);
    EXPECT_EQ(std::tie(a.ok, a.name, a.start, a.end), std::tie(b.ok, b.name, b.start, b.end))
        << c.text.substr(0, 40);
  }
}

TEST(CommandMenu, ACatalogCommandTakesTheBuiltInsPlaceAndEveryNameComesOnce) {
  CommandMenuModel m;
  m.Catalog = {command("/compact", "catalog compact"), command("/q", "catalog quit")};
  const std::vector<ChatCommand> all = m.Matches("/", 1);
  std::vector<std::string> seen = names(all);
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());  // each name once
  EXPECT_EQ(all.size(), 32u + 2u + 5u - 2u);
  // The catalog's "/compact" stands after the last built-in ("/cd") with
  // its own description; the short "/q" replaces the catalog's.
  const auto at = [&](std::string_view name) {
    return std::find_if(all.begin(), all.end(),
                        [&](const ChatCommand& c) { return c.Name == name; });
  };
  EXPECT_EQ(at("/compact") - at("/cd"), 1);
  EXPECT_EQ(at("/compact")->Description, "catalog compact");
  EXPECT_EQ(at("/q")->Description, "quit");
  EXPECT_EQ(at("/persona")->Description, "change this session\u2019s persona");
}

TEST(CommandMenu, KeysMoveCompleteRunAndDismiss) {
  CommandMenuModel m;
  std::string text = "/s";
  int cursor = 2;
  std::vector<std::string> ran;
  const auto replace = [&](std::string_view t, int c) {
    text = std::string(t);
    cursor = c;
  };
  const auto run = [&](std::string_view line) { ran.emplace_back(line); };
  const auto key = [&](std::string_view name) {
    return m.OnKey(testsupport::Press(name), text, cursor, replace, run);
  };

  EXPECT_TRUE(key("up"));  // at the top already
  EXPECT_EQ(m.Selected, 0);
  EXPECT_TRUE(key("down"));
  EXPECT_TRUE(key("down"));
  EXPECT_EQ(m.Selected, 2);
  EXPECT_TRUE(key("tab"));
  EXPECT_EQ(text, "/settings");  // no space added
  EXPECT_EQ(cursor, 9);
  m.Selected = 0;
  EXPECT_TRUE(key("enter"));
  EXPECT_EQ(ran, std::vector<std::string>{"/settings"});

  // Esc closes it for this text; another character opens it again, and a
  // key the menu does not handle resets the selection.
  text = "/s";
  cursor = 2;
  m.Selected = 3;
  EXPECT_TRUE(key("esc"));
  EXPECT_TRUE(m.Matches(text, cursor).empty());
  EXPECT_TRUE(m.Matches(text, 1).empty());  // for a slash text wherever the cursor is
  EXPECT_FALSE(key("x"));                   // a closed menu keeps its selection
  EXPECT_EQ(m.Selected, 3);
  text = "/se";
  cursor = 3;
  EXPECT_EQ(names(m.Matches(text, cursor)), (std::vector<std::string>{"/sessions", "/settings"}));
  EXPECT_FALSE(key("t"));
  EXPECT_EQ(m.Selected, 0);
}

TEST(CommandMenu, CompletingASkillAddsASpaceOnlyAtTheEnd) {
  CommandMenuModel m;
  m.Catalog = {skill("plan")};
  std::string text;
  int cursor = 0;
  const auto replace = [&](std::string_view t, int c) {
    text = std::string(t);
    cursor = c;
  };
  const auto run = [](std::string_view) { FAIL() << "a skill is completed, not run"; };

  text = "use $pla";
  cursor = runes(text);
  EXPECT_TRUE(m.OnKey(testsupport::Press("tab"), text, cursor, replace, run));
  EXPECT_EQ(text, "use $plan ");
  EXPECT_EQ(cursor, 10);

  text = "use $pla now";
  cursor = 8;
  EXPECT_TRUE(m.OnKey(testsupport::Press("enter"), text, cursor, replace, run));
  EXPECT_EQ(text, "use $plan now");
  EXPECT_EQ(cursor, 9);

  // Enter on a mention that already names the skill is the composer's.
  EXPECT_FALSE(m.OnKey(testsupport::Press("enter"), text, cursor, replace, run));
}

TEST(CommandMenu, DrawsAWindowOfFourRowsAroundTheSelection) {
  CommandMenuModel m;
  for (int i = 0; i < 10; ++i) m.Catalog.push_back(command("/zz" + std::to_string(i), "d"));
  m.Selected = 7;
  EXPECT_EQ(m.window(10), (std::pair<int, int>{4, 8}));
  const std::string view = terminalui::Strip(m.View("/zz", 3, 40));
  EXPECT_EQ(view, "  /zz4  d\n  /zz5  d\n  /zz6  d\n▌ /zz7  d\n");
  m.Selected = 1;
  EXPECT_EQ(m.window(10), (std::pair<int, int>{0, 4}));
  EXPECT_EQ(m.window(2), (std::pair<int, int>{0, 2}));
  EXPECT_EQ(m.View("/nothing", 8, 40), "");
  // Cut to the width less two, with an ellipsis.
  m.Catalog = {command("/long", "a description far too long for the row")};
  const std::string cut = terminalui::Strip(m.View("/long", 5, 20));
  EXPECT_EQ(cut, "▌ /long  a descript…\n");
}

}  // namespace
}  // namespace veltra::chat
