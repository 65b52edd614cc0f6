// The launchd start wait against a scripted job: spawn tracking, the ways a
// start fails, the checks that the job is still the one being started, and
// the context's end during a pause.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "localdaemon/detail/launchd_policy.hpp"
#include "localdaemon/detail/launchd_wait.hpp"
#include "localdaemon/detail/timing.hpp"
#include "localdaemon/launchd_observation.hpp"
#include "localdaemon/launchd_wait.hpp"
#include "support/temp_dir.hpp"

namespace veltra::localdaemon {
namespace {

using namespace std::chrono_literals;

// Expected as the ending of messages about an owned job. A job with declared ownership gets other
// advice, spelled out in the "declared job" case, because its registration is changed through the
// declaration owner.
const char* const kInstallAdvice =
    "reconcile with veltra daemon install, or remove with veltra daemon uninstall";

// Used both as the observation's own definition and as the loaded job's, so the two agree by
// default. A case that needs a mismatch edits just the loaded copy.
Definition definition() {
  return Definition{{{"PATH", "/usr/bin:/bin"}, {"VELTRA_HOME", "/h"}}, "/opt/veltra/bin/veltra"};
}

// An owned, loaded job in the given state.
Observation loaded(std::string state, int64_t pid, uint64_t runs) {
  Observation o;
  o.Ownership = std::string(OwnershipOwned);
  o.Definition = definition();
  o.ManagerQueried = true;
  LaunchdObservation job;
  job.Loaded = true;
  job.State = std::move(state);
  job.PID = pid;
  job.Runs = runs;
  job.Path = "/h/agent.plist";
  job.Definition = definition();
  o.Launchd = job;
  return o;
}

// The exit code picks the state text: exited(0, 1) is "not running", while exited(75, 2) is "spawn
// scheduled" with runs=2. The pid is 0 in both, as no process is left.
Observation exited(int code, uint64_t runs) {
  Observation o = loaded(code == 0 ? "not running" : "spawn scheduled", 0, runs);
  o.Launchd->ExitCode = code;
  return o;
}

// A launchd job whose observations come from the test, one per call.
class scriptedJob final : public ServicePlatform {
 public:
  std::string_view Name() const override { return "scripted"; }
  bool LaunchdMode() const override { return true; }
  // Only the observation is scripted. The class comes from classifyLaunchd, so the wait acts on a
  // classification derived from launchd's fields, not on one chosen by the test.
  Error Classify(const Context&, const std::string&, ServiceView& view) const override {
    std::scoped_lock lock(mu);
    view.Unit.Label = "dev.veltra.daemon-test";
    view.Unit.Path = "/h/agent.plist";
    // The script gets the number of earlier looks, so n is 0 on the first one unless the counter
    // already ran in a previous wait.
    view.Observation = next(observed++);
    classifyLaunchd(view);
    return {};
  }

  std::function<Observation(int)> next;
  // Mutable because Classify is const. A test sets it back to 0 before a wait whose script or
  // count must start afresh.
  mutable int observed = 0;
  mutable std::mutex mu;
};

// Shrinks the pauses and the spawn limit to milliseconds for the length of each test. The
// overrides sit in optionals because their values are put together in the constructor body.
class AwaitLaunchdTest : public ::testing::Test {
 protected:
  AwaitLaunchdTest() {
    timing t;
    t.rediscoverWait = 2ms;
    t.stallCheck = 1ms;
    scoped.emplace(t);
    launchdLimits l;
    // Well below the 200ms and 5s limits the spawn test passes to awaitFor, so the error tells
    // which limit ended the wait.
    l.spawnStuck = 40ms;
    limits.emplace(l);
  }

  Result<std::shared_ptr<daemon::Connection>> await(const Context& ctx, bool submitted,
                                                    const Observation& prior) {
    return AwaitLaunchd(ctx, home, submitted, std::nullopt, 0, prior, job);
  }
  // The limit bounds the whole wait. Where a test expects some other error, 5s is just a backstop:
  // reaching it would give a deadline error and fail the comparison.
  Result<std::shared_ptr<daemon::Connection>> awaitFor(std::chrono::milliseconds limit,
                                                       bool submitted, const Observation& prior) {
    auto [ctx, cancel] = WithTimeout(Context::Background(), limit);
    auto result = await(ctx, submitted, prior);
    cancel();
    return result;
  }

