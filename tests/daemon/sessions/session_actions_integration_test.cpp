// Reloads and kernel actions against the test daemon: the target passed
// through (and left out when empty), the persona reload told apart by its
// target, the cache-policy outcome checked, and the user messages built
// from the replies.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "daemon/core/errors.hpp"
#include "daemon/sessions/session_actions.hpp"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/actions.hpp"
#include "testdaemon/sessions.hpp"

namespace veltra::daemon {
namespace {

using testsupport::AttachedDaemonTest;

// Seeds "s1" for the tests that talk to the daemon. The message tests further down build their
// results by hand and need no fixture.
class SessionActionsTest : public AttachedDaemonTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AttachedDaemonTest::SetUp());
    ASSERT_FALSE(daemon().sessions().Seed("s1", R"({"kind":"new","workspace":"/w"})"));
  }
  // Returns the result unchecked, because some callers expect a failure and inspect its error.
  Result<SessionReloadResult> reload(std::string_view target) {
    return ReloadSession(Context::Background(), conn.get(), "s1", target);
  }
};

TEST_F(SessionActionsTest, TheTargetIsPassedThroughAndLeftOutWhenEmpty) {
  // An empty target must leave the member out altogether: the recorded body is "{}", not an object
  // with an empty "target".
  auto r = reload("");
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(daemon().actions().LastReload("s1"), "{}");
  EXPECT_EQ(r->Message(), "Reload completed.");
  EXPECT_FALSE(r->Personas);
  ASSERT_TRUE(r->Session);
  EXPECT_EQ(r->Models.size(), 1u);

  r = reload("both");
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(daemon().actions().LastReload("s1"), R"({"target":"both"})");
}

// The target "personas" makes the reply be read as a persona report, so Personas is set and
// Session stays empty. The counts in the message are list lengths: two imported ("a" and "b"), one
// unchanged ("c"), one conflict and no errors. A conflict with an empty workspace is listed under
// "global/".
TEST_F(SessionActionsTest, APersonaReloadYieldsOnlyThePersonaReport) {
  daemon().actions().SetPersonaReloadReply(
      R"({"conflicts":[{"id":"writer","message":"already defined","workspace":""}],"errors":[],)"
      R"("imported":[)"
      R"({"description":"","effort":null,"id":"a","model":null,"name":"A","revision":1,)"
      R"("source":"file","workspace":"/w"},)"
      R"({"description":"","effort":null,"id":"b","model":null,"name":"B","revision":1,)"
      R"("source":"file","workspace":"/w"}],"unchanged":["c"]})");
  auto r = reload("personas");
  ASSERT_TRUE(r.ok()) << r.error().Message();
  ASSERT_TRUE(r->Personas);
  EXPECT_FALSE(r->Session);
  EXPECT_EQ(r->Message(),
            "Personas: 2 imported, 1 unchanged, 1 conflicts, 0 errors.\n"
            "global/writer: already defined");
}

