// The detached-server machinery with real processes: the lock between two
// processes, the detached start's three endings, the exit watch, and the
// proven stop's refusal of a listener that is not the recorded server.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "background/detached.hpp"
#include "background/exit_watch.hpp"
#include "background/recorded.hpp"
#include "background/server_lock.hpp"
#include "platform/http/server.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/stand_in_runtime.hpp"
#include "support/temp_dir.hpp"
#include "webui/gateway_proof.hpp"

namespace veltra::background {
namespace {

using namespace std::chrono_literals;

// Each test has VELTRA_HOME pointing into its temporary directory. The processes it forks inherit
// that setting, so parent and child work on the same home.
class DetachedTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override { env_.Set("VELTRA_HOME", Path("home")); }

  // A shell script started detached; its pid is written to pidfile.
  std::string script(const std::string& name, const std::string& body) {
    const std::string path = Path(name);
    testsupport::WriteScript(path, body);
    return path;
  }

  testsupport::EnvGuard env_;
};

TEST_F(DetachedTest, ServerLockHoldsAgainstAnotherProcessUntilItEnds) {
  auto held = serverLock("web");
  ASSERT_TRUE(held.ok()) << held.error().Message();
  // A failed expectation inside the forked child would not reach the parent's test result, so the
  // child reports by exit status: 0 for the expected refusal, 2 if it got the lock, 3 for another
  // error text.
  const pid_t other = testsupport::ForkChild([] {
    auto lock = serverLock("web");
    if (lock.ok()) return 2;
    return lock.error().Message() == "veltra web is already running" ? 0 : 3;
  });
  EXPECT_EQ(testsupport::WaitChild(other), 0);
  // Another name is another lock.
  EXPECT_TRUE(serverLock("proxy").ok());
  // Assigning an error result destroys the lock held in the old value, which releases it while
  // this process runs on. The next child can then take it.
  held = Result<sys::FileLock>(New("released"));
  const pid_t after = testsupport::ForkChild([] { return serverLock("web").ok() ? 0 : 1; });
  EXPECT_EQ(testsupport::WaitChild(after), 0);
}

TEST_F(DetachedTest, ReadyChildKeepsRunningInItsOwnSession) {
  const std::string flag = Path("ready");
  const std::string log = Path("server.log");
  // The log line is written before the flag file appears, so a ready server has already logged.
  // exec replaces the shell without changing the pid, so the pid given to the callback is that of
  // the sleep, and the kill below leaves no process behind.
  const std::string prog = script("server", "echo started\ntouch \"$1\"\nexec sleep 60\n");
  pid_t seen = 0;
  // The flag path reaches the script as its first argument. The callback is the readiness test: it
  // gets the child's pid, and the start succeeds once it returns true.
  Error err =
      startExecutable(Context::Background(), prog, {flag}, log, {"EXTRA=1"}, [&](pid_t pid) {
        seen = pid;
        return testsupport::Exists(flag);
      });
  ASSERT_FALSE(err) << err.Message();
  // Must stop the test when no pid was seen: kill with pid 0 signals the caller's whole process
  // group, the test program included.
  ASSERT_GT(seen, 0);
  // A process whose session ID equals its own pid leads that session, so it is cut off from the
  // session and terminal of the process that started it.
  EXPECT_EQ(::getsid(seen), seen);  // a session of its own
  EXPECT_FALSE(testsupport::ProcessGone(seen));
  EXPECT_TRUE(testsupport::Eventually([&] { return testsupport::ReadFile(log) == "started\n"; }));
  ::kill(seen, SIGKILL);
  EXPECT_TRUE(testsupport::Eventually([&] { return testsupport::ProcessGone(seen); }));
}

TEST_F(DetachedTest, ChildThatExitsFailsWithItsTrimmedLog) {
  const std::string log = Path("server.log");
  const std::string prog = script("fails", "echo '  cannot listen on 127.0.0.1:4317  '\nexit 3\n");
  // The callback never reports ready, so the child's exit is what ends the wait. The message is
  // built from the log without its outer spaces and newline, followed by the exit status.
  Error err =
      startExecutable(Context::Background(), prog, {}, log, {}, [](pid_t) { return false; });
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "server did not start: cannot listen on 127.0.0.1:4317 (exit status 3)");
}

