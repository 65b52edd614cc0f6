// Compactions against the test daemon: submitted once under the client's
// action identifier and polled to their end, resumed (not sent again) after
// an interrupted call, refused while another observer or another intent
// holds the session, and forgotten by the connection as soon as the daemon
// says for certain that they will never be found, so that the next call
// starts afresh.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "daemon/core/errors.hpp"
#include "daemon/sessions/compaction.hpp"
#include "daemon/sessions/detail/compaction.hpp"
#include "support/cancel_when.hpp"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/actions.hpp"
#include "testdaemon/sessions.hpp"

namespace veltra::daemon {
namespace {

using namespace std::chrono_literals;
using testsupport::AttachedDaemonTest;

constexpr std::string_view kSession = "s1";

class CompactionTest : public AttachedDaemonTest {
 protected:
  // The base class can fail with a fatal assertion, which by itself only leaves its own SetUp. The
  // wrapper stops this one too, before it uses a daemon or connection that is not there.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AttachedDaemonTest::SetUp());
    ASSERT_FALSE(
        daemon().sessions().Seed(std::string(kSession), R"({"kind":"new","workspace":"/w"})"));
  }

  // The defaults stand for a call with no strategy and no token. Two calls with the same token
  // meet the same registry entry, which is how the tests below resume a compaction.
  Result<CompactionResult> compact(std::string_view strategy = "", std::string_view token = "",
                                   const Context& ctx = Context::Background()) {
    return CompactSessionWithToken(ctx, conn.get(), kSession, strategy, token);
  }

  // Leaves a compaction pending in the registry: the call ends while the
  // daemon still reports it running, which is an unknown outcome.
  // It still runs for two reads after the write.
  std::string interruptedCompaction(std::string_view strategy = "") {
    daemon().actions().SetCompactionReads(2);
    // The first wait between reads is 200 ms, so a limit of 50 ms ends the call after the write
    // and before any read. Both running replies are therefore left for the call that resumes.
    auto [ctx, cancel] = WithTimeout(Context::Background(), 50ms);
    auto r = compact(strategy, "", ctx);
    cancel();
    EXPECT_FALSE(r.ok());
    // The error is looked at only when there is one. These checks are EXPECT and not ASSERT
    // because a fatal assertion cannot be used in a function that returns a value.
    const auto* uncertain = r.ok() ? nullptr : As<UncertainOutcomeError>(r.error());
    EXPECT_NE(uncertain, nullptr) << (r.ok() ? "" : r.error().Message());
    EXPECT_TRUE(pending());
    // Empty when the call did not end as intended; a caller that goes on to use the identifier
    // should check for that.
    return uncertain ? uncertain->HandleID : "";
  }

  // The registry is keyed by session and token together, so a compaction made with a token is
  // found only by asking with that token.
  bool pending(std::string_view token = "") {
    return conn->Compactions().Load({std::string(kSession), std::string(token)}) != nullptr;
  }
  size_t puts() { return daemon().RequestCount("PUT", compactionPath()); }
  size_t count(std::string_view method) { return daemon().RequestCount(method, compactionPath()); }
  // Takes the last key in the daemon's map and is worked out anew on each call. Before the first
  // submission there is no identifier, and the empty path tells the callers so.
  std::string compactionPath() {
    auto all = daemon().actions().Compactions();
    return all.empty() ? ""
                       : fmt::format("/sessions/{}/compactions/{}", kSession, all.rbegin()->first);
  }
};

TEST_F(CompactionTest, ACompactionIsSentOncePolledToItsEndAndForgotten) {
  // Two reads find the compaction running and the third finds it completed, which makes three
  // waits: 200 + 400 + 800 = 1400 ms, the lower bound checked below.
  daemon().actions().SetCompactionReads(2);
  const auto start = std::chrono::steady_clock::now();
  auto r = compact("summary", "tok");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->State, "compacted");
  EXPECT_EQ(r->Message(), "Context compacted. 4 entries evicted.");

  auto all = daemon().actions().Compactions();
  ASSERT_EQ(all.size(), 1u);
  const auto& c = all.begin()->second;
  EXPECT_EQ(c.writes, 1);
  EXPECT_EQ(c.reads, 3);  // running, running, completed
  // The body carries the strategy alone; the token reaches the daemon separately, and with the
  // reads as well as with the write.
  EXPECT_EQ(c.body, R"({"strategy":"summary"})");
  EXPECT_EQ(c.token, "tok");
  EXPECT_EQ(c.read_token, "tok");
  // The waits double: 200 ms, 400 ms, 800 ms.
  EXPECT_GE(took, 1400ms);
  // Asked with "tok", since without the token this would look at another entry and pass for the
  // wrong reason.
  EXPECT_FALSE(pending("tok"));
}

