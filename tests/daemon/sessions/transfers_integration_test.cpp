// Transfers of a session to another daemon against the test daemon: the
// preflight's nullable members, the move accepted with 202, read back and
// finished under the caller's transfer identifier, the move's error split
// into code and detail, and an empty profiles map left out.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "daemon/core/errors.hpp"
#include "daemon/sessions/transfers.hpp"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/sessions.hpp"
#include "testdaemon/transfers.hpp"

namespace veltra::daemon {
namespace {

using testsupport::AttachedDaemonTest;

// Seeds s1 as the session to be moved. The replies are shaped through the daemon's transfers()
// object, so no fault rules are needed here.
class TransfersTest : public AttachedDaemonTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AttachedDaemonTest::SetUp());
    ASSERT_FALSE(daemon().sessions().Seed("s1", R"({"kind":"new","workspace":"/w"})"));
  }
};

TEST_F(TransfersTest, APreflightReportsTheTargetAndWhatWouldMove) {
  auto p = PreflightTransfer(Context::Background(), conn.get(), "s1", "box:/srv");
  ASSERT_TRUE(p.ok()) << p.error().Message();
  EXPECT_TRUE(p->Available);
  EXPECT_EQ(p->Bytes, 4096);
  EXPECT_EQ(p->Host, "box");
  EXPECT_EQ(p->Home, "/home/u/.veltra");
  EXPECT_EQ(p->Sessions, std::vector<std::string>{"s1"});
  // Fatal on purpose: the lines below index the first entry, which must exist.
  ASSERT_EQ(p->RunsThere.size(), 1u);
  EXPECT_FALSE(p->RunsThere[0].OK);
  EXPECT_EQ(p->RunsThere[0].Alternatives, std::vector<std::string>{"remote"});
  EXPECT_EQ(p->RunsThere[0].Reason, "the profile is not configured there");

  // A target without a daemon leaves members null. The null home must be read as an empty string
  // and not refused, while code and reason tell why the move is not available.
  daemon().transfers().SetPreflightReply(
      R"({"available":false,"bytes":null,"code":"no_daemon","reason":"nothing runs there",)"
      R"("runs_there":[],"sessions":[],"target_daemon":{"home":null,"host":"box","protocol":null}})");
  p = PreflightTransfer(Context::Background(), conn.get(), "s1", "box");
  ASSERT_TRUE(p.ok()) << p.error().Message();
  EXPECT_FALSE(p->Available);
  EXPECT_FALSE(p->Bytes);
  EXPECT_EQ(p->Home, "");
  EXPECT_EQ(p->Code, "no_daemon");
  EXPECT_EQ(p->Reason, "nothing runs there");

  // The prepared reply is still set, but an unknown session is refused by the daemon all the same.
  auto missing = PreflightTransfer(Context::Background(), conn.get(), "nope", "box");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(As<APIError>(missing.error()), nullptr);
}

TEST_F(TransfersTest, AMoveIsStartedReadAndFinishedUnderItsTransferIdentifier) {
  // The outcome holds Err and Move side by side, so success is an empty Err and Move can be read
  // in both cases.
  auto started =
      MoveToDaemon(Context::Background(), conn.get(), "s1", "t1", "box", {{"s1", "remote"}});
  ASSERT_FALSE(started.Err) << started.Err.Message();  // 202
  EXPECT_EQ(started.Move.ID, "t1");
  EXPECT_EQ(started.Move.State, "copying");
  // What is not known while copying, such as the target's home and the new URL of a binding, is an
  // empty string.
  EXPECT_EQ(started.Move.TargetHome, "");
  EXPECT_EQ(started.Move.ErrorCode, "");
  EXPECT_EQ(started.Move.BytesTotal, 4096);
  EXPECT_EQ(started.Move.Lost, std::vector<std::string>{"running shell commands"});
  ASSERT_EQ(started.Move.Bindings.size(), 1u);
  EXPECT_EQ(started.Move.Bindings[0].NewURL, "");
  EXPECT_EQ(started.Move.Bindings[0].OldURL, "https://here/h1");
  // Compared as exact text, so the order of the members counts as well. The transfer identifier
  // travels in the body, and the daemon files the move under it.
  EXPECT_EQ(daemon().transfers().All().at("t1").body,
            R"({"profiles":{"s1":"remote"},"target":"box","transfer_id":"t1"})");

  auto read = GetTransfer(Context::Background(), conn.get(), "t1");
  ASSERT_FALSE(read.Err) << read.Err.Message();
  EXPECT_EQ(read.Move.State, "copying");
  // Finishing takes the move from "copying" to "completed" and fills in what was open: the bytes
  // done reach the total of 4096 and the binding gets its new URL.
  auto finished = FinishTransfer(Context::Background(), conn.get(), "t1");
  ASSERT_FALSE(finished.Err) << finished.Err.Message();
  EXPECT_EQ(finished.Move.State, "completed");
  EXPECT_EQ(finished.Move.TargetSessionID, "s1");
  EXPECT_EQ(finished.Move.BytesDone, 4096);
  EXPECT_EQ(finished.Move.Bindings[0].NewURL, "https://there/h1");

  auto unknown = GetTransfer(Context::Background(), conn.get(), "t9");
  ASSERT_TRUE(unknown.Err);
  // On failure Move stays at its empty defaults, so a caller must look at Err before using it.
  EXPECT_EQ(unknown.Move.ID, "");
}

TEST_F(TransfersTest, AFailedMoveSplitsItsErrorAndAnEmptyProfilesMapIsNotSent) {
  // The daemon accepts the request and reports the failure within the move: Err is empty, the
  // state is "failed", and the code and the readable text arrive in separate fields.
  daemon().transfers().SetMoveError("no_space", "the target disk is full");
  auto m = MoveToDaemon(Context::Background(), conn.get(), "s1", "t2", "box", {});
  ASSERT_FALSE(m.Err) << m.Err.Message();
  EXPECT_EQ(m.Move.State, "failed");
  EXPECT_EQ(m.Move.ErrorCode, "no_space");
  EXPECT_EQ(m.Move.Error, "the target disk is full");
  // With an empty map the profiles member is absent altogether, not sent as {}.
  EXPECT_EQ(daemon().transfers().All().at("t2").body, R"({"target":"box","transfer_id":"t2"})");

  // A failed move cannot be finished, and the daemon says so with 409. That is a definite answer,
  // so it must not be reported as an uncertain outcome.
  auto early = FinishTransfer(Context::Background(), conn.get(), "t2");
  ASSERT_TRUE(early.Err);
  const auto* api = As<APIError>(early.Err);
  ASSERT_NE(api, nullptr) << early.Err.Message();
  EXPECT_EQ(api->StatusCode, 409);
  EXPECT_EQ(As<UncertainOutcomeError>(early.Err), nullptr);
}

}  // namespace
}  // namespace veltra::daemon
