// Previews read through the history window of the test daemon: the newest
// page, then older pages by the cursor each page names.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/testdaemon_fixture.hpp"
#include "testdaemon/history.hpp"
#include "testdaemon/sessions.hpp"
#include "tui/sessions/viewer.hpp"

namespace veltra::sessions {
namespace {

// Builds one history entry as JSON from its position alone. Position 17 gives id e17 and kind
// user, 18 gives assistant. The seconds take the last digit, so 7 and 17 share a timestamp and the
// order rests on position.
std::string textEntry(int64_t position) {
  return fmt::format(R"({{"checkpoint_id":null,"content":[{{"kind":"text","text":"entry {}"}}],)"
                     R"("content_complete":true,"created_at":"2024-05-01T12:00:0{}Z","id":"e{}",)"
                     R"("input_id":"in-{}","kind":"{}","phase":null,"position":{},"tool":null,)"
                     R"("turn_id":"run-1"}})",
                     position, position % 10, position, position,
                     position % 2 ? "user" : "assistant", position);
}

class PreviewHistoryTest : public testsupport::AttachedDaemonTest {};

// Forty entries in pages of sixteen give 25 to 40, then 9 to 24, then 1 to 8, which is where the
// cursors before:25 and before:9 below come from.
TEST_F(PreviewHistoryTest, OlderPagesFollowTheCursorOfTheLastOne) {
  ASSERT_FALSE(daemon().sessions().Seed("s1", R"({"kind":"new","workspace":"/w"})"));
  std::vector<std::string> entries;
  for (int64_t p = 1; p <= 40; ++p) entries.push_back(textEntry(p));
  ASSERT_FALSE(daemon().Histories().SetEntries("s1", entries));

  SessionViewer v = NewSessionViewer("/w");
  v.Fetch = HistoryFetch(conn);
  daemon::Session s;
  s.ID = "s1";
  s.TranscriptCount = 40;
  v.SetSessions(std::vector<daemon::Session>{s}, nullptr);
  v.ensure();
  v.focus("s1");

  // Runs one read and files its reply. A failed ASSERT in here leaves the lambda, not the test.
  auto run = [&](terminalui::Cmd cmd) {
    ASSERT_TRUE(cmd);
    terminalui::Msg reply = cmd();
    const auto* msg = reply.As<SessionPreviewMsg>();
    ASSERT_NE(msg, nullptr);
    ASSERT_FALSE(msg->Err) << msg->Err.Message();
    (void)v.handlePreviewMsg(*msg);
  };
  run(v.fetchPreview("s1"));
  // Bound once and read again after later pages, so filing a page has to extend this same cached
  // object instead of replacing it.
  const cachedPreview& p = *v.previews.at("s1");
  EXPECT_EQ(p.events.size(), 16u) << "one page of entries";
  EXPECT_EQ(p.recent.size(), p.entries.size());
  EXPECT_FALSE(p.older.empty());
  EXPECT_FALSE(p.events.empty()) << "kept while an older page remains";

  // Scrolled to the top of what is there, the wheel reads the next older
  // page, twice, until the first entry is in.
  std::vector<size_t> sizes = {p.entries.size()};
  for (int page = 0; page < 2; ++page) {
    (void)v.preview(60, 12, v.clock());
    terminalui::Cmd older;
    // scrollPreview gives an empty command while it merely moves the offset. The bound of 200 ends
    // the loop if no page is ever asked for; run then fails on the empty command.
    for (int i = 0; i < 200 && !older; ++i) older = v.scrollPreview(true);
    run(older);
    sizes.push_back(p.entries.size());
    if (page == 0) {
      EXPECT_EQ(p.events.size(), 32u);
    }
  }
  EXPECT_LT(sizes[0], sizes[1]);
  EXPECT_LT(sizes[1], sizes[2]);
  EXPECT_EQ(p.recent.size(), sizes[0]) << "the newest page alone stays as it was";
  EXPECT_TRUE(p.older.empty());
  EXPECT_TRUE(p.events.empty()) << "released once no older page remains";
  EXPECT_EQ(v.expandedID, "s1");

  std::vector<std::string> queries = daemon().Histories().HistoryQueries();
  ASSERT_EQ(queries.size(), 3u);
  // The newest page is asked for without a view. %3A is the colon of before:25, percent-encoded.
  EXPECT_EQ(queries[0].find("view="), std::string::npos) << queries[0];
  EXPECT_NE(queries[1].find("view=before%3A25"), std::string::npos) << queries[1];
  EXPECT_NE(queries[2].find("view=before%3A9"), std::string::npos) << queries[2];
}

}  // namespace
}  // namespace veltra::sessions