TEST_F(DetachedTest, CancelledWaitEndsTheChildAndNamesTheLog) {
  const std::string log = Path("server.log");
  const std::string pidfile = Path("pid");
  // $$ is the shell's pid and stays valid after exec, so the file names the very process that has
  // to be gone at the end.
  const std::string prog = script("slow", "echo $$ > \"$1\"\nexec sleep 60\n");
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Cancels after the pid file has content, so the cancellation falls into the wait for readiness.
  // Cancelling earlier could end the child before it wrote its pid, and the conversion to a number
  // below would then throw on empty text.
  std::thread canceller([&, cancel = cancel] {
    testsupport::Eventually([&] { return !testsupport::ReadFile(pidfile).empty(); });
    cancel();
  });
  Error err = startExecutable(ctx, prog, {pidfile}, log, {}, [](pid_t) { return false; });
  // Joined before the first fatal check, because leaving the test with a joinable thread would
  // terminate the whole program.
  canceller.join();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "server startup: context canceled (check " + log + ")");
  // The added text about startup and the log leaves the cause in the chain, so callers can still
  // recognise a cancellation.
  EXPECT_TRUE(Is(err, ContextCanceled()));
  const pid_t child = static_cast<pid_t>(std::stol(testsupport::ReadFile(pidfile)));
  EXPECT_TRUE(testsupport::Eventually([&] { return testsupport::ProcessGone(child); }));
}

// The order matters: the watch is opened while the child still sleeps, it sees the exit before
// anyone has reaped the child, and only WaitChild then frees the pid for the second half.
TEST(ExitWatchTest, SeesAnExitAndAGoneProcess) {
  const pid_t child = testsupport::ForkChild([] {
    std::this_thread::sleep_for(300ms);
    return 0;
  });
  auto watch = watchExit(child);
  ASSERT_TRUE(watch.ok()) << watch.error().Message();
  EXPECT_TRUE(watch.value()->Wait(30s));
  EXPECT_FALSE(watch.value()->Close());
  EXPECT_EQ(testsupport::WaitChild(child), 0);
  // Reaped: the process no longer exists.
  auto gone = watchExit(child);
  // For a pid that no longer exists there is no watch to wait on; the call fails with
  // ProcessExited, which callers can tell from other errors.
  ASSERT_FALSE(gone.ok());
  EXPECT_TRUE(Is(gone.error(), ProcessExited()));
  // A zero timeout still makes one check, enough to find the process gone. The test's own pid
  // shows the other result, false after the time has run out.
  EXPECT_TRUE(pidPoll(child).Wait(0ms));
  EXPECT_FALSE(pidPoll(::getpid()).Wait(30ms));
}

// The secret is not empty on purpose: the recorded mode and an empty secret both change the advice
// given, as the table in HandStopTest shows.
webui::Manifest recordedAt(int port, pid_t pid, std::string mode) {
  webui::Manifest m;
  m.URL = "http://127.0.0.1:" + std::to_string(port);
  m.PID = pid;
  m.Secret = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  m.Mode = std::move(mode);
  return m;
}

TEST(RecordedStopTest, ListenerThatFailsTheProofIsNotSignalled) {
  // Something else answers at the recorded URL: every request gets 404.
  http::Server other;
  other.Fallback([](http::ServerRequest&) { return http::ServerResponse::Text(404, "no\n"); });
  ASSERT_FALSE(other.Start());
  // A live process that has nothing to do with the listener. Its pid goes into the manifest, as if
  // the number had been reused by another program.
  const pid_t child = testsupport::ForkChild([] {
    std::this_thread::sleep_for(60s);
    return 0;
  });
  // AskStop is left as recordedWeb sets it, so the proof is really asked for at the recorded URL
  // and the 404 makes it fail.
  auto outcome =
      recordedWeb().stop(Context::Background(), recordedAt(other.Port(), child, "detached"));
  EXPECT_FALSE(outcome.Stopped);
  ASSERT_TRUE(outcome.Err);
  // The error has a type of its own, so a caller can tell this case from other failures without
  // reading the text.
  EXPECT_NE(As<handStopError>(outcome.Err), nullptr);
  EXPECT_EQ(outcome.Err.Message(),
            "veltra web cannot prove that the process in web.json is its gateway, so it was not "
            "stopped; pid " +
                std::to_string(child) +
                " may be another program now; check it as \"Stop a gateway by hand\" in "
                "docs/web.md describes, then run veltra web");
  // The point of the test: after a failed proof the recorded pid must not be signalled, since it
  // may belong to another program.
  EXPECT_FALSE(testsupport::ProcessGone(child));
  ::kill(child, SIGKILL);
  testsupport::WaitChild(child);
}

