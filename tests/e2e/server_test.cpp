// veltra-server run as the launcher runs it: with a stand-in runtime script
// as VELTRA_DAEMON that records the process it ends up in, and with its
// output on the home's daemon.log, a pipe or a terminal.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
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

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testsupport::EnvCount;
using testsupport::EnvironFile;
using testsupport::EnvValue;
using testsupport::Exists;
using testsupport::MakeDirs;
using testsupport::ReadFile;
using testsupport::ReadLines;
using testsupport::RunProgram;
using testsupport::RunResult;
using testsupport::WriteFile;
using testsupport::WriteScript;

constexpr const char* kServer = VELTRA_SERVER_PATH;
constexpr size_t kThreshold = 33554432;
constexpr std::string_view kMarker =
    "\n--- daemon.log rotated: previous tail above; new daemon below ---\n";

class ServerTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    rec_ = Path("rec");
    runtime_ = Path("runtime/bin/runtime");
    // Records the process it runs in, then writes one line to each output
    // and exits with a status of its own.
    WriteScript(runtime_, "rec=" + rec_ +
                              "\n"
                              "mkdir -p \"$rec\"\n"
                              "echo $$ > \"$rec/pid\"\n"
                              ": > \"$rec/args\"\n"
                              "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$rec/args\"; done\n"
                              "cat /proc/$$/environ > \"$rec/env\"\n"
                              "cat /proc/$$/limits > \"$rec/limits\"\n"
                              "echo 'runtime output'\n"
                              "echo 'runtime error' >&2\n"
                              "exit 7\n");
    home_ = Path("home");
  }

  std::vector<std::string> env(const std::string& daemon) const {
    return {"PATH=/usr/bin:/bin", "HOME=" + Path("user"), "VELTRA_HOME=" + home_,
            "VELTRA_DAEMON=" + daemon};
  }

  RunResult run(std::vector<std::string> args, std::vector<std::string> environment) const {
    args.insert(args.begin(), "veltra-server");
    return RunProgram(kServer, args, environment, dir_);
  }

  // Runs veltra-server with its standard output and error on the given
  // descriptors; returns its exit status.
  int runOn(std::vector<std::string> args, std::vector<std::string> environment, int out,
            int err) const {
    sys::SpawnOptions options;
    options.path = kServer;
    options.argv = {"veltra-server"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.env = sys::Environment(std::move(environment));
    options.dir = dir_;
    options.out = sys::Stdio::Fd(out);
    options.err = sys::Stdio::Fd(err);
    auto child = sys::Spawn(options);
    if (!child.ok()) {
      ADD_FAILURE() << child.error().Message();
      return -1;
    }
    auto status = child->Wait();
    return status.ok() ? status->ExitCode() : -1;
  }

  bool ran() const { return Exists(rec_ + "/pid"); }
  std::vector<std::string> runtimeEnv() const { return EnvironFile(rec_ + "/env"); }

  std::string rec_;
  std::string runtime_;
  std::string home_;
};

// Numbered lines of 64 bytes, and extra bytes without a line feed after them.
std::string logOf(size_t size) {
  std::string text;
  text.reserve(size);
  for (size_t line = 0; text.size() + 64 <= size; ++line) {
    std::string row = std::to_string(line);
    row.resize(63, '.');
    text += row;
    text += '\n';
  }
  text.resize(size, 'x');
  return text;
}

// true when piece starts right after a line feed of whole (or at its start).
bool startsAtLine(const std::string& whole, const std::string& piece) {
  if (piece.size() > whole.size() ||
      whole.compare(whole.size() - piece.size(), piece.size(), piece) != 0) {
    return false;
  }
  const size_t at = whole.size() - piece.size();
  return at == 0 || whole[at - 1] == '\n';
}

TEST_F(ServerTest, RuntimeReplacesTheProcessWithItsArgumentsAndEnvironment) {
  struct Case {
    std::string name;
    std::optional<std::string> veltraHome;  // as the caller sets it
    std::string expectedHome;
  };
  const std::vector<Case> cases = {
      {"relative home", "rel/home", dir_ + "/rel/home"},
      {"no home", std::nullopt, dir_ + "/user/.veltra"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(rec_);
    std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "HOME=" + Path("user"),
                                            "VELTRA_DAEMON=" + runtime_,
                                            "OSC7577_TOKEN=abcdefghijklmnopqrstuv", "KEEP=1"};
    if (c.veltraHome) environment.push_back("VELTRA_HOME=" + *c.veltraHome);
    // Started with a low soft limit on open files, as a shell may leave it.
    RunResult r =
        RunProgram("/bin/sh", {"sh", "-c", "ulimit -S -n 64 && exec \"$0\" -- --port 9", kServer},
                   environment, dir_);
    EXPECT_EQ(r.code, 7) << r.err;
    EXPECT_EQ(r.out, "runtime output\n");
    EXPECT_EQ(r.err, "runtime error\n");
    EXPECT_THAT(ReadLines(rec_ + "/args"), ElementsAre("--port", "9"));

    const std::vector<std::string> seen = runtimeEnv();
    // The guard names the process itself, which the runtime now is.
    EXPECT_EQ(EnvValue(seen, "VELTRA_SERVER_EXEC_PID"), ReadLines(rec_ + "/pid").at(0));
    EXPECT_EQ(EnvCount(seen, "VELTRA_HOME"), 1);
    EXPECT_EQ(EnvValue(seen, "VELTRA_HOME"), c.expectedHome);
    EXPECT_EQ(EnvCount(seen, "OSC7577_TOKEN"), 0);
    EXPECT_EQ(EnvValue(seen, "KEEP"), "1");

    auto limits = testsupport::OpenFileLimits(ReadFile(rec_ + "/limits"));
    ASSERT_FALSE(limits.hard.empty());
    EXPECT_EQ(limits.soft, limits.hard) << "the soft open-file limit is raised to the hard one";
  }
}

