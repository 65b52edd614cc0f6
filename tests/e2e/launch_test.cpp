// The local daemon found, launched, reported on and stopped by real
// processes: the e2e driver (a front-end built on the common start-up, with
// veltra-server beside it) against the test daemon as the daemon runtime,
// started through a stand-in script that records each start, in a temporary
// home.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "platform/sys/fd.hpp"
#include "platform/sys/process.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/stand_in_runtime.hpp"
#include "support/temp_dir.hpp"

namespace veltra {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testsupport::EnvCount;
using testsupport::EnvironFile;
using testsupport::EnvValue;
using testsupport::Eventually;
using testsupport::Exists;
using testsupport::ModeOf;
using testsupport::ProcessGone;
using testsupport::ReadFile;
using testsupport::ReadLines;
using testsupport::RunProgram;
using testsupport::RunResult;
using testsupport::WriteFile;
using testsupport::WriteScript;

constexpr const char* kDriver = VELTRA_E2E_DRIVER_PATH;
constexpr const char* kTestDaemon = VELTRA_TESTDAEMON_PATH;

struct Attached {
  pid_t pid = 0;
  int port = 0;
};

// "pid=N port=P", as the driver prints an attached connection.
std::optional<Attached> parseAttached(const std::string& out) {
  std::smatch m;
  static const std::regex re(R"(^pid=(\d+) port=(\d+)\n$)");
  if (!std::regex_match(out, m, re)) return std::nullopt;
  return Attached{static_cast<pid_t>(std::stol(m[1])), std::stoi(m[2])};
}

class LaunchTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    home_ = Path("home");
    runtime_ = Path("runtime/bin/runtime");
    starts_ = Path("starts");
    useRuntime("exec " + std::string(kTestDaemon) + " \"$@\"\n");
  }

  // Stops every runtime this test started that is still running (standbys
  // and launched daemons run in sessions of their own and outlive the
  // driver). A pid is signalled only while it still runs this test's runtime.
  void TearDown() override {
    for (const std::string& line : ReadLines(starts_)) {
      const pid_t pid = static_cast<pid_t>(std::stol(line));
      const std::string environ = ReadFile("/proc/" + line + "/environ");
      if (environ.find("VELTRA_DAEMON=" + runtime_) == std::string::npos) continue;
      ::kill(pid, SIGTERM);
      if (!Eventually([&] { return ProcessGone(pid); }, std::chrono::seconds(5))) {
        ::kill(pid, SIGKILL);
      }
    }
  }

  // The stand-in runtime: records the start (its pid, environment and
  // limits), then runs body.
  void useRuntime(const std::string& body) {
    // The start is listed last, so that a listed start has its records.
    WriteScript(runtime_, "cat /proc/$$/environ > " + Path("env.") + "$$\ncat /proc/$$/limits > " +
                              Path("limits.") + "$$\necho $$ >> " + starts_ + "\n" + body);
  }

  std::vector<std::string> env() const {
    return {"PATH=/usr/bin:/bin",        "HOME=" + Path("user"), "VELTRA_HOME=" + home_,
            "VELTRA_DAEMON=" + runtime_, "VELTRA_STANDBY=0",     "VELTRA_NO_BROWSER=1"};
  }

  RunResult driver(std::vector<std::string> args, std::vector<std::string> environment) const {
    args.insert(args.begin(), "veltra-e2e-driver");
    return RunProgram(kDriver, args, environment, dir_);
  }
  RunResult driver(std::vector<std::string> args) const { return driver(std::move(args), env()); }

  Attached connect(std::vector<std::string> environment) const {
    RunResult r = driver({"connect"}, std::move(environment));
    EXPECT_EQ(r.code, 0) << r.err;
    auto attached = parseAttached(r.out);
    EXPECT_TRUE(attached.has_value()) << r.out;
    return attached.value_or(Attached{});
  }
  Attached connect() const { return connect(env()); }

  std::vector<std::string> started() const { return ReadLines(starts_); }

  std::string home_;
  std::string runtime_;
  std::string starts_;
};

// The pid a standby record names; 0 while there is none.
pid_t standbyPid(const std::string& record) {
  std::smatch m;
  const std::string text = ReadFile(record);
  static const std::regex re(R"("pid"\s*:\s*(\d+))");
  if (!std::regex_search(text, m, re)) return 0;
  return static_cast<pid_t>(std::stol(m[1]));
}

// The status of a standalone daemon, as a pattern: on Linux it names the
// user unit the home would have (not installed), elsewhere no unit.
std::string statusLine(pid_t pid) {
#ifdef __linux__
  const std::string unit = R"(dev\.veltra\.daemon-[0-9a-f]+\.service)";
#else
  const std::string unit;
#endif
  return R"(\{"unit":")" + unit + R"(","class":"standalone","state":"","pid":)" +
         std::to_string(pid) + R"(,"main_pid":0\}\s*)";
}

