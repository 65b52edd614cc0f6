/*
 * Runs the service's manager, writeRegistration and Remove against a shell script in place of
 * systemctl, so real processes start but no real unit is touched. VELTRA_SYSTEMCTL selects the
 * script, and the FAKE_ variables choose the verb that fails or hangs. The script appends each
 * call to a log, which shows what ran and in which order. The log grows through a test, so an
 * expected log must include the earlier calls too.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "loginservice/bounded_run.hpp"
#include "loginservice/detail/timing.hpp"
#include "loginservice/login_service.hpp"
#include "loginservice/service_file.hpp"
#include "platform/context.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace veltra::loginservice {
namespace {

using namespace std::chrono_literals;

// A stand-in systemctl: logs every argument list, fails the verb named in
// FAKE_FAIL_VERB with "  nope  " and sleeps on FAKE_SLOW_VERB.
constexpr std::string_view kFakeSystemctl = R"(#!/bin/sh
echo "$*" >> "$FAKE_LOG"
if [ "$2" = "$FAKE_FAIL_VERB" ]; then echo "  nope  "; exit 1; fi
if [ "$2" = "$FAKE_SLOW_VERB" ]; then exec sleep 30; fi
echo "ok $2"
)";

class ManagerTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    testsupport::WriteFile(fake_, kFakeSystemctl, 0755);
    env_.Set("VELTRA_SYSTEMCTL", fake_);
    env_.Set("FAKE_LOG", log_);
    // An empty verb matches none of the calls made here. The script reads these variables on each
    // run, so a test can switch its behaviour between calls without rewriting it.
    env_.Set("FAKE_FAIL_VERB", "");
    env_.Set("FAKE_SLOW_VERB", "");
  }

  // Yields an empty string if the script has not run yet, as a file that failed to open adds
  // nothing to the stream.
  std::string Log() const {
    std::ifstream in(log_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  testsupport::EnvGuard env_;
  const std::string fake_ = Path("fake-systemctl");
  const std::string log_ = Path("systemctl.log");
  Service service_{"proxy", Path("units/p.service"), "dev.veltra.proxy-0123456789abcdef.service",
                   "", "/h"};
};

TEST_F(ManagerTest, RunsTheUserManagerWithItsArguments) {
  ManagerOutput out = service_.manager(Context::Background(), {"show", "x y"});
  ASSERT_FALSE(out.Err) << out.Err.Message();
  EXPECT_EQ(out.Output, "ok show\n");
  // manager puts --user in front, which is why the script finds the verb in $2.
  EXPECT_EQ(Log(), "--user show x y\n");
}

TEST_F(ManagerTest, AFailureNamesTheWholeCommandAndItsOutput) {
  env_.Set("FAKE_FAIL_VERB", "start");
  ManagerOutput out = service_.manager(Context::Background(), {"start", service_.Label});
  ASSERT_TRUE(out.Err);
  // The message joins the command, the exit error and the trimmed output, while Output below keeps
  // the spaces and newline.
  EXPECT_EQ(out.Err.Message(), fake_ + " --user start " + service_.Label + ": exit status 1: nope");
  EXPECT_NE(As<ProgramExitError>(out.Err), nullptr);
  EXPECT_EQ(out.Output, "  nope  \n");

  // Without a program to run.
  env_.Set("VELTRA_SYSTEMCTL", "");
  // An empty override means plain systemctl is looked up on PATH, which leads to no such program
  // here. The message still ends in a colon and a space, with no output to follow.
  env_.Set("PATH", Path("empty"));
  out = service_.manager(Context::Background(), {"show", "x"});
  EXPECT_EQ(out.Err.Message(),
            "systemctl --user show x: exec: \"systemctl\": executable file not found in $PATH: ");
}

TEST_F(ManagerTest, EveryRunIsBounded) {
  env_.Set("FAKE_SLOW_VERB", "stop");
  // Only managerLimit is set; the other timings keep their defaults. The object must live through
  // the call below, whose script would otherwise sleep for 30s.
  ScopedLoginTiming fast(loginTiming{.managerLimit = 200ms});
  const auto start = std::chrono::steady_clock::now();
  ManagerOutput out = service_.manager(Context::Background(), {"stop", "x"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(Is(out.Err, DeadlineExceeded()));
  EXPECT_EQ(out.Err.Message(), fake_ + " --user stop x: context deadline exceeded: ");
}

TEST_F(ManagerTest, WriteAndStartLeavesTheFileWhenTheStartFails) {
  env_.Set("FAKE_FAIL_VERB", "start");
  Error err = service_.writeRegistration(Context::Background(), true, {}, {});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), fake_ + " --user start " + service_.Label + ": exit status 1: nope");
  // The file is written before the start and is not rolled back when the start fails, so a later
  // attempt finds it in place.
  EXPECT_TRUE(testsupport::Exists(service_.Path));
  EXPECT_EQ(Log(), "--user start " + service_.Label + "\n");

  env_.Set("FAKE_FAIL_VERB", "");
  EXPECT_FALSE(service_.writeRegistration(Context::Background(), true, {}, {}));
}

TEST_F(ManagerTest, RemoveStopsFirstAndDeletesOnlyAfterAStop) {
  testsupport::WriteFile(service_.Path, "unit");

  env_.Set("FAKE_FAIL_VERB", "stop");
  Error err = service_.Remove(Context::Background());
  // A failed stop ends the removal early, so a service that may still be running keeps its file.
  EXPECT_EQ(err.Message(), fake_ + " --user stop " + service_.Label + ": exit status 1: nope");
  EXPECT_TRUE(testsupport::Exists(service_.Path));

  env_.Set("FAKE_FAIL_VERB", "");
  EXPECT_FALSE(service_.Remove(Context::Background()));
  EXPECT_FALSE(testsupport::Exists(service_.Path));
  // Already gone is not an error.
  EXPECT_FALSE(service_.Remove(Context::Background()));
  // Three calls give three stops: the one that failed, the one that led to the deletion, and one
  // made although the file was already gone.
  EXPECT_EQ(Log(), "--user stop " + service_.Label + "\n--user stop " + service_.Label +
                       "\n--user stop " + service_.Label + "\n");

  // A path that cannot be deleted is reported.
  testsupport::MakeDirs(service_.Path + "/full");
  // A directory with an entry inside now stands at the path, so neither unlink nor rmdir can
  // remove it.
  EXPECT_TRUE(service_.Remove(Context::Background()));
}

}  // namespace
}  // namespace veltra::loginservice
