// The graph's keys without a daemon: finding and cycling through matches,
// stepping through agents, folds opened and closed, leaving, the message
// line, and the operation results that keep or give back the draft.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/core/errors.hpp"
#include "graph_fixture.inc"

namespace veltra::agents {
namespace {

using testing::applyFamily;
using ::testing::ElementsAre;
using testing::keyNamed;
using testing::typeText;

// Drives a graph model by feeding key presses and finished-operation messages straight into
// Update, then checks the selection, the notice, the input line and the folds. SetUp gives each
// test the same small family. The command that Update returns is either discarded or executed once
// by run, whose messages are searched with find. Nothing is fed back on its own, so a test that
// wants a result applied must pass it to Update itself.
class AgentsKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    m.SetSize(100, 30);
    applyFamily(m, "r",
                {{"r", "", 1, false, false, "lead", "big-model"},
                 {"a", "r", 9, false, false, "planner", "small"},
                 {"b", "r", 8, false, false, "plotter", "small"},
                 {"c", "r", 7, false, false, "coder", "tiny"}});
    // Idle siblings rank by latest activity, so 9, 8 and 7 place a, b and c in that order after
    // their parent. The stepping tests rely on this order, and a fatal failure here keeps the test
    // body from running.
    ASSERT_THAT(m.order, ElementsAre("r", "a", "b", "c"));
  }
  // The messages the command yields (timers left unfired).
  static std::vector<terminalui::Msg> run(const terminalui::Cmd& cmd) {
    // Batches are flattened recursively in command order. An empty command gives an empty list,
    // which is how tests check that a key led to nothing.
    std::vector<terminalui::Msg> out;
    if (!cmd) return out;
    terminalui::Msg msg = cmd();
    if (const auto* b = msg.As<terminalui::BatchMsg>()) {
      for (const auto& c : b->Cmds) {
        auto more = run(c);
        out.insert(out.end(), more.begin(), more.end());
      }
    } else {
      out.push_back(std::move(msg));
    }
    return out;
  }
  template <typename T>
  static const T* find(const std::vector<terminalui::Msg>& msgs) {
    // Returns the first match or null. Keep the vector alive while reading through the pointer;
    // callers that pass a temporary only test for null.
    for (const auto& msg : msgs) {
      if (const auto* t = msg.As<T>()) return t;
    }
    return nullptr;
  }
  Model m{nullptr, "r"};
};

TEST_F(AgentsKeys, FindSelectsTheBestMatchAndCycles) {
  m.selected = "c";
  (void)m.Update(keyNamed("ctrl+f"));
  ASSERT_TRUE(m.find.open);
  typeText(m, "pl");
  EXPECT_EQ(m.selected, "a");  // planner and plotter rank equal: the earlier in order
  (void)m.Update(keyNamed("down"));
  EXPECT_EQ(m.selected, "b");
  (void)m.Update(keyNamed("tab"));
  EXPECT_EQ(m.selected, "a");  // wraps
  // The find is still open, so this extends the query to "plzzz".
  typeText(m, "zzz");
  EXPECT_EQ(m.selected, "a");  // nothing matches: the selection stays
  EXPECT_THAT(terminalui::Strip(m.findLine()), ::testing::HasSubstr("  no agent matches"));
  (void)m.Update(keyNamed("down"));
  EXPECT_EQ(m.selected, "a");
  (void)m.Update(keyNamed("esc"));
  EXPECT_FALSE(m.find.open);
  EXPECT_EQ(m.selected, "c");  // back to where the find opened

  (void)m.Update(keyNamed("ctrl+f"));
  // Matches the model of a and b rather than their names, so the query covers that field too.
  typeText(m, "small");
  m.selected = "c";  // not a match: forward goes to the first, back to the last
  (void)m.Update(keyNamed("down"));
  EXPECT_EQ(m.selected, "a");
  m.selected = "c";
  (void)m.Update(keyNamed("up"));
  EXPECT_EQ(m.selected, "b");
  (void)m.Update(keyNamed("enter"));
  // Enter closes the find and keeps the match, whereas esc above restored the earlier selection.
  EXPECT_FALSE(m.find.open);
  EXPECT_EQ(m.selected, "b");

  // An empty query steps through everything; spaces alone match nothing.
  (void)m.Update(keyNamed("ctrl+f"));
  (void)m.Update(keyNamed("down"));
  EXPECT_EQ(m.selected, "c");
  (void)m.Update(keyNamed("down"));
  // From b the steps go to c and then wrap to r, since an empty query leaves the whole order to
  // cycle through.
  EXPECT_EQ(m.selected, "r");
  EXPECT_THAT(terminalui::Strip(m.findLine()), ::testing::Not(::testing::HasSubstr("no agent")));
  typeText(m, "  ");
  EXPECT_THAT(terminalui::Strip(m.findLine()), ::testing::HasSubstr("no agent matches"));
}

