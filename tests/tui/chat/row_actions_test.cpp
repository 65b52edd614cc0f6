// Row actions at model level: clicks on rows the renderer marked (copying a
// reply, folding a long entry, opening a burst), the copy status and its
// clearing on a manual clock, drag-scrolling, and marks forged inside tool
// output, which neither a click nor a selection may honour.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cellvane/styled_string.hpp"
#include "terminalui/program.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chat/detail/probe.hpp"
#include "tui/chat/detail/row_actions.hpp"
#include "tui/chrome/theme.hpp"
#include "tui/transcript/marks.hpp"

namespace veltra::chat {
namespace {

using transcript::HistoryEntry;

daemon::Session session() {
  daemon::Session s;
  s.ID = "s1";
  s.Workspace = "/w";
  s.Model = "m1";
  s.Provider = "p1";
  return s;
}

int64_t clockAt = 1700000000000;

HistoryEntry entry(std::string_view kind, std::string_view text) {
  HistoryEntry e;
  e.Kind = std::string(kind);
  e.Text = std::string(text);
  e.Speaker = kind == "user" ? "You" : "veltra";
  e.Timestamp = ++clockAt;
  e.ComputeSize();
  return e;
}

HistoryEntry signOff(int64_t elapsed) {
  HistoryEntry e = entry("turn_end", "");
  e.ElapsedMs = elapsed;
  e.ComputeSize();
  return e;
}

HistoryEntry tool(std::string_view name, std::string_view result) {
  HistoryEntry e = entry("tool", "");
  e.ToolName = std::string(name);
  e.ToolResult = std::string(result);
  e.ToolStatus = "completed";
  e.ComputeSize();
  return e;
}

std::string numbered(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? "\n" : "") + std::string("line ") + std::to_string(i);
  return out;
}

// Commands opened into their messages; timers kept with the time they are
// due on a manual clock until advance fires them.
struct Loop {
  terminalui::ManualTime clock;
  std::vector<std::pair<terminalui::Clock::time_point, terminalui::TickMsg>> timers;

  std::vector<terminalui::Msg> run(const terminalui::Cmd& cmd) {
    std::vector<terminalui::Msg> out;
    open(cmd, out);
    return out;
  }
  void open(const terminalui::Cmd& cmd, std::vector<terminalui::Msg>& out) {
    if (!cmd) return;
    terminalui::Msg m = cmd();
    if (const auto* b = m.As<terminalui::BatchMsg>()) {
      for (const terminalui::Cmd& c : b->Cmds) open(c, out);
    } else if (const auto* t = m.As<terminalui::TickMsg>()) {
      timers.emplace_back(clock.Now() + t->After, *t);
    } else {
      out.push_back(std::move(m));
    }
  }
  // Advances the clock and hands every message of a timer now due to chat,
  // running what that returns.
  void advance(chatRecord& chat, terminalui::Clock::duration d) {
    clock.Advance(d);
    for (size_t i = 0; i < timers.size();) {
      if (timers[i].first > clock.Now()) {
        ++i;
        continue;
      }
      terminalui::Msg m = timers[i].second.Fn(timers[i].first);
      timers.erase(timers.begin() + static_cast<std::ptrdiff_t>(i));
      run(chat.Update(m));
      i = 0;
    }
  }
};

class RowActions : public ::testing::Test {
 protected:
  void SetUp() override {
    chat = probe::Record(
        NewChatModel(session(), std::make_shared<daemon::ChatClient>(nullptr, "s1", "cli-test")));
    chat.Status.Idle = true;
    chat.copyText = [this](std::string text) -> terminalui::Cmd {
      copies.push_back(std::move(text));
      return {};
    };
    chat.SetSize(100, 30);
  }
  void TearDown() override { chat.Close(); }

  void add(HistoryEntry e) {
    chat.appendSettledEntry(std::move(e));
    chat.refreshViewportContent();
  }