TEST_F(ServerTest, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::vector<std::string> runtimeArgs;  // when the runtime ran
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"--", "--port", "9"}, 7, {"--port", "9"}, "runtime error\n"},
      {{"--", "--help"}, 7, {"--help"}, "runtime error\n"},
      {{"serve", "now"}, 7, {"serve", "now"}, "runtime error\n"},
      {{}, 7, {}, "runtime error\n"},
      {{"--port", "9"}, 1, {}, "unknown flag: --port\n"},
      {{"-p"}, 1, {}, "unknown shorthand flag: 'p' in -p\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::filesystem::remove_all(rec_);
    RunResult r = run(c.args, env(runtime_));
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(ran(), c.code == 7);
    if (ran()) {
      EXPECT_THAT(ReadLines(rec_ + "/args"), ElementsAreArray(c.runtimeArgs));
    }
  }
}

TEST_F(ServerTest, HelpRunsNothing) {
  for (const char* flag : {"--help", "-h"}) {
    SCOPED_TRACE(flag);
    RunResult r = run({flag}, env(runtime_));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_THAT(r.out, StartsWith("run the Veltra daemon in the foreground"));
    EXPECT_THAT(r.out, HasSubstr("veltra-server"));
    EXPECT_THAT(r.out, Not(HasSubstr("completion")));
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(ran());
  }
}

TEST_F(ServerTest, RecursionIsRefusedButANewProcessRuns) {
  const std::string recursion =
      "VELTRA_DAEMON launched veltra-server recursively; select the underlying daemon runtime "
      "instead\n";
  // A script that replaces itself with veltra-server comes back to the same
  // process, as VELTRA_DAEMON naming veltra-server itself does.
  const std::string execsServer = Path("exec-server");
  WriteScript(execsServer, std::string("exec ") + kServer + " -- \"$@\"\n");
  for (const std::string& daemon : {std::string(kServer), execsServer}) {
    SCOPED_TRACE(daemon);
    RunResult r = run({"--"}, env(daemon));
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, recursion);
  }

  // A runtime that starts veltra-server as a child: another pid, so the
  // child runs its own runtime normally.
  const std::string startsServer = Path("start-server");
  WriteScript(startsServer, "VELTRA_DAEMON=" + runtime_ + " " + kServer + " -- child\nexit $?\n");
  RunResult r = run({"--"}, env(startsServer));
  EXPECT_EQ(r.code, 7) << r.err;
  EXPECT_THAT(ReadLines(rec_ + "/args"), ElementsAre("child"));
  EXPECT_EQ(EnvValue(runtimeEnv(), "VELTRA_SERVER_EXEC_PID"), ReadLines(rec_ + "/pid").at(0));
}

// Every failure before the runtime takes over: its text and a line break on
// standard error, status 1, nothing run.
TEST_F(ServerTest, FailuresBeforeTheRuntimeRuns) {
  MakeDirs(Path("a-directory"));
  WriteFile(Path("not-a-program"), "just text\n", 0755);
  WriteFile(Path("a-file"), "", 0600);
  struct Case {
    std::string daemon;
    std::string errPrefix;
    std::string home = {};  // VELTRA_HOME, when not the usual one
  };
  const std::vector<Case> cases = {
      {"runtime/bin/runtime",
       "VELTRA_DAEMON must point to an executable using its full path: \"runtime/bin/runtime\""},
      {Path("a-directory"), "cannot run VELTRA_DAEMON (\"" + Path("a-directory") + "\"): "},
      {Path("missing"), "cannot run VELTRA_DAEMON (\"" + Path("missing") + "\"): "},
      {Path("not-a-program"), "exec format error"},
      // daemon.log cannot even be looked up.
      {runtime_, "not a directory", Path("a-file")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.daemon);
    std::vector<std::string> environment = env(c.daemon);
    if (!c.home.empty()) {
      std::erase(environment, "VELTRA_HOME=" + home_);
      environment.push_back("VELTRA_HOME=" + c.home);
    }
    RunResult r = run({"--"}, environment);
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(r.err, HasSubstr(c.errPrefix));
    EXPECT_THAT(r.err, EndsWith("\n"));
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(ran());
  }
}

