// Starting the daemon through its user service, with a stand-in service
// manager whose "start" brings up the in-process test daemon: the
// re-observations before each verb, the wait until the daemon is ready, and
// the ways the wait ends early.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "daemon/core/errors.hpp"
#include "localdaemon/connector.hpp"
#include "localdaemon/detail/connector.hpp"
#include "localdaemon/detail/service.hpp"
#include "localdaemon/detail/timing.hpp"
#include "platform/json/codec.hpp"
#include "platform/sys/files.hpp"
#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/test_daemon.hpp"

namespace veltra::localdaemon {
namespace {

using namespace std::chrono_literals;
using daemon::ConnectionSnapshot;

// A service manager driven by the test's functions.
class managerStub final : public ServicePlatform {
 public:
  std::string_view Name() const override { return "stub"; }
  Error Classify(const Context&, const std::string&, ServiceView& view) const override {
    // The count goes up before the callback runs, so a callback that reads it sees 1 during the
    // first observation. It is mutable because the interface makes Classify const.
    ++classified;
    view.Unit.Label = "veltra-daemon.service";
    classify(view);
    return {};
  }
  Error Run(const Context&, const DaemonUnit& unit, std::string_view verb) const override {
    // The lock stays held while the run callback executes. A callback may therefore change state
    // guarded by mu directly, but must not lock mu itself, since std::mutex is not recursive.
    std::scoped_lock lock(mu);
    verbs.push_back(std::string(verb) + " " + unit.Label);
    // The verb is recorded before this point, so a verb that fails is listed too. Without a
    // callback each verb succeeds.
    return run ? run(verb) : Error();
  }

  // Called without a check for emptiness, so a test must set it before anything observes the
  // service; an empty std::function would throw.
  std::function<void(ServiceView&)> classify;
  std::function<Error(std::string_view)> run;
  mutable std::atomic<int> classified{0};
  mutable std::mutex mu;
  mutable std::vector<std::string> verbs;
};

class ManagedStartTest : public ::testing::Test {
 protected:
  void SetUp() override { env.Set("VELTRA_STANDBY", "0"); }
  void TearDown() override {
    // The join comes first because the starter thread assigns running; looking at it earlier would
    // be a race. A thread still joinable at destruction would also end the process. TearDown runs
    // after a failed ASSERT too, so both steps allow for a thread or daemon that never came up.
    if (starter.joinable()) starter.join();
    if (running) running->Stop();
  }

  // Builds a connector whose service manager is the stub. A launch that goes round the service is
  // counted and fails with its own text, so a test can tell the two paths apart. The hooks point
  // into the fixture, so the connector must not outlive it.
  std::unique_ptr<Connector> make() {
    connectorHooks h;
    h.platform = &manager;
    h.selectedBuild = [](const std::string&) { return std::pair<std::string, std::string>(); };
    h.launchLocal = [this](const Context&, const LocalOptions&, const ConnectionSnapshot*) {
      ++launches;
      return Result<std::shared_ptr<daemon::Connection>>(New("launched without the service"));
    };
    return std::make_unique<Connector>(LocalOptions{home, "", false}, nullptr, false, std::move(h));
  }

  // The unit as systemd would show it: its ActiveState as the verbs left
  // it, and "active" once its daemon is ready.
  void classifyAsSystemd(ServiceView& view) {
    // Classify does not hold mu when it calls this, and the run callback writes unitState under
    // that mutex, so it has to be taken here.
    std::scoped_lock lock(manager.mu);
    // Readiness is looked at before unitState, because no verb ever sets unitState to "active": it
    // is still "activating" when the daemon has come up.
    if (view.Discovery.State == DiscoveryReady) {
      view.Class = std::string(ServiceManaged);
      view.Observation.Properties = {{"ActiveState", "active"}};
    } else if (unitState == "activating") {
      view.Class = std::string(ServiceTransitioning);
      view.Observation.Properties = {{"ActiveState", unitState}};
    } else {
      // "failed" and "inactive" are both idle, and only ActiveState separates them. That
      // difference decides the verbs: "failed" leads to reset-failed and then start, "inactive" to
      // start alone.
      view.Class = std::string(ServiceIdle);
      view.Observation.Properties = {{"ActiveState", unitState}};
    }
  }