  // The frame row carrying the action mark (action, arg); -1 for none.
  int rowMarked(std::string_view action, std::string_view arg = {}) const {
    for (size_t i = 0; i < chat.frameLines.size(); ++i) {
      const auto [a, k, found] = actionOf(chat.frameLines[i]);
      if (found && a == action && (arg.empty() || k == arg)) return static_cast<int>(i);
    }
    return -1;
  }
  int rowWith(std::string_view text) const {
    for (size_t i = 0; i < chat.frameLines.size(); ++i) {
      if (cellvane::StripEscapes(chat.frameLines[i]).find(text) != std::string::npos) {
        return static_cast<int>(i);
      }
    }
    return -1;
  }
  // The screen row of frame row r.
  int screenRow(int r) const { return r - chat.scrollOffset + chat.layout().header; }

  // A plain click (press and release on one cell) on frame row r.
  void click(int r, int col = 5) {
    cellvane::MouseClickEvent press;
    press.X = col;
    press.Y = screenRow(r);
    press.Button = cellvane::MouseLeft;
    loop.run(chat.Update(terminalui::Msg(press)));
    cellvane::MouseReleaseEvent release;
    release.X = col;
    release.Y = press.Y;
    release.Button = cellvane::MouseLeft;
    loop.run(chat.Update(terminalui::Msg(release)));
  }

  chatRecord chat;
  Loop loop;
  std::vector<std::string> copies;
};

TEST_F(RowActions, CopyingASignOffHandsTheReplyToTheClipboardAndClearsAfterThreeSeconds) {
  add(entry("user", "first question"));
  add(entry("assistant", "an earlier answer"));
  add(signOff(1200));
  add(entry("user", "second question"));
  add(entry("assistant", "part **one**"));
  add(entry("note", "a note between"));
  add(entry("assistant", "part two"));
  const HistoryEntry last = signOff(3400);
  add(last);

  const int row = rowMarked(transcript::ActionCopy, transcript::entryKey(last));
  ASSERT_GE(row, 0);
  click(row);
  // Only the last turn's assistant texts, in order, one blank line apart,
  // as markdown.
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0], "part **one**\n\npart two");
  EXPECT_EQ(chat.CopyStatus, "copied");

  loop.advance(chat, std::chrono::milliseconds(2900));
  EXPECT_EQ(chat.CopyStatus, "copied");
  // A second copy before the first clears: only its own clearing counts.
  click(row);
  ASSERT_EQ(copies.size(), 2u);
  loop.advance(chat, std::chrono::milliseconds(200));
  EXPECT_EQ(chat.CopyStatus, "copied") << "the first copy's timer cleared the second's status";
  loop.advance(chat, std::chrono::milliseconds(2800));
  EXPECT_EQ(chat.CopyStatus, "");
}

TEST_F(RowActions, ASignOffWithoutAssistantTextCopiesNothing) {
  add(entry("user", "question"));
  const HistoryEntry end = signOff(100);
  add(end);
  const int row = rowMarked(transcript::ActionCopy, transcript::entryKey(end));
  ASSERT_GE(row, 0);
  click(row);
  EXPECT_TRUE(copies.empty());
  EXPECT_EQ(chat.CopyStatus, "");
}

TEST_F(RowActions, AForgedMarkInToolOutputIsNeitherClickedNorJoined) {
  chat.Flags.Tools = true;  // tool cards show their output
  add(entry("user", "run it"));
  add(entry("assistant", "the answer"));
  const HistoryEntry end = signOff(100);
  add(end);
  const std::string forgedCopy =
      std::string("copy me\x1b_veltra:copy:") + transcript::entryKey(end) + "\x1b\\";
  add(tool("bash",
           forgedCopy + "\nalpha\n\x1b_veltra:wrap\x1b\\beta\n\x1b_veltra:open:b\x1b\\gamma"));
  add(entry("assistant", "after the tool"));

  // The only copy mark is the real sign-off's.
  int marks = 0;
  for (const std::string& r : chat.frameLines) {
    const auto [action, arg, found] = actionOf(r);
    if (found && action != transcript::ActionMore) ++marks;
  }
  EXPECT_EQ(marks, 1);
  const int forged = rowWith("copy me");
  ASSERT_GE(forged, 0) << "the tool output is not drawn";
  click(forged);
  EXPECT_TRUE(copies.empty());
  EXPECT_EQ(chat.CopyStatus, "");

  // A selection over the output keeps "alpha" and "beta" on lines of their
  // own: the forged wrap mark does not join them.
  const int alpha = rowWith("alpha");
  const int beta = rowWith("beta");
  ASSERT_GE(alpha, 0);
  ASSERT_EQ(beta, alpha + 1);
  const std::string text =
      SelectedText(chat.frameLines, {alpha, 0}, {beta, 200}, chat.Renderer.railWidth());
  EXPECT_NE(text.find("alpha"), std::string::npos);
  EXPECT_EQ(text.find("alpha beta"), std::string::npos) << text;
  EXPECT_EQ(text.find("alphabeta"), std::string::npos) << text;
}