// The launcher's daemon.log as standard output: a log over the threshold is
// rotated before the runtime starts, and the runtime writes to the new log;
// standard error elsewhere stays where it was.
TEST_F(ServerTest, OutputOnTheHomeLogIsReopenedAfterRotation) {
  const std::string log = home_ + "/daemon.log";
  const std::string original = logOf(kThreshold + 1);
  WriteFile(log, original, 0600);
  sys::UniqueFd out(::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  ASSERT_TRUE(out.valid());
  auto errPipe = sys::MakePipe();
  ASSERT_TRUE(errPipe.ok());

  EXPECT_EQ(runOn({"--"}, env(runtime_), out.get(), errPipe->write.get()), 7);
  errPipe->write.reset();
  char buf[256];
  ssize_t n = ::read(errPipe->read.get(), buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "runtime error\n");

  const std::string tail = ReadFile(log + ".1");
  EXPECT_LE(tail.size(), 8388608u);
  EXPECT_GT(tail.size(), 8388608u - 128);
  EXPECT_TRUE(startsAtLine(original, tail)) << "the kept tail starts at a line of the old log";

  const std::string fresh = ReadFile(log);
  const std::string ending = std::string(kMarker) + "runtime output\n";
  ASSERT_THAT(fresh, EndsWith(ending));
  const std::string prefix = fresh.substr(0, fresh.size() - ending.size());
  EXPECT_LE(prefix.size(), 1048576u);
  EXPECT_GT(prefix.size(), 1048576u - 128);
  EXPECT_TRUE(startsAtLine(original, prefix));
  EXPECT_EQ(testsupport::ModeOf(log), 0600u);
}

TEST_F(ServerTest, LogAtTheThresholdIsOnlyAppendedTo) {
  const std::string log = home_ + "/daemon.log";
  const std::string original = logOf(kThreshold);
  WriteFile(log, original, 0600);
  sys::UniqueFd out(::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  ASSERT_TRUE(out.valid());
  EXPECT_EQ(runOn({"--"}, env(runtime_), out.get(), out.get()), 7);
  EXPECT_FALSE(Exists(log + ".1"));
  const std::string now = ReadFile(log);
  EXPECT_EQ(now.size(), original.size() + 29);
  EXPECT_EQ(now.substr(original.size()), "runtime output\nruntime error\n");
}

// Started by hand in a terminal, or as a standby whose log comes later with a
// hand-over: the home's log is neither rotated nor reopened.
TEST_F(ServerTest, LogIsLeftAloneInATerminalAndForAStandby) {
  const std::string original = logOf(kThreshold + 1);

  {
    SCOPED_TRACE("terminal");
    const std::string log = home_ + "/daemon.log";
    WriteFile(log, original, 0600);
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    sys::UniqueFd m(master), s(slave);
    EXPECT_EQ(runOn({"--"}, env(runtime_), s.get(), s.get()), 7);
    EXPECT_FALSE(Exists(log + ".1"));
    EXPECT_EQ(ReadFile(log).size(), original.size());
    std::string screen(256, '\0');
    ssize_t n = ::read(m.get(), screen.data(), screen.size());
    screen.resize(n > 0 ? static_cast<size_t>(n) : 0);
    EXPECT_THAT(screen, HasSubstr("runtime output"));
  }

  {
    SCOPED_TRACE("standby");
    std::filesystem::remove_all(rec_);
    // A standby gets no VELTRA_HOME from veltra-server: its home comes with
    // the hand-over. The log of the home it would otherwise pick is its
    // output here, and still it is not touched.
    const std::string log = dir_ + "/user/.veltra/daemon.log";
    WriteFile(log, original, 0600);
    sys::UniqueFd out(::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    ASSERT_TRUE(out.valid());
    std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "HOME=" + Path("user"),
                                            "VELTRA_DAEMON=" + runtime_,
                                            "VELTRA_STANDBY_SERVE=" + Path("standby")};
    EXPECT_EQ(runOn({"--"}, environment, out.get(), out.get()), 7);
    EXPECT_FALSE(Exists(log + ".1"));
    EXPECT_EQ(ReadFile(log).substr(original.size()), "runtime output\nruntime error\n");
    EXPECT_EQ(EnvCount(runtimeEnv(), "VELTRA_HOME"), 0);
    EXPECT_TRUE(EnvValue(runtimeEnv(), "VELTRA_SERVER_EXEC_PID").has_value());
  }
}

}  // namespace
}  // namespace veltra
