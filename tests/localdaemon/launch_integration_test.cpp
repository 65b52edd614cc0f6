// Launching the local daemon with stand-in runtimes: small shell scripts as
// VELTRA_DAEMON that fail, refuse their home, stay silent, or run the test
// daemon (also as a standby runtime). Waits are shortened through the
// lifecycle timing wherever a limit is the point of the test.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "daemon/core/errors.hpp"
#include "daemon/core/shutdown.hpp"
#include "localdaemon/detail/command.hpp"
#include "localdaemon/detail/launch.hpp"
#include "localdaemon/detail/standby.hpp"
#include "localdaemon/detail/timing.hpp"
#include "localdaemon/launch.hpp"
#include "platform/json/codec.hpp"
#include "platform/sys/files.hpp"
#include "platform/sys/process.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "testdaemon/test_daemon.hpp"

namespace veltra::localdaemon {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testsupport::EnvGuard;
using testsupport::TempDirTest;
using testsupport::WriteFile;
using namespace std::chrono_literals;

// The standby test writes this digest into the build digest file with a newline after it and looks
// the standby up without one, so both sides have to agree on this value.
const std::string kDigest = "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";

// The stand-in runtime built beside this test program's directory.
std::string testDaemonPath() {
  // The path starts from the running program and not from the working directory, so the tests can
  // be started from anywhere.
  auto exe = sys::ExecutablePath();
  EXPECT_TRUE(exe.ok());
  return sys::DirName(*exe) + "/../testdaemon/veltra-testdaemon";
}

// A TCP port on 127.0.0.1 that nobody listens on (just now).
int unusedPort() {
  // The port in addr is zero, which makes the kernel choose a free one at bind; getsockname then
  // reads back which. The socket never listens and is closed before the return, so a connection is
  // refused unless another process takes the port in between.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  ::close(s);
  return ntohs(addr.sin_port);
}

// A pid that no longer exists.
pid_t gonePid() {
  // The child exits at once and is then waited for. The wait matters: an exited child that has not
  // been reaped still occupies its pid.
  pid_t pid = testsupport::ForkChild([] { return 0; });
  testsupport::WaitChild(pid);
  return pid;
}

// Asks with SIGTERM first, waits up to 300 * 10 ms = 3 s, and only then uses SIGKILL. The check
// for pid <= 0 must come first: kill treats zero and negative numbers as process groups or as
// every process, and a line that atoll cannot parse gives 0.
void stopProcess(pid_t pid) {
  if (pid <= 0 || !sys::ProcessAlive(pid)) return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 300 && sys::ProcessAlive(pid); ++i) std::this_thread::sleep_for(10ms);
  if (sys::ProcessAlive(pid)) ::kill(pid, SIGKILL);
}

// Everything a test touches lies below the temporary directory: the home, the runtime script, the
// standby directory and the pids file. Scripts append to pids, and both the tests and TearDown
// read from it which processes to check or end.
class LaunchTest : public TempDirTest {
 protected:
  void SetUp() override {
    // Standbys are off by default, so a launch has to run the script named by VELTRA_DAEMON; the
    // one test about standbys turns them on again.
    env_.Set("VELTRA_STANDBY", "0");
    env_.Set("VELTRA_STANDBY_DIR", Path("sb"));
    env_.Set("VELTRA_DAEMON", Path("rt/bin/runtime"));
    env_.Unset("VELTRA_HOME");
  }
  void TearDown() override {
    // Launched daemons and standbys live in sessions of their own: end each
    // one a script recorded.
    auto pids = sys::ReadFileLimited(Path("pids"), 1 << 16);
    // Without a pids file no script ever ran, as in the tests where the launch is refused early,
    // and there is nothing to end.
    if (!pids.ok()) return;
    size_t pos = 0;
    while (pos < pids->size()) {
      size_t end = pids->find('\n', pos);
      // A last line without a newline still counts. Setting pos to end + 1 then moves it past the
      // size, which ends the loop.
      if (end == std::string::npos) end = pids->size();
      stopProcess(static_cast<pid_t>(std::atoll(pids->substr(pos, end - pos).c_str())));
      pos = end + 1;
    }
  }