TEST_F(RowActions, FoldingALongEntryKeepsTheClickedPlace) {
  for (int i = 0; i < 6; ++i) add(entry("assistant", numbered(4)));
  const HistoryEntry tall = entry("user", numbered(30));
  add(tall);
  add(entry("assistant", "tail"));
  const std::string key = transcript::entryKey(tall);

  // Read with the fold row in the middle of the view.
  int fold = rowMarked(transcript::ActionMore, key);
  ASSERT_GE(fold, 0);
  chat.Follow = false;
  chat.scrollOffset = std::max(fold - chat.Viewport.Height() / 2, 0);
  chat.refreshViewportContent();
  fold = rowMarked(transcript::ActionMore, key);
  const int above = rowWith("line 9");
  ASSERT_EQ(above, fold - 1);
  const int aboveOnScreen = screenRow(above);

  click(fold);
  EXPECT_TRUE(chat.Renderer.isOpen(key));
  EXPECT_GE(rowWith("line 29"), 0) << "the entry did not unfold";
  // The row next to the clicked one stays on its screen row.
  EXPECT_EQ(screenRow(rowWith("line 9")), aboveOnScreen);

  // Folding from the "show less" row puts the new fold row where the
  // clicked row was.
  chat.scrollOffset =
      std::max(rowMarked(transcript::ActionMore, key) - chat.Viewport.Height() / 2, 0);
  chat.refreshViewportContent();
  const int less = rowMarked(transcript::ActionMore, key);
  ASSERT_GE(less, 0);
  ASSERT_NE(cellvane::StripEscapes(chat.frameLines[less]).find("show less"), std::string::npos);
  const int lessOnScreen = screenRow(less);
  click(less);
  EXPECT_FALSE(chat.Renderer.isOpen(key));
  EXPECT_EQ(rowWith("line 29"), -1);
  EXPECT_EQ(screenRow(rowMarked(transcript::ActionMore, key)), lessOnScreen);

  // The spliced rows equal a full rebuild's.
  const std::vector<std::string> spliced = chat.settledLines;
  chat.rebuildSettledLines();
  EXPECT_EQ(chat.settledLines, spliced);
}

TEST_F(RowActions, OpeningABurstBringsItIntoViewButKeepsItsSummary) {
  add(entry("user", "look around"));
  for (int i = 0; i < 5; ++i) add(entry("assistant", numbered(4)));
  for (int i = 0; i < 12; ++i) add(tool("read", ""));
  add(entry("assistant", "done reading"));
  for (int i = 0; i < 3; ++i) add(entry("assistant", numbered(4)));

  // The summary sits near the bottom of the view.
  int summary = rowMarked(transcript::ActionOpen);
  ASSERT_GE(summary, 0);
  const int height = chat.Viewport.Height();
  chat.Follow = false;
  chat.scrollOffset = summary - height + 3;
  ASSERT_GT(chat.scrollOffset, 0);
  chat.refreshViewportContent();
  summary = rowMarked(transcript::ActionOpen);
  const std::string name = std::get<1>(actionOf(chat.frameLines[summary]));
  const size_t before = chat.frameLines.size();
  click(summary);
  EXPECT_TRUE(chat.Renderer.isOpen(name));
  const int after = rowMarked(transcript::ActionOpen, name);
  ASSERT_GE(after, 0);
  ASSERT_EQ(chat.frameLines.size(), before + 12) << "the burst did not open";
  // The view scrolled so that the whole block shows: its last row (the one
  // before the separator above "done reading") is the view's last.
  const int lastStep = rowWith("done reading") - 2;
  EXPECT_TRUE(cellvane::StripEscapes(chat.frameLines[lastStep]).ends_with("  read"));
  EXPECT_EQ(lastStep, chat.scrollOffset + height - 1);
  EXPECT_GE(after, chat.scrollOffset);

  // Closing it again gives the rows a full rebuild gives.
  click(after);
  EXPECT_FALSE(chat.Renderer.isOpen(name));
  const std::vector<std::string> spliced = chat.settledLines;
  chat.rebuildSettledLines();
  EXPECT_EQ(chat.settledLines, spliced);
}