TEST_F(CompactionTest, ACallAfterAnInterruptedOneReadsTheSameCompaction) {
  const std::string id = interruptedCompaction();
  ASSERT_FALSE(id.empty());
  // The same session, token and strategy as the interrupted call, so the pending entry is picked
  // up instead of a new identifier being made.
  auto r = compact();
  ASSERT_TRUE(r.ok()) << r.error().Message();
  auto all = daemon().actions().Compactions();
  ASSERT_EQ(all.size(), 1u) << "a second compaction was started";
  EXPECT_EQ(all.begin()->first, id);
  EXPECT_EQ(all.begin()->second.writes, 1);
  // All three reads belong to this second call: running, running, completed. The single write
  // belongs to the first.
  EXPECT_EQ(all.begin()->second.reads, 3);
  EXPECT_FALSE(pending());
}

TEST_F(CompactionTest, AnotherStrategyWhilePendingIsRefusedAndLeavesItPending) {
  const std::string id = interruptedCompaction("summary");
  // The strategy is not part of the registry key, so "evict" meets the pending "summary" entry. It
  // is refused because one identifier may not stand for two intents, and the caller is told which
  // compaction to settle first.
  auto r = compact("evict");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(),
            fmt::format("resolve compaction {} before changing its intent", id));
  EXPECT_TRUE(pending());
  EXPECT_EQ(daemon().actions().Compactions().at(id).writes, 1);
}

TEST_F(CompactionTest, ASecondObserverIsRefusedAtOnce) {
  // Keeps the first call polling for as long as the test needs; it is ended by cancelling, not by
  // completing.
  daemon().actions().SetCompactionReads(1000);
  auto [ctx, cancel] = WithCancel(Context::Background());
  // A placeholder error of another type. If the thread never stored its result, the check for an
  // uncertain outcome at the end would fail instead of passing by accident.
  Result<CompactionResult> first = New("not run");
  // The init-capture gives the thread its own Context object; a structured binding could not be
  // captured by a lambda directly before C++20.
  std::thread observer([&, c = ctx] { first = compact("", "", c); });
  while (daemon().actions().Compactions().empty()) std::this_thread::sleep_for(5ms);

  // The daemon already holds a compaction at this point, so the first call has submitted and is
  // observing it. The second must be turned away without a request that creates another.
  auto second = compact();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().Message(), "compaction is already being observed");
  // Cancelling has to come before the join, or the join would wait for the observer to get through
  // its thousand running replies.
  cancel();
  observer.join();
  ASSERT_FALSE(first.ok());
  EXPECT_NE(As<UncertainOutcomeError>(first.error()), nullptr) << first.error().Message();
  EXPECT_EQ(daemon().actions().Compactions().size(), 1u);
}

TEST_F(CompactionTest, ACompactionTheDaemonForgotIsSentAgainUnderItsIdentifier) {
  const std::string id = interruptedCompaction();
  // The client still has the entry while the daemon no longer knows the identifier. Sending again
  // under the same identifier is what keeps this one action, so the map ends with one entry under
  // the old key.
  daemon().actions().ForgetCompaction(id);
  daemon().actions().SetCompactionReads(0);
  auto r = compact();
  ASSERT_TRUE(r.ok()) << r.error().Message();
  auto all = daemon().actions().Compactions();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all.begin()->first, id);
  EXPECT_FALSE(pending());
}