  // The runtime script: body after a line that records its pid.
  void Runtime(const std::string& body) {
    // $$ is the pid of the shell. A body that ends in exec keeps that pid, so the recorded number
    // is then the daemon's own; a body that starts something in the background has to record that
    // pid itself.
    WriteFile(Path("rt/bin/runtime"), "#!/bin/sh\necho $$ >> " + Path("pids") + "\n" + body, 0755);
  }
  // A runtime that becomes the test daemon (and a standby runtime when its
  // environment says so).
  void TestDaemonRuntime(const std::string& before = "") {
    // exec replaces the shell, so the pid in pids, the pid the launcher started and the pid in
    // daemon.json are one and the same. "$@" passes the launcher's arguments on unchanged.
    Runtime(before + "exec " + testDaemonPath() + " \"$@\"\n");
  }

  LocalOptions Options(const std::string& root = "") const { return {home_, root, false}; }

  // On failure this records a test failure and returns an empty snapshot, so the caller carries on
  // and its later comparisons may fail as well.
  daemon::ConnectionSnapshot Record() {
    auto bytes = sys::ReadFileLimited(home_ + "/daemon.json", 1 << 16);
    EXPECT_TRUE(bytes.ok());
    auto snapshot = daemon::DecodeConnectionSnapshot(bytes.ok() ? *bytes : "");
    EXPECT_TRUE(snapshot.ok());
    return snapshot.ok() ? *snapshot : daemon::ConnectionSnapshot{};
  }

  // Makes the home first, because a test may plant a record before any launch has created it. The
  // token goes into the JSON unescaped, so it must not contain quotes or backslashes.
  void WriteRecord(int64_t pid, int port, const std::string& token) {
    testsupport::MakeDirs(home_);
    WriteFile(home_ + "/daemon.json",
              fmt::format(R"({{"token":"{}","port":{},"pid":{},"version":4}})", token, port, pid),
              0600);
  }

  // Asks the daemon of conn to stop and waits until it is gone.
  void StopDaemon(daemon::Connection& conn) {
    // An Error converts to true when it holds a failure, so ASSERT_FALSE means success. A failed
    // assertion leaves only this helper; the calling test goes on.
    ASSERT_FALSE(daemon::StopDaemon(Context::Background(), &conn, false));
    ASSERT_FALSE(daemon::WaitForExit(Context::Background(), conn.Snapshot().Pid));
  }

  // A log that is missing or cannot be read gives an empty text, so a search for expected output
  // fails in the test instead of here.
  std::string Log() {
    auto log = sys::ReadFileLimited(home_ + "/daemon.log", 1 << 20);
    return log.ok() ? *log : "";
  }

  EnvGuard env_;
  // Initialized while the fixture is constructed, before SetUp runs. It is only a name: the
  // directory exists once a launch or a helper makes it.
  const std::string home_ = Path("home");
};

TEST_F(LaunchTest, LaunchesADetachedDaemonWithItsOutputInTheLogAndAttaches) {
  TestDaemonRuntime();
  // A record of a daemon that is gone, whose home nobody holds, is replaced
  // without waiting for anything.
  WriteRecord(gonePid(), unusedPort(), "old-token");
  auto begin = std::chrono::steady_clock::now();
  auto conn = launchLocal(Context::Background(), Options(), std::nullopt);
  // The bound covers the whole launch, start and attach included, so any wait for the dead daemon
  // to release the home would have to fit into it too.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
  ASSERT_TRUE(conn.ok()) << conn.error().Message();
  const daemon::ConnectionSnapshot record = Record();
  EXPECT_EQ((*conn)->Port(), record.Port);
  EXPECT_EQ((*conn)->Snapshot().Pid, record.Pid);
  // Its own session, its output in daemon.log.
  EXPECT_EQ(::getsid(static_cast<pid_t>(record.Pid)), static_cast<pid_t>(record.Pid));
  EXPECT_THAT(Log(), HasSubstr("veltra-testdaemon ready on 127.0.0.1:"));
  StopDaemon(**conn);
}