TEST_F(RowActions, ABurstTallerThanTheViewKeepsItsSummaryAtTheTop) {
  chat.SetSize(100, 16);
  add(entry("user", "look around"));
  for (int i = 0; i < 5; ++i) add(entry("assistant", numbered(4)));
  for (int i = 0; i < 30; ++i) add(tool("read", ""));
  add(entry("assistant", "done reading"));
  for (int i = 0; i < 3; ++i) add(entry("assistant", numbered(4)));
  int summary = rowMarked(transcript::ActionOpen);
  chat.Follow = false;
  chat.scrollOffset = summary - chat.Viewport.Height() + 2;
  chat.refreshViewportContent();
  summary = rowMarked(transcript::ActionOpen);
  click(summary);
  EXPECT_EQ(rowMarked(transcript::ActionOpen), chat.scrollOffset)
      << "the summary left the top, or the view did not bring the block up";
}

HistoryEntry webLookup(std::string_view query) {
  HistoryEntry t = tool("web_search", "");
  auto trace = std::make_shared<daemon::ToolTrace>();
  daemon::ToolActivity a;
  a.Kind = "web";
  a.Target = std::string(query);
  a.Detail = numbered(20);
  trace->Activities.push_back(a);
  t.ToolTrace = std::move(trace);
  t.ComputeSize();
  return t;
}

TEST_F(RowActions, ALookedUpItemOpensInsideItsBurst) {
  add(entry("user", "search twice"));
  add(webLookup("first query"));
  add(entry("assistant", "between the bursts"));
  add(webLookup("second query"));  // the open burst at the end

  // Both items are folded behind a "more" row whose key is no entry's.
  std::vector<std::pair<int, std::string>> items;
  for (size_t i = 0; i < chat.frameLines.size(); ++i) {
    const auto [action, arg, found] = actionOf(chat.frameLines[i]);
    if (found && action == transcript::ActionMore) items.emplace_back(static_cast<int>(i), arg);
  }
  ASSERT_EQ(items.size(), 2u);
  const size_t frameBefore = chat.frameLines.size();

  // An item in a settled burst is spliced into the cached rows.
  chat.Follow = false;
  chat.scrollOffset = std::max(items[0].first - 3, 0);
  chat.refreshViewportContent();
  const int onScreen = screenRow(items[0].first);
  click(items[0].first);
  EXPECT_TRUE(chat.Renderer.isOpen(items[0].second));
  EXPECT_EQ(chat.frameLines.size(), frameBefore + 16);
  EXPECT_EQ(screenRow(rowMarked(transcript::ActionMore, items[0].second)), onScreen + 16);
  const std::vector<std::string> spliced = chat.settledLines;
  chat.rebuildSettledLines();
  EXPECT_EQ(chat.settledLines, spliced);

  // An item of the open burst at the end leaves the cached rows alone.
  chat.refreshViewportContent();
  const int last = rowMarked(transcript::ActionMore, items[1].second);
  chat.scrollOffset = std::max(last - 3, 0);
  chat.refreshViewportContent();
  const std::vector<std::string> cached = chat.settledLines;
  click(rowMarked(transcript::ActionMore, items[1].second));
  EXPECT_TRUE(chat.Renderer.isOpen(items[1].second));
  EXPECT_EQ(chat.settledLines, cached);
  EXPECT_GE(rowWith("line 19"), 0);
}