TEST_F(LaunchTest, NothingRunningIsReportedAndNothingIsStarted) {
  RunResult status = driver({"status"});
  EXPECT_EQ(status.code, 0) << status.err;
  EXPECT_THAT(status.out, ::testing::MatchesRegex(statusLine(0)));

  RunResult existing = driver({"existing"});
  EXPECT_EQ(existing.code, 0) << existing.err;
  EXPECT_EQ(existing.out, "none\n");

  RunResult stop = driver({"stop"});
  EXPECT_EQ(stop.code, 0) << stop.err;
  EXPECT_EQ(stop.out, "");

  EXPECT_TRUE(started().empty());
  EXPECT_FALSE(Exists(home_ + "/daemon.json"));
}

TEST_F(LaunchTest, LaunchedDaemonRunsDetachedWithACleanEnvironment) {
  struct rlimit lim {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
  std::vector<std::string> environment = env();
  for (const char* removed :
       {"VELTRA_MODEL=m", "VELTRA_API_KEY=k", "VELTRA_BASE_URL=http://x", "VELTRA_PROTOCOL=3",
        "VELTRA_STANDBY_ENV={}", "VELTRA_STANDBY_SERVE=/nowhere"}) {
    environment.emplace_back(removed);
  }
  environment.emplace_back("KEEP=1");
  // The driver starts with a low soft limit; the daemon must get the raised
  // one.
  environment.emplace_back("VELTRA_E2E_SOFT_NOFILE=64");

  const Attached daemon = connect(environment);
  ASSERT_GT(daemon.pid, 0);
  ASSERT_EQ(started(), std::vector<std::string>{std::to_string(daemon.pid)});

  const std::vector<std::string> seen = EnvironFile(Path("env.") + std::to_string(daemon.pid));
  for (const char* name : {"VELTRA_MODEL", "VELTRA_API_KEY", "VELTRA_BASE_URL", "VELTRA_PROTOCOL",
                           "VELTRA_STANDBY_ENV", "VELTRA_STANDBY_SERVE"}) {
    EXPECT_EQ(EnvCount(seen, name), 0) << name;
  }
  EXPECT_EQ(EnvCount(seen, "VELTRA_HOME"), 1);
  EXPECT_EQ(EnvValue(seen, "VELTRA_HOME"), home_);
  EXPECT_EQ(EnvValue(seen, "KEEP"), "1");
  // It went through veltra-server, which replaced itself with the runtime.
  EXPECT_EQ(EnvValue(seen, "VELTRA_SERVER_EXEC_PID"), std::to_string(daemon.pid));

  // A session of its own, apart from the caller's.
  EXPECT_EQ(::getsid(daemon.pid), daemon.pid);
  EXPECT_NE(::getsid(daemon.pid), ::getsid(0));

  auto limits = testsupport::OpenFileLimits(ReadFile(Path("limits.") + std::to_string(daemon.pid)));
  EXPECT_EQ(limits.soft, limits.hard);
  if (lim.rlim_max > 64) {
    EXPECT_NE(limits.soft, "64");
  }

  // Its output is the home's log.
  EXPECT_THAT(ReadFile(home_ + "/daemon.log"),
              HasSubstr("ready on 127.0.0.1:" + std::to_string(daemon.port)));
  EXPECT_EQ(ModeOf(home_), 0700u);
  EXPECT_EQ(ModeOf(home_ + "/launcher.lock"), 0600u);
  EXPECT_EQ(ModeOf(home_ + "/daemon.log"), 0600u);
  EXPECT_EQ(ModeOf(home_ + "/daemon-log.lock"), 0600u);

  // Later programs find it and start nothing.
  const Attached again = connect();
  EXPECT_EQ(again.pid, daemon.pid);
  EXPECT_EQ(again.port, daemon.port);
  RunResult existing = driver({"existing"});
  EXPECT_EQ(existing.out,
            "pid=" + std::to_string(daemon.pid) + " port=" + std::to_string(daemon.port) + "\n");
  RunResult status = driver({"status"});
  EXPECT_THAT(status.out, ::testing::MatchesRegex(statusLine(daemon.pid)));
  EXPECT_EQ(started().size(), 1u);
}

TEST_F(LaunchTest, ParallelLaunchesStartOneDaemon) {
  constexpr int kLaunchers = 5;
  std::vector<std::future<RunResult>> runs;
  for (int i = 0; i < kLaunchers; ++i) {
    runs.push_back(std::async(std::launch::async, [this] { return driver({"connect"}); }));
  }
  std::vector<pid_t> pids;
  for (auto& run : runs) {
    RunResult r = run.get();
    EXPECT_EQ(r.code, 0) << r.err;
    auto attached = parseAttached(r.out);
    ASSERT_TRUE(attached.has_value()) << r.out << r.err;
    pids.push_back(attached->pid);
  }
  EXPECT_EQ(started().size(), 1u) << "exactly one runtime was started";
  for (pid_t pid : pids) EXPECT_EQ(pid, pids.front());
}

TEST_F(LaunchTest, RuntimeThatFailsToStartIsReportedWithItsLog) {
  useRuntime("echo boom\nexit 1\n");
  RunResult r = driver({"connect"});
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, StartsWith("Veltra startup failed in " + home_ +
                                ": daemon stopped before it finished starting:\nboom"));
  EXPECT_THAT(r.err, EndsWith("exit status 1\n"));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(started().size(), 1u);
}

