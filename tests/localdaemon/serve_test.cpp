// Serving in place: which runtimes a user service may run, and the process
// that replaces a serving program.
#include "localdaemon/serve.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/sys/files.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace veltra::localdaemon {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::EnvGuard;
using testsupport::TempDirTest;
using testsupport::WriteFile;

// Lays out two launchers, one inside a checkout under "co" and one in a package under "pkg", plus
// a link to the checkout's, so that the rules can be tried on real paths.
class ServeTest : public TempDirTest {
 protected:
  void SetUp() override {
    // The launcher rules depend on these variables, so a value inherited from the shell that runs
    // the tests could change which rule answers.
    for (const char* name : {"VELTRA_DAEMON", "VELTRA_APPIMAGE_DAEMON", "APPIMAGE"}) {
      env_.Unset(name);
    }
    WriteFile(Path("co/apps/veltra/priv/bin/veltra-daemon"), "#!/bin/sh\n", 0755);
    WriteFile(Path("pkg/bin/veltra-daemon"), "#!/bin/sh\n", 0755);
    ASSERT_EQ(::symlink(Path("co/apps/veltra/priv/bin/veltra-daemon").c_str(),
                        Path("checkout-link").c_str()),
              0);
  }
  EnvGuard env_;
};

TEST_F(ServeTest, OnlyAPackagedLauncherMayRunUnderAService) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> env;
    std::string root;
    std::string want;  // "" accepted
  };
  const std::string rule1 =
      "daemon services require VELTRA_DAEMON pointing to a packaged exec launcher";
  const std::string rule2 = "AppImage daemon services are not supported";
  const std::string rule3 = "checkout gleam launchers are not supported by daemon services";
  // The rows also fix the order of the rules: APPIMAGE without VELTRA_DAEMON gives the first
  // refusal, not the AppImage one. The checkout rule needs a project root and a launcher path that
  // resolves, so the link is refused with root "co" and accepted without a root.
  const std::vector<Case> cases = {
      {"nothing set", {}, Path("co"), rule1},
      {"an AppImage without VELTRA_DAEMON", {{"APPIMAGE", "/a.AppImage"}}, "", rule1},
      {"an AppImage",
       {{"VELTRA_DAEMON", Path("pkg/bin/veltra-daemon")}, {"APPIMAGE", "/a.AppImage"}},
       "",
       rule2},
      {"an AppImage daemon",
       {{"VELTRA_DAEMON", Path("pkg/bin/veltra-daemon")}, {"VELTRA_APPIMAGE_DAEMON", "1"}},
       "",
       rule2},
      {"the checkout's launcher through a link",
       {{"VELTRA_DAEMON", Path("checkout-link")}},
       Path("co"),
       rule3},
      {"the same link without a project root", {{"VELTRA_DAEMON", Path("checkout-link")}}, "", ""},
      {"a launcher that does not resolve", {{"VELTRA_DAEMON", Path("missing")}}, Path("co"), ""},
      {"a packaged launcher", {{"VELTRA_DAEMON", Path("pkg/bin/veltra-daemon")}}, Path("co"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One guard for each row, so that its variables are gone before the next row; a leftover
    // APPIMAGE would turn the accepted rows into refusals.
    EnvGuard scoped;
    for (const auto& [name, value] : c.env) scoped.Set(name, value);
    EXPECT_EQ(ValidateServiceLauncher("", c.root, false).Message(), c.want);
  }
}

TEST_F(ServeTest, ServingReplacesTheProcessWithTheDaemonInItsOwnEnvironment) {
  WriteFile(Path("pkg/bin/veltra-daemon"),
            "#!/bin/sh\n{ echo \"ARGS=$#\"; env; } > " + Path("env.out") + "\n", 0755);
  env_.Set("VELTRA_DAEMON", Path("pkg/bin/veltra-daemon"));
  // Differs from the home passed to Serve, so the check below proves that the argument wins over
  // the caller's variable.
  env_.Set("VELTRA_HOME", "/caller/home");
  env_.Set("VELTRA_PARENT_PID", "1234");
  env_.Set("VELTRA_STANDBY", "1");
  env_.Set("VELTRA_STANDBY_SERVE", "/tmp/sb");
  env_.Set("VELTRA_STANDBY_SOMETHING", "x");
  env_.Set("SERVE_TEST_MARK", "kept");
  const std::string home = Path("home");
  // Serve replaces the calling process when it succeeds, so it runs in a child. Status 0 can then
  // come only from the script; a Serve that returns gives 3.
  pid_t child = testsupport::ForkChild([&] {
    Error err = Serve(Context::Background(), home, "", false);
    std::fprintf(stderr, "Serve returned: %s\n", err.Message().c_str());
    return 3;
  });
  ASSERT_EQ(testsupport::WaitChild(child), 0);
  auto text = sys::ReadFileLimited(Path("env.out"), 1 << 20);
  ASSERT_TRUE(text.ok()) << text.error().Message();
  std::vector<std::string> lines;
  for (size_t pos = 0; pos < text->size();) {
    size_t end = text->find('\n', pos);
    // For a last line without a newline, end is npos and substr stops at the end of the text. With
    // "ARGS=0\nA=b", the first pass takes 0 to 6 and moves to 7; the second takes "A=b" and sets
    // pos to the size, 10.
    lines.push_back(text->substr(pos, end - pos));
    pos = end == std::string::npos ? text->size() : end + 1;
  }
  EXPECT_THAT(lines, Contains("ARGS=0"));
  EXPECT_THAT(lines, Contains("VELTRA_HOME=" + home));
  EXPECT_THAT(lines, Contains("SERVE_TEST_MARK=kept"));
  // One substring match covers all three standby variables set above, including the made-up
  // VELTRA_STANDBY_SOMETHING, so the whole prefix has to be dropped.
  EXPECT_THAT(lines, Not(Contains(HasSubstr("VELTRA_STANDBY"))));
  EXPECT_THAT(lines, Not(Contains(HasSubstr("VELTRA_PARENT_PID"))));
}

// Both calls run in the test process itself: a Serve that went ahead would replace the test
// program instead of failing an expectation.
TEST_F(ServeTest, NoReplacementAfterARefusalOrACancelledContext) {
  EXPECT_EQ(Serve(Context::Background(), Path("home"), "", false).Message(),
            "daemon services require VELTRA_DAEMON pointing to a packaged exec launcher");
  // With an acceptable launcher in place, the cancelled context is the only reason left to refuse.
  env_.Set("VELTRA_DAEMON", Path("pkg/bin/veltra-daemon"));
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  EXPECT_TRUE(Is(Serve(ctx, Path("home"), "", false), ContextCanceled()));
}

}  // namespace
}  // namespace veltra::localdaemon
