// Discovery against the in-process test daemon and against records that name
// processes and ports in chosen states.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "daemon/core/compression.hpp"
#include "daemon/core/errors.hpp"
#include "localdaemon/detail/discovery.hpp"
#include "localdaemon/detail/timing.hpp"
#include "localdaemon/discovery.hpp"
#include "localdaemon/records.hpp"
#include "platform/http/client.hpp"
#include "platform/json/codec.hpp"
#include "platform/sys/sys_error.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/raw_server.hpp"
#include "support/temp_dir.hpp"
#include "support/testdaemon_fixture.hpp"

namespace veltra::localdaemon {
namespace {

using testsupport::WriteFile;

// Replaces the home's daemon.json. Most tests here take a good record, change a field and write it
// back, so that the record and the running daemon disagree in one known way.
void WriteRecord(const std::string& home, const daemon::ConnectionSnapshot& s) {
  WriteFile(home + "/daemon.json", json::Encode(s).value(), 0600);
}

// The id of a process that has exited and been reaped.
pid_t GonePid() {
  pid_t pid = testsupport::ForkChild([] { return 0; });
  // Reaping matters: until then the exited child is a zombie, and kill(pid, 0) still finds its
  // pid.
  testsupport::WaitChild(pid);
  return pid;
}

// A child that sleeps until killed.
class LiveChild {
 public:
  LiveChild()
      : pid_(testsupport::ForkChild([] {
          // pause returns after a handled signal, so it is called in a loop. The return below is
          // never reached and only gives the lambda its int result.
          for (;;) ::pause();
          return 0;
        })) {}
  ~LiveChild() {
    ::kill(pid_, SIGKILL);
    // SIGKILL cannot be caught or ignored, so this wait ends, and no zombie is left for later
    // tests.
    testsupport::WaitChild(pid_);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

// A port on which nothing listens.
int ClosedPort() {
  int port = 0;
  {
    // The server is there only to be given a port. The inner block destroys it before the port is
    // returned, and its handler has nothing to do because nobody connects.
    testsupport::RawServer server([](testsupport::RawConn&, int) {});
    port = server.Port();
  }
  return port;
}

std::string KindOf(const Error& err) {
  const auto* local = As<LocalError>(err);
  // An error of another type comes back as its message in angle brackets, so it cannot be taken
  // for a kind and a failed comparison shows what it was.
  return local ? local->Kind : std::string("<") + err.Message() + ">";
}

// The daemon runs inside the test process, so the pid that answers is the test's own.
class DiscoverTest : public testsupport::DaemonTest {
 protected:
  // The caller's Discovery is passed straight through, so a test can fill it beforehand and see
  // whether stale contents are cleared.
  Error Run(Discovery& out) { return Discover(Context::Background(), daemon().Home(), out); }
};

TEST_F(DiscoverTest, ReadyDaemonIsVerifiedAndTakesServerIdentity) {
  daemon::ConnectionSnapshot record = Discovered();
  const std::string serverDigest = record.Digest;
  // An empty instance id or digest in the record is no mismatch. Discovery fills both from the
  // server's reply, while the token and the port remain those of the record.
  record.InstanceID.clear();
  record.Digest.clear();
  WriteRecord(daemon().Home(), record);

  Discovery found;
  Error err = Run(found);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(found.State, DiscoveryReady);
  EXPECT_EQ(found.Server.InstanceID, daemon().InstanceID());
  EXPECT_EQ(found.Snapshot.InstanceID, daemon().InstanceID());
  EXPECT_EQ(found.Snapshot.Digest, serverDigest);
  EXPECT_EQ(found.Snapshot.Token, daemon().Token());
  EXPECT_EQ(found.Snapshot.Port, daemon().Port());
}

TEST_F(DiscoverTest, NoRecordIsNone) {
  ASSERT_EQ(::unlink(daemon().DiscoveryPath().c_str()), 0);
  Discovery found;
  // Set to a wrong value first, to show that Discover resets the result even when it finds no
  // record.
  found.State = DiscoveryReady;
  Error err = Run(found);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(found.State, DiscoveryNone);
  EXPECT_EQ(found.Snapshot, daemon::ConnectionSnapshot{});
}

TEST_F(DiscoverTest, CancelledContextIsReturnedUnchanged) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  Discovery found;
  Error err = Discover(ctx, daemon().Home(), found);
  EXPECT_TRUE(Is(err, ContextCanceled()));
  // The context is checked before any request goes out, and its own error comes back, not one
  // wrapped as an unreachable daemon.
  EXPECT_EQ(daemon().RequestCount("GET", "/server"), 0u);
}

TEST_F(DiscoverTest, DrainingDaemonIsStoppingWithoutError) {
  daemon().SetState("draining");
  Discovery found;
  Error err = Run(found);
  ASSERT_FALSE(err) << err.Message();
  // A draining daemon still answers, so this is a state and not an error, and the record is
  // returned with it.
  EXPECT_EQ(found.State, DiscoveryStopping);
  EXPECT_EQ(found.Server.State, "draining");
  EXPECT_EQ(found.Snapshot.Port, daemon().Port());
}

TEST_F(DiscoverTest, OldProtocolOnBothSidesIsReadyWithCompatibilityError) {
  ASSERT_FALSE(daemon().SetProtocol(3));
  Discovery found;
  Error err = Run(found);
  // State and error are both set here: the daemon is up and identified, but its protocol is too
  // old. A caller that looks at the state alone would miss that.
  EXPECT_EQ(found.State, DiscoveryReady);
  const auto* compat = As<daemon::CompatibilityError>(err);
  ASSERT_NE(compat, nullptr) << err.Message();
  EXPECT_EQ(compat->Version, 3);
  EXPECT_EQ(found.Snapshot.Port, daemon().Port());
}

TEST_F(DiscoverTest, MissingCapabilitiesAreListedInOrder) {
  // session_replay is offered at version 1 and still listed as missing below, so an offer with too
  // low a version counts as none. For collection_invalidation version 1 is enough.
  daemon().SetCapabilities({{"session_replay", 1}, {"collection_invalidation", 1}});
  Discovery found;
  Error err = Run(found);
  EXPECT_EQ(found.State, DiscoveryReady);
  const auto* compat = As<daemon::CompatibilityError>(err);
  ASSERT_NE(compat, nullptr) << err.Message();
  EXPECT_EQ(compat->MissingCapabilities,
            (std::vector<std::string>{"durable_inputs", "session_replay", "tool_progress"}));
}

TEST_F(DiscoverTest, IdentityMismatches) {
  const daemon::ConnectionSnapshot good = Discovered();
  // Each case changes one field of a good record. An empty build in the record is a mismatch,
  // unlike an empty instance id or digest, which are filled from the server.
  struct Case {
    const char* name;
    std::function<void(daemon::ConnectionSnapshot&)> change;
  } cases[] = {
      {"record version 3 answered with 4", [](auto& s) { s.Version = 3; }},
      {"other build", [](auto& s) { s.Build = "other 1.0"; }},
      {"record without build", [](auto& s) { s.Build.clear(); }},
      {"other digest", [](auto& s) { s.Digest = "0000"; }},
      {"other instance", [](auto& s) { s.InstanceID = "someone-else"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    daemon::ConnectionSnapshot record = good;
    c.change(record);
    WriteRecord(daemon().Home(), record);
    Discovery found;
    // Starts as ready so that the checks below prove that a mismatch clears the state and hands
    // out no snapshot.
    found.State = DiscoveryReady;
    Error err = Run(found);
    EXPECT_EQ(KindOf(err), KindInvalidDiscovery);
    EXPECT_EQ(err.Message(), "Veltra invalid discovery in " + daemon().Home() +
                                 ": server identity does not match daemon.json");
    EXPECT_EQ(found.State, DiscoveryNone);
    EXPECT_EQ(found.Snapshot, daemon::ConnectionSnapshot{});
  }
}

TEST_F(DiscoverTest, ServerWithoutBuildIsNotComparedByBuild) {
  // The fixture has already started a daemon with default options. It has to be stopped before one
  // with other options can take its place.
  TearDown();
  testdaemon::Options options;
  // Only an empty build on the server's side turns the comparison off. The record's build is then
  // kept in the snapshot, whatever it says.
  options.build = "";
  options.digest = "abc";
  StartDaemon(options);
  daemon::ConnectionSnapshot record = Discovered();
  record.Build = "whatever the record says";
  WriteRecord(daemon().Home(), record);
  Discovery found;
  Error err = Run(found);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(found.State, DiscoveryReady);
  EXPECT_EQ(found.Snapshot.Build, "whatever the record says");
}

TEST_F(DiscoverTest, PortAnsweredByAnotherLivingProcessNamesBothPids) {
  // The process has to stay alive until Discover returns, as the case is about a record whose pid
  // belongs to a running process that is not the daemon.
  LiveChild other;
  daemon::ConnectionSnapshot record = Discovered();
  record.Pid = other.pid();
  WriteRecord(daemon().Home(), record);
  Discovery found;
  Error err = Run(found);
  EXPECT_EQ(KindOf(err), KindInvalidDiscovery);
  const auto* local = As<LocalError>(err);
  ASSERT_NE(local, nullptr);
  // The cause names the record's pid first and then the one that answered, which is this test
  // process.
  EXPECT_EQ(local->Cause.Message(),
            fmt::format("daemon.json names pid {} but the daemon answering its port is pid {}",
                        other.pid(), ::getpid()));
  // Unlike the mismatches of build, digest or instance, this error comes with the record.
  EXPECT_EQ(found.Snapshot.Pid, other.pid());
}

TEST_F(DiscoverTest, RejectedTokenIsAuthenticationFailureCarryingTheRecord) {
  daemon::ConnectionSnapshot record = Discovered();
  record.Token = "wrong";
  WriteRecord(daemon().Home(), record);
  Discovery found;
  Error err = Run(found);
  EXPECT_EQ(KindOf(err), KindAuthenticationFailed);
  // The LocalError keeps the daemon's reply in its chain, so the status can still be read through
  // As.
  ASSERT_NE(As<daemon::APIError>(err), nullptr);
  EXPECT_EQ(As<daemon::APIError>(err)->StatusCode, 401);
  EXPECT_EQ(found.Snapshot.Token, "wrong");
  EXPECT_EQ(found.Snapshot.Port, daemon().Port());
}

TEST_F(DiscoverTest, ProblemRepliesAreClassified) {
  // rule is a piece of JSON that is put into the rule for GET /server. carriesRecord tells whether
  // the snapshot must equal the whole record afterwards. The two 404 rows differ only in
  // recordVersion: 3 means an incompatible daemon, 4 an unhealthy one.
  struct Case {
    const char* name;
    std::string rule;
    int64_t recordVersion;
    std::string kind;  // empty: no error
    DiscoveryState state;
    bool carriesRecord;
  } cases[] = {
      {"stopping", R"("kind":"problem","status":503,"code":"daemon_stopping")", 4, "",
       DiscoveryStopping, true},
      {"unavailable", R"("kind":"problem","status":503,"code":"daemon_unavailable")", 4, "",
       DiscoveryStopping, true},
      {"forbidden", R"("kind":"problem","status":403,"code":"forbidden")", 4,
       std::string(KindAuthenticationFailed), DiscoveryNone, true},
      {"404 for an older record", R"("kind":"problem","status":404,"code":"not_found")", 3,
       std::string(KindIncompatibleDaemon), DiscoveryNone, false},
      {"404 for a current record", R"("kind":"problem","status":404,"code":"not_found")", 4,
       std::string(KindUnhealthyDaemon), DiscoveryNone, true},
      {"other problem", R"("kind":"problem","status":500,"code":"internal")", 4,
       std::string(KindUnhealthyDaemon), DiscoveryNone, true},
      {"broken reply", R"("kind":"truncated_json")", 4, std::string(KindUnhealthyDaemon),
       DiscoveryNone, false},
  };
  const daemon::ConnectionSnapshot good = Discovered();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Copied from the record read before the loop, so that no case inherits the version set by the
    // one before.
    daemon::ConnectionSnapshot record = good;
    record.Version = c.recordVersion;
    WriteRecord(daemon().Home(), record);
    // Doubled braces are literal ones for fmt. The last case sends
    // {"clear":true,"rules":[{"method":"GET","path":"/server","kind":"truncated_json"}]}.
    Control(fmt::format(R"({{"clear":true,"rules":[{{"method":"GET","path":"/server",{}}}]}})",
                        c.rule));
    Discovery found;
    Error err = Run(found);
    if (c.kind.empty()) {
      EXPECT_FALSE(err) << err.Message();
    } else {
      EXPECT_EQ(KindOf(err), c.kind);
    }
    EXPECT_EQ(found.State, c.state);
    EXPECT_EQ(found.Snapshot == record, c.carriesRecord);
    // For a 404 the protocol version can only come from the record, hence 3. No capabilities were
    // read, so none are listed as missing.
    if (c.kind == KindIncompatibleDaemon) {
      const auto* compat = As<daemon::CompatibilityError>(err);
      ASSERT_NE(compat, nullptr);
      EXPECT_EQ(compat->Version, 3);
      EXPECT_TRUE(compat->MissingCapabilities.empty());
    }
    // Several cases share this kind, but only the cut-off reply has a ProtocolError behind it. The
    // others are well-formed problem replies.
    if (c.kind == KindUnhealthyDaemon && std::string_view(c.name) == "broken reply") {
      EXPECT_NE(As<daemon::ProtocolError>(err), nullptr);
    }
  }
}

// Records in a home of their own, naming ports and processes in chosen states.
class StaleRecordTest : public testsupport::TempDirTest {
 protected:
  // Writes a minimal record without build, digest or instance id and returns it for comparison. No
  // real daemon runs in this home, so the outcome depends on the port and the pid alone.
  daemon::ConnectionSnapshot Record(int64_t port, int64_t pid) {
    daemon::ConnectionSnapshot s;
    s.Token = "t";
    s.Port = port;
    s.Pid = pid;
    s.Version = 4;
    WriteRecord(dir_, s);
    return s;
  }
};

TEST_F(StaleRecordTest, RefusedConnectionIsStaleEvenWithLivingProcess) {
  // The pid is the test's own and surely alive. A refused connection settles the matter all the
  // same, since a living process with that pid need not be the daemon.
  daemon::ConnectionSnapshot record = Record(ClosedPort(), ::getpid());
  Discovery found;
  Error err = Discover(Context::Background(), dir_, found);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(found.State, DiscoveryStale);
  EXPECT_EQ(found.Snapshot, record);
}

TEST_F(StaleRecordTest, SilentPortIsStaleOnlyWhenTheProcessIsGone) {
  // The server below accepts and never replies, so both calls of Discover wait out the whole probe
  // timeout. 200 ms keeps that short.
  ScopedTiming fast({.probeTimeout = std::chrono::milliseconds(200)});
  testsupport::RawServer silent([](testsupport::RawConn& conn, int) { conn.WaitClosed(); });

  daemon::ConnectionSnapshot record = Record(silent.Port(), GonePid());
  Discovery found;
  Error err = Discover(Context::Background(), dir_, found);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(found.State, DiscoveryStale);
  EXPECT_EQ(found.Snapshot, record);

  // Same silent port, but now the process lives. It may be a daemon that hangs, so the result is
  // an error and not a stale record.
  Record(silent.Port(), ::getpid());
  err = Discover(Context::Background(), dir_, found);
  EXPECT_EQ(KindOf(err), KindUnreachableDaemon);
  EXPECT_EQ(found.State, DiscoveryNone);
}

TEST(EndpointErrorsTest, GoneAndRestartingEndpoints) {
  using http::TransportError;
  using http::TransportFailure;
  auto transport = [](TransportFailure kind) {
    // The error is wrapped as it would be by a caller, so the classification has to look through
    // the chain.
    return Wrap(MakeError<TransportError>(kind, "GET /server: x", true, false, 0), "read server");
  };
  // In this table an endpoint that is gone also counts as restarting, but not the reverse: a
  // daemon that replies that it is stopping or draining is still there. A timeout is neither,
  // because it does not tell whether anyone listens.
  struct Case {
    const char* name;
    Error err;
    bool gone;
    bool restarting;
  } cases[] = {
      {"refused", transport(TransportFailure::kConnectionRefused), true, true},
      {"lost", transport(TransportFailure::kConnectionLost), true, true},
      {"timeout", transport(TransportFailure::kTimeout), false, false},
      {"connect failed", transport(TransportFailure::kConnectFailed), false, false},
      {"reset errno", Wrap(sys::ErrnoError(ECONNRESET, "read"), "probe"), true, true},
      {"broken pipe errno", sys::ErrnoError(EPIPE, "write"), true, true},
      {"end of stream", Wrap(daemon::ErrUnexpectedEOF(), "read"), true, true},
      {"idle close text", New("Get x: http: server closed idle connection"), true, true},
      {"stopping", MakeError<daemon::APIError>(503, "daemon_stopping", "x"), false, true},
      {"unavailable", MakeError<daemon::APIError>(503, "daemon_unavailable", "x"), false, true},
      {"draining", Wrap(MakeError<daemon::APIError>(503, "server_draining", "x"), "attach"), false,
       true},
      {"other problem", MakeError<daemon::APIError>(500, "internal", "x"), false, false},
      {"plain", New("boom"), false, false},
      {"none", Error(), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(endpointGone(c.err), c.gone);
    EXPECT_EQ(restartingEndpoint(c.err), c.restarting);
  }
}

class RediscoverTest : public testsupport::DaemonTest {
 protected:
  // Rediscover pauses between attempts. With 1 ms the test that uses up all twenty stays fast.
  ScopedTiming fast_{{.rediscoverWait = std::chrono::milliseconds(1)}};
};

TEST_F(RediscoverTest, ReadyDaemonReturnsItsSnapshot) {
  auto found = localdaemon::Rediscover(Context::Background(), daemon().Home());
  ASSERT_TRUE(found.ok()) << found.error().Message();
  EXPECT_EQ(found->InstanceID, daemon().InstanceID());
  EXPECT_EQ(daemon().RequestCount("GET", "/server"), 1u);
}

TEST_F(RediscoverTest, StoppingDaemonIsTriedTwentyTimes) {
  // The rule has no count, so it answers every attempt.
  Control(R"({"rules":[{"kind":"problem","method":"GET","path":"/server","status":503,)"
          R"("code":"daemon_stopping"}]})");
  auto found = localdaemon::Rediscover(Context::Background(), daemon().Home());
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error().Message(),
            "Veltra unreachable daemon in " + daemon().Home() +
                ": could not rediscover a ready daemon; check whether it is running");
  EXPECT_EQ(daemon().RequestCount("GET", "/server"), 20u);
}

TEST_F(RediscoverTest, RecoversWhenTheDaemonComesBack) {
  Control(R"({"rules":[{"kind":"problem","method":"GET","path":"/server","status":503,)"
          R"("code":"daemon_unavailable","count":3}]})");
  // The rule is limited to three replies, so the fourth attempt reaches the real answer and four
  // requests are counted.
  auto found = localdaemon::Rediscover(Context::Background(), daemon().Home());
  ASSERT_TRUE(found.ok()) << found.error().Message();
  EXPECT_EQ(daemon().RequestCount("GET", "/server"), 4u);
}

TEST_F(RediscoverTest, FinalErrorsEndAtTheFirstAttempt) {
  struct Case {
    const char* name;
    std::string rule;
    std::string kind;
  } cases[] = {
      {"token refused", R"("kind":"problem","status":401,"code":"authentication_required")",
       std::string(KindAuthenticationFailed)},
      {"broken reply", R"("kind":"wrong_type","member":"protocol")",
       std::string(KindUnhealthyDaemon)},
      {"other problem", R"("kind":"problem","status":500,"code":"internal")",
       std::string(KindUnhealthyDaemon)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The daemon is shared by all cases, so its request log is emptied to make the count of 1
    // below hold for each.
    daemon().ClearRequests();
    Control(fmt::format(R"({{"clear":true,"rules":[{{"method":"GET","path":"/server",{}}}]}})",
                        c.rule));
    auto found = localdaemon::Rediscover(Context::Background(), daemon().Home());
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(KindOf(found.error()), c.kind);
    EXPECT_EQ(daemon().RequestCount("GET", "/server"), 1u);
  }
}

TEST_F(RediscoverTest, IncompatibleReadyDaemonIsReturnedAtOnce) {
  // The daemon answers as ready but with an old protocol. Waiting would not change that, so the
  // error comes back after one request and no snapshot is returned.
  ASSERT_FALSE(daemon().SetProtocol(3));
  auto found = localdaemon::Rediscover(Context::Background(), daemon().Home());
  ASSERT_FALSE(found.ok());
  EXPECT_NE(As<daemon::CompatibilityError>(found.error()), nullptr);
  EXPECT_EQ(daemon().RequestCount("GET", "/server"), 1u);
}

TEST_F(RediscoverTest, ContextEndingDuringTheWaitIsReturned) {
  // Replaces the fixture's 1 ms with a pause far longer than the 100 ms deadline, so that the
  // context ends during the wait and not during a request.
  ScopedTiming slow({.rediscoverWait = std::chrono::milliseconds(5000)});
  Control(R"({"rules":[{"kind":"problem","method":"GET","path":"/server","status":503,)"
          R"("code":"daemon_stopping"}]})");
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(100));
  const auto start = std::chrono::steady_clock::now();
  auto found = localdaemon::Rediscover(ctx, daemon().Home());
  cancel();
  ASSERT_FALSE(found.ok());
  EXPECT_TRUE(Is(found.error(), DeadlineExceeded())) << found.error().Message();
  // Well below the 5 s pause, so passing means that the wait itself was cut short.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(RediscoverTest, RediscoveryFunctionIsBoundToTheHome) {
  daemon::Rediscovery rediscover = RediscoveryFor(daemon().Home());
  // The home was bound when the function was made, so a holder needs only a context to look for
  // the daemon again.
  auto found = rediscover(Context::Background());
  ASSERT_TRUE(found.ok()) << found.error().Message();
  EXPECT_EQ(found->Port, daemon().Port());
}

}  // namespace
}  // namespace veltra::localdaemon