TEST_F(LaunchTest, ARuntimeThatCannotBeFoundFailsBeforeAnyLockIsTaken) {
  // SetUp uses a full path; this relative one must be refused even though it has the same ending.
  env_.Set("VELTRA_DAEMON", "rt/bin/runtime");
  auto conn = launchLocal(Context::Background(), Options(), std::nullopt);
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error().Message(),
            "VELTRA_DAEMON must point to an executable using its full path: \"rt/bin/runtime\"");
  // The lock file would be left in the home if the launcher had got as far as locking, so its
  // absence shows that the runtime is checked first.
  EXPECT_FALSE(testsupport::Exists(home_ + "/launcher.lock"));
  // Default options have an empty HomeDir, which is refused with a message of its own.
  EXPECT_EQ(launchLocal(Context::Background(), LocalOptions{}, std::nullopt).error().Message(),
            "local launch requires HomeDir");
}

TEST_F(LaunchTest, ADaemonThatFailsAtOnceIsReportedWithItsLogAndExitStatus) {
  Runtime("echo boom\nexit 1\n");
  testsupport::MakeDirs(home_);
  // Text from before this start, which the expected message must not contain: only "boom" may be
  // quoted.
  WriteFile(home_ + "/daemon.log", "earlier output\n", 0600);
  // The checkout directory is never created; its path only has to appear in the message.
  auto conn = launchLocal(Context::Background(), Options(Path("checkout")), std::nullopt);
  ASSERT_FALSE(conn.ok());
  EXPECT_TRUE(IsLocalKind(conn.error(), KindStartupFailed));
  // Only this start's output is quoted.
  EXPECT_EQ(conn.error().Message(),
            "Veltra startup failed in " + home_ +
                ": daemon stopped before it finished starting:\nboom\nsource checkout: " +
                Path("checkout") + "; check VELTRA_ROOT: exit status 1");
  // The exit error stays reachable inside the startup error, so callers can read the status
  // without parsing the text.
  const auto* exit = As<ExitError>(conn.error());
  ASSERT_NE(exit, nullptr);
  EXPECT_EQ(exit->Status.ExitCode(), 1);
}

// Exit status 75 is how the runtime says that its home is taken. Unlike status 1 it does not end
// the launch: the launcher keeps looking for the other daemon until the readiness limit runs out.
TEST_F(LaunchTest, ARefusedHomeWaitsForAnotherDaemonAndThenReportsTheHomeInUse) {
  timing t = Timing();
  t.readinessLimit = 300ms;
  ScopedTiming scoped(t);
  Runtime("exit 75\n");
  auto begin = std::chrono::steady_clock::now();
  auto conn = launchLocal(Context::Background(), Options(), std::nullopt);
  ASSERT_FALSE(conn.ok());
  // The lower bound shows that the whole limit was waited for; a launcher that gave up on the exit
  // status would return much sooner.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 300ms);
  EXPECT_EQ(conn.error().Message(),
            "Veltra home in use in " + home_ +
                ": home is held by another daemon or maintenance command; wait for it to finish "
                "and retry: context deadline exceeded");
  EXPECT_TRUE(Is(conn.error(), DeadlineExceeded()));
}

// The script starts a second daemon on the same home in the background, records its pid through $!
// so that TearDown can end it, and then exits with 75. The launcher must go on to attach to that
// daemon instead of reporting the home as in use.
TEST_F(LaunchTest, ARefusedHomeAttachesToTheDaemonThatHoldsIt) {
  // The runtime refuses, and meanwhile "someone else" starts the daemon.
  Runtime("VELTRA_HOME=" + home_ + " " + testDaemonPath() + " > " + Path("other.log") +
          " 2>&1 &\necho $! >> " + Path("pids") + "\nexit 75\n");
  auto conn = launchLocal(Context::Background(), Options(), std::nullopt);
  ASSERT_TRUE(conn.ok()) << conn.error().Message();
  EXPECT_EQ((*conn)->Port(), Record().Port);
  StopDaemon(**conn);
}

TEST_F(LaunchTest, AStaleRecordIsReplacedAtOnceAndItsOldEndpointDoesNotEndTheWait) {
  // The old record's port refuses connections, so the home counts as free
  // at once, although the process it names (this one) still lives. While the
  // new daemon starts, a decoy answers that port with another token: the old
  // record's authentication failure must not end the wait.
  const int port = unusedPort();
  WriteRecord(::getpid(), port, "old-token");
  // The decoy runs on a home of its own, so it cannot overwrite the record under test. It holds
  // the old port for about 0.3 s, is killed and waited for, and only then does the script become
  // the real daemon.
  TestDaemonRuntime("VELTRA_HOME=" + Path("decoy") + " " + testDaemonPath() + " --port " +
                    std::to_string(port) +
                    " > /dev/null 2>&1 &\ndecoy=$!\nsleep 0.3\nkill "
                    "$decoy\nwait $decoy\n");
  auto conn = launchLocal(Context::Background(), Options(), std::nullopt);
  ASSERT_TRUE(conn.ok()) << conn.error().Message();
  const daemon::ConnectionSnapshot record = Record();
  // The new token shows that the launch attached to the new daemon through its own record and not
  // to the old endpoint.
  EXPECT_NE(record.Token, "old-token");
  EXPECT_EQ((*conn)->Snapshot().Token, record.Token);
  StopDaemon(**conn);
}

