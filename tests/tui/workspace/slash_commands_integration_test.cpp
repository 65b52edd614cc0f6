// Slash commands against the test daemon, each typed as the chat hands it
// over (a ChatExecuteCommandMsg) and driven through the workspace's event
// model, its commands run and their replies fed back: a model change, a
// name the session does not offer, a move to another folder, a work-page
// shortcut, a link merge and a catalog input command going back to the
// chat. The stand-in chat cannot take typed text yet, so this is where a
// slash command is followed from the hand-over to the screen.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <memory>
#include <string>
#include <vector>

#include "daemon/core/session.hpp"
#include "daemon/core/settings.hpp"
#include "support/catalog_entries.hpp"
#include "support/provider_profiles.hpp"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/links.hpp"
#include "testdaemon/models.hpp"
#include "testdaemon/sessions.hpp"
#include "testdaemon/work.hpp"
#include "testdaemon/workspaces.hpp"
#include "tui/chat/detail/probe.hpp"
#include "tui/workspace/detail/command_messages.hpp"
#include "tui/workspace/workspace.hpp"

namespace veltra::workspace {
namespace {

// The catalog inputs the workspace handed back to the chat: the prompts the
// chat now waits on, or the text it put back when it could not send.
std::vector<std::string> handedBack(const Workspace& w) {
  std::vector<std::string> out;
  for (const chat::PendingUserTurn& p : chat::probe::Record(w.Chat).pendingUsers)
    out.push_back(p.Text);
  return out;
}

using terminalclient::Route;
using testdaemon::Models;

class SlashCommandsTest : public testsupport::AttachedDaemonTest {
 protected:
  SlashCommandsTest()
      : AttachedDaemonTest(
            testsupport::WithCapabilities({{"catalog", 1}, {"workspace_browsing", 1}})) {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AttachedDaemonTest::SetUp());
    ASSERT_FALSE(daemon().sessions().Seed(
        "s1", R"({"kind":"new","workspace":"/w/a","provider_profile":"work","model":"m1"})"));
    ASSERT_FALSE(daemon().Settings().Set("providers", testsupport::kProviders));
    daemon().models().SetModels({Models::Entry("m1", "openai/m1", {"low", "high"}, "high"),
                                 Models::Entry("m2", "openai/m2", {"max"})});
    auto s = daemon::GetSession(Context::Background(), conn.get(), "s1");
    auto settings = daemon::GetSettings(Context::Background(), conn.get());
    ASSERT_TRUE(s.ok() && settings.ok());
    StartRecord start;
    start.Sessions = {*s};
    start.Settings = *settings;
    w = Workspace::NewWorkspace(conn, *s, "/w/a", false, nullptr, std::move(start));
    (void)w->EventModel().Update(cellvane::WindowSizeEvent{80, 24});
    daemon().ClearRequests();
  }

  // Hands the command to the workspace as the chat does and runs what it
  // returns, feeding each reply back through the event model; the replies.
  std::vector<terminalui::Msg> type(std::string name, std::string args) {
    std::vector<terminalui::Msg> replies;
    run(w->EventModel().Update(ChatExecuteCommandMsg{std::move(name), std::move(args)}), replies,
        0);
    return replies;
  }

  // "METHOD path" of each request since the last call.
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (const auto& r : daemon().Requests()) out.push_back(r.method + " " + r.path);
    daemon().ClearRequests();
    return out;
  }

  template <typename M>
  static const M* find(const std::vector<terminalui::Msg>& replies) {
    for (const terminalui::Msg& m : replies) {
      if (const auto* r = m.As<M>()) return r;
    }
    return nullptr;
  }
  // A pointer into replies that die at the end of the statement.
  template <typename M>
  static const M* find(std::vector<terminalui::Msg>&& replies) = delete;

  std::unique_ptr<Workspace> w;

 private:
  void run(const terminalui::Cmd& cmd, std::vector<terminalui::Msg>& replies, int depth) {
    if (!cmd || depth > 4) return;
    const terminalui::Msg m = cmd();
    if (const auto* b = m.As<terminalui::BatchMsg>()) {
      for (const terminalui::Cmd& c : b->Cmds) run(c, replies, depth + 1);
      return;
    }
    replies.push_back(m);
    run(w->EventModel().Update(m), replies, depth + 1);
  }
};