TEST(RecordedStopTest, GoneProcessCountsAsStoppedWithoutAsking) {
  // The child is reaped before the stop, so its pid no longer exists when the manifest is checked.
  const pid_t child = testsupport::ForkChild([] { return 0; });
  testsupport::WaitChild(child);
  recordedServer server = recordedWeb();
  bool asked = false;
  // Replaces the request with one that notes whether it was called. A process that is already gone
  // has to count as stopped before this step is reached.
  server.AskStop = [&](const Context&, const webui::Manifest&) {
    asked = true;
    return Error();
  };
  auto outcome = server.stop(Context::Background(), recordedAt(1, child, "detached"));
  EXPECT_TRUE(outcome.Stopped);
  EXPECT_FALSE(outcome.Err);
  EXPECT_FALSE(asked);
}

TEST(RecordedStopTest, AnsweredButStillRunningIsReportedAndLeftAlone) {
  const pid_t child = testsupport::ForkChild([] {
    std::this_thread::sleep_for(60s);
    return 0;
  });
  recordedServer server = recordedWeb();
  // The child sleeps for a minute, so each round waits out the full limit; 50 ms keeps the test
  // short.
  server.ExitWait = 50ms;
  // An accepted request and one without an answer are handled alike: both wait for the exit, and
  // both report the same text when it does not come. A missing answer may just mean that the
  // process ended before replying, so it is not an error by itself.
  for (const Error& answer : std::vector<Error>{Error(), Wrap(webui::ErrStopNotAnswered(), "x")}) {
    server.AskStop = [&](const Context&, const webui::Manifest&) { return answer; };
    auto outcome = server.stop(Context::Background(), recordedAt(1, child, "detached"));
    EXPECT_FALSE(outcome.Stopped);
    EXPECT_EQ(outcome.Err.Message(),
              "veltra web (pid " + std::to_string(child) +
                  ") did not exit after it was asked to stop; end it as \"Stop a gateway by "
                  "hand\" in docs/web.md describes");
  }
  // Nothing is killed by force after the wait, so the child is still there after both rounds.
  EXPECT_FALSE(testsupport::ProcessGone(child));
  ::kill(child, SIGKILL);
  testsupport::WaitChild(child);
}

TEST(HandStopTest, SentenceFollowsTheRecordedMode) {
  // A home without a login service: the service sentence names none.
  testsupport::TempDir dir;
  testsupport::EnvGuard env;
  env.Set("HOME", dir.path());
  env.Set("VELTRA_HOME", dir.path() + "/.veltra");
  // If it were set, XDG_CONFIG_HOME would take the place of .config under HOME, and the temporary
  // home would not be the one searched.
  env.Unset("XDG_CONFIG_HOME");
  struct row {
    std::string mode, secret;
    UnitLookup unit;
    std::string sentence;
  };
  const std::string by = "\"Stop a gateway by hand\" in docs/web.md";
  // The modes foreground and service choose their sentence directly, and service names the unit
  // when the lookup returns one. For the rest, an empty secret or an empty mode marks an older
  // gateway. "detached" with a secret is left with the warning that pid 42 may be another program
  // now.
  const std::vector<row> rows = {
      {"foreground", "S", {}, "it runs in a terminal (pid 42); press Ctrl-C there"},
      {"service", "S", {}, "it runs under its service manager (pid 42); stop it there"},
      {"service", "S", [] { return std::string("veltra-web.service"); },
       "it runs under veltra-web.service (pid 42); stop it there"},
      {"detached",
       "",
       {},
       "it is a gateway from a release before the ownership check (pid 42); if it runs in a "
       "terminal, press Ctrl-C there, otherwise end it as " +
           by + " describes"},
      {"",
       "S",
       {},
       "it is a gateway from a release before the ownership check (pid 42); if it runs in a "
       "terminal, press Ctrl-C there, otherwise end it as " +
           by + " describes"},
      {"detached", "S", {}, "pid 42 may be another program now; check it as " + by + " describes"},
  };
  for (const auto& r : rows) {
    webui::Manifest m;
    m.PID = 42;
    m.Mode = r.mode;
    m.Secret = r.secret;
    Error cause = New("cause");
    Error err = handStop(cause, m, r.unit);
    EXPECT_EQ(err.Message(), "cause; " + r.sentence + ", then run veltra web") << r.mode;
    // The sentence is added after the cause, which stays in the chain and can still be tested for.
    EXPECT_TRUE(Is(err, cause));
  }
}

}  // namespace
}  // namespace veltra::background
