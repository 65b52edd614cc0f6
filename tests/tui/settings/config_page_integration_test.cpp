// The configuration page against the test daemon: loading, the saves each
// kind of row makes (toggle, pick, form, delete, reset) as the daemon stores
// them, and a save refused because the settings changed elsewhere, which
// reloads and keeps the open form with what the user typed.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"
#include "support/testdaemon_fixture.hpp"
#include "support/widget_script.hpp"
#include "terminalui/text.hpp"
#include "tui/settings/config_page.hpp"

namespace veltra::settings {
namespace {

using testsupport::Press;
using testsupport::Typed;

// Holds one field for each kind of row the tests act on. Only aliases has a saved value, while
// enabled and depth have just defaults (true and 2). The tests count on this: the first toggle
// must store false, and the depth form must open empty.
constexpr std::string_view kSections = R"({"sections":[{"name":"web","label":"Web",
  "description":"Web search","problem":null,"category":"web_search","fields":[
  {"key":"enabled","label":"Enabled","description":"","minimum":null,"maximum":null,
   "kind":"boolean","default":true,"value":null,"rows":null,"options":null,"options_from":null},
  {"key":"depth","label":"Depth","description":"","minimum":1,"maximum":5,
   "kind":"integer","default":2,"value":null,"rows":null,"options":null,"options_from":null},
  {"key":"aliases","label":"Aliases","description":"","minimum":null,"maximum":null,
   "kind":"map","default":null,"value":{"a":"1"},"rows":null,"options":null,"options_from":null},
  {"key":"route","label":"Route","description":"","minimum":null,"maximum":null,
   "kind":"choices","default":null,"value":null,"rows":[{"name":"main","unset":"auto"}],
   "options":["x","y"],"options_from":null}
]}]})";

// Drives the page as an event loop would: Update() returns a command, settle() runs it and feeds
// the message back. A load or save is therefore finished by the time key() or type() returns.
class ConfigPageTest : public testsupport::AttachedDaemonTest {
 protected:
  void SetUp() override {
    // A fatal failure inside the base SetUp() returns only from that function, so it is checked
    // here before conn is used.
    ASSERT_NO_FATAL_FAILURE(AttachedDaemonTest::SetUp());
    // The settings must be stored before Init(), because that first load is what the page builds
    // its places from.
    ASSERT_FALSE(daemon().Settings().Set("extension_settings", kSections));
    page = NewConfigPageModel(conn);
    page.SetSize(100, 30);
    settle(page.Init());
    ASSERT_FALSE(page.Loading);
    ASSERT_EQ(page.Error, "");
  }

  // Runs cmd and feeds its message back until the page asks nothing more.
  void settle(terminalui::Cmd cmd) {
    while (cmd) {
      const terminalui::Msg msg = cmd();
      // A message of any other type ends the loop and is not passed to Update(). One key can take
      // several rounds: a refused save, for instance, is followed by the command that reloads the
      // settings.
      if (!msg.Is<configLoadedMsg>() && !msg.Is<configSavedMsg>()) return;
      cmd = page.Update(msg);
    }
  }
  void key(std::string_view name) { settle(page.Update(Press(name))); }
  void type(std::string_view text) {
    for (const auto& k : Typed(text)) settle(page.Update(k));
  }
  // Keys have the form section/setting. An entry adds a line break and its name, and the row for a
  // new entry ends in the line break alone. The checks confirm that the wanted row really is
  // highlighted, so that later keys act on it.
  void select(std::string_view placeKey) {
    page.listView.refilter(placeKey);
    const auto* row = page.listView.highlighted();
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(row->key, placeKey);
  }
  std::string stored() { return daemon().Settings().Value("extension_settings"); }
  bool storedHas(std::string_view fragment) { return stored().find(fragment) != std::string::npos; }

  ConfigPageModel page;
};

TEST_F(ConfigPageTest, LoadsDaemonAndLocalSectionsInCategoryOrder) {
  // One section comes from the daemon's settings and the other two are the page's own.
  ASSERT_EQ(page.Sections.size(), 3u);
  EXPECT_EQ(page.Sections[0].Name, "web");
  EXPECT_EQ(page.Sections[1].Name, kChatSection);
  EXPECT_EQ(page.Sections[2].Name, kTerminalSection);
  // The page must hold the tag of the settings it read, since a save made with an outdated one is
  // refused.
  EXPECT_EQ(page.ETag, daemon().Settings().ETag("extension_settings"));
  EXPECT_TRUE(page.places.contains("web/aliases\na"));
  EXPECT_TRUE(page.places.contains("web/aliases\n"));
  EXPECT_TRUE(page.places.contains("web/route\nmain"));
  const std::string drawn = page.Page().Render(100, 30, {});
  EXPECT_NE(terminalui::Strip(drawn).find("/config"), std::string::npos);
}