TEST_F(SlashCommandsTest, ModelWithAnIdentifierChangesTheSessionsModel) {
  const auto replies = type("/model", "lab/m2");
  const auto* changed = find<modelChangedMsg>(replies);
  ASSERT_NE(changed, nullptr);
  ASSERT_FALSE(changed->Err) << changed->Err.Message();
  EXPECT_EQ(changed->Gen, w->ModelGen);
  // One change; after it the chat reads the new model's name and defaults.
  const std::vector<std::string> requests = sent();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front(), "PATCH /sessions/s1/configuration");
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "PATCH /sessions/s1/configuration"), 1);
  EXPECT_EQ(w->ActiveSession->Model, "m2");
  EXPECT_EQ(w->ActiveSession->Provider, "lab");
  EXPECT_EQ(w->Chat.Model(), "m2");
  EXPECT_EQ(w->Route(), Route::Chat);
}

TEST_F(SlashCommandsTest, ANameTheSessionDoesNotOfferIsReported) {
  const auto replies = type("/nothing", "at all");
  const auto* executed = find<commandExecutedMsg>(replies);
  ASSERT_NE(executed, nullptr);
  EXPECT_EQ(executed->Gen, 1);
  ASSERT_TRUE(executed->Err);
  EXPECT_EQ(executed->Err.Message(), "command /nothing is not in the loaded catalog");
  EXPECT_TRUE(sent().empty());
  ASSERT_FALSE(chat::probe::Record(w->Chat).Notices.Items.empty());
  EXPECT_EQ(chat::probe::Record(w->Chat).Notices.Items.back().Message,
            "Command error: command /nothing is not in the loaded catalog");
  EXPECT_TRUE(chat::probe::Record(w->Chat).Notices.Items.back().Error);
}