// The previous daemon runs inside this test process, which is why the expected message names
// getpid(). While it is draining it still holds the home, so the launcher may only wait.
TEST_F(LaunchTest, ADrainingPreviousDaemonKeepsTheHomeUntilTheLimit) {
  testdaemon::Options options;
  options.home = home_;
  auto previous = testdaemon::TestDaemon::Start(options);
  ASSERT_TRUE(previous.ok()) << previous.error().Message();
  (*previous)->SetState("draining");
  timing t = Timing();
  t.homeRelease = 200ms;
  ScopedTiming scoped(t);
  // The runtime does nothing but leave a marker file, so a missing marker proves that it was never
  // run while the home was taken.
  Runtime("touch " + Path("started") + "\n");
  auto conn = launchLocal(Context::Background(), Options(), std::nullopt);
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error().Message(),
            fmt::format("Veltra home in use in {}: previous daemon {} has not released its home; "
                        "check {}/daemon.log: context deadline exceeded",
                        home_, ::getpid(), home_));
  EXPECT_FALSE(testsupport::Exists(Path("started")));

  // A limit that runs out during a probe rather than between two ends the
  // same way.
  t.homeRelease = 1ms;
  // Declared inside the life of the first ScopedTiming, so the two are destroyed in reverse order.
  // Only the home release limit differs between them.
  ScopedTiming shorter(t);
  conn = launchLocal(Context::Background(), Options(), std::nullopt);
  ASSERT_FALSE(conn.ok());
  // Only the kind and the deadline are checked here, since the point is that a limit which expires
  // inside a probe is not reported as some other error.
  EXPECT_TRUE(IsLocalKind(conn.error(), KindHomeInUse)) << conn.error().Message();
  EXPECT_TRUE(Is(conn.error(), DeadlineExceeded()));
  EXPECT_FALSE(testsupport::Exists(Path("started")));
}

