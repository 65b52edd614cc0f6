// The launchd observation against the fake launchctl: what the property
// list and the job say together, each absence that is not an error while
// nothing is installed, and each refusal carrying the observation so far.
// A loaded job runs the test daemon as launchd would.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "localdaemon/detail/launchd_definition.hpp"
#include "localdaemon/detail/launchd_print.hpp"
#include "localdaemon/detail/unit.hpp"
#include "localdaemon/launchd_definition.hpp"
#include "loginservice/launchd_runner.hpp"
#include "support/env_guard.hpp"
#include "support/fake_launchctl.hpp"
#include "support/files.hpp"
#include "support/launchctl_print.hpp"
#include "support/temp_dir.hpp"

namespace veltra::localdaemon {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string kLabel = "dev.veltra.daemon-0123456789abcdef";

class LaunchdObserveTest : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::MakeDirs(state); }

  void TearDown() override {
    // A job left loaded would leave its test daemon running.
    IgnoreError(Bootout(unit, Context::Background()));  // absent is fine here
  }

  std::map<std::string, std::string> environment() const {
    return {{"PATH", "/usr/bin:/bin"}, {"VELTRA_HOME", home}};
  }

  std::string rendered() const {
    auto bytes = renderLaunchd(unit, environment(), "/usr/local/bin/veltra");
    EXPECT_TRUE(bytes.ok()) << bytes.error().Message();
    return bytes.ok() ? *bytes : std::string();
  }

  void publish(const std::string& bytes) { testsupport::WriteFile(unit.Path, bytes, 0600); }

  void bootstrap() {
    Error err = Bootstrap(unit, Context::Background());
    ASSERT_FALSE(err) << err.Message();
  }

  void writeState(const std::string& name, const std::string& data) {
    testsupport::WriteFile(state + "/" + name, data, 0600);
  }

  std::vector<std::string> calls() const {
    std::ifstream in(state + "/calls");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  ObservedUnit observe() { return observeLaunchd(Context::Background(), unit); }

  testsupport::TempDir root{"veltra-launchd-"};
  const std::string state = root / "launchctl";
  const std::string home = root / "home";
  DaemonUnit unit{root / "LaunchAgents/" + kLabel + ".plist", kLabel, home, false};
  loginservice::ScopedLaunchdRunner runner{testsupport::FakeLaunchctlRunner(state)};
  const std::string domain = "gui/" + std::to_string(::getuid());
};

TEST_F(LaunchdObserveTest, NothingInstalledIsAbsentWithoutError) {
  auto got = observe();
  ASSERT_FALSE(got.Err) << got.Err.Message();
  const Observation& o = got.Observation;
  EXPECT_EQ(o.Ownership, OwnershipAbsent);
  EXPECT_FALSE(o.File.has_value());
  EXPECT_TRUE(o.Problem.empty());
  ASSERT_TRUE(o.Launchd.has_value());
  EXPECT_FALSE(o.Launchd->Loaded);
  EXPECT_FALSE(o.Launchd->Disabled);
  EXPECT_TRUE(o.ManagerQueried);
  EXPECT_THAT(calls(), ::testing::ElementsAre("print " + Target(unit), "print-disabled " + domain));
}

// In launchd mode (a runner installed) the unit's observation is this one.
TEST_F(LaunchdObserveTest, TheUnitsObservationInLaunchdModeIsTheLaunchdOne) {
  publish(rendered());
  bootstrap();
  auto got = localdaemon::observe(Context::Background(), unit);
  ASSERT_FALSE(got.Err) << got.Err.Message();
  EXPECT_EQ(got.Observation.Ownership, OwnershipOwned);
  ASSERT_TRUE(got.Observation.Launchd.has_value());
  EXPECT_TRUE(got.Observation.Launchd->Loaded);
  EXPECT_TRUE(got.Observation.Properties.empty());
}

