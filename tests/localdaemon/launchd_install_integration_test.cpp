// Installing and removing the daemon's LaunchAgent end to end through the
// fake launchctl: the install bootstraps a job that runs the test daemon and
// waits until it is ready; the removal stops that daemon, boots the job out
// and deletes the property list.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "localdaemon/connector.hpp"
#include "localdaemon/detail/connector.hpp"
#include "localdaemon/detail/launchd_definition.hpp"
#include "localdaemon/detail/launchd_install.hpp"
#include "localdaemon/discovery.hpp"
#include "localdaemon/launchd_definition.hpp"
#include "localdaemon/launchd_policy.hpp"
#include "localdaemon/unit.hpp"
#include "loginservice/launchd_runner.hpp"
#include "platform/sys/files.hpp"
#include "support/env_guard.hpp"
#include "support/fake_launchctl.hpp"
#include "support/files.hpp"
#include "support/launchctl_print.hpp"
#include "support/temp_dir.hpp"

namespace veltra::localdaemon {
namespace {

// A read that fails gives an empty string, so a missing file shows up as a failed search below.
std::string readOrEmpty(const std::string& path) {
  Result<std::string> bytes = sys::ReadFileLimited(path, 1 << 20);
  return bytes.ok() ? *bytes : std::string();
}

TEST(LaunchdInstallThroughLaunchctl, InstallStartsTheDaemonAndUninstallTakesItAllAway) {
  testsupport::TempDir root("veltra-launchd-e2e-");
  testsupport::EnvGuard env;
  const std::string home = root / "home";
  const std::string state = root / "launchd";
  testsupport::MakeDirs(state);
  env.Set("HOME", root / "user");
  env.Set("VELTRA_HOME", home);
  env.Set("VELTRA_DAEMON", testsupport::TestDaemonPath());
  env.Set("VELTRA_STANDBY", "0");
  env.Unset("VELTRA_ROOT");
  // The fake keeps its calls log and its job record as files under state; the last checks read
  // both.
  loginservice::ScopedLaunchdRunner runner(testsupport::FakeLaunchctlRunner(state));

  Result<DaemonUnit> unit = ForDaemon(home);
  ASSERT_TRUE(unit.ok()) << unit.error().Message();

  connectorHooks hooks;
  // The launchd platform is named outright instead of being left to the connector.
  hooks.platform = &LaunchdServicePlatform();
  Connector c(LocalOptions{home, "", false}, nullptr, false, std::move(hooks));
  const Context ctx = Context::Background();

  Result<std::string> installed = c.Install(ctx);
  ASSERT_TRUE(installed.ok()) << installed.error().Message();
  EXPECT_EQ(*installed, "installed " + unit->Label + "; starts at login or through veltra");
  ASSERT_TRUE(testsupport::Exists(unit->Path));
  Discovery found;
  // Discovery is asked once, without a retry, so this holds only if Install returned after the
  // daemon became ready.
  ASSERT_FALSE(Discover(ctx, home, found));
  ASSERT_EQ(found.State, DiscoveryReady);
  const int64_t pid = found.Snapshot.Pid;
  // Signal 0 delivers nothing; it succeeds if the process exists. The pid is kept from before the
  // removal so that the same process can be looked for afterwards.
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), 0), 0);

  Result<std::string> removed = c.Uninstall(ctx);
  ASSERT_TRUE(removed.ok()) << removed.error().Message();
  EXPECT_EQ(*removed, RemovedText);
  EXPECT_FALSE(testsupport::Exists(unit->Path));
  // An exited process that nobody has waited for still answers signal 0, so this needs the daemon
  // to be both stopped and reaped.
  EXPECT_NE(::kill(static_cast<pid_t>(pid), 0), 0);
  const std::string calls = readOrEmpty(state + "/calls");
  EXPECT_NE(calls.find("bootstrap gui/"), std::string::npos) << calls;
  EXPECT_NE(calls.find("bootout " + Target(*unit)), std::string::npos) << calls;
  // The property list can be gone while the job is still held, so the job's own record is checked
  // too.
  EXPECT_NE(readOrEmpty(state + "/job").find("loaded=0"), std::string::npos);
}

}  // namespace
}  // namespace veltra::localdaemon