TEST_F(LaunchTest, ASlowStartIsGivenUpButLeftRunning) {
  struct Case {
    std::string name;
    std::string body;
    std::string what;
  };
  // The two limits are told apart by the log. A tick every 20 ms keeps the 200 ms stall limit from
  // running out, so that start meets the 400 ms total; the silent one stalls at 200 ms, well
  // before 400 ms.
  const std::vector<Case> cases = {
      {"a start that keeps writing", "while true; do echo tick; sleep 0.02; done\n",
       "did not finish within 400ms"},
      {"a silent start", "exec sleep 30\n", "made no log progress for 200ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    timing t = Timing();
    t.readinessLimit = 400ms;
    t.stallLimit = 200ms;
    // The stall check has to be much shorter than the stall limit here, or the silent start could
    // reach the total limit first and give the other message.
    t.stallCheck = 10ms;
    ScopedTiming scoped(t);
    Runtime(c.body);
    auto conn = launchLocal(Context::Background(), Options(), std::nullopt);
    ASSERT_FALSE(conn.ok());
    EXPECT_EQ(conn.error().Message(), "Veltra startup failed in " + home_ + ": daemon startup " +
                                          c.what + "; the process was left running; check " +
                                          home_ +
                                          "/daemon.log before retrying: context deadline exceeded");
    auto pids = sys::ReadFileLimited(Path("pids"), 4096);
    ASSERT_TRUE(pids.ok());
    // Takes the last line, because the second case appends to the same file. For "101\n202\n" the
    // search starts at index 6, before the final newline, finds the one at 3 and reads from 4:
    // 202. With a single line nothing is found and reading starts at 0. atoll stops at the
    // newline.
    const pid_t pid = static_cast<pid_t>(
        std::atoll(pids->substr(pids->rfind('\n', pids->size() - 2) == std::string::npos
                                    ? 0
                                    : pids->rfind('\n', pids->size() - 2) + 1)
                       .c_str()));
    EXPECT_TRUE(sys::ProcessAlive(pid)) << pid;
    // Ended before the next case: ticks still going into the shared daemon.log would count as
    // progress and hide the silence which that case needs.
    stopProcess(pid);
  }
}

TEST_F(LaunchTest, AnInterruptEndsTheWaitWithItsErrorAndLeavesTheDaemonRunning) {
  Runtime("exec sleep 30\n");
  auto [ctx, cancel] = WithCancel(Context::Background());
  // launchLocal blocks this thread, so the cancel has to come from another one; the 200 ms let the
  // launch get as far as waiting for the runtime.
  std::thread interrupt([&] {
    std::this_thread::sleep_for(200ms);
    cancel();
  });
  auto conn = launchLocal(ctx, Options(), std::nullopt);
  // Joined before the first ASSERT, since an assertion that returned with the thread still
  // joinable would terminate the program.
  interrupt.join();
  ASSERT_FALSE(conn.ok());
  EXPECT_TRUE(Is(conn.error(), ContextCanceled()));
  // The cancellation is not wrapped in a LocalError, so a caller can tell an interrupt from a
  // failed launch.
  EXPECT_EQ(As<LocalError>(conn.error()), nullptr);
  auto pids = sys::ReadFileLimited(Path("pids"), 4096);
  ASSERT_TRUE(pids.ok());
  // The process outlives the interrupted wait; TearDown ends it through the pids file.
  EXPECT_TRUE(sys::ProcessAlive(static_cast<pid_t>(std::atoll(pids->c_str()))));
}

TEST_F(LaunchTest, AttachOrLaunchLaunchesOnlyForARestartingEndpoint) {
  // The marker tells whether a runtime was run, and exit status 1 makes a launch that does happen
  // end quickly in a startup failure.
  Runtime("touch " + Path("started") + "\nexit 1\n");
  // Too old for this client: returned as it is, nothing launched.
  testdaemon::Options options;
  options.home = home_;
  options.protocol = 3;
  {
    // The block ends the old daemon's life before the second half, which needs an endpoint that
    // nobody serves.
    auto old = testdaemon::TestDaemon::Start(options);
    ASSERT_TRUE(old.ok()) << old.error().Message();
    auto conn = AttachOrLaunch(Context::Background(), Options(), Record());
    ASSERT_FALSE(conn.ok());
    EXPECT_NE(As<daemon::CompatibilityError>(conn.error()), nullptr) << conn.error().Message();
    EXPECT_FALSE(testsupport::Exists(Path("started")));
  }
  // Gone (its port refuses): launched.
  daemon::ConnectionSnapshot refused{"", "t", "", "", unusedPort(), gonePid(), 4};
  ::unlink((home_ + "/daemon.json").c_str());
  auto conn = AttachOrLaunch(Context::Background(), Options(), refused);
  ASSERT_FALSE(conn.ok());
  // A startup failure can only come from having run the script, so here the error is the sign that
  // AttachOrLaunch did launch.
  EXPECT_TRUE(IsLocalKind(conn.error(), KindStartupFailed)) << conn.error().Message();
  EXPECT_TRUE(testsupport::Exists(Path("started")));
}

TEST_F(LaunchTest, AnApprovedRestartStopsThatDaemonAndNoOther) {
  TestDaemonRuntime();
  auto first = launchLocal(Context::Background(), Options(), std::nullopt);
  ASSERT_TRUE(first.ok()) << first.error().Message();
  Discovery discovery;
  ASSERT_FALSE(Discover(Context::Background(), home_, discovery));

  // A daemon other than the approved one is left alone.
  daemon::ConnectionSnapshot changed = discovery.Snapshot;
  // Only the token differs while the pid stays the same, so a matching pid alone must not pass as
  // the approved daemon.
  changed.Token = "another";
  auto refused = launchLocal(Context::Background(), Options(), changed);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(),
            "Veltra target changed in " + home_ +
                ": the daemon changed after approval; review the current daemon before restarting");
  // The refusal has to come before the running daemon is touched.
  EXPECT_TRUE(sys::ProcessAlive(static_cast<pid_t>(discovery.Snapshot.Pid)));

  // With the exact snapshot as approval the daemon is stopped and a new one started: the pid
  // changes and the old process is gone by the time the launch returns.
  auto second = launchLocal(Context::Background(), Options(), discovery.Snapshot);
  ASSERT_TRUE(second.ok()) << second.error().Message();
  EXPECT_NE((*second)->Snapshot().Pid, discovery.Snapshot.Pid);
  EXPECT_FALSE(sys::ProcessAlive(static_cast<pid_t>(discovery.Snapshot.Pid)));
  StopDaemon(**second);
}