// A submission whose reply is lost and whose read-back the caller cuts
// short stays pending under its handle: the next call reads it, and never
// starts another compaction.
TEST_F(CompactionTest, ASubmissionEndedDuringItsReadBackStaysPending) {
  for (const bool cancelled : {true, false}) {
    SCOPED_TRACE(cancelled ? "cancelled" : "deadline");
    // The identifier is made inside the call, so the rules have to match it with a wildcard.
    const std::string prefix = fmt::format("/sessions/{}/compactions/*", kSession);
    // The first rule loses the reply to the PUT after the daemon has acted on it, which makes the
    // client read back. The second holds that read for eight seconds, leaving ample time to end
    // the call inside it. Each fires once.
    Control(fmt::format(
        R"({{"clear":true,"rules":[)"
        R"({{"kind":"drop_after","method":"PUT","path":"{0}","count":1}},)"
        R"({{"kind":"delay","method":"GET","path":"{0}","delay_ms":8000,"count":1}}]}})",
        prefix));
    // The condition holds once the daemon has recorded a compaction and received a GET for it,
    // that is, while the delayed read is open. The path is tested first because it is empty until
    // then.
    auto r = testsupport::EndedDuring(
        cancelled, [&] { return !compactionPath().empty() && count("GET") >= 1; },
        [&](const Context& ctx) { return compact("", "", ctx); });
    ASSERT_FALSE(r.ok());
    const auto* uncertain = As<UncertainOutcomeError>(r.error());
    ASSERT_NE(uncertain, nullptr) << r.error().Message();
    // The message names the handle, so a caller left in doubt can still ask about this very
    // compaction.
    EXPECT_EQ(r.error().Message(), "compact session admission is uncertain; operation " +
                                       uncertain->HandleID + " can be queried");
    EXPECT_TRUE(pending());
    EXPECT_EQ(puts(), 1u);

    Control(R"({"clear":true})");
    // With the faults gone the pending entry is settled by reading alone, so the count of PUTs
    // stays at one.
    auto settled = compact();
    ASSERT_TRUE(settled.ok()) << settled.error().Message();
    EXPECT_EQ(puts(), 1u);
    // The daemon keeps compactions across the two rounds: one after the cancelled round, which
    // runs first, and two after the deadline round.
    EXPECT_EQ(daemon().actions().Compactions().size(), cancelled ? 1u : 2u);
  }
}

TEST_F(CompactionTest, AnInterruptedCompactionFailsAndIsForgotten) {
  // Here the daemon itself reports that the compaction was interrupted. That is a known end,
  // unlike a call cut short by its caller, so the entry is dropped although the call fails.
  daemon().actions().SetCompactionEnd("interrupted");
  auto r = compact();
  ASSERT_FALSE(r.ok());
  const std::string id = daemon().actions().Compactions().begin()->first;
  EXPECT_EQ(r.error().Message(),
            fmt::format("compaction {} was interrupted; inspect context before starting another "
                        "action",
                        id));
  EXPECT_FALSE(pending());
}

// A resumed compaction whose read the daemon refuses for good must leave the
// registry; otherwise every later compaction of the session would read the
// dead one again until the process restarts.
TEST_F(CompactionTest, ADefiniteFailureForgetsThePendingCompaction) {
  // A row says which request fails and how, whether a pending compaction is being resumed at that
  // moment, and whether the registry must have let go of it afterwards.
  struct Case {
    std::string_view name;
    std::string_view method;  // the request the fault hits
    int status;
    std::string_view code;
    bool resumed;  // the failure meets a read of a pending compaction
    bool forgotten;
    int64_t reads = 0;  // reads that find a fresh compaction running
  };
  // Refusals that a later try cannot change (400, 403, 404, 410, 422) forget the entry, while 503
  // keeps it because the daemon may still answer for it. The 404 here is about the session; a
  // compaction the daemon merely lost is sent again, as tested above.
  const Case cases[] = {
      {"read gone", "GET", 410, "gone", true, true},
      {"read identity expired", "GET", 400, "identity_expired", true, true},
      {"read forbidden", "GET", 403, "forbidden", true, true},
      {"read not found", "GET", 404, "session_not_found", true, true},
      {"read unavailable", "GET", 503, "daemon_unavailable", true, false},
      {"submit expired", "PUT", 410, "identity_expired", false, true},
      {"submit refused", "PUT", 422, "invalid_request", false, true},
      {"submit unavailable", "PUT", 503, "daemon_unavailable", false, false},
      {"poll read gone", "GET", 410, "identity_expired", false, true, 1},
      {"poll read unavailable", "GET", 503, "daemon_unavailable", false, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Control(R"({"clear":true})");
    // The 503 rows leave an entry behind on purpose. Without this the next row would resume that
    // one instead of starting fresh.
    conn->Compactions().Delete({std::string(kSession), ""});
    // Runs before the fault is installed, so that the submission succeeds and only the resuming
    // call meets the failure.
    if (c.resumed) interruptedCompaction();
    Control(fmt::format(R"({{"rules":[{{"kind":"problem","method":"{}","path":"/sessions/{}/)"
                        R"(compactions/*","status":{},"code":"{}","detail":"no"}}]}})",
                        c.method, kSession, c.status, c.code));
    // Set after the interrupted call, which sets its own value. In the poll rows a count of 1
    // leaves the fresh compaction unfinished after its PUT, so the fault is met by a GET in the
    // polling.
    daemon().actions().SetCompactionReads(c.reads);
    auto r = compact();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(pending(), !c.forgotten) << r.error().Message();
    if (c.reads > 0) {
      // A poll that fails leaves the compaction's outcome unknown either way.
      EXPECT_NE(As<UncertainOutcomeError>(r.error()), nullptr) << r.error().Message();
    }

    if (c.forgotten) {
      // The next compaction is a new one and succeeds.
      Control(R"({"clear":true})");
      daemon().actions().SetCompactionReads(0);
      // A compaction sent again under the old identifier would leave the count unchanged; one more
      // entry shows that a new identifier was used.
      const size_t before = daemon().actions().Compactions().size();
      auto next = compact();
      ASSERT_TRUE(next.ok()) << next.error().Message();
      EXPECT_EQ(daemon().actions().Compactions().size(), before + 1);
      EXPECT_FALSE(pending());
    }
  }
}

