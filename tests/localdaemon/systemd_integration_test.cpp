// The connector against a stand-in systemctl (tests/localdaemon/fakes/
// fake_systemctl) that keeps the unit's state in files and runs the test
// daemon as the unit's main process: a start of a failed unit, a start the
// manager refuses, the status of a running unit and its stop.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "localdaemon/connector.hpp"
#include "localdaemon/detail/connector.hpp"
#include "localdaemon/detail/timing.hpp"
#include "localdaemon/systemd.hpp"
#include "localdaemon/unit.hpp"
#include "loginservice/service_file.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/stand_in_runtime.hpp"
#include "support/temp_dir.hpp"

#ifndef VELTRA_FAKE_SYSTEMCTL
#error "VELTRA_FAKE_SYSTEMCTL names the stand-in systemctl"
#endif
#ifndef VELTRA_TESTDAEMON_PATH
#error "VELTRA_TESTDAEMON_PATH names veltra-testdaemon"
#endif

namespace veltra::localdaemon {
namespace {

using namespace std::chrono_literals;

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class SystemdConnectorTest : public ::testing::Test {
 protected:
  // The variables have to be set before ForDaemon, which derives the unit's path from the
  // configuration directory. The home is "home" under root, not ".veltra", so it is not the
  // default home and no veltra.service companion comes into play.
  void SetUp() override {
    env.Set("HOME", root.path());
    env.Set("XDG_CONFIG_HOME", root / "config");
    env.Set("VELTRA_HOME", home);
    env.Set("VELTRA_STANDBY", "0");
    env.Set("VELTRA_SYSTEMCTL", VELTRA_FAKE_SYSTEMCTL);
    env.Set("FAKE_SYSTEMCTL_DIR", state.path());
    env.Set("FAKE_SYSTEMCTL_DAEMON", VELTRA_TESTDAEMON_PATH);
    testsupport::MakeDirs(home);
    auto named = ForDaemon(home);
    ASSERT_TRUE(named.ok()) << named.error().Message();
    unit = *named;
    // The home in the environment must equal the unit's home, or Render refuses. The published
    // bytes must stay exactly as rendered, since an edited file would be classed as foreign.
    auto bytes = Render(unit, {{"VELTRA_HOME", home}}, "/usr/bin/veltra");
    ASSERT_TRUE(bytes.ok()) << bytes.error().Message();
    ASSERT_TRUE(loginservice::publishServiceFile(unit.Path, *bytes).ok());
  }

  void TearDown() override {
    // A daemon the fake left running goes with the test.
    const std::string pid = property("MainPID");
    // An empty value would make std::stoi throw, and pid 0 would make kill signal the test's own
    // process group, so both are skipped.
    if (!pid.empty() && pid != "0") ::kill(std::stoi(pid), SIGKILL);
  }

  // The unit as the manager would hold it after a failed run.
  void loaded(const std::string& active) {
    // FragmentPath equal to the unit's path and NeedDaemonReload=no keep the unit usable; another
    // value in either would have it classed as unsupported or unloaded. loaded("inactive") gives
    // SubState=dead, while loaded("failed") gives failed for both states.
    testsupport::WriteFile(state / (unit.Label + ".props"),
                           fmt::format("LoadState=loaded\nFragmentPath={}\nNeedDaemonReload=no\n"
                                       "UnitFileState=disabled\nActiveState={}\nSubState={}\n"
                                       "MainPID=0\nResult=exit-code\nExecMainStatus=1\n"
                                       "InvocationID=first\n",
                                       unit.Path, active, active == "failed" ? "failed" : "dead"),
                           0600);
  }

  // Reads the file afresh on each call, so it shows what the last systemctl run left. The "=" in
  // the prefix stops one name from matching a longer one. With a repeated property the last line
  // wins, and a missing one gives an empty string.
  std::string property(const std::string& name) {
    const std::string props = readAll(state / (unit.Label + ".props"));
    std::string value;
    std::istringstream lines(props);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with(name + "=")) value = line.substr(name.size() + 1);
    }
    return value;
  }

  // The runs other than "show", as the fake logged them.
  std::vector<std::string> mutations() {
    std::vector<std::string> out;
    std::istringstream lines(readAll(state / "calls.log"));
    for (std::string line; std::getline(lines, line);) {
      if (!line.starts_with("--user show ")) out.push_back(line);
    }
    return out;
  }

  // The local launch always fails here, so a successful Connect can only have come through the
  // service.
  std::unique_ptr<Connector> make() {
    connectorHooks h;
    h.platform = &SystemdServicePlatform();
    h.selectedBuild = [](const std::string&) { return std::pair<std::string, std::string>(); };
    h.launchLocal = [](const Context&, const LocalOptions&, const daemon::ConnectionSnapshot*) {
      return Result<std::shared_ptr<daemon::Connection>>(New("launched without the service"));
    };
    return std::make_unique<Connector>(LocalOptions{home, "", false}, nullptr, false, std::move(h));
  }