TEST_F(RowActions, ClicksOnRowsWithoutAnActionDoNothing) {
  add(entry("user", "plain"));
  add(entry("assistant", "reply"));
  const std::vector<std::string> frame = chat.frameLines;
  EXPECT_FALSE(chat.actAtCol(-1, 0));
  EXPECT_FALSE(chat.actAtCol(static_cast<int>(frame.size()), 0));
  EXPECT_FALSE(chat.actAtCol(rowWith("plain"), 5));
  EXPECT_EQ(chat.frameLines, frame);
  // A fold mark whose key names nothing changes nothing.
  EXPECT_FALSE(chat.toggleFold("0-0", 0));
}

TEST_F(RowActions, AnArtifactRowOpensItOrCopiesItsAddressFromTheIcon) {
  add(entry("user", "plain"));
  // An artifact row as the renderer marks it; without a connection the
  // opening ends at once in its failure, but the click is taken.
  auto artifactRow = [&] {
    chat.frameLines.push_back(transcript::actionMark(transcript::ActionArtifact, "art1.3") +
                              "  report.html · ⧉");
    return static_cast<int>(chat.frameLines.size()) - 1;
  };
  const size_t notices = chat.Notices.Items.size();
  EXPECT_TRUE(chat.actAtCol(artifactRow(), 2));
  ASSERT_EQ(chat.Notices.Items.size(), notices + 1);
  EXPECT_EQ(chat.Notices.Items.back().Message, "opening artifact in your browser…");
  // On the copy icon the address is copied and nothing claims to open.
  EXPECT_TRUE(chat.actAtCol(artifactRow(), 17));
  EXPECT_EQ(chat.Notices.Items.size(), notices + 1);
}

TEST_F(RowActions, ADragCopiesTheSelectedTextWhenReleased) {
  add(entry("user", "question"));
  add(entry("assistant", "first paragraph\n\nsecond paragraph"));
  const int first = rowWith("first paragraph");
  const int second = rowWith("second paragraph");
  ASSERT_GE(first, 0);
  ASSERT_GT(second, first);
  cellvane::MouseClickEvent press;
  press.X = 0;
  press.Y = screenRow(first);
  press.Button = cellvane::MouseLeft;
  loop.run(chat.Update(terminalui::Msg(press)));
  cellvane::MouseMotionEvent motion;
  motion.X = 40;
  motion.Y = screenRow(second);
  motion.Button = cellvane::MouseLeft;
  loop.run(chat.Update(terminalui::Msg(motion)));
  // The selection is painted while the drag lasts.
  EXPECT_NE(chat.View().find(chrome::SelectedStyle().Render("first paragraph")), std::string::npos);
  cellvane::MouseReleaseEvent release;
  release.X = 40;
  release.Y = screenRow(second);
  release.Button = cellvane::MouseLeft;
  loop.run(chat.Update(terminalui::Msg(release)));
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0], "first paragraph\n\nsecond paragraph");
  EXPECT_EQ(chat.CopyStatus, "copied");
  EXPECT_FALSE(chat.dragAnchor);
}

TEST(CopyIcon, HitsTheLastFourCellsAndTheOneAfter) {
  const std::string row = "\x1b[2m  open report.html\x1b[0m · ⧉  ";
  // "  open report.html · ⧉" is 22 cells wide.
  struct Case {
    int col;
    bool hit;
  } cases[] = {{17, false}, {18, true}, {21, true}, {22, true}, {23, false}, {0, false}};
  for (const Case& c : cases) EXPECT_EQ(copyIconAt(row, c.col), c.hit) << c.col;
  EXPECT_FALSE(copyIconAt("  open report.html", 17));
}

