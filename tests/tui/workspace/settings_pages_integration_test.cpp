// The settings index's panes load against the test daemon: the extension
// inventory and the declared settings become the index's panes, a refused
// sign-in list still yields them, and a failed read leaves the panes and
// shows the problem.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/json/writer.hpp"
#include "support/testdaemon_fixture.hpp"
#include "tui/settings/detail/index_access.hpp"
#include "tui/workspace/detail/messages.hpp"
#include "tui/workspace/workspace.hpp"

namespace veltra::workspace {
namespace {

using settings::detail::indexAccess;

constexpr std::string_view kSections = R"({"sections":[{"name":"web","label":"Web",
  "description":"Web search","problem":null,"category":"web_search","fields":[
  {"key":"enabled","label":"Enabled","description":"","minimum":null,"maximum":null,
   "kind":"boolean","default":true,"value":null,"rows":null,"options":null,"options_from":null}
]}]})";

class SettingsPanesTest : public testsupport::AttachedDaemonTest {
 protected:
  // A daemon of before provider sign-in, whose sign-in list is refused.
  SettingsPanesTest() : AttachedDaemonTest(testsupport::WithoutCapabilities({"provider_auth"})) {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AttachedDaemonTest::SetUp());
    ASSERT_FALSE(daemon().Settings().Set("extension_settings", kSections));
    serveInventory(
        R"([{"description":"","diagnostic":null,"enabled":true,"id":"web","quarantined":false,)"
        R"("requires":[]},{"description":"","diagnostic":null,"enabled":true,"id":"mcp",)"
        R"("quarantined":false,"requires":[]}])");
    daemon::Session s;
    s.ID = "s1";
    s.Workspace = "/w";
    StartRecord start;
    start.Sessions = {s};
    w = Workspace::NewWorkspace(conn, s, "/w", false, nullptr, std::move(start));
    (void)w->EventModel().Update(cellvane::WindowSizeEvent{80, 24});
  }

  // The next GET /server carries this extension inventory.
  void serveInventory(std::string_view inventory) {
    const std::string body =
        fmt::format(R"({{"build":"b","capabilities":{{}},"digest":null,"extensions":[],)"
                    R"("instance_id":"{}","notices":[],"protocol":4,"quota":[],"state":"ready",)"
                    R"("extension_inventory":{}}})",
                    daemon().InstanceID(), inventory);
    std::string quoted;
    json::AppendQuotedString(quoted, body);
    Control(fmt::format(R"({{"clear":true,"rules":[{{"kind":"body","method":"GET",)"
                        R"("path":"/server","status":200,"body":{},"count":1}}]}})",
                        quoted));
  }

  // Runs the panes load and hands its reply to the workspace.
  void load(const terminalui::Cmd& cmd) {
    ASSERT_TRUE(cmd);
    const terminalui::Msg reply = cmd();
    ASSERT_TRUE(reply.Is<settingsPanesMsg>());
    (void)w->Receive(reply);
  }

  std::unique_ptr<Workspace> w;
};

TEST_F(SettingsPanesTest, TheLoadBuildsThePanesAndAFailureKeepsThem) {
  load(w->Receive(openSettingsMsg{}).Cmd);
  ASSERT_EQ(indexAccess::panes(w->SettingsIndex).size(), 2u)
      << indexAccess::problem(w->SettingsIndex);
  EXPECT_EQ(indexAccess::panes(w->SettingsIndex)[0].label, "MCP servers");
  EXPECT_TRUE(indexAccess::panes(w->SettingsIndex)[0].screen.Is<ChatOpenCapabilityPageMsg>());
  EXPECT_EQ(indexAccess::panes(w->SettingsIndex)[1].label, "Web");
  EXPECT_TRUE(indexAccess::panes(w->SettingsIndex)[1].hasFields);
  // The served record offers no provider sign-in, so the sign-in list is
  // refused: the extension panes still come, with the problem shown.
  EXPECT_NE(indexAccess::problem(w->SettingsIndex).find("provider sign-in"), std::string::npos)
      << indexAccess::problem(w->SettingsIndex);

  // The extension settings read fails: the panes stay, the problem shows.
  Control(R"({"clear":true,"rules":[{"kind":"problem","method":"GET",)"
          R"("path":"/settings/extension_settings","status":500,"code":"broken",)"
          R"("detail":"settings are broken"}]})");
  load(w->Receive(refreshSettingsPanesMsg{}).Cmd);
  EXPECT_EQ(indexAccess::panes(w->SettingsIndex).size(), 2u);
  EXPECT_EQ(indexAccess::problem(w->SettingsIndex).rfind("couldn’t load extension panes: ", 0), 0u)
      << indexAccess::problem(w->SettingsIndex);
  EXPECT_NE(indexAccess::problem(w->SettingsIndex).find("settings are broken"), std::string::npos)
      << indexAccess::problem(w->SettingsIndex);

  // Choosing the web pane opens its settings on the configuration page.
  (void)w->Receive(settingsDestination{"extension/web"});
  EXPECT_EQ(w->Route(), terminalclient::Route::Configuration);
  EXPECT_EQ(w->ConfigPage.paneOwner, "web");
}

// Against the stand-in's own inventory, which lists the extensions that
// every session's catalog lists: with a session active, Discord and
// webhooks have panes that open their pages.
TEST_F(SettingsPanesTest, TheDaemonsExtensionsHaveTheirPanes) {
  Control(R"({"clear":true})");
  load(w->Receive(openSettingsMsg{}).Cmd);
  const auto& panes = indexAccess::panes(w->SettingsIndex);
  std::vector<std::string> labels;
  for (const auto& p : panes) labels.push_back(p.label);
  ASSERT_EQ(labels, (std::vector<std::string>{"Discord", "webhooks"}))
      << indexAccess::problem(w->SettingsIndex);
  EXPECT_TRUE(panes[0].screen.Is<ChatOpenDiscordPageMsg>());
  EXPECT_TRUE(panes[1].screen.Is<ChatOpenWebhooksPageMsg>());
}

}  // namespace
}  // namespace veltra::workspace
