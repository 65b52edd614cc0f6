// The launchd policies through the connector against the fake launchctl:
// starts of unloaded and idle jobs, the re-registration of a job stuck in
// its spawn helper, refusals that leave everything in place, and stops.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "localdaemon/connector.hpp"
#include "localdaemon/detail/connector.hpp"
#include "localdaemon/detail/launchd_definition.hpp"
#include "localdaemon/detail/launchd_policy.hpp"
#include "localdaemon/detail/launchd_wait.hpp"
#include "localdaemon/detail/timing.hpp"
#include "localdaemon/launchd_definition.hpp"
#include "localdaemon/launchd_observation.hpp"
#include "localdaemon/launchd_policy.hpp"
#include "localdaemon/selection.hpp"
#include "loginservice/launchd_runner.hpp"
#include "loginservice/service_file.hpp"
#include "platform/sys/files.hpp"
#include "platform/sys/stream.hpp"
#include "support/env_guard.hpp"
#include "support/launchctl_print.hpp"
#include "support/temp_dir.hpp"
#include "terminal/service.hpp"

namespace veltra::localdaemon {
namespace {

using namespace std::chrono_literals;

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The launchd platform with a hook after each classification, so that a
// test can change the world between a policy's observations.
class hookedLaunchd final : public ServicePlatform {
 public:
  std::string_view Name() const override { return "launchd"; }
  bool LaunchdMode() const override { return true; }
  Error Classify(const Context& ctx, const std::string& home, ServiceView& view) const override {
    Error err = base().Classify(ctx, home, view);
    if (afterClassify) afterClassify(++classified);
    return err;
  }
  Result<Observation> Observe(const Context& ctx, const DaemonUnit& unit) const override {
    return base().Observe(ctx, unit);
  }
  ServiceStatus LaunchdStatus(const ServiceView& view) const override {
    return launchdStatus(view);
  }
  Result<std::shared_ptr<daemon::Connection>> StartLaunchd(const Context& ctx,
                                                           const LocalOptions& options,
                                                           sys::Writer* err) const override {
    return launchdPolicy{*this, options, err}.startLaunchd(ctx);
  }
  Error StopLaunchd(const Context& ctx, const LocalOptions& options, bool stopKernels,
                    const ServiceView& view, sys::Writer* err) const override {
    return launchdPolicy{*this, options, err}.stopLaunchd(ctx, stopKernels, view);
  }

  static const ServicePlatform& base() { return LaunchdServicePlatform(); }
  std::function<void(int)> afterClassify;
  mutable int classified = 0;
};

class LaunchdPolicyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.Set("HOME", root / "user");
    env.Set("VELTRA_STANDBY", "0");
    env.Set("VELTRA_FAKE_LAUNCHCTL_STATE", state);
    env.Set("VELTRA_TESTDAEMON", testsupport::TestDaemonPath());
    ASSERT_FALSE(sys::EnsurePrivateDir(state));
    ASSERT_FALSE(sys::EnsurePrivateDir(home));
    timing t;
    t.rediscoverWait = 10ms;
    scoped.emplace(t);
    launchdLimits l;
    l.spawnStuck = 100ms;
    limits.emplace(l);
    auto found = ForDaemon(home);
    ASSERT_TRUE(found.ok()) << found.error().Message();
    unit = *found;
  }
  void TearDown() override {
    // Whatever the fake still runs goes with the test.
    IgnoreError(Bootout(unit, Context::Background()));
    for (pid_t pid : children) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  // The owned property list, as install would publish it.
  void publish() {
    auto bytes = renderLaunchd(unit, {{"PATH", "/usr/bin:/bin"}, {"VELTRA_HOME", home}},
                               "/opt/veltra/bin/veltra");
    ASSERT_TRUE(bytes.ok()) << bytes.error().Message();
    plist = *bytes;
    ASSERT_TRUE(loginservice::publishServiceFile(unit.Path, plist).ok());
  }

  // Stages the loaded job of the published list with the given fields.
  void stageJob(std::map<std::string, std::string> fields) {
    std::map<std::string, std::string> job{
        {"label", unit.Label},         {"loaded", "1"},
        {"path", unit.Path},           {"program", "/opt/veltra/bin/veltra"},
        {"log", home + "/daemon.log"}, {"env.PATH", "/usr/bin:/bin"},
        {"env.VELTRA_HOME", home},
    };
    for (auto& [k, v] : fields) job[k] = v;
    std::string out;
    for (const auto& [k, v] : job) out += k + "=" + v + "\n";
    std::ofstream(state + "/job", std::ios::binary | std::ios::trunc) << out;
  }

  // The registration changes the fake was asked for.
  std::vector<std::string> mutations() {
    std::vector<std::string> out;
    std::istringstream in(readAll(state + "/calls"));
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("print", 0) != 0) out.push_back(line);
    }
    return out;
  }

  // A process that sits in the spawn helper for launchd.
  pid_t sleeper() {
    pid_t pid = ::fork();
    if (pid == 0) {
      for (;;) ::pause();
    }
    children.push_back(pid);
    return pid;
  }

  std::unique_ptr<Connector> make() {
    connectorHooks h;
    h.platform = &platform;
    h.selectedBuild = [](const std::string&) { return std::pair<std::string, std::string>(); };
    h.launchLocal = [](const Context&, const LocalOptions&, const daemon::ConnectionSnapshot*) {
      return Result<std::shared_ptr<daemon::Connection>>(New("launched without the service"));
    };
    term.Err = &errors;
    return std::make_unique<Connector>(LocalOptions{home, "", false}, &term, false, std::move(h));
  }

  launchdPolicy policy() { return launchdPolicy{platform, LocalOptions{home, "", false}, &errors}; }

  std::string target() const { return Target(unit); }
  std::string domain() const { return fmt::format("gui/{}", ::getuid()); }

  testsupport::EnvGuard env;
  testsupport::TempDir root{"veltra-launchd-"};
  const std::string home = root / "home";
  const std::string state = root / "launchctl";
  loginservice::ScopedLaunchdRunner runner{
      [](const Context& ctx, const std::vector<std::string>& args) {
        return boundedCommand(ctx, testsupport::FakeLaunchctlPath(), args);
      }};
  DaemonUnit unit;
  std::string plist;
  hookedLaunchd platform;
  sys::StringWriter errors;
  terminal::Service term;
  std::vector<pid_t> children;
  std::optional<ScopedTiming> scoped;
  std::optional<ScopedLaunchdLimits> limits;
};