  testsupport::EnvGuard env;
  testsupport::TempDir root{"veltra-managed-"};
  const std::string home = root / "home";
  managerStub manager;
  // Written by the starter thread without a lock, so it may be read only after that thread is
  // joined.
  std::unique_ptr<testdaemon::TestDaemon> running;
  std::thread starter;
  std::string unitState;  // guarded by manager.mu
  int launches = 0;
};

// The unit goes from "failed" through reset-failed to "inactive", then through start to
// "activating". It is reported active once discovery finds the daemon that the starter thread
// brings up.
TEST_F(ManagedStartTest, AFailedIdleUnitIsResetStartedAndAttachedOnceReady) {
  timing t;
  t.rediscoverWait = 5ms;
  ScopedTiming scoped(t);
  unitState = "failed";
  manager.classify = [this](ServiceView& view) { classifyAsSystemd(view); };
  manager.run = [this](std::string_view verb) -> Error {
    // Run holds manager.mu.
    if (verb == "reset-failed") unitState = "inactive";
    if (verb != "start") return {};
    // Set while Run still holds the mutex, so the next observation after the verb already sees the
    // unit in transition and not idle.
    unitState = "activating";
    // The manager starts the daemon a little later.
    starter = std::thread([this] {
      // The delay lets the start verb return before there is a daemon, so Connect has to wait for
      // it and cannot attach at once.
      std::this_thread::sleep_for(30ms);
      testdaemon::Options options;
      options.home = home;
      auto d = testdaemon::TestDaemon::Start(options);
      if (d.ok()) running = std::move(d).value();
    });
    return {};
  };
  auto c = make();
  auto conn = c->Connect(Context::Background());
  ASSERT_TRUE(conn.ok()) << conn.error().Message();
  // The test daemon runs inside this process, so its record carries the test's own pid.
  EXPECT_EQ((*conn)->Snapshot().Pid, ::getpid());
  EXPECT_TRUE((*conn)->HasRediscovery());
  std::scoped_lock lock(manager.mu);
  EXPECT_EQ(manager.verbs, (std::vector<std::string>{"reset-failed veltra-daemon.service",
                                                     "start veltra-daemon.service"}));
  EXPECT_EQ(launches, 0);
}

// The callback leaves unitState at "inactive", so the error returned by the verb is what ends
// Connect. Its text is kept inside a message saying that the start may have gone through all the
// same.
TEST_F(ManagedStartTest, AFailedStartMayStillHaveBeenSubmitted) {
  unitState = "inactive";
  manager.classify = [this](ServiceView& view) { classifyAsSystemd(view); };
  manager.run = [](std::string_view) { return New("systemctl start: exit status 1"); };
  auto conn = make()->Connect(Context::Background());
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error().Message(),
            "start may have been submitted: systemctl start: exit status 1; inspect with veltra "
            "daemon status");
  std::scoped_lock lock(manager.mu);
  EXPECT_EQ(manager.verbs, (std::vector<std::string>{"start veltra-daemon.service"}));
}

TEST_F(ManagedStartTest, ARegistrationThatMovesBeforeTheStartIsNotTouched) {
  // Connect sees "idle"; the start's own observations see something else.
  struct Case {
    const char* name;
    ServiceClass second;
    std::string error;
    int launches;
  };
  const Case cases[] = {
      {"now unsupported", std::string(ServiceUnsupported),
       "veltra-daemon.service: service registration or process does not match this daemon "
       "(unsupported); inspect with veltra daemon status",
       0},
      // The registration went away: Connect observes again and launches on
      // its own.
      {"now standalone", std::string(ServiceStandalone), "launched without the service", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    launches = 0;
    // Must be reset for each row, because the callback below compares the count with 1; a count
    // left from the previous row would skip the idle answer.
    manager.classified = 0;
    manager.verbs.clear();
    manager.classify = [&](ServiceView& view) {
      // For "now standalone", observation 1 says idle, so Connect chooses the service start.
      // Observation 2 says standalone, so the start is given up before any verb, and launchLocal
      // runs once.
      view.Class = manager.classified == 1 ? std::string(ServiceIdle) : c.second;
    };
    auto conn = make()->Connect(Context::Background());
    ASSERT_FALSE(conn.ok());
    EXPECT_EQ(conn.error().Message(), c.error);
    EXPECT_EQ(launches, c.launches);
    // Covers reset-failed as well as start: no verb may reach a registration that has changed.
    EXPECT_TRUE(manager.verbs.empty());
  }
}

// ---- the wait itself ----

class AwaitManagedTest : public ::testing::Test {
 protected:
  Result<std::shared_ptr<daemon::Connection>> await(const Context& ctx,
                                                    const ConnectionSnapshot& before = {}) {
    return AwaitManaged(ctx, home, std::nullopt, 0, before, manager);
  }

  testsupport::TempDir root{"veltra-await-"};
  // The temporary directory itself is the home, so it exists before the wait begins and a test can
  // write daemon.log straight into it.
  const std::string home = root.path();
  managerStub manager;
};

TEST_F(AwaitManagedTest, AStoppedOrFailedUnitEndsTheWait) {
  struct Case {
    const char* name;
    ServiceClass cls;
    std::map<std::string, std::string> properties;
    std::string error;
  };
  // The class and the properties both count. "inactive" means an early exit for an idle unit but a
  // registration mismatch for an unloaded one, while "failed" ends the wait even in transition.
  // Status 75 or 78 is explained as a refused home; "1" is reported as it stands, and so is "75x",
  // which is not read as 75.
  const Case cases[] = {
      {"refused its home",
       std::string(ServiceIdle),
       {{"ActiveState", "failed"}, {"Result", "exit-code"}, {"ExecMainStatus", "75"}},
       fmt::format("Veltra startup failed in {}: daemon refused its home: home in use (exit 75)",
                   home)},
      {"home upgraded",
       std::string(ServiceIdle),
       {{"ActiveState", "failed"}, {"Result", "exit-code"}, {"ExecMainStatus", "78"}},
       fmt::format("Veltra startup failed in {}: daemon refused its home: home upgraded by a "
                   "newer veltra (exit 78)",
                   home)},
      {"failed otherwise",
       std::string(ServiceIdle),
       {{"ActiveState", "failed"}, {"Result", "exit-code"}, {"ExecMainStatus", "1"}},
       fmt::format("daemon service failed: result=exit-code status=1; check {}/daemon.log", home)},
      {"failed without a number",
       std::string(ServiceTransitioning),
       {{"ActiveState", "failed"}, {"Result", "signal"}, {"ExecMainStatus", "75x"}},
       fmt::format("daemon service failed: result=signal status=75x; check {}/daemon.log", home)},
      {"exited",
       std::string(ServiceIdle),
       {{"ActiveState", "inactive"}},
       fmt::format("daemon service exited before becoming ready; check {}/daemon.log", home)},
      {"unloaded",
       std::string(ServiceUnloaded),
       {{"ActiveState", "inactive"}},
       "veltra-daemon.service: service registration or process does not match this daemon "
       "(unloaded); inspect with veltra daemon status"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    manager.classify = [&](ServiceView& view) {
      view.Class = c.cls;
      view.Observation.Properties = c.properties;
    };
    // The context has no deadline, so a row that did not end the wait by its unit state could not
    // pass by timing out.
    auto conn = await(Context::Background());
    ASSERT_FALSE(conn.ok());
    EXPECT_EQ(conn.error().Message(), c.error);
  }
}

TEST_F(AwaitManagedTest, AUnitInTransitionIsWaitedForWhileTheLogGrows) {
  timing t;
  t.rediscoverWait = 5ms;
  t.stallCheck = 5ms;
  // Far above the writer's pace below, so that a loaded machine that
  // holds the writer back for a while still shows the log growing.
  t.stallLimit = 1s;
  ScopedTiming scoped(t);
  // The unit never leaves "activating", so in both halves of the test only the log or the context
  // can end the wait.
  manager.classify = [](ServiceView& view) {
    view.Class = std::string(ServiceTransitioning);
    view.Observation.Properties = {{"ActiveState", "activating"}};
  };

  // A silent log stalls the wait.
  const auto start = std::chrono::steady_clock::now();
  // Nothing in this test has written daemon.log yet, so a missing log counts as one that makes no
  // progress.
  auto silent = await(Context::Background());
  ASSERT_FALSE(silent.ok());
  EXPECT_EQ(silent.error().Message(),
            fmt::format("daemon service made no log progress; check {}/daemon.log", home));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);

  // A growing one keeps it going until the caller's context ends.
  std::atomic<bool> stop{false};
  // Each pass rewrites the whole file with one more line of 9 bytes, so its size goes 9, 18, 27
  // and so on.
  std::thread writer([&] {
    std::string text;
    while (!stop) {
      text += "starting\n";
      IgnoreError(sys::WritePrivateFile(home + "/daemon.log", text));
      std::this_thread::sleep_for(20ms);
    }
  });
  // Three times the stall limit, so a wait that overlooked the growth would end with the stall
  // message well before this deadline.
  auto [ctx, cancel] = WithTimeout(Context::Background(), 3s);
  auto growing = await(ctx);
  cancel();
  // Set only after the wait has returned, so the log grows throughout it, and before the join,
  // which would otherwise never finish.
  stop = true;
  writer.join();
  ASSERT_FALSE(growing.ok());
  EXPECT_TRUE(Is(growing.error(), DeadlineExceeded())) << growing.error().Message();
}

class AwaitOldRecordTest : public testsupport::DaemonTest {};

// Until the started daemon rewrites daemon.json, the record from before the
// start may fail to authenticate; only a record other than that one ends
// the wait.
TEST_F(AwaitOldRecordTest, TheRecordFromBeforeTheStartDoesNotEndTheWait) {
  // A copy of the live daemon's record with only the token changed: it still leads to a running
  // daemon, which rejects the token.
  ConnectionSnapshot old = Discovered();
  old.Token = "stale-token";
  ASSERT_FALSE(sys::WritePrivateFile(daemon().DiscoveryPath(), *json::Encode(old)));
  managerStub manager;
  manager.classify = [](ServiceView& view) { view.Class = std::string(ServiceTransitioning); };

  auto [ctx, cancel] = WithTimeout(Context::Background(), 200ms);
  // The record on disk equals the one passed as the earlier record, so its failed authentication
  // is not final and the wait lasts until the 200 ms are over.
  auto waited = AwaitManaged(ctx, daemon().Home(), std::nullopt, 0, old, manager);
  cancel();
  ASSERT_FALSE(waited.ok());
  EXPECT_TRUE(Is(waited.error(), DeadlineExceeded())) << waited.error().Message();

  ConnectionSnapshot other = old;
  // The file stays as it is; only the earlier record passed in differs, by one in Pid. The same
  // stale file now counts as newly written, so its authentication failure ends the wait without a
  // deadline.
  other.Pid += 1;
  auto ended =
      AwaitManaged(Context::Background(), daemon().Home(), std::nullopt, 0, other, manager);
  ASSERT_FALSE(ended.ok());
  EXPECT_TRUE(IsLocalKind(ended.error(), KindAuthenticationFailed)) << ended.error().Message();
  // Both waits were decided by the record alone, before the manager was asked about the unit.
  EXPECT_EQ(manager.classified, 0);
}

}  // namespace
}  // namespace veltra::localdaemon
