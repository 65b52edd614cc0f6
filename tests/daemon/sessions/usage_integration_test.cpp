// The usage summary and the storage report against the test daemon: the
// query the usage read sends, the conversion of its reply, and the storage
// walk over two independently paged lists.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "daemon/core/errors.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "daemon/sessions/usage.hpp"
#include "platform/json/codec.hpp"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/usage.hpp"

namespace veltra::daemon {
namespace {

// Every test here starts with a connection to a daemon that offers both report capabilities at
// version 1. The one test that needs a daemon without them changes the set and attaches a second
// time.
class UsageTest : public testsupport::AttachedDaemonTest {
 protected:
  UsageTest()
      : testsupport::AttachedDaemonTest(
            testsupport::WithCapabilities({{"usage_summary", 1}, {"storage_report", 1}})) {}

  std::string lastUsageQuery() {
    auto queries = daemon().reports().UsageQueries();
    return queries.empty() ? "<none>" : queries.back();
  }
};

TEST_F(UsageTest, TheQueryIsKeptWithinItsBounds) {
  // The query members are, in order, the optional account, the provider, the number of days and
  // the UTC offset in minutes.
  struct Case {
    UsageQuery query;
    std::string sent;
  };
  // Zero days asks for the default of 7, while a negative count is raised to 1, so -5 sends days=1
  // and not days=7. The upper bound is 90: 120 sends 90. The offset is held between -720 and 840,
  // and it is sent even when it is 0. An empty provider or an absent account leaves its parameter
  // out, and the space in "acct 1" travels as %20.
  const Case cases[] = {
      {{std::nullopt, "", 0, 0}, "days=7&utc_offset_minutes=0"},
      {{std::nullopt, "", -5, 0}, "days=1&utc_offset_minutes=0"},
      {{std::nullopt, "", 1, 0}, "days=1&utc_offset_minutes=0"},
      {{std::nullopt, "", 120, 0}, "days=90&utc_offset_minutes=0"},
      {{std::nullopt, "", 30, -800}, "days=30&utc_offset_minutes=-720"},
      {{std::nullopt, "", 30, 900}, "days=30&utc_offset_minutes=840"},
      {{std::nullopt, "openai", 30, 60}, "days=30&utc_offset_minutes=60&provider=openai"},
      {{"acct 1", "openai", 30, 60},
       "days=30&utc_offset_minutes=60&provider=openai&account=acct%201"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    auto summary = GetUsage(Context::Background(), conn.get(), c.query);
    ASSERT_TRUE(summary.ok()) << summary.error().Message();
    EXPECT_EQ(lastUsageQuery(), c.sent);
  }

  // An account needs its provider; nothing is sent.
  const size_t before = daemon().reports().UsageQueries().size();
  // The day count and offset are valid, so the empty provider is the only ground for refusal. The
  // query count taken before the call proves that the check runs on the client's side.
  auto refused = GetUsage(Context::Background(), conn.get(), {"acct", "", 7, 0});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(), "a usage account filter needs its provider");
  EXPECT_EQ(daemon().reports().UsageQueries().size(), before);
}

TEST_F(UsageTest, TheSummaryKeepsTheDaemonsOrder) {
  testdaemon::UsageFixture f;
  // The counters carry the distinct values 1 to 6, so a counter read from the wrong member shows
  // up in the checks below.
  f.days = {R"({"cache_creation_tokens":1,"cached_input_tokens":2,"calls":3,"errors":1,)"
            R"("input_tokens":4,"output_tokens":5,"reasoning_tokens":6,)"
            R"("start":"2026-01-01T00:00:00+01:00"})"};
  // Sorting by model or by profile would swap these two lines: m2 stands before m1, and work
  // before home. The order can therefore only come from the reply.
  f.lines = {R"({"account":null,"cache_creation_tokens":0,"cached_input_tokens":0,"calls":2,)"
             R"("errors":0,"input_tokens":10,"model":"m2","output_tokens":3,"profile":"work",)"
             R"("provider":"openai","reasoning_tokens":0})",
             R"({"account":"a1","cache_creation_tokens":0,"cached_input_tokens":0,"calls":1,)"
             R"("errors":0,"input_tokens":10,"model":"m1","output_tokens":3,"profile":"home",)"
             R"("provider":"openai","reasoning_tokens":0})"};
  f.scopes = {R"({"account":null,"provider":"openai"})"};
  daemon().reports().SetUsage(f);
  auto summary = GetUsage(Context::Background(), conn.get(), {std::nullopt, "", 7, 60});
  ASSERT_TRUE(summary.ok()) << summary.error().Message();
  EXPECT_EQ(summary->UTCOffsetMinutes, 60);
  // 1767323045 is 2026-01-02T03:04:05Z.
  EXPECT_EQ(std::chrono::system_clock::to_time_t(summary->GeneratedAt), 1767323045);
  ASSERT_EQ(summary->Days.size(), 1u);
  EXPECT_EQ(summary->Days[0].Calls, 3);
  EXPECT_EQ(summary->Days[0].ReasoningTokens, 6);
  // The offset in the start text counts: midnight at +01:00 is 23:00 UTC of the day before, so the
  // value is 1767225600 - 3600 = 1767222000.
  EXPECT_EQ(std::chrono::system_clock::to_time_t(summary->Days[0].Start), 1767222000);
  ASSERT_EQ(summary->Lines.size(), 2u);
  EXPECT_EQ(summary->Lines[0].Model, "m2");
  // A null account in the reply reaches the caller as an empty string, in the lines and in the
  // scopes alike.
  EXPECT_EQ(summary->Lines[0].Account, "");
  EXPECT_EQ(summary->Lines[1].Account, "a1");
  ASSERT_EQ(summary->Scopes.size(), 1u);
  EXPECT_EQ(summary->Scopes[0].Account, "");

  // A day whose start does not parse fails the whole summary.
  f.days = {R"({"cache_creation_tokens":0,"cached_input_tokens":0,"calls":0,"errors":0,)"
            R"("input_tokens":0,"output_tokens":0,"reasoning_tokens":0,"start":"Monday"})"};
  daemon().reports().SetUsage(f);
  auto broken = GetUsage(Context::Background(), conn.get(), {});
  EXPECT_FALSE(broken.ok());
}

TEST_F(UsageTest, StorageWalksBothListsAndKeepsEachItemOnce) {
  testdaemon::StorageFixture f;
  // Five sessions at two a page arrive as 2, 2 and 1.
  f.sessions = {{"s1", 10}, {"s2", 20}, {"s3", 30}, {"s4", 40}, {"s5", 50}};
  f.sessions_page = 2;  // three pages of sessions
  // Each file has a path, a category, a cleanup flag and a size. /o/tmp is flagged but belongs to
  // neither kernels nor backups, so it may appear only in a total.
  f.files = {{"/k/old", "kernel", true, 100},
             {"/b/old", "backup", true, 200},
             {"/b/new", "backup", false, 300},
             {"/o/tmp", "other", true, 400},
             {"/k/live", "kernel", false, 500}};
  daemon().reports().SetStorage(f);
  StorageReport report;
  Error err = GetStorageReport(Context::Background(), conn.get(), report);
  // An Error tests true when it holds a failure, so ASSERT_FALSE demands success.
  ASSERT_FALSE(err) << err.Message();
  // The first request has no cursor. The later ones return the daemon's cursor with its colon
  // escaped as %3A, and only for the sessions list, since the files fit on one page.
  EXPECT_EQ(daemon().reports().StorageQueries(),
            (std::vector<std::string>{"limit=200", "sessions_next=sessions%3A2&limit=200",
                                      "sessions_next=sessions%3A4&limit=200"}));
  ASSERT_EQ(report.DB.Sessions.size(), 5u);
  EXPECT_EQ(report.DB.Sessions[4].ID, "s5");
  EXPECT_EQ(report.DB.Sessions[4].Bytes, 50);
  // Only cleanup candidates of the two categories, each once although the
  // files page was read three times.
  ASSERT_EQ(report.OldKernels.size(), 1u);
  EXPECT_EQ(report.OldKernels[0].Path, "/k/old");
  ASSERT_EQ(report.OldBackups.size(), 1u);
  EXPECT_EQ(report.OldBackups[0].Path, "/b/old");
  // The totals also cover files that are not cleanup candidates: kernels are 100 + 500 and backups
  // 200 + 300. Adding the repeated files page three times would give 1800 for kernels.
  EXPECT_EQ(report.Kernels, 600);
  EXPECT_EQ(report.Backups, 500);
  EXPECT_EQ(report.Other, 400);
  EXPECT_EQ(report.Database, 4096);
  EXPECT_EQ(report.WAL, 512);
  EXPECT_EQ(report.DB.PageSize, 4096);
  EXPECT_EQ(report.DB.Images, 100);
}

TEST_F(UsageTest, AnEmptyDaemonGivesEmptyLists) {
  StorageReport report;
  Error err = GetStorageReport(Context::Background(), conn.get(), report);
  ASSERT_FALSE(err) << err.Message();
  auto encoded = json::Encode(report);
  ASSERT_TRUE(encoded.ok());
  // No storage was set, yet the lists must be written as [] and not as null. The comparison is on
  // the whole text, so it also fixes the names and the order of the members.
  EXPECT_EQ(
      *encoded,
      R"({"old_kernels":[],"old_backups":[],"db":{"sessions":[],"images":100,)"
      R"("free_pages":3,"page_size":4096},"database":4096,"wal":512,"kernels":0,)"
      R"("backups":0,"other":0,"shell_output":0,"recent_backups":0,"recent_backup_count":0})");
}

TEST_F(UsageTest, AFailingOrLoopingWalkKeepsWhatItGathered) {
  testdaemon::StorageFixture f;
  f.sessions = {{"s1", 1}, {"s2", 2}, {"s3", 3}};
  f.sessions_page = 1;
  // The daemon hands out a cursor it has already given, which would keep a walk going for ever.
  // The walk must end with a field error instead, with all three sessions already in the report.
  f.repeat_sessions_cursor = true;
  daemon().reports().SetStorage(f);
  StorageReport report;
  Error err = GetStorageReport(Context::Background(), conn.get(), report);
  ASSERT_TRUE(err);
  const auto* field = As<responseFieldError>(err);
  ASSERT_TRUE(field) << err.Message();
  EXPECT_EQ(field->field, "storage page cursor");
  EXPECT_EQ(report.DB.Sessions.size(), 3u);

  // A later page that fails: the earlier pages' report stays with the error.
  f.repeat_sessions_cursor = false;
  // With one session a page, the third request would have brought s3, so s1 and s2 remain. The
  // report still holds three sessions from the walk above; finding two shows that a new walk does
  // not add to old contents.
  f.fail_request = 3;
  daemon().reports().SetStorage(f);
  err = GetStorageReport(Context::Background(), conn.get(), report);
  ASSERT_TRUE(err);
  const auto* api = As<APIError>(err);
  ASSERT_TRUE(api) << err.Message();
  EXPECT_EQ(api->StatusCode, 500);
  ASSERT_EQ(report.DB.Sessions.size(), 2u);
  EXPECT_EQ(report.DB.Sessions[1].ID, "s2");
}

TEST_F(UsageTest, DaemonsWithoutTheReportsNeedAnUpdate) {
  daemon().SetCapabilities(testdaemon::DefaultCapabilities());
  // The fixture's own connection was made while the daemon offered the reports, so the changed set
  // needs a new attach.
  auto older = AttachOrDie();
  ASSERT_TRUE(older);
  auto usage = GetUsage(Context::Background(), older.get(), {});
  EXPECT_TRUE(As<UpgradeRequiredError>(usage.error()));
  StorageReport report;
  EXPECT_TRUE(
      As<UpgradeRequiredError>(GetStorageReport(Context::Background(), older.get(), report)));
  // Empty query logs show that the refusal came from the known capabilities and not from an answer
  // of the daemon.
  EXPECT_TRUE(daemon().reports().UsageQueries().empty());
  EXPECT_TRUE(daemon().reports().StorageQueries().empty());
}

}  // namespace
}  // namespace veltra::daemon