TEST_F(LaunchTest, StopEndsTheDaemon) {
  for (bool kernels : {false, true}) {
    SCOPED_TRACE(kernels ? "with kernels" : "without kernels");
    const Attached daemon = connect();
    ASSERT_GT(daemon.pid, 0);
    std::vector<std::string> args = {"stop"};
    if (kernels) args.emplace_back("--kernels");
    RunResult stop = driver(args);
    EXPECT_EQ(stop.code, 0) << stop.err;
    EXPECT_EQ(stop.out, "");
    EXPECT_TRUE(ProcessGone(daemon.pid)) << "stop returns once the process has exited";
    EXPECT_THAT(driver({"status"}).out, ::testing::MatchesRegex(statusLine(0)));
  }
  EXPECT_EQ(started().size(), 2u);
}

// An interrupt while the launcher waits for readiness ends the launch with
// the context's error; the daemon it started is left running and comes up.
TEST_F(LaunchTest, InterruptDuringTheWaitLeavesTheDaemonRunning) {
  useRuntime("sleep 1\nexec " + std::string(kTestDaemon) + " \"$@\"\n");
  const std::string errPath = Path("driver.err");
  sys::UniqueFd err(::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  ASSERT_TRUE(err.valid());
  sys::SpawnOptions options;
  options.path = kDriver;
  options.argv = {"veltra-e2e-driver", "connect"};
  options.env = sys::Environment(env());
  options.dir = dir_;
  options.err = sys::Stdio::Fd(err.get());
  auto driverProcess = sys::Spawn(options);
  ASSERT_TRUE(driverProcess.ok()) << driverProcess.error().Message();
  ASSERT_TRUE(Eventually([&] { return started().size() == 1; })) << "the runtime started";
  ASSERT_FALSE(driverProcess->Kill(SIGINT));
  auto status = driverProcess->Wait();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->ExitCode(), 1);
  EXPECT_EQ(ReadFile(errPath), "context canceled\n");

  const pid_t pid = static_cast<pid_t>(std::stol(started().at(0)));
  ASSERT_TRUE(Eventually([&] { return Exists(home_ + "/daemon.json"); }));
  RunResult existing = driver({"existing"});
  EXPECT_THAT(existing.out, StartsWith("pid=" + std::to_string(pid) + " "));
}

// A standby runtime waits after a launch; the next launch hands its start to
// it, with the log as its output, instead of starting a process.
TEST_F(LaunchTest, StandbyTakesOverTheNextLaunch) {
  const std::string digest(64, 'a');
  WriteFile(Path("runtime/bin/veltra/.build-digest-v2"), digest + "\n");
  const std::string base = Path("standby");
  std::vector<std::string> environment = env();
  std::erase(environment, std::string("VELTRA_STANDBY=0"));
  environment.push_back("VELTRA_STANDBY_DIR=" + base);

  const Attached first = connect(environment);
  ASSERT_GT(first.pid, 0);
  const std::string record = base + "/" + digest.substr(0, 16) + ".json";
  pid_t standby = 0;
  ASSERT_TRUE(Eventually([&] {
    standby = standbyPid(record);
    return standby != 0 && standby != first.pid && !ProcessGone(standby);
  })) << "a standby announced itself in "
      << record;
  EXPECT_EQ(EnvCount(EnvironFile(Path("env.") + std::to_string(standby)), "VELTRA_HOME"), 0)
      << "a standby learns its home with the hand-over";

  RunResult stop = driver({"stop"}, environment);
  ASSERT_EQ(stop.code, 0) << stop.err;
  const size_t startsBefore = started().size();

  const Attached second = connect(environment);
  EXPECT_EQ(second.pid, standby) << "the standby became the daemon";
  EXPECT_THAT(ReadFile(home_ + "/daemon.log"),
              HasSubstr("ready on 127.0.0.1:" + std::to_string(second.port)));
  // A new standby is left for the next launch, and it is the only process
  // started since: the hand-over itself started none.
  pid_t next = 0;
  ASSERT_TRUE(Eventually([&] {
    next = standbyPid(record);
    return next != 0 && next != standby && !ProcessGone(next);
  })) << "a new standby announced itself";
  ASSERT_TRUE(Eventually([&] { return started().size() == startsBefore + 1; }));
  EXPECT_EQ(started().back(), std::to_string(next));
  EXPECT_EQ(EnvCount(EnvironFile(Path("env.") + started().back()), "VELTRA_STANDBY_SERVE"), 1);
}

}  // namespace
}  // namespace veltra