// A failure must be present exactly when the state is "failed". A null policy means there is no
// outcome to check and is accepted. "skipped" is refused even without a failure, because it is not
// a known state.
TEST_F(SessionActionsTest, ACachePolicyOutcomeMustAgreeWithItsFailure) {
  struct Case {
    std::string_view cachePolicy;
    bool valid;
  };
  const Case cases[] = {
      {"null", true},
      {R"({"failure":null,"state":"refreshed"})", true},
      {R"({"failure":{"code":"x","detail":"down"},"state":"failed"})", true},
      {R"({"failure":null,"state":"failed"})", false},
      {R"({"failure":{"code":"x","detail":"down"},"state":"refreshed"})", false},
      {R"({"failure":null,"state":"skipped"})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cachePolicy);
    // The row's text goes in without quotes, so "null" arrives as a JSON null and the other rows
    // as objects.
    daemon().actions().SetReloadReply(
        fmt::format(R"({{"cache_policy":{},"models":[],"session":null}})", c.cachePolicy));
    auto r = reload("session");
    if (c.valid) {
      EXPECT_TRUE(r.ok()) << r.error().Message();
      continue;
    }
    ASSERT_FALSE(r.ok());
    // A write whose reply cannot be trusted may still have happened.
    EXPECT_NE(As<UncertainOutcomeError>(r.error()), nullptr) << r.error().Message();
    // The same error answers to both types: the uncertainty about the write, and the protocol
    // error that says which part of the reply was wrong.
    const auto* p = As<ProtocolError>(r.error());
    ASSERT_NE(p, nullptr) << r.error().Message();
    EXPECT_EQ(p->Field, "cache policy reload outcome");
    EXPECT_EQ(p->Operation, "reload session");
  }
}

// The replies are checked one by one, not as a sequence: the restart reports "k1" as the old
// kernel although the upgrade just named "k2" as the new one.
TEST_F(SessionActionsTest, KernelUpgradeAndRestartReadTheirReplies) {
  auto up = UpgradeKernel(Context::Background(), conn.get(), "s1");
  ASSERT_TRUE(up.ok()) << up.error().Message();
  EXPECT_EQ(up->Message(), "Kernel upgraded; 0 background jobs stopped.");
  EXPECT_EQ(up->NewKernelID, "k2");

  auto restarted = RestartKernel(Context::Background(), conn.get(), "s1");
  ASSERT_TRUE(restarted.ok()) << restarted.error().Message();
  EXPECT_EQ(restarted->OldKernelID, "k1");

  // An unknown session is a definite refusal by the daemon, so the caller gets its 404 as an
  // APIError.
  auto missing = RestartKernel(Context::Background(), conn.get(), "nope");
  ASSERT_FALSE(missing.ok());
  const auto* api = As<APIError>(missing.error());
  ASSERT_NE(api, nullptr) << missing.error().Message();
  EXPECT_EQ(api->StatusCode, 404);
}

TEST(SessionReloadMessageTest, TheHeadAndWhatIsAppendedInOrder) {
  // The code "c" appears in none of the expected messages; only the detail text is shown.
  auto reason = [](std::string_view detail) {
    return protocol::SafeReason{"c", std::string(detail)};
  };
  struct Case {
    std::string_view name;
    SessionReloadResult result;
    std::string_view message;
  };
  std::vector<Case> cases;
  {
    // With neither a session outcome nor a persona report, the message falls back to a fixed
    // sentence.
    SessionReloadResult r;
    cases.push_back({"nothing reported", r, "Reload completed."});
  }
  {
    // The state completes the head sentence, then come the restart notice and the warnings in
    // their list order, joined by single spaces.
    SessionReloadResult r;
    r.Session = protocol::SessionReloadOutcome{};
    r.Session->State = "deferred";
    r.Session->RestartRequired = true;
    r.Session->Warnings = {reason("Skill x is stale."), reason("Skill y is stale.")};
    cases.push_back({"state, restart and warnings", r,
                     "Session reload deferred. Kernel restart required. Skill x is stale. Skill y "
                     "is stale."});
  }
  {
    // The failure text takes the place of the whole head, including the restart notice:
    // RestartRequired is true here, yet the expected message does not mention a restart. After it
    // come the warnings, the failures of the models in order, and last the cache policy failure,
    // which has a prefix of its own.
    SessionReloadResult r;
    r.Session = protocol::SessionReloadOutcome{};
    r.Session->State = "failed";
    r.Session->RestartRequired = true;
    r.Session->Failure = reason("The configuration is invalid.");
    r.Session->Warnings = {reason("One warning.")};
    // Two default models are made first, and only their failures are filled in, since nothing else
    // about a model reaches the message.
    r.Models.resize(2);
    r.Models[0].Failure = reason("openai: offline.");
    r.Models[1].Failure = reason("local: offline.");
    r.CachePolicy = protocol::CachePolicyReloadOutcome{};
    r.CachePolicy->State = "failed";
    r.CachePolicy->Failure = reason("no table");
    cases.push_back({"a failure replaces the head, the rest is still appended", r,
                     "The configuration is invalid. One warning. openai: offline. local: offline. "
                     "Cache policy reload failed: no table"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.result.Message(), c.message);
  }
}

// Unlike a session reload, a failed upgrade keeps its head: the state stands where "upgraded"
// would, the job count follows, and the failure comes last, after the warnings.
TEST(KernelUpgradeMessageTest, JobsWarningsAndFailureFollowTheState) {
  KernelUpgradeResult r;
  r.State = "failed";
  // Only the number of stopped jobs is shown, so two default entries are enough.
  r.StoppedJobs.resize(2);
  r.Warnings = {protocol::SafeReason{"w", "Jobs were stopped."}};
  r.Failure = protocol::SafeReason{"f", "The new build did not start."};
  EXPECT_EQ(r.Message(),
            "Kernel failed; 2 background jobs stopped. Jobs were stopped. The new build did not "
            "start.");
}

TEST(SessionReloadMessageTest, APersonaReloadListsConflictsThenErrorsOneLineEach) {
  SessionReloadResult r;
  r.Personas = protocol::PersonaReloadResult{};
  // The members are identifier, message and workspace, which become the line "/w/a: taken".
  r.Personas->Conflicts = {{"a", "taken", "/w"}};
  // Here the message comes before the path, but the line shows the path first.
  r.Personas->Errors = {{"bad front matter", "/w/.veltra/personas/b.md"}};
  r.Session = protocol::SessionReloadOutcome{};  // ignored beside a persona reload
  r.Session->State = "failed";
  EXPECT_EQ(r.Message(),
            "Personas: 0 imported, 0 unchanged, 1 conflicts, 1 errors.\n"
            "/w/a: taken\n"
            "/w/.veltra/personas/b.md: bad front matter");
}

}  // namespace
}  // namespace veltra::daemon