TEST_F(AgentsKeys, ArrowsMoveOnlyWithAnEmptyLineAndEscLeavesInTwoSteps) {
  m.selected = "a";
  (void)m.Update(keyNamed("right"));
  EXPECT_EQ(m.selected, "b");
  typeText(m, "x");
  (void)m.Update(keyNamed("right"));
  EXPECT_EQ(m.selected, "b");
  (void)m.Update(keyNamed("tab"));
  // Tab and shift+tab step through agents even with text in the line; only the arrow is held back.
  EXPECT_EQ(m.selected, "c");
  (void)m.Update(keyNamed("shift+tab"));
  EXPECT_EQ(m.selected, "b");

  // The first esc just clears the "x"; the second, on an empty line, yields DoneMsg. Ctrl+o leaves
  // at once, even with a draft.
  EXPECT_FALSE(find<DoneMsg>(run(m.Update(keyNamed("esc")))));
  EXPECT_EQ(m.input.Value(), "");
  EXPECT_TRUE(find<DoneMsg>(run(m.Update(keyNamed("esc")))));
  typeText(m, "draft");
  EXPECT_TRUE(find<DoneMsg>(run(m.Update(keyNamed("ctrl+o")))));
}

TEST_F(AgentsKeys, EnterOpensTheSessionButNotForYou) {
  m.selected = "a";
  auto msgs = run(m.Update(keyNamed("enter")));
  const AttachMsg* attach = find<AttachMsg>(msgs);
  ASSERT_TRUE(attach);
  EXPECT_EQ(attach->Session.ID, "a");
  EXPECT_EQ(attach->Session.Title, "planner");

  m.selected = "you";
  EXPECT_TRUE(run(m.Update(keyNamed("enter"))).empty());
  typeText(m, "hello");
  EXPECT_TRUE(run(m.Update(keyNamed("enter"))).empty());
  EXPECT_EQ(m.input.Value(), "hello");  // nothing sent, nothing lost
}

TEST_F(AgentsKeys, FoldsOpenAndCloseFromTheKeyboard) {
  // Two finished children are needed here, because a single one is placed as an ordinary child and
  // makes no fold.
  applyFamily(m, "r", {{"r", "", 1}, {"d1", "r", 2, false, true}, {"d2", "r", 3, false, true}});
  m.selected = "fold:r";
  (void)m.Update(keyNamed("enter"));
  EXPECT_TRUE(m.folds.at("fold:r").open);
  (void)m.Update(keyNamed("left"));
  EXPECT_FALSE(m.folds.at("fold:r").open);
  (void)m.Update(keyNamed("right"));
  EXPECT_TRUE(m.folds.at("fold:r").open);
  // With text in the line, enter on a fold is an attempt to send, and a fold has no single
  // recipient, so only a notice appears.
  typeText(m, "hi");
  (void)m.Update(keyNamed("enter"));
  EXPECT_EQ(m.notice,
            "pick one of the closed agents to message it; enter with no message shows them");
}

TEST_F(AgentsKeys, SpawnLinesAndTheirDrafts) {
  m.selected = "a";
  typeText(m, "/spawn scout");
  auto msgs = run(m.Update(keyNamed("enter")));
  const OperationResultMsg* r = find<OperationResultMsg>(msgs);
  ASSERT_TRUE(r);
  // The task is missing, so the command hands the line back with a trailing space, ready for the
  // task to be typed. Without a Handle nothing becomes pending.
  EXPECT_EQ(r->Draft, "/spawn scout ");
  EXPECT_FALSE(r->Handle);
  (void)m.Update(*r);
  EXPECT_EQ(m.notice, "Could not start an agent: use /spawn <name> <task>");
  EXPECT_EQ(m.input.Value(), "/spawn scout ");
  EXPECT_TRUE(m.pendingOperations.empty());

  // The draft never overwrites what the user typed since.
  m.input.SetValue("typed since");
  (void)m.Update(*r);
  EXPECT_EQ(m.input.Value(), "typed since");
}

TEST_F(AgentsKeys, ResultsOfAnOlderViewAreDroppedUnlessPending) {
  OperationResultMsg old;
  // A generation other than the current view's, on a result that matches no pending operation,
  // makes Update ignore it.
  old.Gen = m.viewGen - 1;
  old.Notice = "stale";
  (void)m.Update(old);
  EXPECT_NE(m.notice, "stale");

  OperationResultMsg now;
  now.Gen = m.viewGen;
  now.Action = "delete agent a";
  now.Err = New("boom");
  (void)m.Update(now);
  EXPECT_EQ(m.notice, "Could not delete agent a: boom");
  // Only the error changes, yet the notice no longer says the action failed: with an uncertain
  // outcome the deletion may have happened, so a blind retry would be wrong.
  now.Err = MakeError<daemon::UncertainOutcomeError>(New("lost"), "delete session");
  (void)m.Update(now);
  EXPECT_EQ(m.notice, "The request may have gone through. Refresh before trying again.");
}

TEST_F(AgentsKeys, RenameOutcomes) {
  tuishared::SessionRenamedMsg ok;
  ok.Name = "";
  (void)m.Update(ok);
  EXPECT_EQ(m.notice, "name cleared");
  ok.Name = "scout";
  (void)m.Update(ok);
  EXPECT_EQ(m.notice, "renamed to scout");
  // Name still holds "scout", which shows that an error takes precedence over the name.
  ok.Err = New("nope");
  (void)m.Update(ok);
  EXPECT_EQ(m.notice, "Could not rename the session. Try again: nope");

  m.selected = "you";
  (void)m.Update(keyNamed("ctrl+r"));
  EXPECT_FALSE(m.rename.Active());
  m.selected = "a";
  (void)m.Update(keyNamed("ctrl+r"));
  EXPECT_TRUE(m.rename.Active());
  // The rename starts with the selected agent's own ETag.
  EXPECT_EQ(m.rename.ETag, "etag-a");
}

}  // namespace
}  // namespace veltra::agents
