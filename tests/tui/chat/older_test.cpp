// Older history pages: when a request is made, how a page goes in front of
// the history while the row being read stays in place, how a turn split by
// the page boundary is joined, and what a failed page does.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "daemon/core/chat.hpp"
#include "daemon/stream/history.hpp"
#include "daemon/stream/stream_event.hpp"
#include "terminalui/text.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chat/detail/probe.hpp"

namespace veltra::chat {
namespace {

// Milliseconds, like ElapsedMs. A fixed time keeps everything derived from the clock the same on
// each run.
constexpr int64_t kNow = 1700000000000;

// The client has no connection, so the tests only check whether loadOlder returns a command and
// never run it. Replies are built with pageOf and handed to Update.
chatRecord chatOf() {
  daemon::Session s;
  s.ID = "s1";
  s.Workspace = "/w";
  chatRecord c = probe::Record(
      NewChatModel(s, std::make_shared<daemon::ChatClient>(nullptr, s.ID, "cli-test")));
  c.transcript.clock = [] { return kNow; };
  c.SetSize(100, 24);
  return c;
}

// Any kind but "user" gets the speaker "veltra", tool and turn_end entries included.
transcript::HistoryEntry entry(std::string_view kind, std::string_view id, std::string_view text,
                               int64_t at = kNow) {
  transcript::HistoryEntry e;
  e.Kind = std::string(kind);
  e.ID = std::string(id);
  e.Text = std::string(text);
  e.Speaker = kind == "user" ? "You" : "veltra";
  e.Timestamp = at;
  return e;
}

// An event as a history page carries it, marked as replayed and not live.
daemon::StreamEvent replayed(std::string_view type, std::string_view id, std::string_view text,
                             int64_t at) {
  daemon::StreamEvent e;
  e.Type = std::string(type);
  e.EntryID = std::string(id);
  e.Text = std::string(text);
  e.Timestamp = at;
  e.Replayed = true;
  return e;
}

// Takes session and generation from the chat, so the page counts as its own; a test that wants a
// foreign page changes them afterwards. Before is the position the next request continues from.
// The defaults describe a last page, with nothing older behind it.
ChatOlderLoadedMsg pageOf(const chatRecord& c, std::vector<daemon::StreamEvent> events,
                          int64_t before = 0, bool more = false) {
  ChatOlderLoadedMsg m;
  m.SessionID = c.SessionID;
  m.Generation = c.Generation;
  m.Page.Events = std::move(events);
  m.Page.Before = before;
  m.Page.More = more;
  return m;
}

TEST(ChatOlder, NoRequestUnlessReadingAtTheTopWithMoreOnTheDaemon) {
  chatRecord c = chatOf();
  // Thirty entries overflow the 24 rows, so the top and the bottom are different positions.
  for (int i = 0; i < 30; ++i) c.appendSettledEntry(entry("user", "u" + std::to_string(i), "x"));
  c.refreshViewportContent();
  EXPECT_FALSE(c.loadOlder());  // following

  c.Follow = false;
  c.scrollOffset = 0;
  // From here one condition changes at a time: first nothing more on the daemon, then a view three
  // rows below the top, and finally everything met.
  c.olderMore = false;
  c.olderBefore = 10;
  EXPECT_FALSE(c.loadOlder());
  EXPECT_FALSE(c.loadingOlder);

  c.olderMore = true;
  c.scrollOffset = 3;
  EXPECT_FALSE(c.loadOlder());  // not at the top
  c.scrollOffset = 0;
  EXPECT_TRUE(static_cast<bool>(c.loadOlder()));
  EXPECT_TRUE(c.loadingOlder);
  // The header changes with the request itself; no refresh is called in between.
  EXPECT_NE(terminalui::Strip(c.frameLines[0]).find("loading earlier messages"), std::string::npos);
  EXPECT_FALSE(c.loadOlder());  // one at a time
}

// Reading holds at most eight times the history's bounds: once they are
// reached, by entries or by bytes, no older page is asked for, and the
// header says that earlier messages are not shown.
TEST(ChatOlder, NoRequestOnceTheHistoryHoldsItsReadingBounds) {
  struct bound {
    const char* name;
    int64_t maxEntries, maxBytes;
    int held;
    bool asks;
  };
  // Eight times 4 entries is 32, so 31 held still ask and 32 do not. Eight times 100 bytes is 800:
  // four entries of about 170 bytes make 680, five make 850. In each pair the other bound is far
  // too large to interfere.
  const bound cases[] = {
      {"one entry below the entry bound", 4, 1 << 20, 31, true},
      {"at the entry bound", 4, 1 << 20, 32, false},
      {"below the byte bound", 1000, 100, 4, true},  // about 170 bytes an entry
      {"past the byte bound", 1000, 100, 5, false},
  };
  for (const bound& b : cases) {
    SCOPED_TRACE(b.name);
    chatRecord c = chatOf();
    c.History->MaxEntries = b.maxEntries;
    c.History->MaxBytes = b.maxBytes;
    c.Follow = false;
    std::vector<transcript::HistoryEntry> page;
    for (int i = 0; i < b.held; ++i) {
      page.push_back(entry("user", "u" + std::to_string(i), std::string(100, 'x')));
    }
    // Prepend lets the history grow past MaxEntries, which these cases need: they hold 31 and 32
    // entries against a maximum of 4.
    c.History->Prepend(std::move(page));
    // The entries went straight into the history, so their lines must be built before the view is
    // refreshed.
    c.rebuildSettledLines();
    c.olderMore = true;
    c.olderBefore = 10;
    c.refreshViewportContent();
    c.scrollOffset = 0;
    EXPECT_EQ(static_cast<bool>(c.loadOlder()), b.asks);
    EXPECT_EQ(c.loadingOlder, b.asks);
    if (!b.asks) {
      EXPECT_NE(terminalui::Strip(c.frameLines[0]).find("earlier messages not shown"),
                std::string::npos)
          << c.frameLines[0];
    }
  }
}

TEST(ChatOlder, APagePrependsAndKeepsTheAnchorRowInPlace) {
  chatRecord c = chatOf();
  for (int i = 0; i < 40; ++i) {
    c.appendSettledEntry(
        entry(i % 2 ? "assistant" : "user", "n" + std::to_string(i), "newer " + std::to_string(i)));
  }
  c.olderMore = true;
  c.olderBefore = 100;
  c.refreshViewportContent();
  // Far more than there are rows: the offset stops at 0. Scrolling up also ends following, without
  // which loadOlder would refuse.
  c.scrollBy(-1000);
  ASSERT_EQ(c.scrollOffset, 0);
  // The first row under the header is the one being read.
  const std::string top = c.frameLines[static_cast<size_t>(c.scrollOffset + 2)];
  ASSERT_TRUE(static_cast<bool>(c.loadOlder()));

  std::vector<daemon::StreamEvent> events;
  // Three turns of a prompt and an answer, all 100 seconds older than what is held.
  for (int i = 0; i < 6; ++i) {
    events.push_back(replayed(i % 2 ? "message" : "user", "o" + std::to_string(i),
                              "older " + std::to_string(i), kNow - 100000 + i));
  }
  events.push_back(replayed("user", "n0", "newer 0", kNow));  // already held: dropped
  c.Update(terminalui::Msg(pageOf(c, events, 60, true)));
  EXPECT_FALSE(c.loadingOlder);
  // Six entries, the sign-offs of the two turns the page closed, and the
  // one of its last turn, which ended before the first held prompt.
  EXPECT_EQ(c.History->Len(), 49);
  // The page lands as o0, o1, sign-off, o2, o3, sign-off, o4, o5, sign-off, so index 8 is the last
  // sign-off and n0 follows at 9. With the 40 held entries that makes 49.
  EXPECT_EQ(c.History->Entries()[8].Kind, "turn_end");
  EXPECT_EQ(c.History->Entries()[0].ID, "o0");
  EXPECT_EQ(c.olderBefore, 60);
  EXPECT_TRUE(c.olderMore);
  // The offset grows by the rows put in front, so the row read before the page came is still at
  // the same place on the screen.
  EXPECT_GT(c.scrollOffset, 0);
  EXPECT_EQ(c.frameLines[static_cast<size_t>(c.scrollOffset + 2)], top);
}

TEST(ChatOlder, ALateOrForeignPageChangesNothing) {
  chatRecord c = chatOf();
  c.appendSettledEntry(entry("user", "u1", "hi"));
  ChatOlderLoadedMsg m = pageOf(c, {replayed("user", "o1", "old", kNow - 5)});
  c.Update(terminalui::Msg(m));  // no request in flight
  EXPECT_EQ(c.History->Len(), 1);
  c.loadingOlder = true;
  // A page of another generation is dropped and leaves loadingOlder set, because the chat's own
  // request is still waiting for its reply.
  m.Generation += 1;
  c.Update(terminalui::Msg(m));
  EXPECT_EQ(c.History->Len(), 1);
  EXPECT_TRUE(c.loadingOlder);
}

TEST(ChatOlder, AFailedPageIsAskedAgainOnTheNextScrollUpOnly) {
  chatRecord c = chatOf();
  for (int i = 0; i < 30; ++i) c.appendSettledEntry(entry("user", "u" + std::to_string(i), "x"));
  c.olderMore = true;
  c.olderBefore = 10;
  c.refreshViewportContent();
  c.scrollBy(-1000);
  ASSERT_TRUE(static_cast<bool>(c.loadOlder()));
  // No events, only an error: the flag must be cleared all the same, or no later request could
  // start.
  ChatOlderLoadedMsg m = pageOf(c, {});
  m.Err = New("daemon unavailable");
  c.Update(terminalui::Msg(m));
  EXPECT_FALSE(c.loadingOlder);
  ASSERT_FALSE(c.Notices.Items.empty());
  EXPECT_EQ(c.Notices.Items.back().Message, "Could not load earlier messages: daemon unavailable");
  // A tick while the view rests at the top asks nothing.
  EXPECT_FALSE(c.Update(terminalui::Msg(
      ChatProgressTickMsg{.At = {}, .SessionID = "other", .Generation = c.Generation})));
  EXPECT_FALSE(c.loadingOlder);
  // The view is already at offset 0 and cannot move; the attempt to scroll up is enough to permit
  // a new request.
  c.scrollBy(-1);
  EXPECT_TRUE(static_cast<bool>(c.loadOlder()));
}

TEST(ChatOlder, APageEndingInsideAHeldTurnUpdatesItsSignOff) {
  struct testCase {
    int64_t elapsed;
    std::string mood, want;
  };
  // The mood is worked out again from the whole turn's length: 3999 ms is quick, 4000 is done,
  // 180000 and 600000 are long, 600001 is tired. A length of 0 gives done, not quick. Stopped and
  // failed stay, however long the turn was.
  const std::vector<testCase> cases = {
      {180000, "done", "long"},       {600000, "done", "long"},     {600001, "done", "tired"},
      {3999, "done", "quick"},        {4000, "quick", "done"},      {0, "quick", "done"},
      {900000, "stopped", "stopped"}, {900000, "failed", "failed"},
  };
  for (const testCase& tc : cases) {
    SCOPED_TRACE(std::to_string(tc.elapsed) + " " + tc.mood);
    chatRecord c = chatOf();
    c.appendSettledEntry(entry("tool", "t1", ""));
    transcript::HistoryEntry end = entry("turn_end", "", "", kNow);
    end.Mood = tc.mood;
    end.Tools = 0;
    c.appendSettledEntry(end);
    transcript::OpenTurn turn;
    // The turn began in the older page, so the elapsed time runs from this start to the held
    // sign-off at kNow.
    turn.start = kNow - tc.elapsed;
    turn.last = turn.start;
    turn.tools = 2;
    // -1 means that no entry was inserted: the held sign-off, still at index 1, was updated in
    // place.
    EXPECT_EQ(c.joinOlderTurn(turn), -1);
    const transcript::HistoryEntry& got = c.History->Entries()[1];
    EXPECT_EQ(got.Mood, tc.want);
    EXPECT_EQ(got.ElapsedMs, tc.elapsed);
    // Two tools from the older page and the held entry t1.
    EXPECT_EQ(got.Tools, 3);
  }
}

TEST(ChatOlder, ATurnEndingBeforeTheNextPromptGetsItsSignOffInserted) {
  chatRecord c = chatOf();
  c.appendSettledEntry(entry("assistant", "a1", "the rest of the answer", kNow - 1000));
  c.appendSettledEntry(entry("user", "u2", "next prompt", kNow));
  transcript::OpenTurn turn;
  turn.start = kNow - 200000;
  turn.last = kNow - 1000;
  turn.answered = true;
  // The held part of the turn, a1, has no sign-off before the next prompt. One is inserted between
  // them, and the result is its index, which pushes u2 from 1 to 2.
  EXPECT_EQ(c.joinOlderTurn(turn), 1);
  ASSERT_EQ(c.History->Len(), 3);
  EXPECT_EQ(c.History->Entries()[1].Kind, "turn_end");
  EXPECT_EQ(c.History->Entries()[2].ID, "u2");
}

}  // namespace
}  // namespace veltra::chat
