// A session's checkpoints and an artifact against the test daemon, and the
// persona reload report.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "daemon/core/errors.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "daemon/sessions/artifacts.hpp"
#include "daemon/sessions/persona_reload.hpp"
#include "daemon/sessions/session_tree.hpp"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/sessions.hpp"
#include "testdaemon/tree.hpp"

namespace veltra::daemon {
namespace {

// Seeds s1 for the checkpoint tests. Valid trees come from the daemon's trees() object, and broken
// pages are put in place of its reply through replyWith.
class TreeTest : public testsupport::AttachedDaemonTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AttachedDaemonTest::SetUp());
    ASSERT_FALSE(daemon().sessions().Seed("s1", R"({"kind":"new","workspace":"/w"})"));
  }

  void replyWith(std::string body) {
    testdaemon::FaultRule rule;
    rule.kind = testdaemon::FaultKind::kBody;
    rule.method = "GET";
    // The path is given without a query, although the client adds view and limit to it, so the
    // rule holds for whatever page is asked for.
    rule.path = "/sessions/s1/history";
    rule.status = 200;
    rule.body = std::move(body);
    rule.count = 1;
    daemon().AddFault(std::move(rule));
  }

  // A checkpoint page with items at the positions given.
  static std::string page(std::vector<int64_t> positions, bool newer) {
    std::string items;
    for (int64_t p : positions) {
      if (!items.empty()) items += ",";
      items +=
          fmt::format(R"({{"checkpoint_id":"c{}","position":{},"preview":{{"text":"t",)"
                      R"("transcript_count":1,"truncated":false}},"title":"","turn_type":"user"}})",
                      p, p);
    }
    // The high_water stays at 9 even for items at 43, which the tests accept, so positions are not
    // measured against it. A string in newer means that more follows, and null means the end.
    return fmt::format(R"({{"high_water":9,"items":[{}],"newer":{},"older":null}})", items,
                       newer ? R"("n")" : "null");
  }
};

TEST_F(TreeTest, CheckpointsArePagedByPosition) {
  // The positions have gaps, so a client that counted items instead of reading positions would go
  // wrong: after c1 and c3 the next value must be 3, not 2.
  std::vector<testdaemon::CheckpointFixture> all;
  for (int64_t p : {1, 3, 7, 9, 12}) {
    all.push_back({fmt::format("c{}", p), p, p == 1 ? "user" : "assistant", fmt::format("p{}", p)});
  }
  daemon().trees().SetCheckpoints("s1", all);
  auto first = GetSessionTree(Context::Background(), conn.get(), "s1", 0, 2);
  ASSERT_TRUE(first.ok()) << first.error().Message();
  ASSERT_EQ(first->Checkpoints.size(), 2u);
  EXPECT_EQ(first->Checkpoints[0].ID, "c1");
  EXPECT_EQ(first->Checkpoints[0].Type, "user");
  EXPECT_EQ(first->Checkpoints[0].Preview, "p1");
  EXPECT_FALSE(first->Checkpoints[0].Timestamp);
  EXPECT_TRUE(first->More);
  EXPECT_EQ(first->NextAfter, 3);

  // Continues from 3 with two items a page: first c7 and c9 with 9 as the next value, then c12
  // with none, which ends the loop. No checkpoint may appear twice or be left out.
  std::vector<std::string> ids;
  std::optional<int64_t> after = first->NextAfter;
  while (after) {
    auto next = GetSessionTree(Context::Background(), conn.get(), "s1", *after, 2);
    ASSERT_TRUE(next.ok()) << next.error().Message();
    for (const auto& c : next->Checkpoints) ids.push_back(c.ID);
    after = next->NextAfter;
    // More and NextAfter must agree on each page, so a caller can go by either one.
    EXPECT_EQ(next->More, after.has_value());
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"c7", "c9", "c12"}));
}

