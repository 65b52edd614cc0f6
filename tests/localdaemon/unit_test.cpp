// The daemon's systemd unit: its exact bytes and the checks before them,
// the environment captured for it, reading an owned file back, the
// same-file test, and the bounded systemctl runs.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "localdaemon/detail/unit.hpp"
#include "localdaemon/unit.hpp"
#include "loginservice/launchd_runner.hpp"
#include "loginservice/service_file.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace veltra::localdaemon {
namespace {

using namespace std::chrono_literals;
using Env = std::map<std::string, std::string>;

// The path and label are fixed and do not follow from the home. The path is only text for the
// tests that use this unit, as none of them writes a file there.
DaemonUnit unitFor(const std::string& home) {
  return DaemonUnit{"/home/u/.config/systemd/user/dev.veltra.daemon-0123456789abcdef.service",
                    "dev.veltra.daemon-0123456789abcdef.service", home, false};
}

// Removes the installed runner when the test ends.
struct scopedRunner {
  // Runners that capture by reference need their variables declared before this object, so that
  // the variables outlive it; locals are destroyed in reverse order.
  explicit scopedRunner(systemctlRunner runner) { installSystemctlRunner(std::move(runner)); }
  ~scopedRunner() { installSystemctlRunner(nullptr); }
};

TEST(RenderTest, WritesTheUnitByteForByte) {
  const DaemonUnit unit = unitFor("/home/u/.veltra");
  // The entries are given out of order on purpose of the check below: a std::map walks its keys in
  // byte order, so PATH, VELTRA_HOME and VELTRA_ROOT come out in that sequence and equal input
  // gives equal bytes.
  const Env env = {{"VELTRA_ROOT", "/opt/veltra src"},
                   {"VELTRA_HOME", "/home/u/.veltra"},
                   {"PATH", "/usr/bin:/bin"}};
  auto bytes = Render(unit, env, "/opt/veltra app/bin/veltra");
  ASSERT_TRUE(bytes.ok()) << bytes.error().Message();
  // Any change to this text makes files written earlier differ from the generated form, and a file
  // that differs is treated as foreign. The colon before the executable stops systemd from
  // replacing $NAME in the command line, and the quotes keep a path with a space in one piece.
  EXPECT_EQ(*bytes,
            "# veltra daemon service v1\n"
            "[Unit]\n"
            "Description=veltra daemon\n"
            "StartLimitIntervalSec=60\n"
            "StartLimitBurst=5\n"
            "\n"
            "[Service]\n"
            "Type=exec\n"
            "ExecStart=:\"/opt/veltra app/bin/veltra\" daemon --serve\n"
            "Environment=\"PATH=/usr/bin:/bin\"\n"
            "Environment=\"VELTRA_HOME=/home/u/.veltra\"\n"
            "Environment=\"VELTRA_ROOT=/opt/veltra src\"\n"
            "KillMode=process\n"
            "Restart=on-failure\n"
            "RestartSec=3\n"
            "RestartPreventExitStatus=75 78\n"
            "TimeoutStopSec=45\n"
            "StandardOutput=append:/home/u/.veltra/daemon.log\n"
            "StandardError=append:/home/u/.veltra/daemon.log\n"
            "\n"
            "[Install]\n"
            "WantedBy=default.target\n");
}

// systemd reads "%" plus a letter as a specifier, and "%%" as a plain percent sign. Written
// unchanged, the "%b" of /tmp/a%b would be replaced by the boot ID, so the home becomes /tmp/a%%b
// in the environment and in both log paths.
TEST(RenderTest, PercentSignsAreDoubledEverywhereSystemdExpandsThem) {
  const DaemonUnit unit = unitFor("/tmp/a%b");
  auto bytes = Render(unit, {{"VELTRA_HOME", "/tmp/a%b"}}, "/opt/100%/veltra");
  ASSERT_TRUE(bytes.ok()) << bytes.error().Message();
  EXPECT_NE(bytes->find("ExecStart=:\"/opt/100%%/veltra\" daemon --serve\n"), std::string::npos);
  EXPECT_NE(bytes->find("Environment=\"VELTRA_HOME=/tmp/a%%b\"\n"), std::string::npos);
  EXPECT_NE(bytes->find("StandardOutput=append:/tmp/a%%b/daemon.log\n"), std::string::npos);
  EXPECT_NE(bytes->find("StandardError=append:/tmp/a%%b/daemon.log\n"), std::string::npos);
}

TEST(RenderTest, LaunchdModeWritesThePropertyList) {
  // Installing this runner is what switches Render to launchd, for as long as the object lives.
  // Its output is empty because rendering only needs the mode.
  loginservice::ScopedLaunchdRunner launchd([](const Context&, const std::vector<std::string>&) {
    return loginservice::LaunchdOutput{};
  });
  DaemonUnit unit{"/Users/u/Library/LaunchAgents/dev.veltra.daemon-0123456789abcdef.plist",
                  "dev.veltra.daemon-0123456789abcdef", "/Users/u/.veltra", false};
  const Env env = {{"VELTRA_HOME", unit.Home}, {"PATH", "/usr/bin"}};
  auto bytes = Render(unit, env, "/usr/local/bin/veltra");
  ASSERT_TRUE(bytes.ok()) << bytes.error().Message();
  EXPECT_TRUE(bytes->starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n")) << *bytes;
  EXPECT_EQ(bytes->find("[Service]"), std::string::npos);
  // The launchd checks apply: a captured PATH is required there.
  auto refused = Render(unit, {{"VELTRA_HOME", unit.Home}}, "/usr/local/bin/veltra");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(), "launchd service requires a captured PATH");
}

TEST(RenderTest, RefusesWhatTheUnitCannotCarry) {
  const std::string home = "/home/u/.veltra";
  const std::string exeError =
      "service requires an absolute executable path without control characters or "
      "semicolons/braces";
  // Each case is rendered for the same home, so only the executable and the environment decide
  // which check fails first.
  struct Case {
    const char* name;
    std::string executable;
    Env env;
    std::string error;
  };
  // The checks run in a fixed order: the executable, then the home, then key by key through the
  // environment. Cases with two faults pin that order: "x;y" with a bad environment reports the
  // executable. The NUL case passes the length 8, because a string built from the bare literal
  // would end at the NUL as "/opt/a", a valid path.
  const Case cases[] = {
      {"empty executable", "", {{"VELTRA_HOME", home}}, exeError},
      {"relative executable", "bin/veltra", {{"VELTRA_HOME", home}}, exeError},
      {"semicolon", "/opt/a;b/veltra", {{"VELTRA_HOME", home}}, exeError},
      {"brace", "/opt/{a}/veltra", {{"VELTRA_HOME", home}}, exeError},
      {"line feed", "/opt/a\nb", {{"VELTRA_HOME", home}}, exeError},
      {"carriage return", "/opt/a\rb", {{"VELTRA_HOME", home}}, exeError},
      {"NUL", std::string("/opt/a\0b", 8), {{"VELTRA_HOME", home}}, exeError},
      // The executable is checked before the environment.
      {"executable first", "x;y", {{"HOME", "/h"}}, exeError},
      {"no VELTRA_HOME", "/bin/veltra", {{"PATH", "/bin"}}, "service home does not match"},
      // The home decides before any key is looked at.
      {"other home before keys",
       "/bin/veltra",
       {{"VELTRA_HOME", "/elsewhere"}, {"HOME", "/h"}},
       "service home does not match"},
      {"HOME is named",
       "/bin/veltra",
       {{"VELTRA_HOME", home}, {"HOME", "/h"}},
       "unsupported service environment key HOME"},
      // Keys are walked in byte order: "HOME" comes before "PATH".
      {"first failing key",
       "/bin/veltra",
       {{"VELTRA_HOME", home}, {"PATH", "/a\nb"}, {"HOME", "/h"}},
       "unsupported service environment key HOME"},
      {"line feed in a value",
       "/bin/veltra",
       {{"VELTRA_HOME", home}, {"PATH", "/a\nb"}},
       "invalid service environment value for PATH"},
      {"carriage return in the home itself",
       "/bin/veltra",
       {{"VELTRA_HOME", home}, {"VELTRA_ROOT", "/r\r"}},
       "invalid service environment value for VELTRA_ROOT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The refusal comes back as an error in place of the bytes, so a caller has nothing to
    // publish.
    auto bytes = Render(unitFor(home), c.env, c.executable);
    ASSERT_FALSE(bytes.ok());
    EXPECT_EQ(bytes.error().Message(), c.error);
  }
}

TEST(CaptureTest, RecordsTheHomeAndTheSetVariablesButNoStorePath) {
  // The first map is what the process environment holds, the second what Capture should record
  // from it.
  struct Case {
    const char* name;
    std::map<std::string, const char*> process;  // nullptr: unset
    Env recorded;
  };
  // The first case shows that ordinary values are copied as they are. In the second, an unset
  // PATH, an empty VELTRA_ROOT and a daemon under /nix/store each leave no entry, so only the home
  // remains. The home comes from the unit and is recorded in both cases.
  const Case cases[] = {
      {"everything set",
       {{"PATH", "/usr/bin"}, {"VELTRA_DAEMON", "/opt/d/daemon"}, {"VELTRA_ROOT", "/src"}},
       {{"VELTRA_HOME", "/h/.veltra"},
        {"PATH", "/usr/bin"},
        {"VELTRA_DAEMON", "/opt/d/daemon"},
        {"VELTRA_ROOT", "/src"}}},
      {"PATH unset and a store daemon",
       {{"PATH", nullptr},
        {"VELTRA_DAEMON", "/nix/store/abc-veltra/bin/daemon"},
        {"VELTRA_ROOT", ""}},
       {{"VELTRA_HOME", "/h/.veltra"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Created anew for each case, so the variables set by one case are restored before the next
    // begins.
    testsupport::EnvGuard env;
    for (const auto& [name, value] : c.process) {
      // A null pointer asks for the variable to be removed, which is a different input from
      // setting it to an empty string.
      if (value) {
        env.Set(name, value);
      } else {
        env.Unset(name);
      }
    }
    auto captured = Capture(unitFor("/h/.veltra"));
    ASSERT_TRUE(captured.ok()) << captured.error().Message();
    EXPECT_EQ(captured->Environment, c.recorded);
    // The path depends on the machine, so only its being absolute is checked. Render would refuse
    // a relative one.
    EXPECT_TRUE(captured->Executable.starts_with("/")) << captured->Executable;
  }
}

TEST(ReadBackTest, AnOwnedFileGivesBackWhatItRecords) {
  const DaemonUnit unit = unitFor("/home/u/.veltra");
  // The values hold the characters that need escaping or have a meaning in a unit file: quotes, a
  // backslash, a dollar sign and percent signs. Render writes 100% as 100%%, and reading back must
  // give 100% again; an escape undone wrongly would show up in the comparison below.
  const Definition written{{{"VELTRA_HOME", "/home/u/.veltra"},
                            {"PATH", "/bin:/odd \"dir\"/100%"},
                            {"VELTRA_ROOT", "/src/$HOME\\x"}},
                           "/opt/my \"veltra\"/50%/veltra"};
  auto bytes = Render(unit, written.Environment, written.Executable);
  ASSERT_TRUE(bytes.ok()) << bytes.error().Message();
  auto read = readUnitDefinition(unit, *bytes);
  ASSERT_TRUE(read.ok()) << read.error().Message();
  EXPECT_EQ(read->Environment, written.Environment);
  EXPECT_EQ(read->Executable, written.Executable);
}

TEST(ReadBackTest, AnythingButTheGeneratedFormIsForeign) {
  const DaemonUnit unit = unitFor("/home/u/.veltra");
  auto good = Render(unit, {{"VELTRA_HOME", "/home/u/.veltra"}}, "/usr/bin/veltra");
  ASSERT_TRUE(good.ok());
  // Changes the first match in a copy of the good file. The EXPECT reports a search text that is
  // no longer there, which would otherwise leave the file unedited without a word about the cause.
  auto edit = [&](std::string_view from, std::string_view to) {
    std::string out = *good;
    const size_t at = out.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) out.replace(at, from.size(), to);
    return out;
  };
  const std::string differs = "service file differs from the generated unit";
  struct Case {
    const char* name;
    std::string contents;
    std::string error;
  };
  // Most edits get the general text, because the file no longer equals what would be generated.
  // Three have a message of their own: an unsupported variable, another home and an unterminated
  // quote. The extra space after Type=exec shows that even a change in white space counts.
  const Case cases[] = {
      {"one extra space", edit("Type=exec", "Type=exec "), differs},
      {"a line added", edit("[Install]\n", "[Install]\nAlias=x.service\n"), differs},
      {"no colon prefix", edit("ExecStart=:", "ExecStart="), differs},
      {"other arguments", edit(" daemon --serve", " daemon"), differs},
      {"no ExecStart", edit("ExecStart=:\"/usr/bin/veltra\" daemon --serve\n", ""), differs},
      {"a second ExecStart",
       edit("Type=exec\n", "Type=exec\nExecStart=:\"/bin/x\" daemon --serve\n"), differs},
      {"an unsupported variable",
       edit("Environment=\"VELTRA_HOME", "Environment=\"HOME=/h\"\nEnvironment=\"VELTRA_HOME"),
       "unsupported service environment key HOME"},
      {"another home",
       edit("Environment=\"VELTRA_HOME=/home/u/.veltra\"", "Environment=\"VELTRA_HOME=/other\""),
       "service home does not match"},
      {"an unterminated quote", edit("\"/usr/bin/veltra\"", "\"/usr/bin/veltra"),
       "unterminated quoted word"},
      {"empty", "", differs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file's own path is not read here; the contents are passed in, and the unit supplies the
    // home to compare with.
    auto read = readUnitDefinition(unit, c.contents);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().Message(), c.error);
  }
}

TEST(FileOwnershipErrorTest, NamesTheOwnerOrTheProblem) {
  struct Case {
    std::string_view ownership;
    std::string problem;
    std::string error;
  };
  // For a declared unit the problem text is left out, since the advice is to go to the
  // declaration's owner. For a foreign file the problem follows after a colon, and an empty one
  // adds no colon either.
  const Case cases[] = {
      {OwnershipDeclared, "ignored",
       "service file is not owned by veltra; manage it through its declaration owner, such as "
       "home-manager"},
      {OwnershipForeign, "", "service file is not owned by veltra"},
      {OwnershipForeign, "service file is not a regular file",
       "service file is not owned by veltra: service file is not a regular file"},
  };
  for (const Case& c : cases) {
    Observation obs;
    obs.Ownership = std::string(c.ownership);
    obs.Problem = c.problem;
    EXPECT_EQ(obs.FileOwnershipError().Message(), c.error);
  }
}

TEST(ParseShowTest, ReadsKeyValueLinesStrictly) {
  // Lines are split at the first "=", so the value of ExecStart keeps the one inside it. The blank
  // line is skipped, while "Job=" is kept as a property with an empty value.
  auto good = parseShow("LoadState=loaded\nActiveState=active\n\nJob=\nExecStart={ path=/x ; }\n");
  ASSERT_TRUE(good.ok()) << good.error().Message();
  EXPECT_EQ(*good, (Env{{"LoadState", "loaded"},
                        {"ActiveState", "active"},
                        {"Job", ""},
                        {"ExecStart", "{ path=/x ; }"}}));
  struct Case {
    const char* output;
    const char* error;
  };
  // Three kinds of line are refused: one without "=", one with nothing before it, and a property
  // that appears twice. A message mixed into the output is thus reported and not dropped.
  const Case bad[] = {
      {"LoadState=loaded\nFailed to connect to bus\n",
       "unexpected systemctl show line \"Failed to connect to bus\""},
      {"=loaded\n", "unexpected systemctl show line \"=loaded\""},
      {"MainPID=1\nMainPID=2\n", "systemctl show repeats property MainPID"},
  };
  for (const Case& c : bad) {
    auto parsed = parseShow(c.output);
    ASSERT_FALSE(parsed.ok()) << c.output;
    EXPECT_EQ(parsed.error().Message(), c.error);
  }
}

class UnchangedTest : public ::testing::Test {
 protected:
  // Declared before the unit, whose path is built from it.
  testsupport::TempDir dir{"veltra-unchanged-"};
  DaemonUnit unit{dir / "u.service", "u.service", "/h", false};
};

TEST_F(UnchangedTest, OnlyTheSameFileWithTheSameBytes) {
  // The returned information identifies this very file, and together with the bytes it forms the
  // record that Unchanged compares with what is on disk.
  auto info = loginservice::publishServiceFile(unit.Path, "one\n");
  ASSERT_TRUE(info.ok()) << info.error().Message();
  EXPECT_TRUE(Unchanged(unit, *info, "one\n"));
  EXPECT_FALSE(Unchanged(unit, *info, "two\n"));
  // With no file on record the answer is no, even though the path holds matching bytes.
  EXPECT_FALSE(Unchanged(unit, std::nullopt, "one\n"));

  // A byte-identical copy is another file.
  auto copy = loginservice::publishServiceFile(unit.Path, "one\n");
  ASSERT_TRUE(copy.ok());
  EXPECT_FALSE(Unchanged(unit, *info, "one\n"));
  EXPECT_TRUE(Unchanged(unit, *copy, "one\n"));

  // A symbolic link to the recorded file is not the file.
  const std::string target = dir / "target.service";
  // A rename keeps the file's identity, so the link leads to the recorded file with the recorded
  // bytes. Only looking at the link itself, without following it, can tell the two apart.
  ASSERT_EQ(::rename(unit.Path.c_str(), target.c_str()), 0);
  ASSERT_EQ(::symlink(target.c_str(), unit.Path.c_str()), 0);
  EXPECT_FALSE(Unchanged(unit, *copy, "one\n"));

  // Removes the link, not its target. A path with nothing at it counts as changed and is not an
  // error.
  ASSERT_EQ(::unlink(unit.Path.c_str()), 0);
  EXPECT_FALSE(Unchanged(unit, *copy, "one\n"));
}

TEST(RunTest, EachVerbHasItsLimitAndNoUserFlag) {
  testsupport::EnvGuard env;
  // With the variable set, messages would name its value as the program, and the test is not meant
  // to depend on the caller's environment.
  env.Unset("VELTRA_SYSTEMCTL");
  std::vector<std::string> seen;
  std::vector<std::chrono::steady_clock::duration> limits;
  scopedRunner runner([&](const Context& ctx, const std::vector<std::string>& args) {
    seen.push_back(fmt::format("{}", fmt::join(args, " ")));
    // The background context has no deadline of its own, so the one seen here was added by Run.
    // Time has already passed when it is measured, so what remains is a little under the limit.
    limits.push_back(*ctx.Deadline() - std::chrono::steady_clock::now());
    return systemctlOutput{};
  });
  const DaemonUnit unit = unitFor("/h");
  // The order matters below: limits[0] belongs to stop, and the other two to start and
  // reset-failed.
  for (const char* verb : {"stop", "start", "reset-failed"}) {
    EXPECT_FALSE(localdaemon::Run(Context::Background(), unit, verb)) << verb;
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"stop " + unit.Label, "start " + unit.Label,
                                            "reset-failed " + unit.Label}));
  ASSERT_EQ(limits.size(), 3u);
  // The one-second window allows for that delay: a stop limit of 60 seconds may be measured as
  // 59.9, but not as more than 60. A test machine that stalls for over a second here would fail
  // the check.
  EXPECT_GT(limits[0], 59s);
  EXPECT_LE(limits[0], 60s);
  for (size_t i : {1, 2}) {
    EXPECT_GT(limits[i], 14s);
    EXPECT_LE(limits[i], 15s);
  }
}

TEST(RunTest, AFailureNamesTheProgramVerbAndUnitWithTheManagersWords) {
  testsupport::EnvGuard env;
  const DaemonUnit unit = unitFor("/h");
  scopedRunner runner([](const Context&, const std::vector<std::string>&) {
    // The line feeds and spaces around the output are there to be trimmed; the message should end
    // in the bare sentence.
    return systemctlOutput{"\n  Job for x failed.\n", New("exit status 1")};
  });
  env.Unset("VELTRA_SYSTEMCTL");
  Error err = localdaemon::Run(Context::Background(), unit, "stop");
  EXPECT_EQ(err.Message(), "systemctl stop " + unit.Label + ": exit status 1: Job for x failed.");
  // The program's name is looked up for each run, so the change takes effect at once. It shows in
  // the message even though the installed runner is what handles the call.
  env.Set("VELTRA_SYSTEMCTL", "/opt/fake/systemctl");
  err = localdaemon::Run(Context::Background(), unit, "start");
  EXPECT_EQ(err.Message(),
            "/opt/fake/systemctl start " + unit.Label + ": exit status 1: Job for x failed.");
}

// Both runners are installed, and the launchd one decides: Run returns its error before the
// systemctl runner is reached, which the zero count confirms.
TEST(RunTest, LaunchdModeRunsNothing) {
  int calls = 0;
  scopedRunner runner([&](const Context&, const std::vector<std::string>&) {
    ++calls;
    return systemctlOutput{};
  });
  loginservice::ScopedLaunchdRunner launchd([](const Context&, const std::vector<std::string>&) {
    return loginservice::LaunchdOutput{};
  });
  Error err = localdaemon::Run(Context::Background(), unitFor("/h"), "start");
  EXPECT_EQ(err.Message(), "systemd operations are unavailable under launchd");
  EXPECT_EQ(calls, 0);
}

// command against a real program standing in for systemctl.
class CommandTest : public ::testing::Test {
 protected:
  // Writes an executable shell script and points VELTRA_SYSTEMCTL at it. The test has to call this
  // before command, or the variable would not name the script.
  void program(const std::string& body) {
    testsupport::WriteFile(path, "#!/bin/sh\n" + body, 0755);
    env.Set("VELTRA_SYSTEMCTL", path);
  }
  testsupport::EnvGuard env;
  testsupport::TempDir dir{"veltra-systemctl-"};
  const std::string path = dir / "systemctl";
};

TEST_F(CommandTest, PassesUserFirstAndCollectsBothStreams) {
  program("echo \"$@\"; echo to-stderr >&2\n");
  // The caller passes only the verb and its arguments; "--user" is put in front by command, as the
  // echoed line shows.
  auto out = command(Context::Background(), 5s, {"show", "a b.service"});
  ASSERT_TRUE(out.ok()) << out.error().Message();
  EXPECT_EQ(*out, "--user show a b.service\nto-stderr\n");
}

// What the program printed is not lost: it goes into the error, trimmed, after the exit status.
// The message leaves out "--user", though the program is given it.
TEST_F(CommandTest, AFailedRunReturnsNoOutput) {
  program("echo '  Unit x.service not found.'; exit 5\n");
  auto out = command(Context::Background(), 5s, {"start", "x.service"});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().Message(),
            path + " start x.service: exit status 5: Unit x.service not found.");
}

TEST_F(CommandTest, TheLimitKillsAHangingRun) {
  // exec makes sleep take over the shell's process, so ending that process ends the sleep too. A
  // separate child could live on and keep the output streams open.
  program("exec sleep 30\n");
  const auto start = std::chrono::steady_clock::now();
  auto out = command(Context::Background(), 200ms, {"stop", "x.service"});
  ASSERT_FALSE(out.ok());
  // The bound lies well between the limit of 200 ms and the 30 seconds of an undisturbed run, so a
  // slow machine passes but a run left to finish does not.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // Only the start of the message is fixed here; the words after it are left open.
  EXPECT_TRUE(out.error().Message().starts_with(path + " stop x.service: "))
      << out.error().Message();
}

}  // namespace
}  // namespace veltra::localdaemon
