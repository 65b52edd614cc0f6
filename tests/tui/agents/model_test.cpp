// The model's life cycle: the frame tick that runs only while something
// moves, Reopen keeping the draft and the open operations that Init polls
// again, and the wheel over the graph moving the selection.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "graph_fixture.inc"

namespace veltra::agents {
namespace {

using testing::applyFamily;
using testing::manualClock;

// The timers a command starts, by their delay; other messages are dropped.
std::vector<std::chrono::milliseconds> timers(const terminalui::Cmd& cmd) {
  std::vector<std::chrono::milliseconds> out;
  if (!cmd) return out;
  terminalui::Msg msg = cmd();
  if (const auto* b = msg.As<terminalui::BatchMsg>()) {
    for (const auto& c : b->Cmds) {
      auto more = timers(c);
      out.insert(out.end(), more.begin(), more.end());
    }
  } else if (const auto* t = msg.As<terminalui::TickMsg>()) {
    out.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(t->After));
  }
  return out;
}

TEST(AgentsModel, FrameTickRunsOnlyWhileSomethingMoves) {
  manualClock clock;
  Model m(nullptr, "r", clock.clocks());
  m.SetSize(100, 30);
  applyFamily(m, "r", {{"r", "", 1}, {"a", "r", 2}});
  m.ticking = true;
  // Nothing moves: the tick is not renewed.
  EXPECT_TRUE(timers(m.Update(agentsFrameMsg{m.Gen})).empty());
  EXPECT_FALSE(m.ticking);
  // A message that starts something moving starts it again, once.
  daemon::AgentEvent mail;
  mail.Type = "mail";
  mail.From = "r";
  mail.To = "a";
  EXPECT_THAT(timers(m.Update(agentsEventsMsg{{mail}, m.Gen})),
              ::testing::Contains(std::chrono::milliseconds(120)));
  EXPECT_TRUE(m.ticking);
  EXPECT_THAT(timers(m.Update(agentsEventsMsg{{mail}, m.Gen})),
              ::testing::Not(::testing::Contains(std::chrono::milliseconds(120))));
  // While moving, each frame schedules the next.
  clock.advance(std::chrono::milliseconds(120));
  EXPECT_THAT(timers(m.Update(agentsFrameMsg{m.Gen})),
              ::testing::ElementsAre(std::chrono::milliseconds(120)));
}

TEST(AgentsModel, ReopenKeepsTheDraftAndOpenOperationsThatInitPollsAgain) {
  Model m(nullptr, "r");
  m.SetSize(100, 30);
  applyFamily(m, "r", {{"r", "", 1}});
  testing::typeText(m, "half a thought");
  m.pendingOperations["open-op"] = agentPendingOperation{nullptr, "send", "x", false, false};
  m.pendingOperations["in-flight"] = agentPendingOperation{nullptr, "send", "y", false, true};
  m.pendingOperations["expired"] = agentPendingOperation{nullptr, "send", "z", true, false};
  const int64_t gen = m.Gen;
  m.Reopen(nullptr, "other");
  EXPECT_EQ(m.input.Value(), "half a thought");
  EXPECT_EQ(m.pendingOperations.size(), 3u);
  EXPECT_EQ(m.nodes->size(), 0u);  // everything else starts afresh
  EXPECT_EQ(m.selected, "other");
  EXPECT_GT(m.Gen, gen);
  const auto started = timers(m.Init());
  EXPECT_EQ(std::count(started.begin(), started.end(), std::chrono::milliseconds(300)), 1);

  // A poll of an older view does nothing.
  EXPECT_TRUE(timers(m.Update(agentsOperationPollMsg{"open-op", m.viewGen - 1})).empty());
}

TEST(AgentsModel, WheelOverTheGraphMovesTheSelection) {
  Model m(nullptr, "r");
  m.SetSize(100, 30);
  applyFamily(m, "r", {{"r", "", 1}, {"a", "r", 2}});
  (void)m.View();
  cellvane::MouseWheelEvent down;
  down.Button = cellvane::MouseWheelDown;
  down.X = 10;
  down.Y = 5;
  (void)m.Update(down);
  EXPECT_EQ(m.selected, "a");
  cellvane::MouseWheelEvent up = down;
  up.Button = cellvane::MouseWheelUp;
  (void)m.Update(up);
  EXPECT_EQ(m.selected, "r");
}

}  // namespace
}  // namespace veltra::agents
