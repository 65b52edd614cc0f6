// The drawn graph and page: junction glyphs where edges meet, dotted cross
// edges, idle edges left out from 25 agents on, labels cut to 12 columns,
// click targets, the loading line, the animation step, sizes, and the page's
// title, footer and hints in each mode.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph_fixture.inc"
#include "platform/sys/unicode.hpp"

namespace veltra::agents {
namespace {

using testing::applyFamily;
using ::testing::HasSubstr;
using testing::manualClock;
using testing::plainGraph;

// The character drawn at a layout cell (offset 0).
std::string at(const std::vector<std::string>& rows, int x, int y) {
  const auto g = sys::Graphemes(rows.at(static_cast<size_t>(y)));
  return std::string(g.at(static_cast<size_t>(x)));
}

TEST(AgentsCanvas, EdgesMergeIntoJunctions) {
  Model m(nullptr, "p");
  m.SetSize(80, 40);
  // p sits at column 31 of the first level; three children at 15, 31 and 47.
  applyFamily(m, "p", {{"p", "", 1}, {"l", "p", 9}, {"c", "p", 8}, {"r", "p", 7}});
  ASSERT_EQ(m.nodes->at("l").x, 15);
  ASSERT_EQ(m.nodes->at("c").x, 31);
  ASSERT_EQ(m.nodes->at("r").x, 47);
  auto rows = plainGraph(m, 79, 30);
  EXPECT_EQ(at(rows, 31, 9), "┼");  // left, right and straight down meet
  EXPECT_EQ(at(rows, 15, 9), "╭");  // above the left child
  EXPECT_EQ(at(rows, 47, 9), "╮");  // above the right child
  EXPECT_EQ(at(rows, 31, 6), "│");  // the shared vertical run

  m.nodes->erase("c");
  m.layout();
  rows = plainGraph(m, 79, 30);
  const int left = m.nodes->at("l").x;
  const int right = m.nodes->at("r").x;
  EXPECT_EQ(at(rows, 31, 9), "┴");
  EXPECT_EQ(at(rows, left, 9), "╭");
  EXPECT_EQ(at(rows, right, 9), "╮");

  // "you" to the root turns with ╰ and ends with ╮.
  EXPECT_EQ(at(rows, 2, 4), "╰");
  EXPECT_EQ(at(rows, 31, 4), "╮");
}

TEST(AgentsCanvas, DottedCrossEdgesAndHotCells) {
  Model m(nullptr, "p");
  m.SetSize(80, 40);
  applyFamily(m, "p", {{"p", "", 1}, {"a", "p", 9}, {"b", "p", 8}});
  m.heat["a>b"] = 1;  // siblings talking: a dotted cross edge
  auto rows = plainGraph(m, 79, 30);
  const int ax = m.nodes->at("a").x;
  const int bx = m.nodes->at("b").x;
  // Between the siblings, away from the tree's junctions, the bridge is dotted.
  EXPECT_EQ(at(rows, (ax + bx) / 2 + 3, 9), "┄");
  // Where it meets the solid edge the corner stays solid.
  EXPECT_THAT(at(rows, ax, 9), ::testing::AnyOf("╭", "╮", "┬"));
}

TEST(AgentsCanvas, IdleTreeEdgesLeftOutFromTwentyFiveAgents) {
  for (int agents : {23, 24}) {
    SCOPED_TRACE(agents);
    Model m(nullptr, "root");
    m.SetSize(80, 40);
    std::vector<testing::row> rows{{"root", "", 1}};
    for (int i = 1; i < agents; ++i)
      rows.push_back({"k" + std::to_string(100 + i), "root", 100 - i});
    applyFamily(m, "root", rows);
    const agentNode& k = m.nodes->at("k101");
    const auto drawn = plainGraph(m, 79, 40);
    // The cell right above the first child: an edge end while idle edges show.
    const std::string above = at(drawn, k.x, k.y - 1);
    if (agents + 1 < 25) {
      EXPECT_NE(above, " ");
    } else {
      EXPECT_EQ(above, " ");
      EXPECT_EQ(at(drawn, 2, 3), "│");  // "you" to the root stays
    }
  }
}

TEST(AgentsCanvas, LabelsTargetsAndLoading) {
  Model m(nullptr, "r");
  m.SetSize(80, 30);
  auto rows = plainGraph(m, 79, 20);
  EXPECT_THAT(rows[4], HasSubstr("loading agents…"));
  EXPECT_THAT(rows[2], HasSubstr("◆ you"));

  applyFamily(m, "r", {{"r", "", 1, false, false, "a-very-long-agent-name"}});
  rows = plainGraph(m, 79, 20);
  const agentNode& r = m.nodes->at("r");
  EXPECT_THAT(rows[5], HasSubstr("[○ a-very-long…]"));
  EXPECT_THAT(rows[6], HasSubstr("▁▁▁▁▁"));
  EXPECT_THAT(rows[4], ::testing::Not(HasSubstr("loading")));

  // A click on the blank between glyph and label selects; one on "]" does not.
  m.selected = "you";
  cellvane::MouseClickEvent click;
  click.Button = cellvane::MouseLeft;
  click.X = r.x + 2;
  click.Y = r.y + 1;
  (void)m.Update(click);
  EXPECT_EQ(m.selected, "r");
  m.selected = "you";
  click.X = r.x + 2 + 12 + 1;
  (void)m.Update(click);
  EXPECT_EQ(m.selected, "you");

  // While the find is open a click changes nothing.
  (void)m.openFind();
  click.X = r.x + 2;
  (void)m.Update(click);
  EXPECT_EQ(m.selected, "you");

  EXPECT_TRUE(m.drawGraph(79, 0).empty());
}

TEST(AgentsCanvas, StepMovesPacketsHeatAndFloats) {
  manualClock clock;
  Model m(nullptr, "r", clock.clocks());
  m.SetSize(80, 30);
  applyFamily(m, "r", {{"r", "", 1}, {"a", "r", 2}});
  m.send("r", "a", 2000);
  ASSERT_EQ(m.packets.size(), 1u);
  const size_t n = m.packets[0].path.size();
  EXPECT_EQ(m.packets[0].blocks, 2);

  // A long pause moves on by 0.2 s only.
  m.last = clock.now;
  clock.advance(std::chrono::seconds(5));
  m.step();
  EXPECT_DOUBLE_EQ(m.packets[0].pos, -2 + 30 * 0.2);
  int steps = 0;
  while (!m.packets.empty() && steps < 100) {
    clock.advance(std::chrono::milliseconds(100));
    m.step();
    ++steps;
  }
  EXPECT_LE(static_cast<double>(steps) * 0.1 + 0.2, (n + 3) / 30.0 + 0.1);
  EXPECT_DOUBLE_EQ(m.nodes->at("a").flash, 1 - 2.5 * 0.1);  // set to 1, then this step's fall
  ASSERT_EQ(m.floats.size(), 1u);
  EXPECT_EQ(m.floats[0].text, "▴2.0kB");
  EXPECT_EQ(m.heat.at("r>a"), 1 - 0.8 * 0.1);
  for (int i = 0; i < 15; ++i) {
    clock.advance(std::chrono::milliseconds(100));
    m.step();
  }
  EXPECT_TRUE(m.heat.empty());
  EXPECT_TRUE(m.floats.empty());

  // A packet whose receiver went leaves no flash and no float.
  m.send("r", "a", 10);
  m.nodes->erase("a");
  for (int i = 0; i < 20; ++i) {
    clock.advance(std::chrono::milliseconds(100));
    m.step();
  }
  EXPECT_TRUE(m.packets.empty());
  EXPECT_TRUE(m.floats.empty());
}

TEST(AgentsCanvas, CompactSizes) {
  struct testCase {
    int64_t n;
    std::string bytes;
    std::string count;
  };
  for (const testCase& c : std::vector<testCase>{{999, "999B", "999"},
                                                 {1000, "1.0kB", "1.0k"},
                                                 {999999, "1000.0kB", "1000.0k"},
                                                 {1000000, "1.0MB", "1000.0k"},
                                                 {1500000, "1.5MB", "1500.0k"}}) {
    EXPECT_EQ(compactBytes(c.n), c.bytes);
    EXPECT_EQ(compactCount(c.n), c.count);
  }
}

TEST(AgentsPage, TitleFooterAndHints) {
  Model m(nullptr, "r");
  EXPECT_EQ(m.View(), "");  // no size yet
  m.SetSize(100, 24);
  std::string page = terminalui::Strip(m.View());
  EXPECT_THAT(page, HasSubstr("0 agents · 0 running · ▴0B out"));
  EXPECT_THAT(page, HasSubstr("loading agents…"));

  applyFamily(m, "r", {{"r", "", 1, false, false, "planner", "", "planner@family"}});
  page = terminalui::Strip(m.View());
  EXPECT_THAT(page, HasSubstr("1 agents · 0 running · ▴0B out"));
  EXPECT_THAT(page, HasSubstr("› message planner…  or /spawn <name> <task>"));
  EXPECT_THAT(page, HasSubstr("enter open"));
  testing::typeText(m, "hi");
  page = terminalui::Strip(m.View());
  EXPECT_THAT(page, HasSubstr("enter send"));
  EXPECT_THAT(page, HasSubstr("esc clear draft"));

  // Failure and pending operations; a rename hides both.
  m.err = New("stream gone");
  m.pendingOperations["op-1"] = agentPendingOperation{};
  page = terminalui::Strip(m.View());
  EXPECT_THAT(page, HasSubstr("stream gone · ctrl+l retries"));
  (void)m.Update(testing::keyNamed("ctrl+r"));
  page = terminalui::Strip(m.View());
  EXPECT_THAT(page, ::testing::Not(HasSubstr("ctrl+l retries")));
  EXPECT_THAT(page, HasSubstr("rename planner · its family can still mail it at planner@family"));
  EXPECT_THAT(page, HasSubstr("empty restores planner@family"));
  (void)m.Update(testing::keyNamed("esc"));
  m.err = Error();
  page = terminalui::Strip(m.View());
  EXPECT_THAT(page, HasSubstr("Unresolved request: op-1"));
}

TEST(AgentsPage, NarrowPageStacksThePaneHeader) {
  Model m(nullptr, "r");
  m.SetSize(95, 30);
  applyFamily(m, "r", {{"r", "", 1, false, false, "planner"}});
  std::string page = terminalui::Strip(m.View());
  EXPECT_THAT(page, HasSubstr(std::string(" ") + [] {
                std::string r;
                for (int i = 0; i < 93; ++i) r += "─";
                return r;
              }()));
  EXPECT_THAT(page, HasSubstr("● planner  idle"));
  EXPECT_THAT(page, ::testing::Not(HasSubstr("\n tail")));
  m.SetSize(96, 30);
  page = terminalui::Strip(m.View());
  EXPECT_THAT(page, HasSubstr("│ ● planner  idle"));
  EXPECT_THAT(page, HasSubstr("│ tail"));
}

TEST(AgentsPage, ConfirmationReplacesTheFooter) {
  Model m(nullptr, "r");
  m.SetSize(100, 24);
  applyFamily(m, "r", {{"r", "", 1}, {"a", "r", 2}, {"b", "a", 3}, {"c", "b", 4}});
  m.selected = "a";
  (void)m.Update(testing::keyNamed("ctrl+x"));
  EXPECT_EQ(m.confirm.Prompt,
            "Their transcripts and work will also be deleted. Delete agent a and the 2 agents "
            "below it?");
  const std::string page = terminalui::Strip(m.View());
  EXPECT_THAT(page, ::testing::Not(HasSubstr("›")));
  EXPECT_THAT(page, HasSubstr("enter delete"));
  (void)m.Update(testing::keyNamed("esc"));
  EXPECT_EQ(m.notice, "kept");

  m.selected = "r";  // the session the graph was opened from
  (void)m.Update(testing::keyNamed("ctrl+x"));
  EXPECT_FALSE(m.confirm.Asking());
  EXPECT_EQ(m.notice,
            "this is the session you opened the view from. Delete it from the session browser.");
}

}  // namespace
}  // namespace veltra::agents
