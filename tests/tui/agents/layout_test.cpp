// The layered layout: positions of whole families (1, 5, 24 and 25 agents)
// as golden tables, folds and their opening, a parent cycle, the selection
// repair, the hold that freezes ranks, edge routes and the scroll offset.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "graph_fixture.inc"

namespace veltra::agents {
namespace {

using testing::applyFamily;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::manualClock;
using testing::row;

struct placed {
  std::string id;
  int x = 0;
  int y = 0;
};

// A flat family: a root and n - 1 idle children, the newest first in id
// order (idle siblings rank by their latest activity).
std::vector<row> flat(int n) {
  std::vector<row> rows{{"root", "", 1}};
  for (int i = 1; i < n; ++i) {
    rows.push_back(row{fmt::format("k{:02}", i), "root", 100 - i});
  }
  return rows;
}

TEST(AgentsLayout, FamiliesAsGoldenTables) {
  struct testCase {
    int agents;
    size_t order;  // placed items
    std::vector<placed> where;
  };
  // At 80 columns the graph has 79, the usable width 75: four slots a row.
  const std::vector<testCase> cases = {
      {1, 1, {{"you", 2, 2}, {"root", 31, 5}}},
      {5, 5, {{"root", 31, 5}, {"k01", 7, 10}, {"k02", 23, 10}, {"k03", 39, 10}, {"k04", 55, 10}}},
      // 23 children: five full rows, then three at lead 13.
      {24,
       24,
       {{"root", 31, 5},
        {"k01", 7, 10},
        {"k04", 55, 10},
        {"k05", 7, 13},
        {"k20", 55, 22},
        {"k21", 15, 25},
        {"k22", 31, 25},
        {"k23", 47, 25}}},
      // 24 children: six full rows.
      {25, 25, {{"root", 31, 5}, {"k21", 7, 25}, {"k24", 55, 25}}},
  };
  for (const testCase& c : cases) {
    SCOPED_TRACE(c.agents);
    Model m(nullptr, "root");
    m.SetSize(80, 30);
    applyFamily(m, "root", flat(c.agents));
    EXPECT_EQ(m.order.size(), c.order);
    EXPECT_EQ(m.order.front(), "root");
    for (const placed& p : c.where) {
      const agentNode& n = m.nodes->at(p.id);
      EXPECT_EQ(n.x, p.x) << p.id;
      EXPECT_EQ(n.y, p.y) << p.id;
    }
  }
}

TEST(AgentsLayout, RowsOfALevelAndANarrowGraph) {
  Model m(nullptr, "a");
  m.SetSize(80, 30);
  std::vector<row> rows;
  for (int i = 0; i < 6; ++i) rows.push_back(row{fmt::format("a{}", i), "", i});
  applyFamily(m, "a0", rows);
  std::vector<std::pair<int, int>> got;
  for (const std::string& id : m.order) got.emplace_back(m.nodes->at(id).x, m.nodes->at(id).y);
  EXPECT_THAT(got, ElementsAre(std::pair(7, 5), std::pair(23, 5), std::pair(39, 5),
                               std::pair(55, 5), std::pair(23, 8), std::pair(39, 8)));

  m.SetSize(20, 30);  // usable width at its floor: one item a row, at column 2
  for (size_t i = 0; i < m.order.size(); ++i) {
    const agentNode& n = m.nodes->at(m.order[i]);
    EXPECT_EQ(n.x, 2);
    EXPECT_EQ(n.y, 5 + 3 * static_cast<int>(i));
  }
}

TEST(AgentsLayout, RunningSubtreesComeFirstAndPeersEndTheFirstLevel) {
  Model m(nullptr, "r");
  m.SetSize(120, 30);
  applyFamily(m, "r",
              {{"r", "", 1},
               {"old", "r", 2},
               {"busy", "r", 3},
               {"deep", "busy", 4},
               {"idle", "r", 5},
               {"grand", "old", 6, true}});
  // old holds a running grandchild, so its subtree ranks as running.
  // Idle siblings: the latest activity in the subtree first (idle 5 over
  // busy, whose newest is deep at 4).
  EXPECT_THAT(m.order, ElementsAre("r", "old", "idle", "busy", "grand", "deep"));

  daemon::AgentEvent mail;
  mail.Type = "mail";
  mail.MailID = "m1";
  mail.From = "stranger-session";
  mail.FromName = "outsider";
  mail.To = "r";
  (void)m.Update(agentsEventsMsg{{mail}, m.Gen});
  EXPECT_EQ(m.order[1], "stranger-session");  // a peer at the end of the first level
  EXPECT_TRUE(m.nodes->at("stranger-session").peer);
}

TEST(AgentsLayout, FoldsOfFinishedChildren) {
  Model m(nullptr, "p");
  m.SetSize(80, 30);
  applyFamily(m, "p",
              {{"p", "", 1},
               {"c1", "p", 2, false, true},
               {"live", "p", 3},
               {"c2", "p", 4, false, true},
               {"c3", "p", 5, false, true},
               {"q", "", 0},
               {"only", "q", 7, false, true}});
  // One finished child is an ordinary child at the end; two or more fold.
  EXPECT_THAT(m.order, ElementsAre("p", "q", "live", "fold:p", "only"));
  const agentFold& f = m.folds.at("fold:p");
  // Members in sibling order: the latest activity first.
  EXPECT_THAT(f.members, ElementsAre("c3", "c2", "c1"));
  EXPECT_FALSE(f.open);
  for (const char* id : {"c1", "c2", "c3"}) {
    EXPECT_EQ(m.nodes->at(id).x, f.x);
    EXPECT_EQ(m.nodes->at(id).y, f.y);
    EXPECT_EQ(m.nodes->at(id).fold, "fold:p");
  }

  // Selecting a member opens its fold for good.
  m.selected = "c2";
  m.layout();
  EXPECT_TRUE(m.folds.at("fold:p").open);
  EXPECT_THAT(m.order, ElementsAre("p", "q", "live", "fold:p", "only", "c3", "c2", "c1"));
  m.selected = "p";
  m.layout();
  EXPECT_TRUE(m.folds.at("fold:p").open);
  EXPECT_TRUE(m.expanded.at("p"));
}

TEST(AgentsLayout, FindMatchOpensAFoldForThatLayoutOnly) {
  Model m(nullptr, "p");
  m.SetSize(80, 30);
  applyFamily(
      m, "p",
      {{"p", "", 1}, {"c1", "p", 2, false, true, "alpha"}, {"c2", "p", 3, false, true, "beta"}});
  (void)m.openFind();
  testing::typeText(m, "beta");
  EXPECT_TRUE(m.folds.at("fold:p").open);
  EXPECT_EQ(m.selected, "c2");
  EXPECT_FALSE(m.expanded.contains("p"));  // the find does not open it for good
  (void)m.Update(testing::keyNamed("esc"));
  EXPECT_FALSE(m.folds.at("fold:p").open);
}

TEST(AgentsLayout, SelectionRepairAfterTheFamilyChanged) {
  Model m(nullptr, "p");
  m.SetSize(80, 30);
  applyFamily(m, "p", {{"p", "", 1}, {"c1", "p", 2, false, true}, {"c2", "p", 3, false, true}});
  m.selected = "fold:p";
  // The fold goes (one member left): its first surviving member is selected.
  m.nodes->erase("c1");
  m.layout();
  EXPECT_EQ(m.selected, "c2");

  // A vanished agent moves the selection to the first placed id.
  m.nodes->erase("c2");
  m.layout();
  EXPECT_EQ(m.selected, "p");
}

TEST(AgentsLayout, ParentCycleLeavesItsAgentsUnplacedAndCountsStayFinite) {
  Model m(nullptr, "k");
  m.SetSize(80, 30);
  applyFamily(m, "r",
              {{"r", "", 1}, {"a", "b", 2}, {"b", "a", 3}, {"self", "self", 4}, {"k", "r", 5}});
  EXPECT_THAT(m.order, ElementsAre("r", "k"));
  m.selected = "r";
  (void)m.Update(testing::keyNamed("ctrl+x"));
  EXPECT_EQ(m.confirm.Prompt,
            "Their transcripts and work will also be deleted. Delete agent r and the agent below "
            "it?");
  EXPECT_EQ(m.below("a"), 1);  // b lies under a, and a under b
}

TEST(AgentsLayout, AHoldKeepsOrderUntilItSettles) {
  manualClock clock;
  Model m(nullptr, "r", clock.clocks());
  m.SetSize(80, 30);
  applyFamily(m, "r", {{"r", "", 1}, {"a", "r", 3}, {"b", "r", 2}});
  EXPECT_THAT(m.order, ElementsAre("r", "a", "b"));
  (void)m.hold();

  daemon::AgentEvent e;
  e.Type = "activity";
  e.Session = "b";
  e.Running = true;
  e.Cursor = protocol::Cursor{"g", 1};
  (void)m.Update(agentsEventsMsg{{e}, m.Gen});
  EXPECT_THAT(m.order, ElementsAre("r", "a", "b"));  // b keeps its place during the hold

  // A settle of an older hold does nothing; the latest one re-runs the layout.
  const auto first = m.holdUntil;
  clock.advance(std::chrono::milliseconds(1000));
  (void)m.hold();
  (void)m.Update(agentsSettleMsg{first, m.Gen});
  EXPECT_THAT(m.order, ElementsAre("r", "a", "b"));
  clock.advance(std::chrono::milliseconds(3000));
  (void)m.Update(agentsSettleMsg{m.holdUntil, m.Gen});
  EXPECT_THAT(m.order, ElementsAre("r", "b", "a"));
}

TEST(AgentsLayout, RoutesAndScrollOffset) {
  Model m(nullptr, "");
  std::vector<cell> want{{2, 3}, {2, 4}};
  for (int x = 3; x <= 23; ++x) want.push_back({x, 4});
  EXPECT_EQ(m.route({2, 2}, {23, 5}), want);
  std::vector<cell> back(want.rbegin(), want.rend());
  EXPECT_EQ(m.route({23, 5}, {2, 2}), back);
  std::vector<cell> same = m.route({7, 10}, {10, 10});
  EXPECT_EQ(same, (std::vector<cell>{{7, 9}, {8, 9}, {9, 9}, {10, 9}}));
  EXPECT_EQ(m.route({7, 5}, {7, 10}), (std::vector<cell>{{7, 6}, {7, 7}, {7, 8}, {7, 9}}));
  EXPECT_EQ(m.route({7, 5}, {9, 6}), (std::vector<cell>{{8, 5}, {9, 5}}));

  Model s(nullptr, "sel");
  s.SetSize(80, 30);
  applyFamily(s, "sel", {{"sel", "", 1}, {"kid", "sel", 2}});
  s.nodes->at("sel").y = 5;
  EXPECT_EQ(s.graphOffset(30), 0);
  s.nodes->at("sel").y = 40;
  s.nodes->at("kid").y = 45;
  EXPECT_EQ(s.graphOffset(20), 27);
  s.selected = "nothing";
  EXPECT_EQ(s.graphOffset(20), 0);
}

}  // namespace
}  // namespace veltra::agents