TEST_F(ConfigPageTest, ToggleSavesTheOppositeOfTheDefaultThenOfTheSavedValue) {
  // Nothing is saved yet, so the toggle starts from the default true and stores false. The next
  // one starts from the saved false and stores true.
  select("web/enabled");
  key("enter");
  EXPECT_EQ(page.Notice, "Saved.");
  EXPECT_TRUE(storedHas(R"("value":false)"));
  select("web/enabled");
  key("right");
  EXPECT_TRUE(storedHas(R"("value":true)"));
  // ctrl+x returns the setting to its default.
  select("web/enabled");
  key("ctrl+x");
  // Having no saved value differs from having saved true, even though the default is also true.
  EXPECT_FALSE(page.places.at("web/enabled").setting.Saved.Set());
}

TEST_F(ConfigPageTest, PickCyclesThroughTheOptionsAndBackToNoPick) {
  // The cycle runs from no pick to x, to y and back to no pick, so three steps right return to the
  // start. One step left from there wraps round to y.
  select("web/route\nmain");
  key("right");
  EXPECT_TRUE(storedHas(R"({"main":"x"})")) << stored();
  select("web/route\nmain");
  key("right");
  select("web/route\nmain");
  key("right");
  // Past the last option the row has no pick: the only pick went, so the
  // setting is sent as null.
  EXPECT_FALSE(page.places.at("web/route").setting.Saved.Set()) << stored();
  select("web/route\nmain");
  key("left");
  EXPECT_TRUE(storedHas(R"({"main":"y"})")) << stored();
}

TEST_F(ConfigPageTest, FormValidatesSavesAndRenamedEntryKeepsTheCursor) {
  select("web/depth");
  key("enter");
  ASSERT_TRUE(page.Form);
  // With nothing saved the form opens empty, so 9 is the whole text and lies above the maximum of
  // 5. Backspace then removes it before 4 is typed.
  type("9");
  EXPECT_EQ(page.Error, "enter a whole number from 1 to 5");
  key("enter");
  EXPECT_TRUE(page.Form) << "an invalid value is not sent";
  key("backspace");
  type("4");
  EXPECT_EQ(page.Error, "");
  key("enter");
  EXPECT_FALSE(page.Form);
  EXPECT_EQ(page.places.at("web/depth").setting.Saved.Number, 4);

  select("web/aliases\na");
  key("enter");
  ASSERT_TRUE(page.Form);
  // An entry's form opens on its value, so this steps back to the name. The name is one character
  // long, and the extra backspaces must leave the empty field alone.
  key("shift+tab");
  for (int i = 0; i < 3; ++i) key("backspace");
  type("renamed");
  key("ctrl+s");
  EXPECT_FALSE(page.Form);
  EXPECT_TRUE(storedHas(R"({"renamed":"1"})")) << stored();
  ASSERT_NE(page.listView.highlighted(), nullptr);
  // The key ending in a is gone after the rename, so the page has to move the highlight to the
  // entry's new key.
  EXPECT_EQ(page.listView.highlighted()->key, "web/aliases\nrenamed");
}

TEST_F(ConfigPageTest, DeletingTheOnlyEntryAsksThenSendsNull) {
  select("web/aliases\na");
  key("ctrl+d");
  ASSERT_TRUE(page.confirm.Asking());
  EXPECT_EQ(page.confirm.Prompt, "Delete a from Aliases?");
  // Cancelling must leave the stored map as it was. The highlight stays on the entry, so ctrl+d
  // can be pressed again without selecting it.
  key("esc");
  EXPECT_FALSE(page.confirm.Asking());
  EXPECT_TRUE(storedHas(R"({"a":"1"})"));
  key("ctrl+d");
  key("enter");
  // Removing the last entry leaves the setting unsaved, not saved as an empty map.
  EXPECT_FALSE(page.places.at("web/aliases").setting.Saved.Set()) << stored();
}

TEST_F(ConfigPageTest, AConflictReloadsAndKeepsTheTypedText) {
  select("web/depth");
  key("enter");
  type("3");
  // Another client changes the settings after this page read them.
  ASSERT_FALSE(daemon().Settings().Set("extension_settings", kSections));
  const std::string before = page.ETag;
  key("enter");
  EXPECT_EQ(page.Notice, kConflictNotice);
  EXPECT_TRUE(page.noticeWarns);
  ASSERT_TRUE(page.Form);
  // The reload replaces the page's places but must not rebuild the open form, or the typed 3 would
  // be lost.
  EXPECT_EQ(page.Form->value(), "3");
  EXPECT_NE(page.ETag, before) << "the page read the settings again";
  // The reloaded ETag lets the same form save.
  key("enter");
  EXPECT_FALSE(page.Form);
  EXPECT_EQ(page.Notice, "Saved.");
  EXPECT_EQ(page.places.at("web/depth").setting.Saved.Number, 3);
}

