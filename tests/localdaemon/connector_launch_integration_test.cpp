// The connector over the real launch, with the test daemon as the runtime
// (started directly, without veltra-server): Connect starts a daemon where
// none runs, status names it, Stop ends it, and Existing then finds none.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "localdaemon/connector.hpp"
#include "platform/sys/files.hpp"
#include "platform/sys/process.hpp"
#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"

namespace veltra::localdaemon {
namespace {

// The stand-in runtime built beside this test program's directory.
std::string testDaemonPath() {
  auto exe = sys::ExecutablePath();
  return exe.ok() ? sys::DirName(*exe) + "/../testdaemon/veltra-testdaemon" : std::string();
}

TEST(ConnectorOverTheLaunch, ConnectStartsADaemonThatStatusNamesAndStopEnds) {
  const std::string runtime = testDaemonPath();
  struct stat st;
  if (runtime.empty() || ::stat(runtime.c_str(), &st) != 0) {
    GTEST_SKIP() << "veltra-testdaemon is not built beside this test";
  }
  testsupport::EnvGuard env;
  env.Set("VELTRA_DAEMON", runtime);
  env.Set("VELTRA_STANDBY", "0");
  env.Unset("VELTRA_BUILD");
  testsupport::TempDir root("veltra-connect-launch-");
  const std::string home = root / "home";
  Connector c(LocalOptions{home, "", false}, nullptr, false);

  auto conn = c.Connect(Context::Background());
  ASSERT_TRUE(conn.ok()) << conn.error().Message();
  const int64_t pid = (*conn)->Snapshot().Pid;
  EXPECT_GT(pid, 0);
  EXPECT_NE(pid, ::getpid());
  // The daemon wrote its output to the home's log.
  EXPECT_EQ(::stat((home + "/daemon.log").c_str(), &st), 0);

  auto status = c.Status(Context::Background());
  ASSERT_TRUE(status.ok()) << status.error().Message();
  EXPECT_EQ(status->Class, ServiceStandalone);
  EXPECT_EQ(status->Pid, pid);
  auto existing = c.Existing(Context::Background());
  ASSERT_TRUE(existing.ok()) << existing.error().Message();
  ASSERT_NE(*existing, nullptr);
  EXPECT_EQ((*existing)->Snapshot().Pid, pid);

  Error stopped = c.Stop(Context::Background(), false);
  ASSERT_FALSE(stopped) << stopped.Message();
  // Gone (the launch's own waiter reaps it a moment after it exits).
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = ::kill(static_cast<pid_t>(pid), 0) != 0;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
  existing = c.Existing(Context::Background());
  ASSERT_TRUE(existing.ok()) << existing.error().Message();
  EXPECT_EQ(*existing, nullptr);
  status = c.Status(Context::Background());
  ASSERT_TRUE(status.ok()) << status.error().Message();
  EXPECT_EQ(status->Pid, 0);

  // A stopped daemon leaves nothing running for a second Stop.
  EXPECT_FALSE(c.Stop(Context::Background(), true));
}

}  // namespace
}  // namespace veltra::localdaemon
