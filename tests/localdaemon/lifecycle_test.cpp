// The connector's daemon control without a service manager: the refusals of
// service installation, which come before any lock or file is touched.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "localdaemon/connector.hpp"
#include "localdaemon/lifecycle.hpp"
#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"

namespace veltra::localdaemon {
namespace {

TEST(ServiceInstallation, IsRefusedWithoutLaunchdBeforeTouchingTheHome) {
  testsupport::TempDir root("veltra-install-");
  const std::string home = root / "home";
  Connector c(LocalOptions{home, "", true}, nullptr, false);
  DaemonLifecycle& lifecycle = c;

  auto installed = lifecycle.Install(Context::Background());
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error().Message(),
            "daemon service installation currently requires Linux systemd user services");
  auto removed = lifecycle.Uninstall(Context::Background());
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error().Message(), "daemon service installation currently requires Linux");

  // No launcher lock was taken: the home (and launcher.lock in it) was
  // never made.
  struct stat st;
  EXPECT_NE(::stat(home.c_str(), &st), 0);
}

// Serving in place goes through the service launcher rules, for the
// connector's home and project root.
TEST(ServeInPlace, RefusesADaemonThatNoServiceMayRun) {
  testsupport::EnvGuard env;
  env.Unset("VELTRA_DAEMON");
  env.Set("APPIMAGE", "/tmp/veltra.AppImage");
  testsupport::TempDir root("veltra-serve-");
  Connector c(LocalOptions{root.path(), "", true}, nullptr, false);
  Error err = c.Serve(Context::Background());
  EXPECT_EQ(err.Message(),
            "daemon services require VELTRA_DAEMON pointing to a packaged exec launcher");
}

}  // namespace
}  // namespace veltra::localdaemon