TEST_F(LaunchdObserveTest, AnOwnedLoadedJobShowsTheFileAndTheJob) {
  publish(rendered());
  bootstrap();
  auto got = observe();
  ASSERT_FALSE(got.Err) << got.Err.Message();
  const Observation& o = got.Observation;
  EXPECT_EQ(o.Ownership, OwnershipOwned);
  EXPECT_TRUE(o.File.has_value());
  EXPECT_EQ(o.Contents, rendered());
  EXPECT_EQ(o.Definition.Executable, "/usr/local/bin/veltra");
  EXPECT_EQ(o.Definition.Environment, environment());
  ASSERT_TRUE(o.Launchd.has_value());
  EXPECT_TRUE(o.Launchd->Loaded);
  EXPECT_EQ(o.Launchd->State, "running");
  EXPECT_GT(o.Launchd->PID, 0);
  EXPECT_EQ(o.Launchd->Runs, 1u);
  EXPECT_TRUE(o.Launchd->NeverExited);
  EXPECT_EQ(o.Launchd->Path, unit.Path);
  // What launchd loaded is what the file says.
  EXPECT_EQ(o.Launchd->Definition.Executable, o.Definition.Executable);
  EXPECT_EQ(o.Launchd->Definition.Environment, o.Definition.Environment);
  EXPECT_TRUE(o.Problem.empty());
  EXPECT_TRUE(o.ManagerQueried);
}

TEST_F(LaunchdObserveTest, FilesThisSystemDidNotWriteAreForeign) {
  publish(rendered() + " ");
  auto edited = observe();
  ASSERT_FALSE(edited.Err) << edited.Err.Message();
  EXPECT_EQ(edited.Observation.Ownership, OwnershipForeign);
  EXPECT_EQ(edited.Observation.Problem, "plist contains edits outside generated format");
  EXPECT_EQ(edited.Observation.Contents, rendered() + " ");

  ASSERT_EQ(std::remove(unit.Path.c_str()), 0);
  testsupport::MakeDirs(unit.Path);
  auto dir = observe();
  ASSERT_FALSE(dir.Err) << dir.Err.Message();
  EXPECT_EQ(dir.Observation.Ownership, OwnershipForeign);
  EXPECT_EQ(dir.Observation.Problem, "service file is not a regular file");
}

TEST_F(LaunchdObserveTest, AJobLeftLoadedAfterItsFileWentIsAProblem) {
  publish(rendered());
  bootstrap();
  ASSERT_EQ(std::remove(unit.Path.c_str()), 0);
  auto got = observe();
  ASSERT_FALSE(got.Err) << got.Err.Message();
  EXPECT_EQ(got.Observation.Ownership, OwnershipAbsent);
  EXPECT_TRUE(got.Observation.Launchd->Loaded);
  EXPECT_EQ(got.Observation.Problem, kOrphanedLaunchdProblem);
}

TEST_F(LaunchdObserveTest, ADeclaredUnitTakesTheLoadedDefinitionWithoutReadingItsFile) {
  publish(rendered());
  bootstrap();
  publish("not a property list");
  unit.Declared = true;
  auto got = observe();
  ASSERT_FALSE(got.Err) << got.Err.Message();
  EXPECT_EQ(got.Observation.Ownership, OwnershipDeclared);
  EXPECT_TRUE(got.Observation.Contents.empty());
  EXPECT_EQ(got.Observation.Definition.Environment, environment());
  EXPECT_EQ(got.Observation.Definition.Executable, "/usr/local/bin/veltra");
  EXPECT_TRUE(got.Observation.Problem.empty());
}

TEST_F(LaunchdObserveTest, AMissingGUIDomainMattersOnlyWithAFile) {
  writeState("job", "domain_absent=1\n");
  auto bare = observe();
  ASSERT_FALSE(bare.Err) << bare.Err.Message();
  EXPECT_TRUE(bare.Observation.Launchd->DomainAbsent);
  EXPECT_FALSE(bare.Observation.ManagerQueried);

  publish(rendered());
  auto withFile = observe();
  EXPECT_EQ(withFile.Err.Message(), "GUI domain unavailable with service file present");
  EXPECT_TRUE(withFile.Observation.Launchd->DomainAbsent);
  EXPECT_EQ(withFile.Observation.Ownership, OwnershipOwned);
}

TEST_F(LaunchdObserveTest, ADisabledOverrideIsRead) {
  writeState("job", "label=" + kLabel + "\ndisabled=1\n");
  auto got = observe();
  ASSERT_FALSE(got.Err) << got.Err.Message();
  EXPECT_TRUE(got.Observation.Launchd->Disabled);
  EXPECT_FALSE(got.Observation.Launchd->Loaded);
}