TEST_F(TreeTest, CheckpointPagesAreChecked) {
  struct Case {
    std::string name;
    int64_t after;
    std::string body;
    std::string field;  // empty: accepted
  };
  // Positions start at 1, rise strictly, and lie above the after value: with 42 given, an item at
  // 42 is refused and one at 43 accepted. A page that promises more but has no items is refused,
  // since there is no last position to continue from. The empty identifier is written out because
  // page derives a non-empty one from the position.
  const Case cases[] = {
      {"a first item at position 0", 0, page({0}, false), "checkpoint"},
      {"rising positions", 0, page({1, 3, 7}, false), ""},
      {"a repeated position", 0, page({3, 3}, false), "checkpoint"},
      {"a first item not after the after value", 42, page({42}, false), "checkpoint"},
      {"a first item after the after value", 42, page({43}, true), ""},
      {"more to come without items", 0, page({}, true), "checkpoint page"},
      {"no items and nothing more", 0, page({}, false), ""},
      {"an empty identifier", 0,
       R"({"high_water":1,"items":[{"checkpoint_id":"","position":1,"preview":{"text":"",)"
       R"("transcript_count":0,"truncated":false},"title":"","turn_type":"user"}],)"
       R"("newer":null,"older":null})",
       "checkpoint"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    replyWith(c.body);
    auto got = GetSessionTree(Context::Background(), conn.get(), "s1", c.after, 50);
    if (c.field.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().Message();
      // An empty history is a valid answer, and it must come out as a finished page with nothing
      // to continue from.
      if (c.name == "no items and nothing more") {
        EXPECT_TRUE(got->Checkpoints.empty());
        EXPECT_FALSE(got->NextAfter);
        EXPECT_FALSE(got->More);
      }
      continue;
    }
    ASSERT_FALSE(got.ok());
    const auto* p = As<ProtocolError>(got.error());
    ASSERT_TRUE(p) << got.error().Message();
    EXPECT_EQ(p->Operation, "read checkpoints");
    EXPECT_EQ(p->Field, c.field);
  }
}

TEST_F(TreeTest, TheRequestCarriesTheViewTheLimitAndTheAfterValue) {
  std::vector<testdaemon::CheckpointFixture> all;
  // There are more checkpoints than the largest page of 200, so a page of 200 shows the limit at
  // work and not the end of the data.
  for (int64_t p = 1; p <= 250; ++p) all.push_back({fmt::format("c{}", p), p, "user", ""});
  daemon().trees().SetCheckpoints("s1", all);
  // A limit of 0 is raised to 1 and one of 1000 lowered to 200, rather than refused. An after
  // value of 0 or below is left out of the query and reads from the start. With 42 the value is
  // sent, and the first item is the one at 43.
  const struct {
    int64_t after, limit;
    std::string query;
    size_t items;
    int64_t first;
  } cases[] = {
      {0, 0, "view=checkpoints&limit=1", 1, 1},
      {0, 1000, "view=checkpoints&limit=200", 200, 1},
      {42, 5, "view=checkpoints&after=42&limit=5", 5, 43},
      {-3, 2, "view=checkpoints&limit=2", 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto got = GetSessionTree(Context::Background(), conn.get(), "s1", c.after, c.limit);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    // The last recorded query belongs to the call just made, so the list needs no clearing between
    // cases.
    EXPECT_EQ(daemon().trees().HistoryQueries().back(), c.query);
    ASSERT_EQ(got->Checkpoints.size(), c.items);
    EXPECT_EQ(got->Checkpoints[0].Position, c.first);
  }
}

TEST_F(TreeTest, AnArtifactIsReadWithItsVersions) {
  daemon().trees().AddArtifact("a1", "s1", 3);
  auto artifact = GetArtifact(Context::Background(), conn.get(), "a1");
  ASSERT_TRUE(artifact.ok()) << artifact.error().Message();
  EXPECT_EQ(artifact->ID, "a1");
  EXPECT_EQ(artifact->Versions, 3);
  // The history has one entry for each of the 3 versions, and the entry at the end is version 3.
  ASSERT_EQ(artifact->History.size(), 3u);
  EXPECT_EQ(artifact->History[2].Version, 3);

  auto missing = GetArtifact(Context::Background(), conn.get(), "a2");
  ASSERT_FALSE(missing.ok());
  const auto* api = As<APIError>(missing.error());
  ASSERT_TRUE(api) << missing.error().Message();
  EXPECT_EQ(api->StatusCode, 404);
}

// Needs no daemon: the message is built from the result alone.
TEST(PersonaReloadMessage, CountsThenConflictsThenErrors) {
  protocol::PersonaReloadResult result;
  // Two default entries are enough, since imported personas are counted in the message and not
  // named.
  result.Imported.resize(2);
  result.Unchanged = {"p3"};
  // The last member is the workspace. An empty one is shown as "global", so the first conflict
  // becomes global/p4 and the second /w/p5.
  result.Conflicts = {{"p4", "another persona holds this identifier", ""}, {"p5", "taken", "/w"}};
  EXPECT_EQ(PersonaReloadMessage(result),
            "Personas: 2 imported, 1 unchanged, 2 conflicts, 0 errors.\n"
            "global/p4: another persona holds this identifier\n"
            "/w/p5: taken");
  // Conflicts come before errors. An error is listed by its path and then its text, the reverse of
  // the order in which its members are given here.
  result.Conflicts.resize(1);
  result.Errors = {{"bad front matter", "/w/.veltra/personas/x.md"}};
  EXPECT_EQ(PersonaReloadMessage(result),
            "Personas: 2 imported, 1 unchanged, 1 conflicts, 1 errors.\n"
            "global/p4: another persona holds this identifier\n"
            "/w/.veltra/personas/x.md: bad front matter");
  // With nothing to list the message is the line of counts alone, without a newline at its end.
  EXPECT_EQ(PersonaReloadMessage({}), "Personas: 0 imported, 0 unchanged, 0 conflicts, 0 errors.");
}

}  // namespace
}  // namespace veltra::daemon