TEST_F(LaunchdPolicyTest, AnUnloadedJobIsBootstrappedAttachedAndStoppedIdle) {
  publish();
  auto c = make();
  auto conn = c->Connect(Context::Background());
  ASSERT_TRUE(conn.ok()) << conn.error().Message();
  EXPECT_EQ(mutations(), (std::vector<std::string>{"bootstrap " + domain() + " " + unit.Path}));

  auto status = c->Status(Context::Background());
  ASSERT_TRUE(status.ok()) << status.error().Message();
  EXPECT_EQ(status->Class, ServiceManaged);
  EXPECT_EQ(status->State, "running");
  EXPECT_EQ(status->MainPID, (*conn)->Snapshot().Pid);
  EXPECT_EQ(status->Manager, "launchd");

  (*conn)->CloseIdleConnections();
  ASSERT_FALSE(c->Stop(Context::Background(), false));
  EXPECT_EQ(errors.str(), "target stopped; service observed idle\n");
  EXPECT_EQ(mutations().size(), 1u);
}

TEST_F(LaunchdPolicyTest, AnIdleJobIsKickstarted) {
  publish();
  stageJob({{"state", "not running"}, {"runs", "1"}, {"last_exit", "0"}});
  auto conn = make()->Connect(Context::Background());
  ASSERT_TRUE(conn.ok()) << conn.error().Message();
  EXPECT_EQ(mutations(), (std::vector<std::string>{"kickstart " + target()}));
}

TEST_F(LaunchdPolicyTest, AJobStuckInItsSpawnHelperIsRegisteredAgain) {
  publish();
  const pid_t stuck = sleeper();
  stageJob({{"state", "xpcproxy"}, {"pid", std::to_string(stuck)}, {"runs", "1"}});
  auto conn = make()->Connect(Context::Background());
  ASSERT_TRUE(conn.ok()) << conn.error().Message();
  EXPECT_EQ(mutations(), (std::vector<std::string>{"bootout " + target(),
                                                   "bootstrap " + domain() + " " + unit.Path}));
  EXPECT_EQ(errors.str(), fmt::format("daemon service {}: spawn stuck before exec (pid {}); "
                                      "registering it again\n",
                                      unit.Label, stuck));
}

