/*
 * Exercises the chat's scrolling transcript without a terminal, driving a record directly and
 * comparing its bookkeeping with rows rendered independently. Entries go into the history, settle
 * into cached rows with one span per entry, and a refresh composes those rows with a header, the
 * open burst, the live block and pending prompts into the frame the viewport cuts its screen from.
 * Rows far from the view are dropped at either end and counted, so a row's absolute place is its
 * offset below the header plus the rows dropped in front. Tests that change the history, flags or
 * palette directly must rebuild or refresh before they compare. The palette is shared by the whole
 * process, so tests that change it put the default back.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "daemon/core/chat.hpp"
#include "daemon/stream/history.hpp"
#include "terminalui/text.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chat/detail/probe.hpp"
#include "tui/chat/detail/row_actions.hpp"
#include "tui/chrome/ink.hpp"
#include "tui/transcript/burst.hpp"
#include "tui/transcript/marks.hpp"
#include "tui/transcript/renderer.hpp"

namespace veltra::chat {
namespace {

daemon::Session session(std::string_view id = "s1", std::string_view workspace = "/w") {
  daemon::Session s;
  s.ID = std::string(id);
  s.Workspace = std::string(workspace);
  s.Model = "m1";
  s.Provider = "p1";
  return s;
}

// The client is built on a null first argument, so tests act on the record by calling its methods,
// not by waiting for daemon events. The default session gives each record the same id, workspace
// and model.
chatRecord chatOf(const daemon::Session& s = session()) {
  return probe::Record(
      NewChatModel(s, std::make_shared<daemon::ChatClient>(nullptr, s.ID, "cli-test")));
}

// The fixed timestamp keeps drawn rows the same from run to run; tests that care about timed and
// untimed entries overwrite it.
transcript::HistoryEntry entry(std::string_view kind, std::string_view id, std::string_view text) {
  transcript::HistoryEntry e;
  e.Kind = std::string(kind);
  e.ID = std::string(id);
  e.Text = std::string(text);
  e.Speaker = kind == "user" ? "You" : "veltra";
  e.Timestamp = 1700000000000;
  // Runs last so that it sees the fields filled in above.
  e.ComputeSize();
  return e;
}

// Builds numbered paragraphs, so one entry can be made as tall as a test needs: lines(3, "x")
// gives "x 0", "x 1" and "x 2" with a blank line between neighbours. A count of zero gives an
// empty string.
std::string lines(int n, std::string_view word) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += "\n\n";
    out += std::string(word) + " " + std::to_string(i);
  }
  return out;
}

// The invariants every viewport operation keeps.
void checkInvariants(const chatRecord& c, const std::string& step) {
  // A fatal assertion in here returns from this function alone, which is why callers wrap the call
  // in ASSERT_NO_FATAL_FAILURE to end their own test as well.
  SCOPED_TRACE(step);
  const int spanRows = std::accumulate(c.settledSpans.begin(), c.settledSpans.end(), 0,
                                       [](int n, const settledSpan& s) { return n + s.rows; });
  // Spans count rows whether or not they are held. With 1,001 rows settled and the first one
  // dropped while following, 1,001 must equal 1 + 1,000 + 0.
  ASSERT_EQ(spanRows,
            c.droppedSettledLines + static_cast<int>(c.settledLines.size()) + c.droppedTailLines);
  ASSERT_GE(c.droppedTailLines, 0);
  // The end is on screen while following, so no row may be missing from the tail.
  if (c.Follow) {
    ASSERT_EQ(c.droppedTailLines, 0);
  }
  // Hidden entries have a span too, with zero rows, so an index into the spans is also an index
  // into the history's entries.
  ASSERT_EQ(static_cast<int64_t>(c.settledSpans.size()), c.History->Len());
  // The byte total is kept incrementally by the chat; summing the held rows afresh catches a drop
  // or restore that forgot to adjust it.
  int64_t bytes = 0;
  for (const std::string& r : c.settledLines) bytes += static_cast<int64_t>(r.size());
  ASSERT_EQ(bytes, c.settledLinesBytes);
  // The head is the leading part of a span's own rows, so it can be empty or fill the span but not
  // exceed it.
  for (const settledSpan& s : c.settledSpans) {
    ASSERT_GE(s.head, 0);
    ASSERT_LE(s.head, s.rows);
  }
  // These indices count from the first held row, not from the start of the history, so they must
  // shift whenever rows are dropped or restored in front. Strict order also rules out duplicates.
  for (size_t i = 0; i < c.userRows.size(); ++i) {
    ASSERT_GE(c.userRows[i], 0);
    ASSERT_LT(c.userRows[i], static_cast<int>(c.settledLines.size()));
    if (i > 0) {
      ASSERT_LT(c.userRows[i - 1], c.userRows[i]);
    }
  }
  ASSERT_GE(c.scrollOffset, 0);
  ASSERT_LE(c.scrollOffset, c.scrollLimit);
  ASSERT_LE(static_cast<int>(c.Viewport.rows.size()), std::max(c.Viewport.Height(), 1));
  // The limit is the last offset that still fills the screen: 50 frame rows at height 20 give 30,
  // while 10 rows give 0. A height below one counts as one here as well.
  ASSERT_EQ(c.scrollLimit,
            std::max(static_cast<int>(c.frameLines.size()) - std::max(c.Viewport.Height(), 1), 0));
  // Following means the view is pinned to the limit, whatever the step did to the number of rows.
  if (c.Follow) {
    ASSERT_EQ(c.scrollOffset, c.scrollLimit);
  }
}

// Random appends (new entries and replacements of stored ones, of every
// kind), evictions from a small history, scrolls both ways and resizes:
// the span bookkeeping must match the cached rows after every step.
TEST(ChatViewport, InvariantHoldsUnderRandomOperations) {
  // Fixed seeds make a failure repeatable with the same standard library; the mapping done by
  // uniform_int_distribution may differ between libraries.
  for (const uint32_t seed : {1u, 7u, 42u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    chatRecord c = chatOf();
    // A small cap makes evictions frequent, so spans have to leave from the front while rows may
    // be dropped at both ends.
    c.History->MaxEntries = 15;
    c.SetSize(pick(20, 160), pick(5, 50));
    int next = 0;
    const char* kinds[] = {"user", "assistant", "tool", "thinking", "note", "turn_end"};
    for (int step = 0; step < 700; ++step) {
      // Half of the draws append (0 to 4), two in ten scroll, and one in ten each resizes, jumps
      // or toggles the tools switch.
      const int op = pick(0, 9);
      std::string what;
      if (op <= 4) {
        const std::string kind = kinds[pick(0, 5)];
        // About one append in six reuses an earlier id. It is picked from the last 70, far more
        // than the 15 entries kept, so it can name a stored entry or one already evicted.
        const bool replace = next > 0 && pick(0, 5) == 0;
        const std::string id = replace
                                   ? "e" + std::to_string(pick(std::max(0, next - 70), next - 1))
                                   : "e" + std::to_string(next++);
        const int n = kind == "assistant" ? pick(1, 120) : pick(1, 4);
        // One entry in ten goes in without an id, so it cannot be matched to a stored one by id.
        c.appendSettledEntry(entry(kind, pick(0, 9) == 0 ? "" : id, lines(n, kind)));
        what = "append " + kind + " " + id;
      } else if (op <= 6) {
        const int d = pick(-300, 300);
        c.scrollBy(d);
        what = "scroll " + std::to_string(d);
      } else if (op == 7) {
        // The ranges include a width of one and a height of zero, where wrapping and the minimum
        // height of one come into play.
        const int w = pick(1, 200), h = pick(0, 60);
        c.SetSize(w, h);
        what = "size " + std::to_string(w) + "x" + std::to_string(h);
      } else if (op == 8) {
        c.jumpToYou(pick(0, 1) == 0);
        what = "jump";
      } else {
        c.Flags.Tools = !c.Flags.Tools;
        // The switch changes how settled entries draw, so the cached rows are rebuilt before the
        // frame is composed.
        c.rebuildSettledLines();
        what = "toggle tools";
      }
      // The invariants tie the frame, the scroll limit and the visible rows to the settled rows,
      // so the frame is composed again before they are checked.
      c.refreshViewportContent();
      ASSERT_NO_FATAL_FAILURE(checkInvariants(c, std::to_string(step) + ": " + what));
    }
    // Guards the test itself: without an eviction the run would not have covered rows leaving at
    // the front of the history.
    EXPECT_GT(c.History->EvictedCount(), 0);
  }
}

TEST(ChatViewport, AnEmptyHistoryComposesNothing) {
  chatRecord c = chatOf();
  c.SetSize(80, 24);
  // The refresh returns the scroll limit, which is zero when there is nothing to scroll.
  EXPECT_EQ(c.refreshViewportContent(), 0);
  EXPECT_TRUE(c.frameLines.empty());
  EXPECT_TRUE(c.Viewport.rows.empty());
  EXPECT_EQ(c.scrollOffset, 0);
}

TEST(ChatViewport, FewerRowsThanTheHeightShowAllFollowingOrNot) {
  for (const bool follow : {true, false}) {
    chatRecord c = chatOf();
    c.SetSize(80, 40);
    // Two short entries stay well under the height of 40, so the limit is zero and the visible
    // rows are the whole frame, with the follow flag making no difference.
    c.appendSettledEntry(entry("user", "u1", "hi"));
    c.appendSettledEntry(entry("assistant", "a1", "hello"));
    c.Follow = follow;
    EXPECT_EQ(c.refreshViewportContent(), 0);
    EXPECT_EQ(c.Viewport.rows, c.frameLines);
    EXPECT_FALSE(c.frameLines.empty());
  }
}

TEST(ChatViewport, AHeightOfZeroOrOneCountsAsOne) {
  chatRecord c = chatOf();
  c.SetSize(80, 24);
  c.appendSettledEntry(entry("assistant", "a1", lines(5, "x")));
  for (const int h : {0, 1}) {
    c.Viewport.SetHeight(h);
    c.Height = 0;  // keep the layout from setting the pane again
    const int limit = c.refreshViewportContent();
    // With one visible row the last offset is the last row's index, so a height of zero must give
    // the same limit as a height of one.
    EXPECT_EQ(limit, static_cast<int>(c.frameLines.size()) - 1) << h;
    EXPECT_EQ(c.Viewport.rows.size(), 1u) << h;
  }
}

TEST(ChatViewport, SettlingAStoredIDReplacesItAndKeepsTheViewInPlace) {
  chatRecord c = chatOf();
  c.SetSize(80, 12);
  for (int i = 0; i < 6; ++i)
    c.appendSettledEntry(
        entry("assistant", "a" + std::to_string(i), lines(6, "row" + std::to_string(i))));
  c.refreshViewportContent();
  // The view starts at the limit because it follows, so moving by 8 minus the limit lands on
  // offset 8.
  c.scrollBy(-c.scrollLimit + 8);  // somewhere in the middle
  const std::string top = c.Viewport.rows.front();
  const size_t spans = c.settledSpans.size();
  // The id a5 belongs to the last stored entry, which lies below the view. Its change from six
  // paragraphs to nine moves the end of the transcript but must not move the row at the top of the
  // screen, nor add a span.
  c.appendSettledEntry(entry("assistant", "a5", lines(9, "changed")));
  c.refreshViewportContent();
  EXPECT_EQ(c.settledSpans.size(), spans);
  EXPECT_EQ(c.History->Len(), 6);
  EXPECT_EQ(c.Viewport.rows.front(), top);
  ASSERT_NO_FATAL_FAILURE(checkInvariants(c, "replaced"));
}

TEST(ChatViewport, FollowingKeepsAThousandRowsAndReadingKeepsTheRowsAboveTheView) {
  chatRecord c = chatOf();
  c.SetSize(80, 20);
  // Both history limits are lifted far above what the test adds, so the rows that go missing are
  // dropped from the cache while their entries stay stored.
  c.History->MaxBytes = 1 << 30;
  c.History->MaxEntries = 100000;
  // 1,001 rows of settled text, one entry per row.
  int total = 0;
  for (int i = 0; total <= 1000; ++i) {
    c.appendSettledEntry(entry("note", "n" + std::to_string(i), "note " + std::to_string(i)));
    total = std::accumulate(c.settledSpans.begin(), c.settledSpans.end(), 0,
                            [](int n, const settledSpan& s) { return n + s.rows; });
  }
  c.refreshViewportContent();
  EXPECT_EQ(c.settledLines.size(), 1000u);
  // The expectation is computed from the total instead of written as 1, so it holds even if the
  // last entry added took more than one row.
  EXPECT_EQ(c.droppedSettledLines, total - 1000);
  // A header says that earlier messages load on the way up.
  ASSERT_EQ(c.settledOffset, 2);
  EXPECT_NE(transcript::rowText(c.frameLines[0]).find("earlier messages load as you scroll up"),
            std::string::npos);

  // Scrolling to the first settled row restores the dropped rows and keeps
  // the same row at the top.
  const std::string first = c.settledLines.front();
  const int dropped = c.droppedSettledLines;
  // Moves by exactly the distance to the first settled row: at offset 900 under a two-row header,
  // -898 lands on offset 2.
  c.scrollBy(-(c.scrollOffset - c.settledOffset));
  EXPECT_EQ(c.droppedSettledLines, 0);
  EXPECT_FALSE(c.Follow);
  // Restoring n rows in front pushes the old first row down by n, so the offset has to grow by the
  // same amount for the view to stay on it.
  EXPECT_EQ(c.scrollOffset - c.settledOffset, dropped);
  EXPECT_EQ(c.frameLines[static_cast<size_t>(c.scrollOffset)], first);
  ASSERT_NO_FATAL_FAILURE(checkInvariants(c, "restored"));

  // Reading near the top: nothing within 1,000 rows above the view goes;
  // past the limits the rows far below the view go instead.
  for (int i = 0; i < 9000; ++i) {
    c.appendSettledEntry(entry("note", "m" + std::to_string(i), "more " + std::to_string(i)));
  }
  c.refreshViewportContent();
  EXPECT_FALSE(c.Follow);
  EXPECT_EQ(c.droppedSettledLines, 0);
  // While reading, the cache is capped at 8,000 rows. The view is near the top, so the excess
  // comes off the tail and the dropped count in front stays zero.
  EXPECT_EQ(c.settledLines.size(), 8000u);
  EXPECT_GT(c.droppedTailLines, 0);
  ASSERT_NO_FATAL_FAILURE(checkInvariants(c, "near the top"));
  // Further down, past the held rows: the rows around the view are held
  // again, those more than 1,000 above it go, and the view keeps its row.
  c.scrollBy(7000);
  c.scrollBy(2000);
  ASSERT_FALSE(c.Follow);
  // Converts the view's top to a place counted from the first row of the history. At offset 3,002
  // with two header rows and 4,000 rows dropped in front, that is row 7,000.
  const int viewTop = c.scrollOffset - c.settledOffset + c.droppedSettledLines;
  const std::string top = c.frameLines[static_cast<size_t>(c.scrollOffset)];
  // An append while reading is enough to trim the cache again, and it must not pull the view to
  // the end.
  c.appendSettledEntry(entry("note", "last", "last"));
  c.refreshViewportContent();
  EXPECT_GT(c.droppedSettledLines, 0);
  EXPECT_LE(c.droppedSettledLines, viewTop - 1000);  // the 1,000 rows above stay
  EXPECT_EQ(c.frameLines[static_cast<size_t>(c.scrollOffset)], top);
  ASSERT_NO_FATAL_FAILURE(checkInvariants(c, "reading"));
}

// Reading a long history from its top holds a window of rows, not every row
// to the end: scrolling back down renders the rows below again, and page by
// page the view shows every row once, in order, until it follows the end.
TEST(ChatViewport, ScrollingDownFromTheTopShowsEveryRowAgainInOrder) {
  chatRecord c = chatOf();
  c.SetSize(80, 60);
  c.History->MaxBytes = 1 << 30;
  c.History->MaxEntries = 100000;
  // More rows than the 8,000 the cache may hold, so no single window covers the history and
  // scrolling has to render rows again.
  const int n = 12000;
  for (int i = 0; i < n; ++i) {
    c.appendSettledEntry(entry("note", "n" + std::to_string(i), "row " + std::to_string(i)));
  }
  c.refreshViewportContent();
  // Every row as the renderer draws it, entry by entry, for comparison.
  std::vector<std::string> all;
  // The reference is rendered from the history entry by entry, independent of the spans and the
  // dropped counts under test.
  const auto& entries = c.History->Entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    auto [rows, head] =
        c.Renderer.Settle(contextBefore(*c.History, i, c.Flags), entries[i], c.Flags);
    all.insert(all.end(), rows.begin(), rows.end());
  }
  // If everything fitted in one window, the paging below would not reach any dropped row.
  ASSERT_GT(all.size(), 8000u);

  // To the top, as ctrl+home goes there.
  cellvane::KeyPressEvent home;
  // Going through Update covers the key handling as well as the jump, including switching off
  // following.
  home.Code = cellvane::KeyHome;
  home.Mod = cellvane::ModCtrl;
  (void)c.Update(terminalui::Msg(home));
  ASSERT_FALSE(c.Follow);
  ASSERT_EQ(c.droppedSettledLines, 0);
  EXPECT_GT(c.droppedTailLines, 0);
  EXPECT_LE(c.settledLines.size(), 8000u);
  ASSERT_NO_FATAL_FAILURE(checkInvariants(c, "top"));

  // Page by page down; every row as the view showed it, by its place.
  std::vector<std::optional<std::string>> seen(all.size());
  const int height = c.Viewport.Height();
  auto look = [&] {
    const int from = c.scrollOffset - c.settledOffset + c.droppedSettledLines;
    // The second bound stops at the last settled row, since the frame may hold other rows beneath
    // it. The place stored is absolute, so it stays right when the held window slides between
    // pages.
    for (int i = 0; i < height && from + i < static_cast<int>(all.size()); ++i) {
      seen[static_cast<size_t>(from + i)] = c.frameLines[static_cast<size_t>(c.scrollOffset + i)];
    }
    return from;
  };
  // The page count is bounded by the number of entries, so a scroll that fails to advance ends the
  // loop instead of hanging the test.
  for (int page = 0; page < n && !c.Follow; ++page) {
    const int from = look();
    // While scrolling, up to one more screen of rows than the cap of 8,000 is accepted.
    EXPECT_LE(c.settledLines.size(), 8000u + static_cast<size_t>(height));
    c.scrollBy(height);
    ASSERT_NO_FATAL_FAILURE(checkInvariants(c, "page " + std::to_string(page)));
    // A full page must advance by exactly the height, even when rows were dropped or rendered
    // during the scroll. The page that reaches the end may be cut short by the limit, so it is
    // exempt.
    if (!c.Follow) {
      ASSERT_EQ(c.scrollOffset - c.settledOffset + c.droppedSettledLines, from + height)
          << "page " << page;
    }
  }
  (void)look();
  // The loop ends as soon as following resumes, before it has looked at that screen; the extra
  // look above records the final rows.
  EXPECT_TRUE(c.Follow);
  EXPECT_EQ(c.droppedTailLines, 0);
  for (size_t i = 0; i < all.size(); ++i) {
    ASSERT_TRUE(seen[i].has_value()) << "row " << i << " was never shown";
    ASSERT_EQ(*seen[i], all[i]) << "row " << i;
  }
}

// Jumping down to the user's next row from the top of a long history goes
// past the held rows: each of the user's rows is reached in turn, and past
// the last one the view follows the end.
TEST(ChatViewport, JumpingDownFromTheTopReachesEachOfTheUsersRows) {
  chatRecord c = chatOf();
  c.SetSize(80, 20);
  c.History->MaxBytes = 1 << 30;
  c.History->MaxEntries = 100000;
  const int users = 4;
  for (int i = 0; i < users * 2500; ++i) {
    // Places the user's entries at 1250, 3750, 6250 and 8750 of 10,000, with long runs of notes
    // between them. The last one lies beyond the first 8,000 rows, so it cannot be among the rows
    // held at the top.
    if (i % 2500 == 1250) {
      c.appendSettledEntry(entry("user", "u" + std::to_string(i), "you " + std::to_string(i)));
    } else {
      c.appendSettledEntry(entry("note", "n" + std::to_string(i), "row " + std::to_string(i)));
    }
  }
  c.refreshViewportContent();
  cellvane::KeyPressEvent home;
  home.Code = cellvane::KeyHome;
  home.Mod = cellvane::ModCtrl;
  (void)c.Update(terminalui::Msg(home));
  // Confirms that rows below are missing, so the later jumps have to find entries whose rows are
  // not held.
  ASSERT_GT(c.droppedTailLines, 0);
  for (int k = 0; k < users; ++k) {
    c.jumpToYou(false);
    ASSERT_NO_FATAL_FAILURE(checkInvariants(c, "jump " + std::to_string(k)));
    if (c.Follow) {
      // The last of the user's rows may lie within the last screen.
      EXPECT_EQ(k, users - 1);
      break;
    }
    // The jump lands on the entry's first body row: its name, then its text.
    const std::string top =
        transcript::rowText(c.frameLines[static_cast<size_t>(c.scrollOffset)]) + "\n" +
        transcript::rowText(c.frameLines[static_cast<size_t>(c.scrollOffset) + 1]);
    // The jump number gives the entry: for k = 2 the text must contain "you 6250". A jump that
    // skipped or repeated an entry would show another number.
    EXPECT_NE(top.find("you " + std::to_string(k * 2500 + 1250)), std::string::npos)
        << "jump " << k << ": " << top;
  }
  c.jumpToYou(false);
  EXPECT_TRUE(c.Follow);
  EXPECT_EQ(c.droppedTailLines, 0);
}

// A new width renders every block again; while reading deep in a long
// history only the window around the view is held, and the view stays on
// its entry.
TEST(ChatViewport, ANewWidthWhileReadingHoldsTheWindowAndKeepsTheView) {
  chatRecord c = chatOf();
  c.SetSize(80, 20);
  c.History->MaxBytes = 1 << 30;
  c.History->MaxEntries = 100000;
  std::vector<transcript::HistoryEntry> older;
  for (int i = 0; i < 16000; ++i) {
    older.push_back(entry("note", "n" + std::to_string(i), "row " + std::to_string(i)));
  }
  // Switched off before the older page goes in, so the rebuild treats the chat as being read and
  // does not take the view to the end.
  c.Follow = false;
  // This changes the history alone; the settled rows know nothing of the page until the rebuild
  // below.
  c.History->Prepend(std::move(older));
  scrollAnchor top0;
  top0.pastEnd = true;
  c.rebuildSettledLinesWith(top0);
  c.refreshViewportContent();
  ASSERT_EQ(c.scrollOffset, 0);
  // Deep enough that more than 1,000 rows lie above the view and thousands below it, so a window
  // around it must leave rows out at both ends.
  c.scrollBy(5000);
  ASSERT_FALSE(c.Follow);
  // Plain text is compared because the same entry drawn at another width need not give the same
  // bytes.
  const std::string top = transcript::rowText(c.frameLines[static_cast<size_t>(c.scrollOffset)]);
  ASSERT_GT(c.droppedTailLines, 0);

  c.SetSize(100, 20);
  ASSERT_NO_FATAL_FAILURE(checkInvariants(c, "new width"));
  EXPECT_GT(c.droppedSettledLines, 0);
  EXPECT_GT(c.droppedTailLines, 0);
  EXPECT_LE(c.settledLines.size(), 8000u);
  EXPECT_EQ(transcript::rowText(c.frameLines[static_cast<size_t>(c.scrollOffset)]), top);
}

// While reading, a rebuild takes the blocks it held back from the held rows
// and renders the rest without keeping them in the renderer's memo, so an
// older page adds nothing there; the rows are still those the renderer
// draws, and after a palette change they are drawn again in its colours.
TEST(ChatViewport, ReadingRebuildsTakeTheHeldRowsBackAsDrawn) {
  // The palette is not part of the chat record. It is set to the default here and again at the
  // end, so the result does not depend on which test ran before and later tests are unaffected.
  chrome::UseInk(chrome::Ink{});
  chatRecord c = chatOf();
  c.SetSize(100, 20);
  // The answer uses a heading and inline code because those are the two colours changed later;
  // plain text might look the same under both palettes.
  auto turn = [](int i) {
    const std::string n = std::to_string(i);
    return std::vector<transcript::HistoryEntry>{
        entry("user", "u" + n, "question " + n),
        entry("assistant", "a" + n, "# Heading " + n + "\n\nan **answer** with `code` " + n)};
  };
  // The newer turns, 40 to 79, settle first. Turns 0 to 39 are put in front afterwards as the
  // older page, with ids that do not overlap.
  for (int i = 40; i < 80; ++i) {
    for (auto& e : turn(i)) c.appendSettledEntry(std::move(e));
  }
  c.refreshViewportContent();
  // Renders the whole history with the chat's own renderer, so calling it may itself add to the
  // memo. That is why the memo count is compared before the first use of this helper.
  auto drawn = [&c] {
    std::vector<std::string> all;
    const auto& entries = c.History->Entries();
    for (size_t i = 0; i < entries.size(); ++i) {
      auto rows =
          c.Renderer.Settle(contextBefore(*c.History, i, c.Flags), entries[i], c.Flags).first;
      all.insert(all.end(), rows.begin(), rows.end());
    }
    return all;
  };
  c.Follow = false;
  c.rebuildSettledLines();
  // The baseline is taken after a rebuild with following off, the same state in which the older
  // page is rebuilt.
  const size_t memo = c.Renderer.memoEntries();

  std::vector<transcript::HistoryEntry> older;
  for (int i = 0; i < 40; ++i) {
    for (auto& e : turn(i)) older.push_back(std::move(e));
  }
  c.History->Prepend(std::move(older));
  scrollAnchor top;
  top.pastEnd = true;
  c.rebuildSettledLinesWith(top);
  c.refreshViewportContent();
  ASSERT_NO_FATAL_FAILURE(checkInvariants(c, "older page"));
  EXPECT_EQ(c.Renderer.memoEntries(), memo);
  const std::vector<std::string> before = c.settledLines;
  // With nothing dropped at either end, the held rows can be compared directly with the rendering
  // of the entire history.
  ASSERT_EQ(c.droppedSettledLines, 0);
  ASSERT_EQ(c.droppedTailLines, 0);
  EXPECT_TRUE(before == drawn());

  // Two colours change while the entries and the width stay the same, so rows recognised by their
  // entry alone would wrongly be taken back.
  chrome::Ink other;
  other.Heading = "#654321";
  other.Code = "#abcdef";
  chrome::UseInk(other);
  c.rebuildSettledLines();
  ASSERT_NO_FATAL_FAILURE(checkInvariants(c, "new palette"));
  // Checked apart from the equality below: it shows that the new palette affects these rows at
  // all.
  EXPECT_TRUE(c.settledLines != before) << "rows of the old palette taken back";
  EXPECT_TRUE(c.settledLines == drawn());
  chrome::UseInk(chrome::Ink{});
}

// The frame reads the settled rows in place rather than holding a second
// copy of them; a chat moved away keeps a frame with its rows.
TEST(ChatViewport, TheFrameReadsTheSettledRowsInPlace) {
  chatRecord c = chatOf();
  c.SetSize(80, 10);
  for (int i = 0; i < 30; ++i) {
    c.appendSettledEntry(entry("assistant", "a" + std::to_string(i), lines(3, "answer")));
  }
  // A prompt below the transcript gives the frame a row that is not settled, so the frame cannot
  // simply be the settled rows under another name.
  PendingUserTurn sent;
  sent.Text = "waiting below";
  c.pendingUsers = {sent};
  c.refreshViewportContent();
  ASSERT_FALSE(c.settledLines.empty());
  // Addresses are compared, not text, since a second copy of the rows would have equal text. The
  // settled offset skips the header to the first settled row.
  EXPECT_EQ(&c.frameLines[static_cast<size_t>(c.settledOffset)], &c.settledLines.front());
  // An owned copy, so it can still be compared once the chat it came from has been moved.
  const std::vector<std::string> shown = c.frameLines;
  ASSERT_EQ(shown.size(), c.frameLines.size());
  EXPECT_NE(transcript::rowText(shown.back()).find("waiting below"), std::string::npos);

  chatRecord moved = std::move(c);
  // Checked before any refresh, when the frame must already be valid in its new home; the refresh
  // that follows must again read the new record's own rows.
  EXPECT_TRUE(moved.frameLines == shown);
  moved.refreshViewportContent();
  EXPECT_EQ(&moved.frameLines[static_cast<size_t>(moved.settledOffset)],
            &moved.settledLines.front());
  EXPECT_TRUE(moved.frameLines == shown);
}

// The header above the settled rows is drawn anew whenever what it says
// or how it looks changes: the number of hidden messages, the palette, the
// rail's width, which header it is, or none at all.
TEST(ChatViewport, TheHeaderFollowsEachChangeOfWhatItSays) {
  chrome::UseInk(chrome::Ink{});
  chatRecord c = chatOf();
  c.SetSize(100, 20);
  // With four entries kept, adding six hides two and adding one more hides three, which are the
  // numbers the steps expect.
  c.History->MaxEntries = 4;
  int next = 0;
  auto add = [&c, &next](int n) {
    // The counter runs on across calls, so every id is new; a repeated id would replace an entry
    // instead of pushing one out.
    for (int i = 0; i < n; ++i, ++next) {
      c.appendSettledEntry(entry("user", "u" + std::to_string(next), "question"));
    }
  };
  chrome::Ink warm;
  warm.warning = "#ff8800";
  warm.hint = "#336699";
  // The steps build on each other, so their order matters. The full header sentence has 52
  // characters and does not fit the 40 columns of the narrow rail, so from the palette step until
  // loading starts just its beginning is looked for.
  const struct {
    const char* step;
    std::function<void()> change;
    const char* says;  // empty: no header
  } steps[] = {
      {"two evicted", [&] { add(6); }, "[2 older messages hidden; the full history is saved]"},
      {"three evicted", [&] { add(1); }, "[3 older messages hidden; the full history is saved]"},
      {"a new palette", [&] { chrome::UseInk(warm); }, "[3 older messages hidden"},
      {"a narrow rail", [&] { c.SetSize(40, 20); }, "[3 older messages hidden"},
      {"loading older", [&] { c.loadingOlder = true; }, "↑ loading earlier messages…"},
      {"the palette back", [&] { chrome::UseInk(chrome::Ink{}); }, "↑ loading earlier messages…"},
      {"nothing hidden",
       [&] {
         // Both reasons for a header have to go, the loading state and the hidden messages, for
         // the frame to start with the settled rows.
         c.loadingOlder = false;
         c.History->Clear();
         c.rebuildSettledLines();
       },
       ""},
  };
  std::vector<std::string> last;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    s.change();
    c.refreshViewportContent();
    // Built afresh after the refresh and compared with the rows in the frame, so a header kept
    // from an earlier step shows up as a difference.
    const std::vector<std::string> want = c.headerLines();
    ASSERT_EQ(c.settledOffset, static_cast<int>(want.size()));
    const std::vector<std::string> drawn(c.frameLines.begin(),
                                         c.frameLines.begin() + c.settledOffset);
    EXPECT_EQ(drawn, want);
    if (*s.says == 0) {
      EXPECT_TRUE(want.empty());
      continue;
    }
    ASSERT_EQ(want.size(), 2u);
    EXPECT_NE(transcript::rowText(want[0]).find(s.says), std::string::npos) << want[0];
    // The comparison covers styling as well as text, so the palette steps count as changes
    // although the words stay the same. The first step compares with an empty list.
    EXPECT_NE(want, last) << "the step changed nothing the header shows";
    last = want;
  }
}

TEST(ChatViewport, JumpsBetweenTheUsersRows) {
  chatRecord c = chatOf();
  c.SetSize(80, 10);
  EXPECT_TRUE(c.Follow);
  c.jumpToYou(true);  // nothing above and nothing dropped: no change
  EXPECT_TRUE(c.Follow);
  for (int i = 0; i < 3; ++i) {
    c.appendSettledEntry(entry("user", "u" + std::to_string(i), "question " + std::to_string(i)));
    // Each answer is long enough that the question above it can be brought to the top of the
    // ten-row view without meeting the scroll limit.
    c.appendSettledEntry(entry("assistant", "a" + std::to_string(i), lines(8, "answer")));
  }
  c.refreshViewportContent();
  ASSERT_EQ(c.userRows.size(), 3u);
  c.jumpToYou(true);
  EXPECT_FALSE(c.Follow);
  // The stored row counts from the first held settled row, so the header's rows are added to get a
  // frame offset. From the end the jumps go up to question 2, then 1, and back down to 2.
  EXPECT_EQ(c.scrollOffset, c.settledOffset + c.userRows[2]);
  c.jumpToYou(true);
  EXPECT_EQ(c.scrollOffset, c.settledOffset + c.userRows[1]);
  c.jumpToYou(false);
  EXPECT_EQ(c.scrollOffset, c.settledOffset + c.userRows[2]);
  c.jumpToYou(false);  // past the last: follow again
  EXPECT_TRUE(c.Follow);
  EXPECT_EQ(c.scrollOffset, c.scrollLimit);
}

TEST(ChatViewport, PendingPromptsShowBelowTheTranscript) {
  chatRecord c = chatOf();
  c.SetSize(80, 30);
  c.appendSettledEntry(entry("assistant", "a1", "ready"));
  // Three states are covered: sent with nothing more to say, queued with a reason to wait, and
  // expired, where the operation's id is part of the message.
  PendingUserTurn sent;
  sent.Text = "first";
  PendingUserTurn waiting;
  waiting.Text = "second";
  waiting.Queued = true;
  waiting.BlockingReason = "agent busy";
  PendingUserTurn lost;
  lost.Text = "third";
  lost.OperationID = "op-3";
  lost.Expired = true;
  c.pendingUsers = {sent, waiting, lost};
  // A continuation has no prompt text of its own; its map key is what the message shows.
  c.pendingContinuations["k1"] = pendingOperation{nullptr, true};
  c.refreshViewportContent();
  std::string shown;
  for (const std::string& r : c.frameLines) shown += transcript::rowText(r) + "\n";
  for (const char* want : {"first", "second", "Waiting: agent busy", "third",
                           "Operation op-3 expired; its outcome is unknown.",
                           "Continue operation k1 expired; its outcome is unresolved."}) {
    EXPECT_NE(shown.find(want), std::string::npos) << want << "\n" << shown;
  }
  // The settled answer has to come before the prompts in the frame, whatever else is drawn between
  // them.
  EXPECT_LT(shown.find("ready"), shown.find("first"));
}

TEST(ChatViewport, TheLiveBlockGrowsWithoutRedrawingCommittedRows) {
  chatRecord c = chatOf();
  c.SetSize(80, 30);
  c.transcript.activeKind = "text";
  // The blank line completes the first paragraph, while "Second" is still open and can grow in
  // place.
  c.transcript.activeText = "First paragraph.\n\nSecond";
  c.refreshViewportContent();
  ASSERT_TRUE(c.live);
  // A copy, because the next refresh works on the live block itself.
  const auto committed = c.live->rows;
  c.transcript.activeText += " grows";
  c.refreshViewportContent();
  // The block may add rows behind the earlier ones, but those already committed must come back
  // unchanged as its prefix.
  EXPECT_EQ(std::vector<std::string>(c.live->rows.begin(), c.live->rows.begin() + committed.size()),
            committed);
  std::string shown;
  for (const std::string& r : c.frameLines) shown += transcript::rowText(r) + "\n";
  EXPECT_NE(shown.find("Second grows"), std::string::npos) << shown;
  EXPECT_GE(c.liveInterval, std::chrono::milliseconds(120));
  // A new reply that does not extend the old text starts over.
  c.transcript.activeText = "Other";
  c.refreshViewportContent();
  shown.clear();
  for (const std::string& r : c.frameLines) shown += transcript::rowText(r) + "\n";
  EXPECT_EQ(shown.find("First paragraph"), std::string::npos);
  EXPECT_NE(shown.find("Other"), std::string::npos);
}

TEST(ChatViewport, ShowingAHiddenRunKeepsTheViewOnItsFirstEntry) {
  chatRecord c = chatOf();
  c.SetSize(100, 10);
  c.appendSettledEntry(entry("user", "u1", "question"));
  c.appendSettledEntry(entry("assistant", "a1", lines(12, "first")));
  c.appendSettledEntry(entry("thinking", "t1", "pondering one"));
  c.appendSettledEntry(entry("thinking", "t2", "pondering two"));
  c.appendSettledEntry(entry("assistant", "a2", lines(12, "second")));
  c.refreshViewportContent();
  // The spans in order are the question, the first answer, two thoughts and the second answer, so
  // indices 2 and 3 are the hidden thoughts.
  ASSERT_EQ(c.settledSpans[2].rows, 0);  // hidden: drawn in a2's head
  ASSERT_GT(c.settledSpans[4].head, 0);
  // Sums the rows of the spans before the given one. This is its place among all settled rows, and
  // equals its place among the held ones as long as none are dropped in front.
  auto startOf = [&](size_t span) {
    int n = 0;
    for (size_t i = 0; i < span; ++i) n += c.settledSpans[i].rows;
    return n;
  };
  // The view's top on the burst block at the head of a2.
  c.Follow = false;
  // Puts the view on the head of the second answer, the rows that stand for the hidden thoughts
  // and disappear once those draw for themselves.
  c.scrollOffset = c.settledOffset + startOf(4);
  c.refreshViewportContent();
  c.Flags.Thinking = true;
  c.rebuildSettledLines();
  c.refreshViewportContent();
  ASSERT_GT(c.settledSpans[2].rows, 0);
  // The view moves to the first hidden entry, past that entry's own head. Keeping to the second
  // answer would skip the thoughts that were just revealed.
  EXPECT_EQ(c.scrollOffset - c.settledOffset, startOf(2) + c.settledSpans[2].head);
  ASSERT_NO_FATAL_FAILURE(checkInvariants(c, "thinking shown"));
}

// A block rendered against the few entries contextBefore takes from the
// history draws what it draws against the whole history before it: every
// entry's settled rows, the open burst, a live entry's head and a pending
// prompt, under each display switch, through every change the history
// sees; and the chat's rows, as appended and as rebuilt, are those rows.
// Before any entry speaks, a hidden note just before a burst must not hide
// what the burst's separator follows.
TEST(ChatViewport, BlocksDrawAsAgainstTheWholeHistoryThroughEveryChange) {
  chatRecord c = chatOf();
  c.SetSize(100, 40);
  c.History->MaxEntries = 48;
  int n = 0;
  // Ids come from a shared counter, so no entry replaces another by accident. A timestamp of zero
  // makes the entry untimed, which the steps mix with timed ones.
  auto make = [&n](std::string_view kind, int64_t at = 0, std::string_view origin = "") {
    const std::string id = "x" + std::to_string(n++);
    transcript::HistoryEntry e = entry(kind, id, std::string(kind) + " " + id);
    e.Timestamp = at;
    e.NoteOrigin = origin;
    if (kind == transcript::KindShellCommand) {
      auto s = std::make_shared<protocol::ShellCommand>();
      s->ID = id;
      s->Command = "ls " + id;
      s->Status = "done";
      s->Output = "a\nb";
      e.ShellCommand = std::move(s);
    }
    if (kind == transcript::KindTool) {
      e.ToolName = "read";
      e.ToolStatus = "completed";
    }
    return e;
  };
  // A note with an origin is the hidden kind used in the steps below, while a plain note is drawn.
  auto aside = [&] { return make("note", 0, "honcho"); };
  auto append = [&](std::initializer_list<transcript::HistoryEntry> es) {
    for (const auto& e : es) c.appendSettledEntry(e);
  };
  std::array<transcript::DisplayFlags, 4> switches{};
  switches[1].Tools = true;
  switches[2].Thinking = true;
  switches[3].Tools = switches[3].Thinking = true;
  // The live entry and the pending prompt are not put into the history; they are drawn as if they
  // came next after each prefix.
  transcript::HistoryEntry streaming = entry("assistant", "", "streaming");
  streaming.Live = true;
  transcript::HistoryEntry pending = entry("user", "", "waiting");
  pending.Pending = 1;
  // The flag says whether the rows must already be right before a rebuild. It is false for the
  // steps with evictions or direct changes to the history, where just the rebuilt rows are
  // compared.
  auto check = [&](const std::string& step, bool appended) {
    SCOPED_TRACE(step);
    const auto& entries = c.History->Entries();
    // Copied into a vector to get one contiguous range, from which each whole prefix can be taken
    // as a span.
    const std::vector<transcript::HistoryEntry> all(entries.begin(), entries.end());
    const std::span<const transcript::HistoryEntry> whole(all);
    for (size_t f = 0; f < switches.size(); ++f) {
      const transcript::DisplayFlags& flags = switches[f];
      // Runs one past the last entry: there is nothing to settle at that position, but an open
      // burst, a live head and a pending prompt can still be drawn there.
      for (size_t i = 0; i <= all.size(); ++i) {
        SCOPED_TRACE("switches " + std::to_string(f) + ", before entry " + std::to_string(i));
        const auto before = whole.first(i);
        const auto context = contextBefore(*c.History, i, flags);
        if (i < all.size()) {
          // Settle returns the rows together with the head count, so a short context that gives
          // the right rows but the wrong head fails too.
          ASSERT_EQ(c.Renderer.Settle(context, all[i], flags),
                    c.Renderer.Settle(before, all[i], flags));
        }
        ASSERT_EQ(c.Renderer.OpenBurst(context, flags), c.Renderer.OpenBurst(before, flags));
        const auto head = contextBefore(*c.History, i, flags, false);
        ASSERT_EQ(c.Renderer.LiveHead(head, streaming, flags),
                  c.Renderer.LiveHead(before, streaming, flags));
        ASSERT_EQ(c.Renderer.Block(head, pending, flags), c.Renderer.Block(before, pending, flags));
      }
    }
    const std::vector<std::string> want =
        transcript::previewRows(all, c.Renderer, c.Renderer.BodyWidth, c.Flags);
    // The expected rows cover the entire history, so the comparison needs every settled row to be
    // held.
    ASSERT_EQ(c.droppedSettledLines, 0);
    if (appended) {
      EXPECT_EQ(c.settledLines, want) << "as appended";
    }
    c.rebuildSettledLines();
    EXPECT_EQ(c.settledLines, want) << "as rebuilt";
  };

  append({make("shell_command"), aside(), make("tool"), make("tool"), make("shell_command")});
  ASSERT_NO_FATAL_FAILURE(check("no one speaks: shell commands, a hidden note, a burst", true));
  append({aside(), aside(), make("note"), make("turn_end"), make("shell_command"), aside(),
          make("turn_end", 1700000000001), make("shell_command"), aside()});
  ASSERT_NO_FATAL_FAILURE(check("no one speaks: notes and sign-offs", true));
  append({make("user", 1700000000002)});
  // Every third member is a thought (2, 5, 8 and 11) and the rest are tools, so the run mixes both
  // kinds and reaches far back to the prompt.
  for (int i = 0; i < 12; ++i) append({make(i % 3 == 2 ? "thinking" : "tool")});
  ASSERT_NO_FATAL_FAILURE(check("a long burst after a prompt, still open", true));
  append({aside(), make("tool"), make("assistant"), make("turn_end"), make("error"), make("user"),
          make("thinking"), aside(), make("assistant", 1700000000003), make("shell_command"),
          make("note"), make("turn_end", 1700000000004)});
  ASSERT_NO_FATAL_FAILURE(check("mixed kinds, timed and not", true));
  // 39 entries have gone in before this; 14 more make 53 against a limit of 48, so the oldest
  // leave and the context must work from a new front.
  for (int i = 0; i < 14; ++i) append({i % 2 ? aside() : make("shell_command")});
  ASSERT_GT(c.History->EvictedCount(), 0);
  ASSERT_NO_FATAL_FAILURE(check("evictions", false));
  c.History->Prepend({make("user", 1700000000000), make("assistant"), aside(), make("tool")});
  ASSERT_NO_FATAL_FAILURE(check("an older page in front", false));
  // The second entry from the end, so the replacement by id has a neighbour on both sides.
  const std::string last = c.History->Entries()[c.History->Entries().size() - 2].ID;
  transcript::HistoryEntry replaced = make("assistant", 1700000000005);
  replaced.ID = last;
  c.appendSettledEntry(replaced);
  // Goes to the history directly and gives the front entry a new id and kind, unlike the
  // replacement through the chat above.
  c.History->replaceAt(0, make("tool"));
  ASSERT_NO_FATAL_FAILURE(check("replaced, by id and at an index", false));
  c.History->insert(2, make("turn_end", 1700000000006));
  c.History->insert(static_cast<int64_t>(c.History->Entries().size()) - 1, make("user"));
  ASSERT_NO_FATAL_FAILURE(check("inserted at either end", false));
  transcript::HistoryEntry live = make("assistant", 1700000000007);
  live.MessageID = "m1";
  c.History->Append(live);
  c.History->Append(aside());
  c.History->retireLive({}, true);
  ASSERT_NO_FATAL_FAILURE(check("a live entry retired", false));
}

// The open burst at the end is drawn as its whole run draws, while the run
// grows one member at a time and whatever else changes: a member replaced
// in place, its fold opened, a display switch, members evicted from its
// front, and a new run after it ends.
TEST(ChatViewport, TheOpenBurstDrawsAsItsWholeRunDoesWhileItGrows) {
  chatRecord c = chatOf();
  c.SetSize(100, 40);
  c.History->MaxEntries = 30;
  int n = 0;
  // The counter is read for the target after the id has raised it, so the first tool is t0 with
  // target "src/a1". Targets cycle through four endings, which makes some repeat within a run.
  auto tool = [&n](std::string_view kind, std::string_view target, std::string status) {
    const std::string id = "t" + std::to_string(n++);
    transcript::HistoryEntry e = entry("tool", id, "");
    e.ToolName = "tool";
    e.ToolStatus = std::move(status);
    auto trace = std::make_shared<daemon::ToolTrace>();
    daemon::ToolActivity a;
    a.Kind = std::string(kind);
    a.Target = std::string(target) + std::to_string(n % 4);
    // Web activities carry nine paragraphs of detail, so members differ in how much they have to
    // show.
    a.Detail = kind == "web" ? lines(9, "found") : "";
    trace->Activities.push_back(std::move(a));
    e.ToolTrace = std::move(trace);
    return e;
  };
  auto thought = [&n] {
    transcript::HistoryEntry e = entry("thinking", "k" + std::to_string(n++), "pondering");
    e.ElapsedMs = 1500;
    return e;
  };
  auto check = [&](const std::string& step) {
    SCOPED_TRACE(step);
    c.refreshViewportContent();
    const auto& entries = c.History->Entries();
    const std::vector<transcript::HistoryEntry> all(entries.begin(), entries.end());
    // The chat's burst rows are compared with one rendering over the whole history, so anything
    // carried over wrongly from the previous member shows at that step.
    ASSERT_EQ(c.burstRows, c.Renderer.OpenBurst(all, c.Flags));
  };
  c.appendSettledEntry(entry("user", "u0", "look around"));
  const char* kinds[] = {"read", "search", "web", "run", "list"};
  for (int i = 0; i < 12; ++i) {
    // Members 3, 7 and 11 are thoughts. Of the tools, 1 and 6 are marked failed; 11 would be too,
    // but it is a thought.
    if (i % 4 == 3) {
      c.appendSettledEntry(thought());
    } else {
      c.appendSettledEntry(tool(kinds[i % 5], "src/a", i % 5 == 1 ? "failed" : "completed"));
    }
    ASSERT_NO_FATAL_FAILURE(check("member " + std::to_string(i)));
  }
  ASSERT_FALSE(c.burstRows.empty());
  transcript::HistoryEntry again = tool("read", "src/b", "failed");
  // Taking the last member's id turns the append into a replacement, so the run changes without
  // getting longer.
  again.ID = c.History->Entries().back().ID;
  c.appendSettledEntry(again);
  ASSERT_NO_FATAL_FAILURE(check("the last member replaced"));
  again = tool("edit", "src/c", "completed");
  // Index 0 is the user's prompt, so index 3 is the run's third member, in its middle.
  again.ID = c.History->Entries()[3].ID;
  // The chat's own append path is bypassed, so the refresh has to notice the change from the
  // history.
  c.History->Replace(again);
  ASSERT_NO_FATAL_FAILURE(check("a member replaced in the history alone"));
  c.appendSettledEntry(tool("read", "src/d", "completed"));
  ASSERT_NO_FATAL_FAILURE(check("grown after the replacements"));
  const std::string name =
      transcript::factsOf(c.History->Entries()[1]).key;  // the run's first member
  (*c.Renderer.Open)[name] = true;
  // The fold was opened directly in the renderer's map, so the epoch is raised by hand to mark the
  // burst's drawn rows as out of date.
  ++c.burstEpoch;
  ASSERT_NO_FATAL_FAILURE(check("opened"));
  c.appendSettledEntry(tool("search", "needle", "completed"));
  ASSERT_NO_FATAL_FAILURE(check("grown while open"));
  c.Flags.Thinking = true;
  c.rebuildSettledLines();
  ASSERT_NO_FATAL_FAILURE(check("thinking shown"));
  c.Flags.Thinking = false;
  c.rebuildSettledLines();
  // 15 entries are stored by now; 24 more make 39 against a limit of 30, which pushes out the
  // prompt and the run's first members.
  for (int i = 0; i < 24; ++i) c.appendSettledEntry(tool("read", "src/e", "completed"));
  ASSERT_GT(c.History->EvictedCount(), 0);
  // The front entry must itself belong to the run, otherwise the eviction would not have cut into
  // it.
  ASSERT_TRUE(transcript::collapsed(c.History->Entries().front(), c.Flags));
  ASSERT_NO_FATAL_FAILURE(check("its front evicted"));
  c.appendSettledEntry(entry("assistant", "a1", "done"));
  c.refreshViewportContent();
  // A reply ends the run, so no open burst may remain for the next tool to be added to.
  EXPECT_FALSE(c.openBurst.has_value());
  c.appendSettledEntry(tool("run", "make", "completed"));
  c.appendSettledEntry(tool("run", "make", "completed"));
  ASSERT_NO_FATAL_FAILURE(check("a new run"));
}

TEST(PlaceWithin, FindsTheAnchoredRow) {
  // Six rows with "x" at both 2 and 4, so a search by text has two candidates and the cases can
  // tell which rule picks between them.
  const std::vector<std::string> rows = {"a", "b", "x", "c", "x", "d"};
  // An equal length keeps the offset without looking at the text, clamped to the last row: 9
  // becomes 5. Otherwise the text is tried at the same offset, then at the same distance from the
  // end: offset 1 of 3 is 2 from the end, so 6 - 2 = 4.
  const struct {
    std::string what;
    std::vector<std::string> rows;
    // The old offset and old length, which also give the proportional place: 3 of 9 becomes 3 * 6
    // / 9 = 2 among six rows, and the "x" there is the nearest match.
    int offset, length;
    std::string text;
    // When false, the text is ignored and the proportional place is used: 1 of 2 becomes 1 * 6 / 2
    // = 3. Text that occurs nowhere ends the same way.
    bool valid;
    // In the tie case 2 of 4 becomes 2 * 5 / 4 = 2 after integer division. The matches at 0 and 4
    // are both two rows away, and the lower one is expected.
    int want;
  } cases[] = {
      {"no rows", {}, 3, 5, "a", true, 0},
      {"same length keeps the offset", rows, 2, 6, "changed", true, 2},
      {"same length clamps", rows, 9, 6, "a", true, 5},
      {"same offset, same text", rows, 3, 4, "c", true, 3},
      {"same distance from the end", rows, 1, 3, "x", true, 4},
      {"nearest to the proportional place", rows, 3, 9, "x", true, 2},
      {"tie takes the lower", {"x", "y", "w", "z", "x"}, 2, 4, "x", true, 0},
      {"not valid: proportional", rows, 1, 2, "x", false, 3},
      {"no such text: proportional", rows, 1, 2, "zzz", true, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(placeWithin(c.rows, c.offset, c.length, c.text, c.valid), c.want) << c.what;
  }
}

}  // namespace
}  // namespace veltra::chat
