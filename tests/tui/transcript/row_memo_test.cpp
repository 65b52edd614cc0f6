// The renderer's memo of settled rows: a warm re-render gives exactly the
// rows of a fresh renderer, and a change of anything the rows depend on (an
// entry's contents, the width, a display switch, a fold, the palette, the
// workspace, the entry before) is drawn again rather than served stale.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "daemon/stream/tool_trace.hpp"
#include "tui/chrome/ink.hpp"
#include "tui/transcript/burst.hpp"
#include "tui/transcript/detail/row_cache.hpp"
#include "tui/transcript/markdown.hpp"
#include "tui/transcript/marks.hpp"
#include "tui/transcript/renderer.hpp"

namespace veltra::transcript {
namespace {

HistoryEntry entry(std::string_view kind, std::string_view text = "") {
  HistoryEntry e;
  e.Kind = std::string(kind);
  e.Text = std::string(text);
  return e;
}

std::shared_ptr<const daemon::ToolTrace> editTrace(int64_t added) {
  auto trace = std::make_shared<daemon::ToolTrace>();
  daemon::FileChange change;
  change.Path = "/work/proj/src/a.go";
  change.Kind = "diff";
  change.Diff = "@@ -1 +1 @@\n-a\n+b\n";
  change.Added = added;
  change.Removed = 1;
  trace->Changes.push_back(change);
  return trace;
}

// Where each kind of entry stands in the scene.
enum : size_t { kUser = 0, kThinking, kRead, kEdit, kAnswer, kEnd, kCompacted };

struct scene {
  std::vector<HistoryEntry> h;
  DisplayFlags flags;
  int width = 80;
  std::string workspace;
  std::map<std::string, bool> open;
};

scene baseScene() {
  scene s;
  std::string tall = "please fix the failing build:";
  for (int i = 0; i < 14; ++i) tall += "\nstep " + std::to_string(i) + " fails";
  HistoryEntry u = entry(KindUser, tall);
  u.Timestamp = 1'000'000;
  s.h.push_back(u);
  HistoryEntry t = entry(KindThinking, "plan the **fix**");
  t.ElapsedMs = 4000;
  s.h.push_back(t);
  HistoryEntry read = entry(KindTool);
  read.ToolName = "read_file";
  read.ToolArgs.emplace();
  (*read.ToolArgs)["path"] = json::RawValue{"\"/work/proj/src/a.go\""};
  s.h.push_back(read);
  HistoryEntry edit = entry(KindTool);
  edit.ToolName = "edit_file";
  edit.ToolArgs.emplace();
  (*edit.ToolArgs)["path"] = json::RawValue{"\"/work/proj/src/a.go\""};
  edit.ToolTrace = editTrace(1);
  s.h.push_back(edit);
  HistoryEntry a = entry(KindAssistant, "Fixed it:\n\n```go\nfunc main() {\n\tstep(1)\n}\n```\n");
  a.Timestamp = 1'009'000;
  s.h.push_back(a);
  HistoryEntry end = entry(KindTurnEnd);
  end.Mood = "done";
  end.ElapsedMs = 8000;
  end.Tools = 2;
  end.Timestamp = 1'009'000;
  s.h.push_back(end);
  HistoryEntry compacted = entry(KindCompacted, "the **summary** of the earlier turns");
  compacted.Strategy = "summary";
  compacted.Evicted = 12;
  s.h.push_back(compacted);
  return s;
}

void apply(TranscriptRenderer& r, const scene& s) {
  r.BodyWidth = s.width;
  r.Workspace = s.workspace;
  *r.Open = s.open;
}

// Every settled row of the scene, then its open burst: the chat's rebuild.
std::vector<std::string> rebuild(const TranscriptRenderer& r, const scene& s) {
  std::vector<std::string> rows;
  for (size_t i = 0; i < s.h.size(); ++i) {
    auto got = r.Settle(std::span(s.h).first(i), s.h[i], s.flags).first;
    rows.insert(rows.end(), got.begin(), got.end());
  }
  auto open = r.OpenBurst(s.h, s.flags);
  rows.insert(rows.end(), open.begin(), open.end());
  return rows;
}

std::vector<std::string> fresh(const scene& s) {
  TranscriptRenderer r;
  apply(r, s);
  return rebuild(r, s);
}

class RowMemo : public ::testing::Test {
 protected:
  void SetUp() override { chrome::UseInk(chrome::Ink{}); }
  void TearDown() override { chrome::UseInk(chrome::Ink{}); }
};

TEST_F(RowMemo, WarmRowsEqualFreshRows) {
  for (bool tools : {false, true}) {
    scene s = baseScene();
    s.flags.Tools = tools;
    s.flags.Diffs = tools;
    TranscriptRenderer r;
    apply(r, s);
    const auto cold = rebuild(r, s);
    EXPECT_EQ(rebuild(r, s), cold);
    EXPECT_EQ(fresh(s), cold);
    // A copy shares the memo and, at its own width, draws its own rows.
    TranscriptRenderer narrow = r;
    narrow.BodyWidth = 40;
    scene n = s;
    n.width = 40;
    EXPECT_EQ(rebuild(narrow, s), fresh(n));
    EXPECT_EQ(rebuild(r, s), cold);
  }
}

TEST_F(RowMemo, AnyChangeOfWhatRowsDependOnDrawsAgain) {
  const std::string questionKey = entryKey(baseScene().h[kUser]);
  const std::string burstKey = factsOf(baseScene().h[kThinking]).key;
  struct change {
    std::string what;
    std::function<void(scene&)> before;  // the state the memo is warmed under
    std::function<void(scene&)> after;
  };
  auto none = [](scene&) {};
  const std::vector<change> changes{
      {"the entry's text", none, [](scene& s) { s.h[kAnswer].Text += "\nand a last line"; }},
      {"a long text in its middle", [&](scene& s) { s.open[questionKey] = true; },
       [](scene& s) {
         std::string& t = s.h[kUser].Text;
         t.replace(t.find("step 7 fails"), 12, "step 7 works");
       }},
      {"the entry's pending tag", none, [](scene& s) { s.h[kUser].Pending = 2; }},
      {"the tool's trace", none, [](scene& s) { s.h[kEdit].ToolTrace = editTrace(3); }},
      {"the tool's arguments", none,
       [](scene& s) { (*s.h[kRead].ToolArgs)["path"] = json::RawValue{"\"/etc/hosts\""}; }},
      {"the speaker before the answer", none, [](scene& s) { s.h[kUser].Speaker = "veltra"; }},
      {"the time before the answer", [](scene& s) { s.flags.Tools = true; },
       [](scene& s) { s.h[kUser].Timestamp = 1; }},
      {"the width", none, [](scene& s) { s.width = 50; }},
      {"the rail's width", [](scene& s) { s.width = 48; }, [](scene& s) { s.width = 47; }},
      {"the assistant's name", none, [](scene& s) { s.flags.AssistantName = "Helper"; }},
      {"thinking shown", none, [](scene& s) { s.flags.Thinking = true; }},
      {"tools shown", none, [](scene& s) { s.flags.Tools = true; }},
      {"diffs shown", [](scene& s) { s.flags.Tools = true; },
       [](scene& s) { s.flags.Diffs = true; }},
      {"compaction shown", none, [](scene& s) { s.flags.Compaction = true; }},
      {"a tall question opened", none, [&](scene& s) { s.open[questionKey] = true; }},
      {"a tall question closed", [&](scene& s) { s.open[questionKey] = true; },
       [&](scene& s) { s.open[questionKey] = false; }},
      {"a burst opened", none, [&](scene& s) { s.open[burstKey] = true; }},
      {"a burst closed", [&](scene& s) { s.open[burstKey] = true; },
       [&](scene& s) { s.open.erase(burstKey); }},
      {"the workspace", none, [](scene& s) { s.workspace = "/work/proj"; }},
  };
  for (const change& c : changes) {
    SCOPED_TRACE(c.what);
    scene s = baseScene();
    c.before(s);
    TranscriptRenderer r;
    apply(r, s);
    const auto warmed = rebuild(r, s);
    c.after(s);
    apply(r, s);
    const auto want = fresh(s);
    EXPECT_TRUE(want != warmed) << "the change must show in the rows";
    EXPECT_TRUE(rebuild(r, s) == want) << "stale rows served";
  }
}

// A slot knows the entries by a fingerprint, which names the shared parts
// by address: it keeps them alive, or a new trace could take the address of
// the one its rows were drawn with and be served those rows.
TEST_F(RowMemo, ASlotKeepsAliveThePartsItsFingerprintNames) {
  scene s = baseScene();
  TranscriptRenderer r;
  apply(r, s);
  (void)rebuild(r, s);
  const std::weak_ptr<const daemon::ToolTrace> drawn = s.h[kEdit].ToolTrace;
  s.h[kEdit].ToolTrace = editTrace(3);
  EXPECT_FALSE(drawn.expired());
  EXPECT_TRUE(rebuild(r, s) == fresh(s));
}

TEST_F(RowMemo, APaletteChangeDrawsAgain) {
  const scene s = baseScene();
  TranscriptRenderer r;
  apply(r, s);
  const auto before = rebuild(r, s);
  chrome::Ink other;
  other.hint = "#123456";
  other.Heading = "#654321";
  other.Code = "#abcdef";
  chrome::UseInk(other);
  const auto want = fresh(s);
  EXPECT_TRUE(want != before);
  EXPECT_TRUE(rebuild(r, s) == want) << "rows of the old palette served";
  chrome::UseInk(chrome::Ink{});
  EXPECT_TRUE(rebuild(r, s) == before);
}

// Under a pause (a read of older history, whose rows the chat holds itself)
// nothing new goes into the memo or the markdown piece cache, what they hold
// is still served, and the rows are those of a fresh renderer either way.
TEST_F(RowMemo, APauseKeepsNothingNewAndServesWhatIsKept) {
  const scene s = baseScene();
  scene other = baseScene();
  for (HistoryEntry& e : other.h) {
    if (!e.Text.empty()) e.Text += "\n\nand a paragraph of its own";
  }
  TranscriptRenderer r;
  apply(r, s);
  const auto kept = rebuild(r, s);
  const size_t memo = r.memoEntries();
  const size_t pieces = detail::pieceCacheEntries();
  ASSERT_GT(memo, 0u);
  {
    const CachePause pause(true);
    EXPECT_TRUE(CachePause::held());
    {
      const CachePause inner(false);  // a pause inside a pause still holds
      EXPECT_TRUE(CachePause::held());
    }
    EXPECT_TRUE(rebuild(r, other) == fresh(other));
    EXPECT_EQ(r.memoEntries(), memo);
    EXPECT_EQ(detail::pieceCacheEntries(), pieces);
    EXPECT_TRUE(rebuild(r, s) == kept);
  }
  EXPECT_FALSE(CachePause::held());
  {
    const CachePause off(false);
    EXPECT_FALSE(CachePause::held());
  }
  (void)rebuild(r, other);
  EXPECT_GT(r.memoEntries(), memo);
}

// Following a long session stores the rows of every new block; those of
// blocks the history has long dropped must go, so the memo stays within its
// two generations (4 MiB of cost) at any length while the newest blocks are
// still served.
TEST_F(RowMemo, FollowingALongSessionKeepsTheMemoBounded) {
  detail::rowCache memo;
  const DisplayFlags flags;
  const std::vector<std::string> rows(9, std::string(200, 'r'));
  std::vector<HistoryEntry> blocks;
  for (int i = 0; i < 6000; ++i) {
    blocks.push_back(
        entry(i % 2 ? KindAssistant : KindUser, std::string(1600, 'x') + std::to_string(i)));
  }
  auto query = [&](const HistoryEntry& e) {
    return detail::rowQuery{'e', 200, &flags, "You", 0, "/work", "/home", std::span(&e, 1)};
  };
  // As the renderer does: a lookup, then the rows drawn on a miss.
  for (const HistoryEntry& e : blocks) {
    if (!memo.get(query(e), nullptr)) memo.put(query(e), {}, rows);
  }
  EXPECT_LE(memo.cost(), 2 * detail::rowCache::kGenerationBytes);
  EXPECT_LE(memo.cost(), size_t{4} << 20);
  for (size_t i = blocks.size() - 100; i < blocks.size(); ++i) {
    EXPECT_TRUE(memo.get(query(blocks[i]), nullptr) == rows) << i;
  }
  EXPECT_FALSE(memo.get(query(blocks.front()), nullptr));
}

}  // namespace
}  // namespace veltra::transcript