// A folder on this daemon moves the session there under its ETag; a place
// under "~" is listed first for its absolute path.
TEST_F(SlashCommandsTest, CDMovesTheSessionOnThisDaemon) {
  const std::string etag = w->ActiveSession->ETag;
  daemon().workspaces().SetDirectory(
      "~/proj", {R"({"directory":"/home/u/proj","home":"/home/u","host":null,"items":[],)"
                 R"("next":null,"parent":"/home/u"})"});
  struct Case {
    std::string typed, workspace;
    std::vector<std::string> requests;
  };
  const Case cases[] = {
      {" ../b ", "/w/b", {"POST /sessions/s1/workspace"}},
      {"~/proj/", "/home/u/proj", {"GET /workspaces", "POST /sessions/s1/workspace"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    w->ActiveSession->ETag = etag;  // the test daemon answers moves without applying them
    w->ActiveSession->Workspace = "/w/a";
    const int moves = chat::probe::Record(w->Chat).moves;
    const auto replies = type("/cd", c.typed);
    const auto* moved = find<FolderMovedMsg>(replies);
    ASSERT_NE(moved, nullptr);
    ASSERT_FALSE(moved->Err) << moved->Err.Message();
    EXPECT_FALSE(moved->Retry);
    EXPECT_EQ(sent(), c.requests);
    ASSERT_FALSE(daemon().workspaces().Moves().empty());
    const auto last = daemon().workspaces().Moves().back();
    EXPECT_EQ(last.workspace, c.workspace);
    EXPECT_EQ(last.if_match, etag);
    EXPECT_EQ(w->ActiveSession->Workspace, c.workspace);
    EXPECT_EQ(w->WorkspaceDir, c.workspace);
    EXPECT_EQ(chat::probe::Record(w->Chat).moves, moves + 1);
    EXPECT_EQ(w->Route(), Route::Chat);
  }

  // A stale ETag is refused by the daemon and shown as the move's error.
  w->ActiveSession->ETag = "\"old\"";
  const auto refusedReplies = type("/cd", "/w/c");  // the message lives in it
  const auto* refused = find<FolderMovedMsg>(refusedReplies);
  ASSERT_NE(refused, nullptr);
  ASSERT_TRUE(refused->Err);
  EXPECT_EQ(refused->Workspace, "/w/c");
  ASSERT_FALSE(chat::probe::Record(w->Chat).Notices.Items.empty());
  EXPECT_TRUE(chat::probe::Record(w->Chat).Notices.Items.back().Message.starts_with(
      "Could not move this session: "))
      << chat::probe::Record(w->Chat).Notices.Items.back().Message;
}

TEST_F(SlashCommandsTest, AWorkShortcutIsPreparedInThePageViewer) {
  daemon().Catalogs().AddCommand("s1", testdaemon::WorkItems::PageCommand());
  const int64_t id = daemon().work().Add("/w/a", "Buy milk");
  const auto replies = type("/work", fmt::format("edit {} Buy oat milk", id));
  EXPECT_EQ(w->Route(), Route::DeclaredPage);
  const auto* prepared = find<pageShortcutPreparedMsg>(replies);
  ASSERT_NE(prepared, nullptr);
  ASSERT_FALSE(prepared->Err) << prepared->Err.Message();
  // The prepared edit runs at once, and the page is read again after it.
  const auto* ran = find<settings::pageActionExecutedMsg>(replies);
  ASSERT_NE(ran, nullptr);
  ASSERT_FALSE(ran->Err) << ran->Err.Message();
  EXPECT_TRUE(find<settings::PageViewChangedMsg>(replies));
  EXPECT_TRUE(find<pageLoadedMsg>(replies));
  EXPECT_TRUE(w->PageView.Doc);
  EXPECT_EQ(w->PageView.Error, "");
  EXPECT_NE(w->PageView.Notice, "");

  // A verb the page does not know is the viewer's error line.
  (void)type("/work", "zap 1");
  EXPECT_EQ(w->Route(), Route::DeclaredPage);
  EXPECT_FALSE(w->PageView.Doc);
  EXPECT_NE(w->PageView.Error, "");
}

TEST_F(SlashCommandsTest, LinkAddPreparesTheMergeConfirmation) {
  daemon().links().Seed("group-a", {"/w/a"});
  daemon().links().Seed("group-b", {"/w/b"});
  const auto replies = type("/link", "add  /w/b ");
  EXPECT_EQ(w->Route(), Route::DeclaredPage);
  EXPECT_EQ(w->PageView.Command, "/links");
  const auto* loaded = find<pageLoadedMsg>(replies);
  ASSERT_NE(loaded, nullptr);
  ASSERT_FALSE(loaded->Err) << loaded->Err.Message();
  ASSERT_TRUE(w->PageView.Doc);
  EXPECT_EQ(w->PageView.Doc->Actions.size(), 1u);
  // Only reads: the merge waits for the user's confirmation.
  for (const std::string& r : sent()) EXPECT_TRUE(r.starts_with("GET ")) << r;
}

// An input command of the loaded catalog goes back to the chat, also under
// a built-in name, and the chat sends it as its input.
TEST_F(SlashCommandsTest, ACatalogInputCommandGoesBackToTheChat) {
  daemon().Catalogs().AddCommand("s1", testsupport::InputCommandJSON("g", "/greet", "greet"));
  daemon().Catalogs().AddCommand("s1", testsupport::InputCommandJSON("u", "/usage", "usage"));
  ASSERT_TRUE(w->Receive(w->loadCommandCatalogCmd(w->CatalogGen)()).Handled);
  ASSERT_EQ(w->CommandCatalog.size(), 2u);
  sent();
  (void)type("/greet", "");
  (void)type("/usage", "");
  EXPECT_EQ(handedBack(*w), (std::vector<std::string>{"/greet", "/usage"}));
  EXPECT_EQ(w->Route(), Route::Chat);
  EXPECT_EQ(w->CommandGen, 0);
  // The chat sends each as its own input: one write per command, none of
  // them the daemon's command route.
  const std::vector<std::string> requests = sent();
  ASSERT_EQ(requests.size(), 2u);
  for (const std::string& r : requests) EXPECT_TRUE(r.starts_with("PUT /sessions/s1/inputs/")) << r;
  EXPECT_NE(requests[0], requests[1]);
}

}  // namespace
}  // namespace veltra::workspace
