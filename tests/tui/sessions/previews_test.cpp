/*
 * Checks when the session viewer reads previews, what it keeps of them and when it lets them go,
 * against an in-memory history. Moving the highlight schedules a timer, the timer's message makes
 * the viewer issue a read, and the read's reply goes back to the viewer, which files or drops it.
 * The tests run these steps by hand, so they can change the list, the highlight or the history in
 * between. The fake history records its reads in call order, which is how a cached preview is told
 * from one that was fetched again.
 */
#include <gtest/gtest.h>

#include "support/page_driver.hpp"
#include "tui/sessions/viewer.hpp"

namespace veltra::sessions {
namespace {

using testsupport::PageDriver;

constexpr int64_t nowSecs = 2'000'000'000;

// count becomes TranscriptCount, which a cached preview is checked against: raising it from 10 to
// 11 makes a preview stale.
daemon::Session listed(std::string id, int64_t count = 10) {
  daemon::Session s;
  s.ID = id;
  s.Title = "title " + id;
  s.LastAssistantAt = nowSecs - 60;
  s.TranscriptCount = count;
  return s;
}

// Id and timestamp both follow from the position: position 3 gives e3 and 3000.
daemon::StreamEvent message(std::string text, int64_t position) {
  daemon::StreamEvent e;
  e.Type = daemon::EventMessage;
  e.Text = std::move(text);
  e.Replayed = true;
  e.Position = position;
  e.EntryID = "e" + std::to_string(position);
  e.Timestamp = position * 1000;
  return e;
}

daemon::StreamEvent prompt(int64_t position) {
  daemon::StreamEvent e = message("question", position);
  e.Type = "user";
  return e;
}

// A history of pages by cursor, counting the reads.
struct FakeHistory {
  std::map<std::string, daemon::HistoryPage> pages;
  // Pairs of session id and cursor, noted before the failure check, so a failed read counts as
  // well.
  std::vector<std::pair<std::string, std::string>> reads;
  bool fail = false;