TEST_F(LaunchdObserveTest, RefusalsCarryTheObservationSoFar) {
  publish(rendered());
  bootstrap();
  // A job printed for another label.
  writeState("print.out", "gui/1/other = {\n}\n");
  auto unreadable = observe();
  EXPECT_EQ(unreadable.Err.Message(), "invalid launchd root");
  EXPECT_EQ(unreadable.Observation.Ownership, OwnershipOwned);
  EXPECT_FALSE(unreadable.Observation.ManagerQueried);
  ASSERT_EQ(std::remove((state + "/print.out").c_str()), 0);

  writeState("fail.print-disabled", "1\nsomething broke\n");
  auto noList = observe();
  EXPECT_EQ(noList.Err.Message(), "launchctl print-disabled unavailable: exit status 1");
  EXPECT_TRUE(noList.Observation.ManagerQueried);
  EXPECT_TRUE(noList.Observation.Launchd->Loaded);

  writeState("fail.print", "1\nsomething broke\n");
  auto noPrint = observe();
  EXPECT_EQ(noPrint.Err.Message(), "launchctl print unavailable: exit status 1");
  EXPECT_EQ(noPrint.Observation.Ownership, OwnershipOwned);
}

// launchctl itself run as a program: VELTRA_LAUNCHCTL names it.
TEST(LaunchdObserveProgramTest, AMissingLaunchctlMattersOnlyWithAFile) {
  testsupport::TempDir root{"veltra-launchd-"};
  testsupport::EnvGuard env;
  env.Set("VELTRA_LAUNCHCTL", root / "no-launchctl");
  DaemonUnit unit{root / "LaunchAgents/" + kLabel + ".plist", kLabel, root / "home", false};

  auto bare = observeLaunchd(Context::Background(), unit);
  ASSERT_FALSE(bare.Err) << bare.Err.Message();
  EXPECT_EQ(bare.Observation.Ownership, OwnershipAbsent);
  EXPECT_FALSE(bare.Observation.ManagerQueried);

  testsupport::WriteFile(unit.Path, "<plist/>", 0600);
  auto withFile = observeLaunchd(Context::Background(), unit);
  EXPECT_THAT(withFile.Err.Message(), StartsWith("launchctl print unavailable: "));
  EXPECT_EQ(withFile.Observation.Ownership, OwnershipForeign);
}

// The fake's own printout is what the reader accepts, in every state a
// start, an exit and a stop leave the job in.
TEST_F(LaunchdObserveTest, TheFakeFollowsTheJobThroughItsStates) {
  publish(rendered());
  bootstrap();
  auto running = observe();
  ASSERT_FALSE(running.Err) << running.Err.Message();
  const int64_t pid = running.Observation.Launchd->PID;
  ASSERT_GT(pid, 0);
  // The job runs the test daemon, which announces itself in daemon.json.
  for (int i = 0; i < 500 && !testsupport::Exists(home + "/daemon.json"); ++i) usleep(10000);
  ASSERT_TRUE(testsupport::Exists(home + "/daemon.json"));
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
  LaunchdObservation after;
  for (int i = 0; i < 500; ++i) {
    auto o = observe();
    ASSERT_FALSE(o.Err) << o.Err.Message();
    after = *o.Observation.Launchd;
    if (after.PID == 0) break;
    usleep(10000);
  }
  EXPECT_EQ(after.PID, 0);
  EXPECT_EQ(after.State, "spawn scheduled");
  EXPECT_EQ(after.Signal, 9);

  ASSERT_FALSE(Kickstart(unit, Context::Background()));
  auto again = observe();
  ASSERT_FALSE(again.Err) << again.Err.Message();
  EXPECT_EQ(again.Observation.Launchd->State, "running");
  EXPECT_EQ(again.Observation.Launchd->Runs, 2u);

  ASSERT_FALSE(Bootout(unit, Context::Background()));
  auto gone = observe();
  ASSERT_FALSE(gone.Err) << gone.Err.Message();
  EXPECT_FALSE(gone.Observation.Launchd->Loaded);
  EXPECT_EQ(gone.Observation.Ownership, OwnershipOwned);
}

}  // namespace
}  // namespace veltra::localdaemon