TEST_F(ConfigPageTest, ResetDoesNothingWithoutASavedValueAndOnEntries) {
  // Counting writes catches a needless save even if it stored the same content.
  const int64_t writes = daemon().Settings().Writes("extension_settings");
  for (std::string_view place : {"web/depth", "web/aliases\na", "web/aliases\n"}) {
    select(place);
    key("ctrl+x");
    EXPECT_FALSE(page.Saving) << place;
  }
  select("web/depth");
  key("ctrl+d");
  // The row of the setting itself cannot be deleted; ctrl+d asks only on a named entry.
  EXPECT_FALSE(page.confirm.Asking());
  EXPECT_EQ(daemon().Settings().Writes("extension_settings"), writes);
}

TEST_F(ConfigPageTest, AssistantNameSavesToTheUIGroupAndResetsToEmpty) {
  const std::string name = std::string(kChatSection) + "/assistant_name";
  select(name);
  key("enter");
  ASSERT_TRUE(page.Form);
  type("  Robo  ");
  key("enter");
  EXPECT_EQ(page.Error, "");
  // The outer spaces are trimmed before saving. The name goes to the daemon's ui group, not to
  // extension_settings.
  EXPECT_EQ(page.UI.AssistantName, "Robo");
  EXPECT_NE(daemon().Settings().Value("ui").find(R"("assistant_name":"Robo")"), std::string::npos)
      << daemon().Settings().Value("ui");
  select(name);
  key("ctrl+x");
  EXPECT_EQ(page.Error, "");
  EXPECT_EQ(page.UI.AssistantName, "");
  // An empty assistant name counts as not saved, so the row looks as if nothing had ever been set.
  EXPECT_FALSE(page.places.at(name).setting.Saved.Set());
}

TEST_F(ConfigPageTest, TerminalDisplaySavesTuiJsonAndTheProcessWidePreferences) {
  testsupport::TempDir home;
  testsupport::EnvGuard env;
  env.Set("VELTRA_HOME", home.path());
  // These preferences are shared by the whole process. They are kept here and put back at the end,
  // so that tests run later in the same process do not inherit the filter.
  const tuishared::TerminalPrefs before = tuishared::CurrentTerminalPrefs();
  const std::string name = std::string(kTerminalSection) + "/sessions";
  select(name);
  key("enter");
  ASSERT_TRUE(page.Form);
  // type() adds to whatever the field already holds, so the field is emptied first.
  page.Form->Inputs.at("value").SetValue("");
  type("is:pinned");
  key("enter");
  EXPECT_EQ(page.Error, "");
  EXPECT_EQ(tuishared::CurrentTerminalPrefs().SessionFilter, "is:pinned");
  // Reads the stored fields back, so the check does not rest on the copy in memory alone.
  const auto stored = tuishared::readPrefFields();
  ASSERT_TRUE(stored);
  EXPECT_EQ(tuishared::prefsFrom(stored).SessionFilter, "is:pinned");
  EXPECT_EQ(page.places.at(name).setting.Saved.Text, "is:pinned");
  // The daemon's settings were not written for a local section.
  EXPECT_EQ(daemon().RequestCount("PATCH", "/settings/extension_settings"), 0u);
  tuishared::SetCurrentTerminalPrefs(before);
}

TEST_F(ConfigPageTest, APasteWithoutAFormDoesNotReachTheFilter) {
  // With a form open, a paste goes to the focused field; with none, it must be dropped and leave
  // the list unfiltered.
  settle(page.Update(cellvane::PasteEvent{"depth"}));
  EXPECT_EQ(page.listView.input.Value(), "");
}

TEST_F(ConfigPageTest, DestinationShowsOnlyItsSections) {
  ConfigPageModel chat = NewConfigPageModel(conn);
  chat.destination = "chat display";
  // Runs the first command by hand, after destination is set. One load message is enough to build
  // the places.
  const terminalui::Msg loaded = chat.Init()();
  (void)chat.Update(loaded);
  // Only the assistant name remains: the daemon's web section and the terminal section are both
  // left out.
  ASSERT_EQ(chat.places.size(), 1u);
  EXPECT_TRUE(chat.places.contains("/settings/ui/assistant_name"));
  EXPECT_NE(terminalui::Strip(chat.Page().Render(100, 30, {})).find("/settings › chat display"),
            std::string::npos);
}

}  // namespace
}  // namespace veltra::settings
