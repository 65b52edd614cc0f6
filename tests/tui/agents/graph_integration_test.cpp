// The graph against the test daemon over loopback: the stream's first batch
// brings the family snapshot and the selected agent's recent messages, live
// activity lands on its node, and the writes (a message, a spawned child, a
// deletion) reach the daemon; a send whose reply is lost stays pending and
// is read back until the daemon confirms it.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph_fixture.inc"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/collections.hpp"
#include "testdaemon/sessions.hpp"

namespace veltra::agents {
namespace {

using testdaemon::AgentRow;
using testdaemon::SessionCollections;
using ::testing::HasSubstr;

class AgentsGraphDaemonTest : public testsupport::AttachedDaemonTest {
 protected:
  void SetUp() override {
    AttachedDaemonTest::SetUp();
    auto& s = daemon().sessions();
    ASSERT_FALSE(s.Seed("root", R"({"kind":"new","workspace":"/w"})"));
    ASSERT_FALSE(s.Seed("kid", R"({"kind":"child","parent_id":"root"})"));
    daemon().collections().SetFamily("root", "rev-1",
                                     {row("root", std::nullopt), row("kid", "root")});
    // The daemon lets go of its collection streams: each ends once its
    // queued batches are out, so that pump returns.
    daemon().collections().SetHold(false);
  }

  static std::string row(std::string id, std::optional<std::string> parent) {
    AgentRow r;
    r.id = std::move(id);
    r.parent_id = std::move(parent);
    r.root_id = "root";
    r.depth = r.parent_id ? 1 : 0;
    r.name = "agent " + r.id;
    return SessionCollections::Summary(r);
  }

  // Runs the command and every command that the messages it yields lead to,
  // on this thread; timers are kept unfired. The stream ends once its
  // queued batches are out (SetUp), so this returns.
  void pump(terminalui::Cmd cmd) {
    std::vector<terminalui::Cmd> todo{std::move(cmd)};
    for (int steps = 0; !todo.empty() && steps < 200; ++steps) {
      terminalui::Cmd c = std::move(todo.back());
      todo.pop_back();
      if (!c) continue;
      terminalui::Msg msg = c();
      if (const auto* b = msg.As<terminalui::BatchMsg>()) {
        for (auto it = b->Cmds.rbegin(); it != b->Cmds.rend(); ++it) todo.push_back(*it);
        continue;
      }
      if (const auto* t = msg.As<terminalui::TickMsg>()) {
        ticks.push_back(*t);
        continue;
      }
      messages.push_back(msg);
      todo.push_back(m.Update(msg));
    }
  }
  void key(std::string_view name) { pump(m.Update(testing::keyNamed(name))); }
  void open() {
    m.Reopen(conn, "kid");
    m.SetSize(110, 30);
    pump(m.Init());
  }

  Model m;
  std::vector<terminalui::TickMsg> ticks;
  std::vector<terminalui::Msg> messages;
};

TEST_F(AgentsGraphDaemonTest, FirstBatchBringsTheFamilyAndSeedsTheSelection) {
  const std::string lines = R"({"kind":"assistant","text":"live line"})";
  daemon().collections().Queue({SessionCollections::Event(
      "activity",
      fmt::format(R"({{"session_id":"kid","cursor":{{"generation":"ABCDEFGHIJKLMNOPQRSTUv",)"
                  R"("sequence":3}},"status":{{"blocking_reason":null,)"
                  R"("interrupt_requested":false,"phase":"running","run_id":"r"}},)"
                  R"("current_progress":[],"activity":{}}})",
                  SessionCollections::Activity()))});
  open();
  ASSERT_FALSE(m.err) << m.err.Message();
  EXPECT_EQ(m.root, "root");
  ASSERT_TRUE(m.nodes->contains("kid"));
  EXPECT_EQ(m.nodes->at("kid").parent, "root");
  EXPECT_EQ(m.selected, "kid");
  EXPECT_TRUE(m.nodes->at("kid").seeded);
  EXPECT_TRUE(m.nodes->at("kid").running);  // the live activity, applied again after the read
  const std::string page = terminalui::Strip(m.View());
  EXPECT_THAT(page, HasSubstr("2 agents · 1 running"));
  EXPECT_THAT(page, HasSubstr("agent kid"));
  // The stream ended cleanly: a reconnect is scheduled in 1 s.
  bool reconnect = false;
  for (const auto& t : ticks) {
    if (t.After == std::chrono::seconds(1)) reconnect = true;
  }
  EXPECT_TRUE(reconnect);
}

TEST_F(AgentsGraphDaemonTest, MessageSpawnAndDeleteReachTheDaemon) {
  open();
  ASSERT_EQ(m.root, "root");
  m.selected = "kid";
  testing::typeText(m, "hello there");
  key("enter");
  EXPECT_TRUE(m.pendingOperations.empty()) << m.notice;
  EXPECT_EQ(m.input.Value(), "");

  testing::typeText(m, "/spawn scout look around the tree");
  key("enter");
  EXPECT_EQ(m.notice, "spawned scout");
  EXPECT_TRUE(m.pendingOperations.empty());

  // Moving onto the root loads its recent messages, and with them the
  // session's validator that the deletion needs.
  key("up");
  ASSERT_EQ(m.selected, "root");
  key("ctrl+x");
  ASSERT_TRUE(m.confirm.Asking());
  EXPECT_THAT(m.confirm.Prompt, HasSubstr("Delete agent root and the agent below it?"));
  key("enter");
  EXPECT_FALSE(m.confirm.Asking());
  EXPECT_FALSE(daemon().sessions().Exists("root")) << m.notice;
  EXPECT_THAT(m.notice, HasSubstr("agent root: "));
}

TEST_F(AgentsGraphDaemonTest, ALostSendIsReadBackUntilConfirmed) {
  open();
  ASSERT_EQ(m.root, "root");
  Control(R"({"rules":[{"kind":"drop_after","method":"PUT","path":"/sessions/kid/inputs/*"},)"
          R"({"kind":"problem","method":"GET","path":"/sessions/kid/inputs/*","status":503}]})");
  m.selected = "kid";
  testing::typeText(m, "are you there");
  key("enter");
  ASSERT_EQ(m.pendingOperations.size(), 1u) << m.notice;
  const std::string id = m.pendingOperations.begin()->first;
  EXPECT_FALSE(m.pendingOperations.begin()->second.InFlight);
  EXPECT_THAT(terminalui::Strip(m.View()), HasSubstr("Unresolved request: " + id));

  // A reopened view still polls it; once the daemon answers, it is confirmed.
  Control(R"({"clear":true})");
  m.Close();
  open();
  ASSERT_EQ(m.pendingOperations.size(), 1u);
  pump(m.Update(agentsOperationPollMsg{id, m.viewGen}));
  EXPECT_TRUE(m.pendingOperations.empty());
  EXPECT_EQ(m.notice, "Confirmed: send a message to agent kid");
}

}  // namespace
}  // namespace veltra::agents
