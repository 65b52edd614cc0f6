// The output tail: spans opened and closed by line breaks, the 120-line and
// 64 KiB bounds with their character-boundary cut, the ring's growth, and
// the side pane built from it (the header, "nothing yet", code previews and
// scrolling back).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph_fixture.inc"

namespace veltra::agents {
namespace {

using ::testing::ElementsAre;

// Drives the output tail through write and push, reads it back as strings by walking span(0) to
// span(count - 1), oldest first, and then checks the side pane that the model builds from the same
// tail. The first tests use a bare tail, the later ones reach a node's tail through the model.
// Where they read rendered rows after changing a node directly, they raise its revision first and
// then let refreshTail or a frame message pick the change up. Header checks call paneHeader
// straight after the change.
std::vector<std::string> lines(const agentTail& t) {
  std::vector<std::string> out;
  for (size_t k = 0; k < t.count; ++k) out.push_back(t.text(t.span(k)));
  return out;
}

TEST(AgentsTail, WriteAndPushMakeSpans) {
  agentTail t;
  // The break closes "a" and leaves "b" open, so the next write extends it to "bc". A push after
  // that starts a span of its own even though "bc" was still open.
  t.write("a\nb", tailPlain);
  EXPECT_THAT(lines(t), ElementsAre("a", "b"));
  EXPECT_TRUE(t.open);
  t.write("c", tailPlain);
  EXPECT_THAT(lines(t), ElementsAre("a", "bc"));
  t.push("c", tailNote);
  EXPECT_THAT(lines(t), ElementsAre("a", "bc", "c"));
  EXPECT_EQ(t.span(2).kind, tailNote);

  agentTail p;
  // A push drops trailing spaces but honours a trailing line break: "x\n" gives "x" and an empty
  // span, and nothing stays open for a later write to extend.
  p.push("x   ", tailPlain);
  EXPECT_THAT(lines(p), ElementsAre("x"));
  p.reset();
  p.push("x\n", tailPlain);
  EXPECT_THAT(lines(p), ElementsAre("x", ""));
  EXPECT_FALSE(p.open);
}

TEST(AgentsTail, BoundsDropTheOldest) {
  agentTail t;
  for (int i = 1; i <= 121; ++i) t.push("line " + std::to_string(i), tailPlain);
  EXPECT_EQ(t.count, 120u);
  EXPECT_EQ(t.text(t.span(0)), "line 2");
  EXPECT_TRUE(t.omitted);

  // 70,000 bytes into an empty tail: the last 65,536, starting on a
  // character boundary.
  agentTail big;
  // With the two-byte "é" the text is 70,000 bytes. The character fills bytes 4463 and 4464, and
  // the last 65,536 bytes begin at 4464, its second half, so the kept text must start after it.
  std::string text(70000 - 2, 'a');
  text.insert(70000 - 65536 - 1, "é");  // straddles the cut
  big.write(text, tailPlain);
  ASSERT_EQ(big.count, 1u);
  const std::string kept = big.text(big.span(0));
  EXPECT_LE(kept.size(), 65536u);
  EXPECT_GE(kept.size(), 65534u);
  // A UTF-8 continuation byte has 10 as its top two bits, so the mask gives 0x80 just when a
  // character was cut in half.
  EXPECT_NE(static_cast<unsigned char>(kept[0]) & 0xC0, 0x80);
  EXPECT_EQ(big.data.size(), 65536u);
  EXPECT_TRUE(big.omitted);
  EXPECT_EQ(kept.substr(kept.size() - 10), std::string(10, 'a'));
}

TEST(AgentsTail, RingGrowsByDoublingAndKeepsSpansReadable) {
  agentTail t;
  std::vector<size_t> sizes;
  std::string all;
  // 600 pieces of two bytes make 1200 bytes, which passes 1024 and needs the 2048 step. No piece
  // holds a line break, so everything stays in one span.
  for (int i = 0; i < 600; ++i) {
    const std::string piece = "w" + std::to_string(i % 10);
    t.write(piece, tailPlain);
    all += piece;
    if (sizes.empty() || sizes.back() != t.data.size()) sizes.push_back(t.data.size());
    // Compared after each write, so a growth that misplaces bytes fails at the step that caused
    // it.
    ASSERT_EQ(t.text(t.span(0)), all.substr(all.size() - t.text(t.span(0)).size()));
  }
  EXPECT_THAT(sizes, ElementsAre(64, 128, 256, 512, 1024, 2048));
  EXPECT_EQ(t.text(t.span(0)), all);

  agentTail big;
  big.write(std::string(5000, 'x'), tailPlain);
  EXPECT_EQ(big.data.size(), 5000u);  // one large write grows at once to its need
}

TEST(AgentsTail, SidePaneShowsHeaderTailAndScrollsWithinBounds) {
  Model m(nullptr, "r");
  m.SetSize(120, 20);
  testing::applyFamily(m, "r", {{"r", "", 1, true, false, "planner", "gpt-x"}});
  const std::vector<std::string> header = m.paneHeader();
  ASSERT_GE(header.size(), 3u);
  EXPECT_EQ(terminalui::Strip(header[0]), "● planner  running");
  EXPECT_EQ(terminalui::Strip(header[1]), "gpt-x · depth 0");
  std::vector<std::string> pane = m.pane(20);
  EXPECT_EQ(terminalui::Strip(pane.back()), "nothing yet");

  agentNode& r = m.nodes->at("r");
  for (int i = 0; i < 40; ++i) r.tail.push("out " + std::to_string(i), tailPlain);
  r.preview.setCode(daemon::ToolCodePreview{"a\n\nb\n\n", 0});
  r.lineKind = tailCode;
  ++r.revision;
  m.refreshTail();
  // The code keeps its place at the bottom without its trailing empty rows,
  // but empty lines inside it stay.
  const auto& rows = m.tailCache.rows;
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(terminalui::Strip(rows[rows.size() - 1]), "│ b");
  EXPECT_EQ(terminalui::Strip(rows[rows.size() - 2]), "│ ");
  EXPECT_EQ(terminalui::Strip(rows[rows.size() - 3]), "│ a");

  // The wheel over the pane scrolls by 3, never past the oldest row.
  (void)m.View();
  cellvane::MouseWheelEvent up;
  up.Button = cellvane::MouseWheelUp;
  up.X = 110;
  up.Y = 3;
  // 50 notches ask for 150 rows, far more than the 40 pushed lines and the code below them fill,
  // so the offset has to stop at its limit.
  for (int i = 0; i < 50; ++i) (void)m.Update(up);
  // The limit is the number of rows that do not fit under the header.
  const int most = static_cast<int>(rows.size()) -
                   std::max(0, m.graphHeight - static_cast<int>(m.paneHeader().size()));
  EXPECT_EQ(m.tailOffset, most);
  cellvane::MouseWheelEvent down = up;
  down.Button = cellvane::MouseWheelDown;
  (void)m.Update(down);
  // The first notch down takes effect at once, so the surplus notches up were not stored beyond
  // the limit.
  EXPECT_EQ(m.tailOffset, most - 3);
}

TEST(AgentsTail, LastCallLineAndOmittedMark) {
  Model m(nullptr, "r");
  m.SetSize(120, 20);
  testing::applyFamily(m, "r", {{"r", "", 1}});
  agentNode& r = m.nodes->at("r");
  r.usage = daemon::Usage{};
  r.usage->PromptTokens = 1500;
  // The header is built again on each call, so changes made to the node between two calls are
  // seen.
  auto has = [&](std::string_view want) {
    for (const std::string& l : m.paneHeader()) {
      if (terminalui::Strip(l) == want) return true;
    }
    return false;
  };
  EXPECT_TRUE(has("last call 1.5k in tok"));
  // Only the count is cleared and the usage itself stays set, so the line remains with nothing
  // between its two spaces.
  r.usage->PromptTokens.reset();
  EXPECT_TRUE(has("last call  tok"));
  for (int i = 0; i < 121; ++i) r.tail.push("x", tailPlain);
  EXPECT_TRUE(has("tail · earlier output omitted"));
}

TEST(AgentsTail, OutsideTextIsSanitised) {
  Model m(nullptr, "r");
  m.SetSize(120, 20);
  // The name holds a set-title sequence ended by BEL. It has to vanish as a whole, leaving
  // "evilname" without the word "title".
  testing::applyFamily(m, "r", {{"r", "", 1, false, false, "evil\x1b]0;title\x07name"}});
  agentNode& r = m.nodes->at("r");
  r.tail.push("bad \x1b[2Jclear", tailPlain);
  ++r.revision;
  (void)m.Update(agentsFrameMsg{m.Gen});
  const std::string page = m.View();
  // The sequences are searched for in the raw page, because Strip would remove them and hide a
  // leak. The words are searched for in the stripped page, where styling cannot split them.
  EXPECT_EQ(page.find("\x1b]0;"), std::string::npos);
  EXPECT_EQ(page.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(terminalui::Strip(page).find("evilname"), std::string::npos);
  EXPECT_NE(terminalui::Strip(page).find("bad clear"), std::string::npos);
}

}  // namespace
}  // namespace veltra::agents