TEST(CompactionReceiptTest, TheReceiptMustNameTheActionAndAgreeWithItsState) {
  // The handle is made without a connection, so the receipt checks can run without a daemon.
  auto h = NewCompaction("s1", "", "");
  ASSERT_TRUE(h.ok()) << h.error().Message();
  const std::string id = (*h)->ID();
  const std::string result =
      R"({"effective_strategy":null,"failure":null,"observation":null,"selection_applied":false,)"
      R"("state":"compacted"})";
  struct Case {
    std::string body;
    std::string_view field;  // empty: accepted
  };
  // The result must be present exactly when the state is completed: running and interrupted are
  // accepted with null and refused with a result, and completed the other way round. A receipt
  // must also name both the handle's identifier and its session, and a state outside these three
  // is refused.
  const Case cases[] = {
      {fmt::format(R"({{"id":"{}","session_id":"s1","state":"running","result":null}})", id), ""},
      {fmt::format(R"({{"id":"{}","session_id":"s1","state":"completed","result":{}}})", id,
                   result),
       ""},
      {fmt::format(R"({{"id":"{}","session_id":"s1","state":"interrupted","result":null}})", id),
       ""},
      {fmt::format(R"({{"id":"{}","session_id":"s1","state":"completed","result":null}})", id),
       "compaction result"},
      {fmt::format(R"({{"id":"{}","session_id":"s1","state":"running","result":{}}})", id, result),
       "compaction result"},
      {fmt::format(R"({{"id":"{}","session_id":"s1","state":"interrupted","result":{}}})", id,
                   result),
       "compaction result"},
      {R"({"id":"other","session_id":"s1","state":"running","result":null})",
       "compaction identity"},
      {fmt::format(R"({{"id":"{}","session_id":"s2","state":"running","result":null}})", id),
       "compaction identity"},
      {fmt::format(R"({{"id":"{}","session_id":"s1","state":"paused","result":null}})", id),
       "compaction state"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = decodeCompaction(c.body, **h);
    if (c.field.empty()) {
      EXPECT_TRUE(r.ok()) << r.error().Message();
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().Message(),
                fmt::format("{}: required field is missing or invalid", c.field));
    }
  }
}

TEST(CompactionReceiptTest, OnlyCompactionHandlesAreSubmittedOrRead) {
  auto conn = NewConnection(nullptr, ConnectionSnapshot{});
  auto h = NewCompaction("s1", "", "");
  ASSERT_TRUE(h.ok());
  EXPECT_EQ((*h)->kind, "compaction");
  OperationHandle other;
  other.kind = "command";
  // Reading is tried with a handle of another kind and submitting with none at all. Both get the
  // same message, so the handle is checked before anything is asked of this bare connection.
  auto read = ReadCompaction(Context::Background(), conn.get(), other);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().Message(), "compaction handle required");
  auto submitted = SubmitCompaction(Context::Background(), conn.get(), nullptr);
  ASSERT_FALSE(submitted.ok());
  EXPECT_EQ(submitted.error().Message(), "compaction handle required");
}

TEST(CompactionMessageTest, TheMessageNamesStateEvictionsAndFailure) {
  CompactionResult r;
  r.State = "skipped";
  EXPECT_EQ(r.Message(), "Context skipped.");
  r.Observation = protocol::CompactionObservation{};
  // The sentence depends on the observation being present, not on its count, so zero evictions are
  // still reported.
  r.Observation->EvictedEntries = 0;
  EXPECT_EQ(r.Message(), "Context skipped. 0 entries evicted.");
  // Only the readable text of the reason joins the message; the code too_small does not.
  r.Failure = protocol::SafeReason{"too_small", "Nothing to compact."};
  EXPECT_EQ(r.Message(), "Context skipped. 0 entries evicted. Nothing to compact.");
}

}  // namespace
}  // namespace veltra::daemon