  testsupport::TempDir root{"veltra-launchd-wait-"};
  const std::string home = root.path();
  scriptedJob job;
  std::optional<ScopedTiming> scoped;
  std::optional<ScopedLaunchdLimits> limits;
};

TEST_F(AwaitLaunchdTest, OneSpawnHelperPidForTheLimitIsStuckAChangingOneIsNot) {
  job.next = [](int) { return loaded("xpcproxy", 4242, 1); };
  auto stuck = awaitFor(5s, true, exited(0, 0));
  ASSERT_FALSE(stuck.ok());
  const auto* spawn = As<LaunchdSpawnStuckError>(stuck.error());
  ASSERT_NE(spawn, nullptr) << stuck.error().Message();
  EXPECT_EQ(spawn->PID, 4242);
  EXPECT_EQ(stuck.error().Message(),
            "service spawn stuck before exec (pid 4242); run veltra daemon uninstall, then veltra "
            "daemon install");

  // A new pid on every look restarts the tracking: only the caller's limit
  // ends the wait, long after the spawn limit.
  job.next = [](int n) { return loaded("xpcproxy", 5000 + n, 1); };
  // The counter runs on from the first wait, so n does not start at 0 here. The pids still differ
  // on every look, which is all this script needs.
  auto moving = awaitFor(200ms, true, exited(0, 0));
  ASSERT_FALSE(moving.ok());
  EXPECT_FALSE(As<LaunchdSpawnStuckError>(moving.error()));
  EXPECT_TRUE(Is(moving.error(), DeadlineExceeded())) << moving.error().Message();
  EXPECT_GT(job.observed, 10);
}

TEST_F(AwaitLaunchdTest, ARelaunchedFailureEndsTheWaitWithItsHistory) {
  // Taken from the startup watcher itself for exit code 75, so the expected text follows its
  // wording. The check below keeps an empty refusal from weakening the comparison.
  const std::string refusal = watchStartup(home).refusal(75, home).Message();
  ASSERT_FALSE(refusal.empty());
  Observation declared = exited(0, 1);
  declared.Ownership = std::string(OwnershipDeclared);
  struct Case {
    const char* name;
    Observation now;
    Observation prior;
    std::string error;
  };
  // Every case moves from runs=1 before the start to runs=2 now, which marks the failure as
  // belonging to a new run.
  const Case cases[] = {
      {"home in use", exited(75, 2), exited(0, 1),
       refusal + "\nlaunchd relaunches it (exit 75, runs=2); " + kInstallAdvice},
      {"plain failure", exited(1, 2), exited(0, 1),
       "startup failure (exit 1, runs=2); launchd may retry; check " + home + "/daemon.log; " +
           kInstallAdvice},
      {"declared job", exited(1, 2), declared,
       "startup failure (exit 1, runs=2); launchd may retry; check " + home +
           "/daemon.log; reconcile or remove through the declaration owner, such as "
           "home-manager"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Holds c by reference, so the script is valid only within this iteration. It is replaced
    // after the loop, before the next wait.
    job.next = [&](int) { return c.now; };
    if (c.prior.Ownership == OwnershipDeclared) {
      job.next = [&](int) {
        Observation o = c.now;
        o.Ownership = std::string(OwnershipDeclared);
        return o;
      };
    }
    auto result = awaitFor(5s, true, c.prior);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().Message(), c.error);
  }
  // The same failure from before the start is launchd retrying an old
  // run: the wait goes on until the caller's limit.
  job.next = [](int) { return exited(1, 2); };
  auto old = awaitFor(100ms, true, exited(1, 2));
  ASSERT_FALSE(old.ok());
  EXPECT_TRUE(Is(old.error(), DeadlineExceeded())) << old.error().Message();
}

TEST_F(AwaitLaunchdTest, AnIdleJobIsWaitedForOnlyAfterASubmittedStart) {
  job.next = [](int) { return exited(0, 1); };
  auto unsubmitted = awaitFor(5s, false, exited(0, 1));
  ASSERT_FALSE(unsubmitted.ok());
  EXPECT_EQ(unsubmitted.error().Message(), "service exited before becoming ready; inspect " + home +
                                               "/daemon.log; configuration left in place");
  // One look is enough: with no start submitted, the idle job ends the wait without a pause.
  EXPECT_EQ(job.observed, 1);

  // After a kickstart the job may not have run yet: only a log that stops
  // growing ends the wait.
  timing t = Timing();
  // The other values are kept, so the job is still polled at the fixture's short pause while the
  // 60ms stall limit runs out, far ahead of the 5s deadline.
  t.stallLimit = 60ms;
  ScopedTiming stall(t);
  job.observed = 0;
  auto submitted = awaitFor(5s, true, exited(0, 1));
  ASSERT_FALSE(submitted.ok());
  EXPECT_EQ(submitted.error().Message(),
            "service startup made no log progress; last state=not running; inspect " + home +
                "/daemon.log and " + kInstallAdvice);
  EXPECT_GT(job.observed, 5);

  // Once it ran again and exited, the start is over.
  job.next = [](int) { return exited(0, 2); };
  auto ranAgain = awaitFor(5s, true, exited(0, 1));
  ASSERT_FALSE(ranAgain.ok());
  EXPECT_EQ(ranAgain.error().Message(), unsubmitted.error().Message());
}

TEST_F(AwaitLaunchdTest, TheJobMustStayTheOneBeingStarted) {
  // With no launchd job in the prior observation, there is no earlier loaded definition to compare
  // with. A change can then show only between two polls.
  Observation unregistered;
  unregistered.Ownership = std::string(OwnershipAbsent);
  struct Case {
    const char* name;
    Observation prior;
    std::function<Observation(int)> next;
    std::string error;
  };
  const Case cases[] = {
      {"unloaded meanwhile", exited(0, 1),
       [](int n) {
         Observation o = loaded("running", 42, 2);
         // The first look finds the job running; from the second on, its launchd part is empty.
         if (n > 0) o.Launchd = LaunchdObservation{};
         return o;
       },
       "service disappeared during startup; configuration left in place"},
      {"loaded definition differs from the prior file", exited(0, 1),
       [](int) {
         Observation o = loaded("running", 42, 2);
         o.Ownership = std::string(OwnershipDeclared);
         // Only the loaded copy gains a variable, so it differs from the prior definition on the
         // very first look.
         o.Launchd->Definition.Environment["VELTRA_ROOT"] = "/src";
         return o;
       },
       "loaded service definition changed during startup; file retained"},
      {"rewritten between two polls", unregistered,
       [](int n) {
         Observation o = loaded("running", 42, 2);
         o.Ownership = std::string(OwnershipDeclared);
         // Looks 0 and 1 agree and look 2 names another executable, so the change appears after a
         // definition has been seen.
         if (n > 1) o.Launchd->Definition.Executable = "/other/veltra";
         return o;
       },
       "service definition changed during startup"},
      {"disabled", exited(0, 1),
       [](int) {
         Observation o = exited(0, 1);
         o.Launchd->Disabled = true;
         return o;
       },
       "service is disabled; Veltra leaves the override unchanged; to enable it, run launchctl "
       "enable gui/" +
           std::to_string(::getuid()) + "/dev.veltra.daemon-test"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    job.next = c.next;
    // The scripts above branch on n, so each case has to start counting from 0.
    job.observed = 0;
    auto result = awaitFor(5s, true, c.prior);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().Message(), c.error);
  }
}

TEST_F(AwaitLaunchdTest, CancellingDuringThePauseEndsTheWaitAtOnce) {
  timing t = Timing();
  // Much longer than the 50ms before the cancel and the 2s bound below, so a pause that ran to its
  // end would fail the test.
  t.rediscoverWait = 10s;
  ScopedTiming slow(t);
  job.next = [](int) { return loaded("running", 42, 2); };
  auto [ctx, cancel] = WithCancel(Context::Background());
  // The init-capture copies cancel because C++17 does not let a lambda capture a structured
  // binding directly.
  std::thread canceller([&, cancel = cancel] {
    std::this_thread::sleep_for(50ms);
    cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  auto result = await(ctx, true, exited(0, 1));
  const auto took = std::chrono::steady_clock::now() - start;
  // Joined before any assertion: a failed ASSERT returns from the test, and destroying a thread
  // that is still joinable terminates the program.
  canceller.join();
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(Is(result.error(), ContextCanceled())) << result.error().Message();
  EXPECT_LT(took, 2s);
  // No second look was taken, so the cancellation was noticed in the pause itself and not at a
  // later poll.
  EXPECT_EQ(job.observed, 1);
}

}  // namespace
}  // namespace veltra::localdaemon