  testsupport::EnvGuard env;
  testsupport::TempDir root{"veltra-systemd-"};
  testsupport::TempDir state{"veltra-systemctl-"};
  const std::string home = root / "home";
  DaemonUnit unit;
};

// The reset has to come before the start, and the vector comparison checks that order as well as
// the absence of other runs. Comparing the pid with MainPID shows that the attached daemon is the
// unit's own process.
TEST_F(SystemdConnectorTest, AFailedUnitIsResetThenStartedAndItsDaemonAttached) {
  timing t;
  t.rediscoverWait = 10ms;
  ScopedTiming scoped(t);
  loaded("failed");
  auto c = make();
  auto conn = c->Connect(Context::Background());
  ASSERT_TRUE(conn.ok()) << conn.error().Message();
  EXPECT_EQ(mutations(), (std::vector<std::string>{"--user reset-failed " + unit.Label,
                                                   "--user start " + unit.Label}));
  EXPECT_EQ(std::to_string((*conn)->Snapshot().Pid), property("MainPID"));
  EXPECT_TRUE((*conn)->HasRediscovery());
}

// The unit is inactive, not failed, so no reset-failed is expected. The single logged start also
// shows that a refusal is not followed by a second try, as the first may have reached the manager.
TEST_F(SystemdConnectorTest, ARefusedStartMayStillHaveBeenSubmitted) {
  loaded("inactive");
  testsupport::WriteFile(state / "fail-start", "nope\n", 0600);
  auto conn = make()->Connect(Context::Background());
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error().Message(),
            fmt::format("start may have been submitted: {} start {}: exit status 1: nope; "
                        "inspect with veltra daemon status",
                        VELTRA_FAKE_SYSTEMCTL, unit.Label));
  EXPECT_EQ(mutations(), (std::vector<std::string>{"--user start " + unit.Label}));
}

TEST_F(SystemdConnectorTest, AManagedDaemonIsReportedAndStoppedUntilTheUnitIsInactive) {
  timing t;
  t.rediscoverWait = 10ms;
  ScopedTiming scoped(t);
  loaded("inactive");
  auto c = make();
  auto conn = c->Connect(Context::Background());
  ASSERT_TRUE(conn.ok()) << conn.error().Message();
  // Kept before the stop, because MainPID is back to 0 afterwards and the process could no longer
  // be named.
  const int64_t pid = (*conn)->Snapshot().Pid;
  (*conn)->CloseIdleConnections();

  auto status = c->Status(Context::Background());
  ASSERT_TRUE(status.ok()) << status.error().Message();
  auto line = EncodeServiceStatus(*status);
  ASSERT_TRUE(line.ok());
  // Doubled braces are literal ones in the format string. With pid 42 the line ends in
  // "pid":42,"main_pid":42, the two being equal because the unit runs the discovered daemon.
  EXPECT_EQ(*line, fmt::format(R"({{"unit":"{}","class":"managed","state":"active",)"
                               R"("pid":{},"main_pid":{}}})",
                               unit.Label, pid, pid));

  Error stopped = c->Stop(Context::Background(), false);
  ASSERT_FALSE(stopped) << stopped.Message();
  // Checked directly after Stop returns, with no polling, so Stop itself must have waited for the
  // process to end.
  EXPECT_TRUE(testsupport::ProcessGone(static_cast<pid_t>(pid)));
  EXPECT_EQ(property("ActiveState"), "inactive");
  EXPECT_EQ(property("MainPID"), "0");
  // The daemon was asked over its API; the manager was only watched.
  EXPECT_EQ(mutations(), (std::vector<std::string>{"--user start " + unit.Label}));

  status = c->Status(Context::Background());
  ASSERT_TRUE(status.ok()) << status.error().Message();
  EXPECT_EQ(status->Class, ServiceIdle);
  EXPECT_EQ(status->State, "inactive");
  EXPECT_EQ(status->Pid, 0);
}

TEST_F(SystemdConnectorTest, ADaemonRefusingItsHomeEndsTheWaitWithItsRefusal) {
  timing t;
  t.rediscoverWait = 10ms;
  ScopedTiming scoped(t);
  loaded("inactive");
  // The home is held by a daemon that is not the unit's: the unit's daemon
  // exits 75 and systemd leaves the unit failed.
  testsupport::WriteFile(root / "exit75", "#!/bin/sh\nexit 75\n", 0755);
  env.Set("FAKE_SYSTEMCTL_DAEMON", root / "exit75");
  auto conn = make()->Connect(Context::Background());
  ASSERT_FALSE(conn.ok());
  EXPECT_TRUE(IsLocalKind(conn.error(), KindStartupFailed)) << conn.error().Message();
  // Only a part of the message is compared. Exit status 75 is also listed in the unit's
  // RestartPreventExitStatus, so systemd would not restart a daemon that ended this way.
  EXPECT_NE(conn.error().Message().find("daemon refused its home: home in use (exit 75)"),
            std::string::npos)
      << conn.error().Message();
  EXPECT_EQ(property("ActiveState"), "failed");
  EXPECT_EQ(property("ExecMainStatus"), "75");
}

}  // namespace
}  // namespace veltra::localdaemon