// One launcher in a process of its own (this program, re-run for this test
// alone): launches or attaches, prints the daemon's pid and exits.
TEST(LaunchChild, Run) {
  const char* home = std::getenv("LAUNCH_CHILD_HOME");
  // In a normal run of the suite the variable is not set and this test is skipped; only the
  // concurrent test sets it, for its children.
  if (home == nullptr)
    GTEST_SKIP() << "runs only as the child of ConcurrentLaunchersStartOneDaemon";
  auto conn = launchLocal(Context::Background(), LocalOptions{home, "", false}, std::nullopt);
  ASSERT_TRUE(conn.ok()) << conn.error().Message();
  // The parent looks for this text in the child's output, so the two formats must match.
  std::printf("PID %lld\n", static_cast<long long>((*conn)->Snapshot().Pid));
}

TEST_F(LaunchTest, ConcurrentLaunchersStartOneDaemon) {
  // Each run of the runtime adds one line, so the starts file counts the daemons that were
  // started, including one that lost and exited.
  TestDaemonRuntime("echo start >> " + Path("starts") + "\n");
  auto exe = sys::ExecutablePath();
  ASSERT_TRUE(exe.ok());
  std::vector<std::string> env = sys::Environment::Current().Entries();
  env.push_back("LAUNCH_CHILD_HOME=" + home_);
  testsupport::RunResult results[2];
  std::vector<std::thread> launchers;
  for (auto& r : results) {
    // Each thread writes only its own element of results, and the elements are read after both
    // joins, so no lock is needed.
    launchers.emplace_back([&] {
      r = testsupport::RunProgram(*exe, {*exe, "--gtest_filter=LaunchChild.Run"}, env);
    });
  }
  for (auto& t : launchers) t.join();
  // Both children must print the pid found in the record, whichever of them did the launching.
  const std::string want = fmt::format("PID {}", Record().Pid);
  for (const auto& r : results) {
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr(want));
  }
  auto starts = sys::ReadFileLimited(Path("starts"), 4096);
  ASSERT_TRUE(starts.ok());
  // Exactly one line means that the second launcher attached and never ran the runtime.
  EXPECT_EQ(*starts, "start\n");
}

TEST_F(LaunchTest, AWaitingStandbyTakesTheStartAndANewOneIsLeftForTheNext) {
  env_.Set("VELTRA_STANDBY", "1");
  WriteFile(Path("rt/bin/veltra/.build-digest-v2"), kDigest + "\n");
  TestDaemonRuntime();
  // A standby that is slower than the exchange deadline loses the start to
  // a fresh runtime by design; this test is about the standby taking it, so
  // its exchange gets all the time a loaded machine may need.
  standbyLimits& limits = currentStandbyLimits();
  const standbyLimits saved = limits;
  limits.exchange = std::chrono::milliseconds(30000);
  // Puts the limits back from its destructor, which also covers a test left early through a failed
  // ASSERT.
  struct restoreLimits {
    standbyLimits& limits;
    standbyLimits saved;
    ~restoreLimits() { limits = saved; }
  } restore{limits, saved};
  // A standby for this build, started as a launch would start it.
  startStandby(Context::Background(), home_, "", false);
  // Polls every 5 ms for at most 30 s. The condition is evaluated once more at the end, so one
  // that becomes true just as the time runs out still counts.
  auto waitFor = [&](auto done) {
    const auto giveUp = std::chrono::steady_clock::now() + 30s;
    while (!done() && std::chrono::steady_clock::now() < giveUp) std::this_thread::sleep_for(5ms);
    return done();
  };
  ASSERT_TRUE(waitFor([&] { return liveStandby(Path("sb"), kDigest).live; }));
  // Read before the launch, because the launch uses this standby up and leaves the record of
  // another in its place.
  const int64_t standbyPid = liveStandby(Path("sb"), kDigest).record.pid;

  auto conn = launchLocal(Context::Background(), Options(), std::nullopt);
  ASSERT_TRUE(conn.ok()) << conn.error().Message();
  // The standby became the daemon, with the launch's home.
  EXPECT_EQ((*conn)->Snapshot().Pid, standbyPid);
  EXPECT_EQ(Record().Pid, standbyPid);
  EXPECT_THAT(Log(), HasSubstr("veltra-testdaemon ready on 127.0.0.1:"));
  // And the launch left a fresh standby behind.
  ASSERT_TRUE(waitFor([&] {
    auto next = liveStandby(Path("sb"), kDigest);
    // Being live is not enough: the record of the standby just taken could still be seen, so the
    // pid must differ too.
    return next.live && next.record.pid != standbyPid;
  }));
  StopDaemon(**conn);
}

