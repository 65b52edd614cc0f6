// The settings index through the workspace: each destination opens its
// screen and leaving that screen returns to the index; extension panes open
// the page their flags call for; destinations that arrive while the index
// is not shown are ignored.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cellvane/events.hpp"
#include "terminalui/command.hpp"
#include "tui/accounts/detail/probe.hpp"
#include "tui/settings/detail/index_access.hpp"
#include "tui/workspace/detail/messages.hpp"
#include "tui/workspace/workspace.hpp"

namespace veltra::workspace {
namespace {

using accounts::detail::recordOf;
using settings::detail::indexAccess;
using terminalclient::Route;

// Builds a workspace whose start record lists the one session "s1". With open set to false the
// session is still listed but none is active, which is the state the last test needs.
std::unique_ptr<Workspace> make(bool open = true) {
  StartRecord start;
  daemon::Session s;
  s.ID = "s1";
  s.Workspace = "/w";
  start.Sessions = {s};
  // The connection gets a null first argument and a default snapshot, which is enough because the
  // tests here drop each command that Receive returns and look only at the state it leaves behind.
  auto conn = daemon::NewConnection(nullptr, daemon::ConnectionSnapshot{});
  std::optional<daemon::Session> selected;
  if (open) selected = s;
  auto w = Workspace::NewWorkspace(conn, selected, "/w", false, nullptr, std::move(start));
  (void)w->EventModel().Update(cellvane::WindowSizeEvent{80, 24});
  return w;
}

// Key of the highlighted index row. With no row highlighted it gives an empty string, so a
// comparison fails as an ordinary mismatch instead of dereferencing null.
std::string selectedKey(const Workspace& w) {
  const auto* row = indexAccess::listView(w.SettingsIndex).highlighted();
  return row ? row->key : std::string();
}

TEST(SettingsPages, EachDestinationOpensItsScreenAndLeavesBackToTheIndex) {
  struct Case {
    std::string destination;
    Route route;
    // What the opened screen sends when the user leaves it; it has to match the route, as the
    // configuration, login and extension picker screens each have their own message.
    terminalui::Msg leave;
  };
  const std::vector<Case> cases{
      {"all settings", Route::Configuration, ConfigPageDoneMsg{}},
      {"chat display", Route::Configuration, ConfigPageDoneMsg{}},
      {"terminal display", Route::Configuration, ConfigPageDoneMsg{}},
      {"providers", Route::Login, LoginCancelMsg{}},
      {"manage extensions", Route::ExtensionPicker, ExtensionPickerDoneMsg{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.destination);
    // A fresh workspace for each row, so the settings path of one destination cannot carry over
    // into the next.
    auto w = make();
    (void)w->Receive(openSettingsMsg{});
    ASSERT_EQ(w->Route(), Route::SettingsIndex);
    (void)w->Receive(settingsDestination{c.destination});
    EXPECT_EQ(w->Route(), c.route);
    // Three destinations share the Configuration route, so the route alone cannot tell "chat
    // display" from "terminal display"; the page's recorded destination does.
    if (c.route == Route::Configuration) {
      EXPECT_EQ(w->ConfigPage.destination, c.destination);
    }
    (void)w->Receive(c.leave);
    // Leaving goes back one step to the index. Only closing the index then returns to the chat and
    // empties the path.
    EXPECT_EQ(w->Route(), Route::SettingsIndex);
    (void)w->Receive(closeSettingsMsg{});
    EXPECT_EQ(w->Route(), Route::Chat);
    EXPECT_TRUE(w->settingsPath.empty());
  }
}

// The same destination is sent twice. The first enters the directory with the cursor on "manage
// extensions", the second leaves it with the cursor back on "extensions". The directory is a state
// of the index, so the route stays SettingsIndex.
TEST(SettingsPages, ExtensionsTogglesTheDirectoryAndComesBackToItsRow) {
  auto w = make();
  (void)w->Receive(openSettingsMsg{});
  (void)w->Receive(settingsDestination{"extensions"});
  EXPECT_TRUE(indexAccess::inDirectory(w->SettingsIndex));
  EXPECT_EQ(w->Route(), Route::SettingsIndex);
  EXPECT_EQ(selectedKey(*w), "manage extensions");
  (void)w->Receive(settingsDestination{"extensions"});
  EXPECT_FALSE(indexAccess::inDirectory(w->SettingsIndex));
  EXPECT_EQ(selectedKey(*w), "extensions");
}

TEST(SettingsPages, PanesOpenThePageTheirFlagsCallFor) {
  struct Case {
    std::string name;
    settings::settingsPane pane;
    Route route;
  };
  // The last row sets both flags: fields win over the account, so it opens Configuration where the
  // account alone opens Login. Keep that row third, since the code after the loop reuses it as
  // cases[2].
  const std::vector<Case> cases{
      {"page only",
       {.screen = ChatOpenCapabilityPageMsg{"mcp"}, .owner = "mcp", .label = "MCP servers"},
       Route::CapabilityPage},
      {"account only", {.owner = "svc", .label = "Service", .hasAccount = true}, Route::Login},
      {"fields",
       {.owner = "web", .label = "Web", .hasAccount = true, .hasFields = true},
       Route::Configuration},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = make();
    (void)w->Receive(openSettingsMsg{});
    // The command that would load the panes was dropped with the reply to openSettingsMsg, so the
    // pane is put in place by hand. It is then chosen as "extension/" plus its owner, such as
    // "extension/mcp".
    indexAccess::panes(w->SettingsIndex) = {c.pane};
    (void)w->Receive(settingsDestination{"extension/" + c.pane.owner});
    EXPECT_EQ(w->Route(), c.route);
    // The opened page must also be the last entry of the settings path, not just the current
    // route.
    EXPECT_EQ(w->settingsPath.back(), c.route);
  }
  auto w = make();
  (void)w->Receive(openSettingsMsg{});
  indexAccess::panes(w->SettingsIndex) = {cases[2].pane};
  (void)w->Receive(settingsDestination{"extension/web"});
  EXPECT_EQ(w->ConfigPage.paneOwner, "web");
  EXPECT_EQ(w->ConfigPage.paneLabel, "Web");
  EXPECT_TRUE(w->ConfigPage.hasAccount);
  // The page's account row reaches the tool account; another owner does not.
  (void)w->Receive(openToolAccountMsg{"other"});
  // The page belongs to "web", so a request naming "other" leaves it where it is.
  EXPECT_EQ(w->Route(), Route::Configuration);
  (void)w->Receive(openToolAccountMsg{"web"});
  EXPECT_EQ(w->Route(), Route::Login);
}

// "providers" opens the accounts page without its tool sign-ins, and a
// service's account row opens the tool sign-ins of that service alone; each
// names its place under the settings.
TEST(SettingsPages, TheAccountsPageOpensOnTheViewTheDestinationNames) {
  auto w = make();
  (void)w->Receive(openSettingsMsg{});
  (void)w->Receive(settingsDestination{"providers"});
  ASSERT_EQ(w->Route(), Route::Login);
  EXPECT_EQ(recordOf(w->Login).destination, "providers");
  EXPECT_EQ(recordOf(w->Login).toolOwner, "");
  EXPECT_EQ(recordOf(w->Login).pagePath(), "/settings › providers");

  auto t = make();
  (void)t->Receive(openSettingsMsg{});
  // Without hasFields the pane goes straight to Login. The path checked below reads "web" in lower
  // case although the label is "Web".
  indexAccess::panes(t->SettingsIndex) = {{.owner = "web", .label = "Web", .hasAccount = true}};
  (void)t->Receive(settingsDestination{"extension/web"});
  ASSERT_EQ(t->Route(), Route::Login);
  EXPECT_EQ(recordOf(t->Login).destination, "tool sign-ins");
  EXPECT_EQ(recordOf(t->Login).toolOwner, "web");
  EXPECT_EQ(recordOf(t->Login).pagePath(), "/settings › web › account");
  EXPECT_EQ(recordOf(t->Login).Hint, "");  // no sign-in starts by itself
}

TEST(SettingsPages, DestinationsOutsideTheIndexAreIgnored) {
  auto w = make();
  (void)w->Receive(openSettingsMsg{});
  indexAccess::panes(w->SettingsIndex) = {{.owner = "web", .label = "Web", .hasFields = true}};
  (void)w->Receive(settingsDestination{"all settings"});
  ASSERT_EQ(w->Route(), Route::Configuration);
  (void)w->Receive(settingsDestination{"extension/web"});
  (void)w->Receive(settingsDestination{"providers"});
  EXPECT_EQ(w->Route(), Route::Configuration);
  // The route cannot show that "extension/web" was ignored, because that pane has fields and would
  // open Configuration too. The empty pane owner shows it.
  EXPECT_EQ(w->ConfigPage.paneOwner, "");

  // From the extension picker opened from the index, only pane names act.
  auto p = make();
  (void)p->Receive(openSettingsMsg{});
  indexAccess::panes(p->SettingsIndex) = {{.owner = "web", .label = "Web", .hasFields = true}};
  (void)p->Receive(settingsDestination{"manage extensions"});
  ASSERT_EQ(p->Route(), Route::ExtensionPicker);
  (void)p->Receive(settingsDestination{"providers"});
  // From the index "providers" would open Login, so an unchanged route means it was ignored here.
  EXPECT_EQ(p->Route(), Route::ExtensionPicker);
  (void)p->Receive(settingsDestination{"extension/web"});
  EXPECT_EQ(p->Route(), Route::Configuration);
}

TEST(SettingsPages, WithoutASessionThePagesThatNeedOneOpenNothing) {
  auto w = make(false);
  (void)w->Receive(openSettingsMsg{});
  // The route is remembered rather than named, so the checks below only require that neither
  // destination moves away from it.
  const Route at = w->Route();
  (void)w->Receive(settingsDestination{"manage extensions"});
  EXPECT_EQ(w->Route(), at);
  // The pane is present, so "extension/mcp" names a known pane and the missing session is what
  // keeps its page closed.
  indexAccess::panes(w->SettingsIndex) = {
      {.screen = ChatOpenCapabilityPageMsg{"mcp"}, .owner = "mcp", .label = "MCP servers"}};
  (void)w->Receive(settingsDestination{"extension/mcp"});
  EXPECT_EQ(w->Route(), at);
}

}  // namespace
}  // namespace veltra::workspace
