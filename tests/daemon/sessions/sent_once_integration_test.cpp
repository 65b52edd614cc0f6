// The session actions that are never sent twice: when the daemon acts but
// its reply is lost, each call sends its request exactly once and reports
// an uncertain outcome (the action may have happened), while the one read
// among them that is also sent once (the transfer preflight) is a plain
// failure, never uncertain.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "daemon/core/errors.hpp"
#include "daemon/core/session.hpp"
#include "daemon/sessions/folders.hpp"
#include "daemon/sessions/session_actions.hpp"
#include "daemon/sessions/session_family.hpp"
#include "daemon/sessions/transfers.hpp"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/sessions.hpp"
#include "testdaemon/workspaces.hpp"

namespace veltra::daemon {
namespace {

using testsupport::AttachedDaemonTest;

// Both tests run against a daemon that already holds session "s1", so the first request a test
// makes through the client is part of what it checks.
class SentOnceTest : public AttachedDaemonTest {
 protected:
  SentOnceTest() : AttachedDaemonTest(testsupport::WithCapabilities({{"host_probes", 1}})) {}
  void SetUp() override {
    // A fatal assertion in a called function only returns from that function. The wrapper makes
    // this method stop as well, so nothing is seeded when attaching failed.
    ASSERT_NO_FATAL_FAILURE(AttachedDaemonTest::SetUp());
    ASSERT_FALSE(daemon().sessions().Seed("s1", R"({"kind":"new","workspace":"/w"})"));
  }
};

TEST_F(SentOnceTest, ALostReplyIsReportedAndNothingIsSentAgain) {
  const Context& bg = Context::Background();
  Connection* c = conn.get();
  struct Case {
    std::string_view operation;
    std::string_view method;
    std::string path;
    std::function<Error()> call;
    bool uncertain = true;
  };
  // Reduces a result of whatever type to its error, or to an empty Error on success, so calls with
  // different result types fit the one signature in the table.
  auto err = [](const auto& r) { return r.ok() ? Error() : r.error(); };
  const Case cases[] = {
      {"reload session", "POST", "/sessions/s1/reload",
       [&] { return err(ReloadSession(bg, c, "s1", "both")); }},
      {"upgrade kernel", "POST", "/sessions/s1/kernel/upgrade",
       [&] { return err(UpgradeKernel(bg, c, "s1")); }},
      {"restart kernel", "POST", "/sessions/s1/kernel/restart",
       [&] { return err(RestartKernel(bg, c, "s1")); }},
      {"move session workspace", "POST", "/sessions/s1/workspace",
       [&] {
         // A move needs the observed ETag and family revision, so a read comes first. The drop
         // rule matches only the POST, which leaves this GET untouched and out of the count.
         auto s = GetSession(bg, c, "s1");
         if (!s.ok()) return s.error();
         return err(MoveSession(bg, c, "s1", "/elsewhere", {s->ETag, s->FamilyRevision}));
       }},
      {"probe host", "POST", "/hosts/box/probe", [&] { return err(WarmHost(bg, c, "box")); }},
      {"move session", "POST", "/sessions/s1/move",
       [&] { return MoveToDaemon(bg, c, "s1", "t1", "box", {}).Err; }},
      {"finish move", "POST", "/transfers/t2/finish",
       [&] {
         // A transfer has to be started and read before it can be finished. Both steps use paths
         // the rule does not match, so they get their replies; if either fails, its error ends the
         // row before the finish is sent. The identifier differs from the "t1" of the row above.
         if (Error e = MoveToDaemon(bg, c, "s1", "t2", "box", {}).Err) return e;
         if (Error e = GetTransfer(bg, c, "t2").Err) return e;
         return FinishTransfer(bg, c, "t2").Err;
       }},
      {"check transfer", "GET", "/transfers/preflight",
       [&] { return err(PreflightTransfer(bg, c, "s1", "box")); }, false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.operation);
    // With "count":1 only the first matching request loses its reply. A second send would
    // therefore be answered normally, and only the request count below would reveal it.
    Control(fmt::format(R"({{"clear":true,"rules":[{{"kind":"drop_after","method":"{}",)"
                        R"("path":"{}","count":1}}]}})",
                        tc.method, tc.path));
    daemon().ClearRequests();
    Error e = tc.call();
    ASSERT_TRUE(e);
    EXPECT_EQ(daemon().RequestCount(tc.method, tc.path), 1u);
    // As looks for the error type and gives null when it is not there, so one lookup serves both
    // the uncertain rows and the plain failure.
    const auto* u = As<UncertainOutcomeError>(e);
    if (tc.uncertain) {
      ASSERT_NE(u, nullptr) << e.Message();
      EXPECT_EQ(u->Operation, tc.operation);
      EXPECT_EQ(e.Message(), fmt::format("{} may have been accepted; check its result before "
                                         "trying again",
                                         tc.operation));
    } else {
      EXPECT_EQ(u, nullptr) << e.Message();
    }
  }
}

TEST_F(SentOnceTest, AWorkspaceMoveCarriesTheSessionsETagAndReturnsTheMovedSession) {
  auto s = GetSession(Context::Background(), conn.get(), "s1");
  ASSERT_TRUE(s.ok()) << s.error().Message();
  auto moved = MoveSession(Context::Background(), conn.get(), "s1", "/elsewhere",
                           {s->ETag, s->FamilyRevision});
  ASSERT_TRUE(moved.ok()) << moved.error().Message();
  EXPECT_EQ(moved->ID, "s1");
  EXPECT_EQ(moved->Workspace, "/elsewhere");
  EXPECT_EQ(moved->Location.Path, "/elsewhere");
  auto all = daemon().workspaces().Moves();
  ASSERT_EQ(all.size(), 1u);
  // The daemon records the If-Match value it received, which shows that the caller's ETag went out
  // unchanged.
  EXPECT_EQ(all[0].if_match, s->ETag);

  // An outdated validator is still sent and the daemon decides. Its 412 comes back as an APIError.
  // The inner quotes belong to the ETag itself.
  auto stale =
      MoveSession(Context::Background(), conn.get(), "s1", "/x", {"\"old\"", s->FamilyRevision});
  ASSERT_FALSE(stale.ok());
  ASSERT_NE(As<APIError>(stale.error()), nullptr) << stale.error().Message();
  EXPECT_EQ(As<APIError>(stale.error())->StatusCode, 412);

  // The earlier calls are still in the log, so it is emptied first. An empty ETag must be refused
  // before anything reaches the daemon.
  daemon().ClearRequests();
  auto none = MoveSession(Context::Background(), conn.get(), "s1", "/x", {"", s->FamilyRevision});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Message(),
            "this change requires the resource's observed ETag; refresh it first");
  EXPECT_TRUE(daemon().Requests().empty());
}

}  // namespace
}  // namespace veltra::daemon