  // The returned function holds a pointer to this object, so the history must outlive the viewer
  // that uses it. Pages are looked up by cursor alone, so sessions share them, and an unknown
  // cursor gives an empty page, not an error.
  PreviewFetch fetch() {
    return [this](std::string_view id, std::string_view older) -> Result<daemon::HistoryPage> {
      reads.emplace_back(std::string(id), std::string(older));
      if (fail) return New("history unavailable");
      auto it = pages.find(std::string(older));
      if (it == pages.end()) return daemon::HistoryPage{};
      return it->second;
    };
  }
};

SessionViewer shown(std::vector<daemon::Session> list, FakeHistory& history) {
  SessionViewer v = NewSessionViewer("/w");
  v.now = [] { return std::chrono::system_clock::from_time_t(nowSecs); };
  v.Fetch = history.fetch();
  v.SetSessions(std::move(list), nullptr);
  v.ensure();
  return v;
}

// Fires every timer among msgs into the driver and returns the messages
// that the resulting commands delivered.
std::vector<terminalui::Msg> fireTimers(PageDriver& d, const std::vector<terminalui::Msg>& msgs) {
  for (const auto& m : msgs)
    if (const auto* tick = m.As<terminalui::TickMsg>()) d.Send(tick->Fn({}));
  return d.TakeMessages();
}

// Files every preview reply among msgs.
void file(PageDriver& d, const std::vector<terminalui::Msg>& msgs) {
  for (const auto& m : msgs)
    if (m.As<SessionPreviewMsg>()) d.Send(m);
}

// Each of the 50 steps leaves its own timer, and all are fired once the highlight has come to
// rest. Just the one whose session is still highlighted may read.
TEST(ViewerPreviews, FastScrollReadsOnlyWhereTheHighlightRests) {
  FakeHistory history;
  std::vector<daemon::Session> list;
  for (int i = 0; i < 60; ++i) list.push_back(listed("s" + std::to_string(i)));
  SessionViewer v = shown(list, history);
  PageDriver d = PageDriver::Of(v, 120, 40);
  (void)d.TakeMessages();
  for (int i = 0; i < 50; ++i) d.Key("down");
  std::vector<terminalui::Msg> timers = d.TakeMessages();
  EXPECT_EQ(timers.size(), 50u);
  for (const auto& m : timers) {
    const auto* tick = m.As<terminalui::TickMsg>();
    ASSERT_NE(tick, nullptr);
    EXPECT_EQ(tick->After, previewRest);
  }
  file(d, fireTimers(d, timers));
  ASSERT_EQ(history.reads.size(), 1u);
  EXPECT_EQ(history.reads[0], (std::pair<std::string, std::string>{v.Highlighted()->ID, ""}));
}

TEST(ViewerPreviews, ActionRowsAndNoFetchNeverRead) {
  FakeHistory history;
  SessionViewer v = shown({listed("a")}, history);
  v.focus("login");
  EXPECT_FALSE(v.PreviewCmd());
  v.focus("a");
  v.Fetch = nullptr;
  EXPECT_FALSE(v.PreviewCmd());
}

TEST(ViewerPreviews, ChangedCountReadsAgainAndStaleRepliesAreDropped) {
  FakeHistory history;
  history.pages[""] = {.Older = "", .Events = {message("hello", 1)}};
  SessionViewer v = shown({listed("a", 10)}, history);
  ASSERT_EQ(v.Highlighted()->ID, "a");
  terminalui::Cmd read = v.fetchPreview("a");
  ASSERT_TRUE(read);
  terminalui::Msg reply = read();
  // A new list with an eleventh message arrives before the reply: the
  // reply was read for the old state and is dropped, and the preview is
  // scheduled again.
  v.SetSessions({listed("a", 11)}, nullptr);
  EXPECT_TRUE(v.handlePreviewMsg(*reply.As<SessionPreviewMsg>()));
  EXPECT_FALSE(v.previews.contains("a"));

  read = v.fetchPreview("a");
  ASSERT_TRUE(read);
  // Read and filed under the same count of 11, so the reply is kept and nothing more is scheduled.
  EXPECT_FALSE(v.handlePreviewMsg(*read().As<SessionPreviewMsg>()));
  ASSERT_TRUE(v.previews.contains("a"));
  const cachedPreview& p = *v.previews.at("a");
  EXPECT_FALSE(p.loading);
  EXPECT_EQ(p.entries.size(), 1u);
  EXPECT_EQ(p.recent.size(), 1u);
  EXPECT_TRUE(v.fresh("a"));
  EXPECT_FALSE(v.PreviewCmd());
  // Released: no older page remains.
  EXPECT_TRUE(p.events.empty());
}

// The last page names before:3, the cursor that fetched it. Following it would read the same page
// forever, so it counts as the end.
TEST(ViewerPreviews, OlderPagesAndAPageWithoutProgress) {
  FakeHistory history;
  history.pages[""] = {.Older = "before:5", .Events = {message("newest", 5)}};
  history.pages["before:5"] = {.Older = "before:3", .Events = {message("older", 3)}};
  history.pages["before:3"] = {.Older = "before:3", .Events = {message("oldest", 1)}};
  SessionViewer v = shown({listed("a"), listed("b")}, history);
  v.focus("a");
  v.handlePreviewMsg(*v.fetchPreview("a")().As<SessionPreviewMsg>());
  cachedPreview& p = *v.previews.at("a");
  EXPECT_EQ(p.older, "before:5");
  EXPECT_EQ(p.events.size(), 1u);  // kept while older pages may follow

  auto up = [&] {
    terminalui::Cmd cmd = v.scrollPreview(true);
    if (cmd) v.handlePreviewMsg(*cmd().As<SessionPreviewMsg>());
    return static_cast<bool>(cmd);
  };
  EXPECT_TRUE(up());  // offset is already at its top: the older page
  EXPECT_EQ(v.expandedID, "a");
  EXPECT_EQ(p.entries.size(), 2u);
  EXPECT_EQ(p.recent.size(), 1u);
  EXPECT_TRUE(up());
  // That page named the cursor it was read with: paging stops.
  EXPECT_EQ(p.older, "");
  EXPECT_TRUE(p.events.empty());
  EXPECT_EQ(p.entries.size(), 3u);
  EXPECT_FALSE(up());
  EXPECT_EQ(history.reads.size(), 3u);

  // Moving off the expanded preview drops it.
  v.focus("b");
  (void)v.PreviewCmd();
  EXPECT_FALSE(v.previews.contains("a"));
  EXPECT_EQ(v.expandedID, "");
}

// A failed read is cached with its error, so the viewer does not ask again and again while the
// highlight stays. Leaving the row and coming back is what clears it.
TEST(ViewerPreviews, FailedPageIsRetriedOnlyAfterTheHighlightReturns) {
  FakeHistory history;
  history.fail = true;
  SessionViewer v = shown({listed("a"), listed("b")}, history);
  PageDriver d = PageDriver::Of(v, 120, 40);
  v.focus("a");
  v.handlePreviewMsg(*v.fetchPreview("a")().As<SessionPreviewMsg>());
  ASSERT_TRUE(v.previews.at("a")->err);
  EXPECT_FALSE(v.PreviewCmd());  // fresh while the stamp holds
  history.fail = false;
  d.Key("down");  // to "b"
  (void)d.TakeMessages();
  d.Key("up");  // back to "a": the failed preview goes and is scheduled
  EXPECT_FALSE(v.previews.contains("a"));
  // The history has no pages, so this second read succeeds with an empty one and err is unset.
  file(d, fireTimers(d, d.TakeMessages()));
  EXPECT_FALSE(v.previews.at("a")->err);
}

TEST(ViewerPreviews, TheCacheKeepsItsBudgetEvictingTheLeastRecentlyUsed) {
  // Pages of 64 KiB texts: 200 previews would hold some 40 MiB.
  FakeHistory history;
  // Naming an older page keeps the raw events held next to the entries built from them, so a
  // preview costs more than its 128 KiB of text.
  history.pages[""] = {
      .Older = "before:2",
      .Events = {message(std::string(64 << 10, 'x'), 1), message(std::string(64 << 10, 'y'), 2)}};
  std::vector<daemon::Session> list;
  for (int i = 0; i < 200; ++i) list.push_back(listed("s" + std::to_string(i)));
  SessionViewer v = shown(list, history);
  auto load = [&](const std::string& id) {
    terminalui::Cmd read = v.fetchPreview(id);
    ASSERT_TRUE(read) << id;
    EXPECT_FALSE(v.handlePreviewMsg(*read().As<SessionPreviewMsg>()));
  };
  // Highlighted before it is loaded and not drawn afterwards, so s150 has to survive the later
  // loads by its highlight alone.
  v.focus("s150");
  load("s0");
  load("s1");
  for (int i = 2; i < 200; ++i) {
    load("s" + std::to_string(i));
    // The first preview is shown now and then, so it stays in use.
    if (i % 3 == 0) (void)v.transcript(80, 20, list[0]);
    size_t held = 0;
    for (auto& [id, p] : v.previews) held += previewBytes(*p);
    ASSERT_LE(held, previewBudget) << "after " << i + 1 << " previews";
  }
  EXPECT_TRUE(v.previews.contains("s0"));    // shown lately
  EXPECT_FALSE(v.previews.contains("s1"));   // never shown, among the oldest
  EXPECT_TRUE(v.previews.contains("s150"));  // highlighted
  EXPECT_TRUE(v.previews.contains("s199"));  // the newest

  // An evicted preview is read again once its row is shown.
  v.focus("s1");
  EXPECT_FALSE(v.fresh("s1"));
  // PreviewCmd gives a timer, the timer's message gives the read command, and running that reaches
  // the history. The count is taken first so that the single new read stands out.
  const size_t reads = history.reads.size();
  terminalui::Cmd again = v.PreviewCmd();
  ASSERT_TRUE(again);
  terminalui::Msg tick = again();
  ASSERT_TRUE(tick.As<terminalui::TickMsg>());
  terminalui::Cmd read = v.Update(tick.As<terminalui::TickMsg>()->Fn({}));
  ASSERT_TRUE(read);
  (void)read();
  EXPECT_EQ(history.reads.size(), reads + 1);
  EXPECT_EQ(history.reads.back(), (std::pair<std::string, std::string>{"s1", ""}));
}

// Neither event ends the turn. For a running session the turn stays open, while for an idle one
// the viewer adds a turn_end entry, giving three entries from two events.
TEST(ViewerPreviews, AnIdleSessionsOpenTurnIsClosed) {
  FakeHistory history;
  history.pages[""] = {.Older = "", .Events = {prompt(1), message("answer", 2)}};
  // Builds a new viewer per call, so the second result cannot come from the first one's cache.
  auto entriesFor = [&](bool idle) {
    daemon::Session s = listed("a");
    s.Status.Idle = idle;
    SessionViewer v = shown({s}, history);
    v.handlePreviewMsg(*v.fetchPreview("a")().As<SessionPreviewMsg>());
    std::vector<std::string> kinds;
    for (const auto& e : v.previews.at("a")->entries) kinds.push_back(e.Kind);
    return kinds;
  };
  std::vector<std::string> running = entriesFor(false);
  std::vector<std::string> idle = entriesFor(true);
  ASSERT_EQ(running, (std::vector<std::string>{"user", "assistant"}));
  ASSERT_EQ(idle.size(), 3u);
  EXPECT_EQ(idle.back(), "turn_end");
}

}  // namespace
}  // namespace veltra::sessions