TEST_F(LaunchdPolicyTest, AStuckJobThatChangedIsLeftAlone) {
  struct Case {
    const char* name;
    std::function<void(pid_t)> change;
  };
  const Case cases[] = {
      {"plist edited",
       [this](pid_t) {
         ASSERT_TRUE(loginservice::publishServiceFile(unit.Path, plist + " ").ok());
       }},
      {"another spawn",
       [this](pid_t) {
         stageJob({{"state", "xpcproxy"}, {"pid", std::to_string(sleeper())}, {"runs", "2"}});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    publish();
    const pid_t stuck = sleeper();
    stageJob({{"state", "xpcproxy"}, {"pid", std::to_string(stuck)}, {"runs", "1"}});
    c.change(stuck);
    const Error spawn = MakeError<LaunchdSpawnStuckError>(stuck);
    auto result = policy().reregisterLaunchd(Context::Background(), spawn);
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(Is(result.error(), spawn)) << result.error().Message();
    EXPECT_TRUE(mutations().empty());
    EXPECT_EQ(errors.str(), "");
  }
}

TEST_F(LaunchdPolicyTest, ARetryingJobIsWaitedForWithoutLaunchctl) {
  publish();
  stageJob({{"state", "spawn scheduled"}, {"runs", "2"}, {"last_exit", "1"}});
  auto c = make();
  auto [ctx, cancel] = WithTimeout(Context::Background(), 200ms);
  auto result = c->startService(ctx);
  cancel();
  ASSERT_FALSE(result.ok());
  // Nothing was submitted, so the wait's own error comes back as it is.
  EXPECT_TRUE(Is(result.error(), DeadlineExceeded())) << result.error().Message();
  EXPECT_TRUE(mutations().empty());
}

TEST_F(LaunchdPolicyTest, AFileChangedAfterTheFirstLookIsNotStarted) {
  struct Case {
    const char* name;
    std::string bytes;  // what replaces the list
  };
  const Case cases[] = {{"edited", " "}, {"same bytes, new file", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    publish();
    stageJob({{"state", "not running"}, {"runs", "1"}, {"last_exit", "0"}});
    auto conn = make();
    platform.classified = 0;
    platform.afterClassify = [&](int n) {
      if (n == 1) {
        ASSERT_TRUE(loginservice::publishServiceFile(unit.Path, plist + c.bytes).ok());
      }
    };
    auto result = conn->startService(Context::Background());
    platform.afterClassify = nullptr;
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().Message(), "service file changed before start; left in place");
    EXPECT_TRUE(mutations().empty());
  }
}

TEST_F(LaunchdPolicyTest, ADisabledJobIsRefusedBeforeAnyLaunchctlChange) {
  publish();
  stageJob({{"loaded", "0"}, {"disabled", "1"}});
  auto result = make()->Connect(Context::Background());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().Message(),
            "service is disabled; Veltra leaves the override unchanged; to enable it, run "
            "launchctl enable " +
                target());
  EXPECT_TRUE(mutations().empty());
}

TEST_F(LaunchdPolicyTest, AFailedKickstartMayHaveTakenEffect) {
  publish();
  stageJob({{"state", "not running"}, {"runs", "1"}, {"last_exit", "0"}});
  std::ofstream(state + "/fail.kickstart") << "5\nboom\n";
  auto result = make()->startService(Context::Background());
  ASSERT_FALSE(result.ok());
  const std::string message = result.error().Message();
  EXPECT_EQ(message.rfind("kickstart may have taken effect: ", 0), 0u) << message;
  EXPECT_NE(message.find(": boom; configuration left in place; service currently not running; "
                         "inspect with veltra daemon status"),
            std::string::npos)
      << message;
}

TEST_F(LaunchdPolicyTest, StopWithoutARunningDaemon) {
  struct Case {
    const char* name;
    std::function<void()> stage;
    bool kernels;
    std::string error;
  };
  const Case cases[] = {
      {"standalone, kernels", [] {}, true, ""},
      {"idle, kernels",
       [this] {
         publish();
         stageJob({{"state", "not running"}, {"runs", "1"}, {"last_exit", "0"}});
       },
       true, "no authenticated daemon available to end detached kernels"},
      {"idle", [] {}, false, ""},
      {"retrying",
       [this] {
         stageJob({{"state", "spawn scheduled"}, {"runs", "2"}, {"last_exit", "1"}});
       },
       false,
       "no ready daemon stopped; launchd may retry; last exit=1; reconcile with veltra daemon "
       "install, or remove with veltra daemon uninstall"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.stage();
    Error err = make()->Stop(Context::Background(), c.kernels);
    EXPECT_EQ(err.Message(), c.error);
  }
  EXPECT_TRUE(mutations().empty());
}

}  // namespace
}  // namespace veltra::localdaemon