TEST(AnchorShift, FollowsAUniqueNeighbour) {
  const std::vector<std::string> old = {"a", "b", "fold", "c"};
  EXPECT_EQ(anchorShift(old, {"x", "a", "b", "fold", "c"}, 2), 1);
  // A neighbour that repeats in the old rows does not count; the next does.
  EXPECT_EQ(anchorShift({"b", "b", "fold", "c"}, {"c", "b", "b"}, 2), -3);
  EXPECT_EQ(anchorShift({"b", "fold", "b"}, {"b", "b"}, 1), 0);
}

class DragScroll : public RowActions {
 protected:
  void SetUp() override {
    RowActions::SetUp();
    for (int i = 0; i < 20; ++i) add(entry("assistant", numbered(3)));
    chat.dragAnchor = Point{0, 0};
  }
  int height() const { return chat.Viewport.Height(); }
};

TEST_F(DragScroll, EdgesThatCannotMoveDoNotScroll) {
  // Below the view while following: the view is at the bottom already.
  ASSERT_TRUE(chat.Follow);
  EXPECT_FALSE(chat.steerDragScroll(height() + 2));
  EXPECT_EQ(chat.dragDir, 0);
  // Above the view at the top.
  chat.Follow = false;
  chat.scrollOffset = 0;
  chat.refreshViewportContent();
  EXPECT_FALSE(chat.steerDragScroll(-1));
  EXPECT_EQ(chat.dragDir, 0);
}

TEST_F(DragScroll, HeldAboveScrollsUpUntilTheTopAndTheHeadFollows) {
  chat.Follow = false;
  chat.scrollOffset = 3;
  chat.refreshViewportContent();
  loop.run(chat.steerDragScroll(-2));
  EXPECT_EQ(chat.dragDir, -1);
  loop.advance(chat, std::chrono::milliseconds(149));
  EXPECT_EQ(chat.scrollOffset, 3) << "scrolled before the first delay";
  loop.advance(chat, std::chrono::milliseconds(1));
  EXPECT_EQ(chat.scrollOffset, 2);
  EXPECT_EQ(chat.dragHead.Row, 2);
  loop.advance(chat, std::chrono::milliseconds(50));
  loop.advance(chat, std::chrono::milliseconds(50));
  EXPECT_EQ(chat.scrollOffset, 0);
  loop.advance(chat, std::chrono::milliseconds(50));
  EXPECT_EQ(chat.dragDir, 0) << "the chain goes on at the top";
  EXPECT_TRUE(loop.timers.empty());
}

TEST_F(DragScroll, ReversingBeforeTheFirstTickRestartsTheDelay) {
  chat.Follow = false;
  chat.scrollOffset = 5;
  chat.refreshViewportContent();
  loop.run(chat.steerDragScroll(-1));
  loop.advance(chat, std::chrono::milliseconds(100));
  loop.run(chat.steerDragScroll(height() + 1));
  EXPECT_EQ(chat.dragDir, 1);
  // The upward tick fires and does nothing; the downward one waits its
  // own 150 ms.
  loop.advance(chat, std::chrono::milliseconds(60));
  EXPECT_EQ(chat.scrollOffset, 5);
  loop.advance(chat, std::chrono::milliseconds(90));
  EXPECT_EQ(chat.scrollOffset, 6);
  EXPECT_EQ(chat.dragHead.Row, 6 + height() - 1);
  // Back inside the view: the chain stops.
  loop.run(chat.steerDragScroll(2));
  loop.advance(chat, std::chrono::milliseconds(500));
  EXPECT_EQ(chat.scrollOffset, 6);
}

TEST_F(DragScroll, EscAndTheReleaseEndTheDrag) {
  chat.Follow = false;
  chat.scrollOffset = 5;
  chat.refreshViewportContent();
  loop.run(chat.steerDragScroll(-1));
  cellvane::KeyPressEvent esc;
  esc.Code = cellvane::KeyEscape;
  loop.run(chat.Update(terminalui::Msg(esc)));
  EXPECT_FALSE(chat.dragAnchor);
  loop.advance(chat, std::chrono::milliseconds(500));
  EXPECT_EQ(chat.scrollOffset, 5);
  EXPECT_TRUE(copies.empty());
}

}  // namespace
}  // namespace veltra::chat