TEST(LaunchErrorsTest, TransientStartupErrorsAreTheOnesAboutTheOldRecord) {
  // The previous record in the cases below. In same it is also what discovery currently shows;
  // other differs from it by the token alone, as after a new daemon has written its record.
  const daemon::ConnectionSnapshot old{"i", "t", "", "", 1234, 42, 4};
  Discovery same;
  same.Snapshot = old;
  Discovery other;
  other.Snapshot = old;
  other.Snapshot.Token = "new";
  const Error stopping = MakeError<daemon::APIError>(503, "daemon_stopping", "stopping");
  struct Case {
    std::string name;
    Error err;
    const Discovery* discovery;
    daemon::ConnectionSnapshot previous;
    bool transient;
  };
  auto local = [](LocalErrorKind kind) { return NewLocalError(kind, "/h", New("cause")); };
  // An unreachable or stopping daemon is transient whatever the record says. A refused token, a
  // mismatch or ill health is transient only while discovery still shows the previous record, and
  // with an empty previous one nothing matches. Incompatible and unreadable end the wait even for
  // the old record.
  const std::vector<Case> cases = {
      {"unreachable", local(KindUnreachableDaemon), &other, {}, true},
      {"old record refused the token", local(KindAuthenticationFailed), &same, old, true},
      {"old record mismatch", local(KindInvalidDiscovery), &same, old, true},
      {"old record unhealthy", local(KindUnhealthyDaemon), &same, old, true},
      {"a new record refused the token", local(KindAuthenticationFailed), &other, old, false},
      {"no previous daemon", local(KindAuthenticationFailed), &same, {}, false},
      {"stopping", NewLocalError(KindUnhealthyDaemon, "/h", stopping), &other, {}, true},
      {"incompatible", local(KindIncompatibleDaemon), &same, old, false},
      {"unreadable", local(KindDiscoveryUnavailable), &same, old, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isTransientStartupError(c.err, *c.discovery, c.previous), c.transient);
  }
}

TEST(LaunchErrorsTest, ExitTextsQuoteOnlyWhatThisStartWrote) {
  testsupport::TempDir dir;
  const std::string log = dir / "daemon.log";
  WriteFile(log, "old line\n  new line  \n");
  // The status is in the raw form that wait returns, with the exit code in the second byte: 1 << 8
  // stands for exit code 1.
  const Error exit = MakeError<ExitError>(sys::ExitStatus{1 << 8});
  // "old line\n" is 9 bytes long, so offset 9 starts at the second line, whose surrounding spaces
  // are trimmed before it is quoted.
  EXPECT_EQ(startupExitError(exit, log, 9, "").Message(),
            "daemon stopped before it finished starting:\nnew line: exit status 1");
  // Offset 100 lies beyond the 22 bytes of the log, so nothing is quoted and the colon goes too;
  // without an exit error the message has no status at its end.
  EXPECT_EQ(startupExitError({}, log, 100, "/co").Message(),
            "daemon stopped before it finished starting\nsource checkout: /co; check VELTRA_ROOT");
  EXPECT_EQ(exitStatus(exit), 1);
  // A raw status of 9 has the signal number in its low bits and holds no exit code, which is
  // reported as -1.
  EXPECT_EQ(exitStatus(MakeError<ExitError>(sys::ExitStatus{9})), -1);  // killed by a signal
}

}  // namespace
}  // namespace veltra::localdaemon
