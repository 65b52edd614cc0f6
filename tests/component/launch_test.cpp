/*
 * Checks how veltra finds a sibling program beside itself and hands over to it with the right
 * arguments and environment. The first two tests call the lookup and the token check directly. The
 * ExecTest cases copy a launcher and an argument printer into a temporary installation and start
 * real processes, because a successful exec replaces the caller and only the new program can show
 * what it received. Each of these tests gets its own installation, so it may add or overwrite
 * siblings.
 */
#include "component/launch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "component/detail/launch.hpp"
#include "platform/sys/sys_error.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace veltra::component {
namespace {

using detail::beside;
using detail::validResumeToken;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testsupport::CopyExecutable;
using testsupport::MakeDirs;
using testsupport::RunProgram;
using testsupport::SplitNul;
using testsupport::TempDir;
using testsupport::WriteFile;

TEST(BesideTest, FindsRunnableSiblingAndReportsTheOthers) {
  TempDir dir;
  WriteFile(dir / "veltra-tui", "#!/bin/sh\n", 0755);
  WriteFile(dir / "veltra-web", "#!/bin/sh\n", 0644);
  MakeDirs(dir / "veltra-acp");
  // No file is created at this path. The lookup needs only its directory and works although veltra
  // itself is absent.
  const std::string exe = dir / "veltra";

  auto tui = beside(exe, "tui");
  ASSERT_TRUE(tui.ok()) << tui.error().Message();
  EXPECT_EQ(*tui, dir / "veltra-tui");

  // The codes follow the shell convention: 127 when the program is not found, 126 when it is there
  // but cannot be run, here for a missing execute bit or a directory.
  struct Case {
    std::string component;
    int code;
    std::string message;
  };
  const std::string missing = dir / "veltra-server";
  const std::vector<Case> cases = {
      {"server", 127,
       "This Veltra installation is missing veltra-server. Expected it at " + missing + "."},
      {"web", 126, "cannot launch " + (dir / "veltra-web") + ": permission denied"},
      {"acp", 126, "cannot launch " + (dir / "veltra-acp") + ": is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.component);
    auto result = beside(exe, c.component);
    ASSERT_FALSE(result.ok());
    const auto* launch = As<LaunchError>(result.error());
    // Stops the test here, since the lines below dereference the pointer.
    ASSERT_NE(launch, nullptr);
    EXPECT_EQ(launch->code, c.code);
    EXPECT_EQ(launch->path, dir / ("veltra-" + c.component));
    // Only the start is compared, because the text for a missing sibling goes on with repair
    // advice.
    EXPECT_THAT(result.error().Message(), StartsWith(c.message));
  }
  // The cause of a missing sibling stays reachable through the chain.
  EXPECT_TRUE(sys::IsNotExist(beside(exe, "server").error()));
  // The full text tells the user how to repair the installation.
  EXPECT_THAT(beside(exe, "server").error().Message(), HasSubstr("Reinstall"));
}

TEST(ResumeTokenTest, AcceptsOnlyTheTerminalsAlphabetAndLengths) {
  struct Case {
    std::string token;
    bool valid;
  };
  // Valid tokens have 22 to 64 characters from letters, digits, "_" and "-". The mixed token is 11
  // characters twice, exactly the minimum. The rows starting with 30 letters are within the length
  // limits, so the added character alone makes them invalid.
  const std::vector<Case> cases = {
      {std::string(22, 'a'), true},
      {std::string(64, 'Z'), true},
      {"abcDEF012_-abcDEF012_-", true},
      {std::string(21, 'a'), false},
      {std::string(65, 'a'), false},
      {std::string(30, 'a') + ".", false},
      {std::string(30, 'a') + "=", false},
      {std::string(30, 'a') + "\xc3\xa9", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(validResumeToken(c.token), c.valid) << c.token;
}

// An installation directory with this test's launcher as "veltra" and the
// argument printer as some of its siblings.
class ExecTest : public ::testing::Test {
 protected:
  // veltra-server is left out, which gives the failure test a sibling that is really missing.
  void SetUp() override {
    install_ = dir_ / "install";
    CopyExecutable(LAUNCHER_PATH, install_ + "/veltra");
    for (const char* name : {"veltra-tui", "veltra-web", "veltra-acp"}) {
      CopyExecutable(PRINTER_PATH, install_ + "/" + name);
    }
  }

  struct Sibling {
    std::vector<std::string> argv;
    std::vector<std::string> env;
  };

  // Runs `veltra exec <args...>` and splits what the sibling printed.
  Sibling runExec(std::vector<std::string> args, std::vector<std::string> env,
                  const std::string& program = {}) {
    std::vector<std::string> argv = {"veltra", "exec"};
    argv.insert(argv.end(), args.begin(), args.end());
    // Argument zero is "veltra" even when program names another path, such as a link.
    auto run = RunProgram(program.empty() ? install_ + "/veltra" : program, argv, env);
    // A method that returns a value cannot use the ASSERT macros, so a failed run is recorded and
    // parsing goes on, which is why the checks below tolerate missing output.
    EXPECT_EQ(run.code, 0) << run.err;
    Sibling s;
    std::vector<std::string> entries = SplitNul(run.out);
    if (entries.empty()) return s;
    // The printer writes the argument count, the arguments, then the environment. "2", "veltra",
    // "--flag", "A=1" gives two arguments and one variable. The limit keeps a count that is too
    // large from reaching past the end.
    const size_t argc = std::min<size_t>(std::stoul(entries[0]), entries.size() - 1);
    s.argv.assign(entries.begin() + 1, entries.begin() + 1 + static_cast<std::ptrdiff_t>(argc));
    s.env.assign(entries.begin() + 1 + static_cast<std::ptrdiff_t>(argc), entries.end());
    return s;
  }

  TempDir dir_;
  std::string install_;
  // 26 characters from the accepted alphabet, so the launcher must keep it.
  const std::string token_ = "Tok_en-0123456789abcdefXYZ";
};

TEST_F(ExecTest, TerminalClientGetsArgumentsDisplayNameAndToken) {
  // After the component comes the display name; only what follows it reaches the sibling,
  // including the argument with a space and the empty one.
  Sibling s = runExec({"tui", "veltra", "resume", "two words", ""},
                      {"A=1", "VELTRA_CLI_DISPLAY_NAME=old", "B=2", "VELTRA_CLI_DISPLAY_NAME=older",
                       "OSC7577_TOKEN=" + token_, "C=3"});
  // Argument zero is the caller's, not the sibling's name or path.
  EXPECT_THAT(s.argv, ElementsAre("veltra", "resume", "two words", ""));
  // Both old display names are gone and one new entry stands after the inherited variables, which
  // keep their order. The token moves from its old place to the end.
  EXPECT_THAT(s.env, ElementsAre("A=1", "B=2", "C=3", "VELTRA_CLI_DISPLAY_NAME=veltra",
                                 "OSC7577_TOKEN=" + token_));
}

TEST_F(ExecTest, OtherSiblingsNeverSeeTheToken) {
  for (const std::string component : {"web", "acp"}) {
    SCOPED_TRACE(component);
    // The token is valid here, so its absence depends on the component and not on the token check.
    Sibling s = runExec({component, "", "--flag"}, {"OSC7577_TOKEN=" + token_, "A=1"});
    EXPECT_THAT(s.argv, ElementsAre("veltra", "--flag"));
    // An empty display name is still handed over.
    EXPECT_THAT(s.env, ElementsAre("A=1", "VELTRA_CLI_DISPLAY_NAME="));
  }
}

TEST_F(ExecTest, UnacceptableTokenIsDroppedAndRemoved) {
  for (const std::string& bad : {std::string(21, 'a'), std::string(65, 'a'),
                                 std::string(30, 'a') + ".x", std::string(30, 'a') + "=x"}) {
    SCOPED_TRACE(bad);
    Sibling s = runExec({"tui", "veltra"}, {"OSC7577_TOKEN=" + bad});
    EXPECT_THAT(s.env, ElementsAre("VELTRA_CLI_DISPLAY_NAME=veltra"));
    // The launcher's token command prints the token it accepted and whether the variable is still
    // set. A rejected token reads as empty, yet the variable must be removed all the same.
    auto run = RunProgram(install_ + "/veltra", {"veltra", "token"}, {"OSC7577_TOKEN=" + bad});
    EXPECT_EQ(run.out, "token=\nstill-set=no\n");
  }
  // An accepted token leaves the environment too, so later child processes do not inherit it by
  // accident.
  auto run = RunProgram(install_ + "/veltra", {"veltra", "token"}, {"OSC7577_TOKEN=" + token_});
  EXPECT_EQ(run.out, "token=" + token_ + "\nstill-set=no\n");
}

TEST_F(ExecTest, SiblingsAreFoundBesideTheLinkTarget) {
  MakeDirs(dir_ / "path");
  // The link's own directory holds no siblings, so the launch works only if the link is resolved
  // before the lookup.
  ASSERT_EQ(::symlink((install_ + "/veltra").c_str(), (dir_ / "path/veltra").c_str()), 0);
  Sibling s = runExec({"web", "veltra web", "start"}, {}, dir_ / "path/veltra");
  EXPECT_THAT(s.argv, ElementsAre("veltra", "start"));
  EXPECT_THAT(s.env, ElementsAre("VELTRA_CLI_DISPLAY_NAME=veltra web"));
}

TEST_F(ExecTest, LaunchFailuresEndWithTheirStatus) {
  // Started directly, because runExec expects exit code 0.
  auto missing = RunProgram(install_ + "/veltra", {"veltra", "exec", "server", "veltra"}, {});
  EXPECT_EQ(missing.code, 127);
  EXPECT_THAT(missing.err, StartsWith("This Veltra installation is missing veltra-server. "
                                      "Expected it at " +
                                      install_ + "/veltra-server."));

  // Executable bits but no program inside: the exec call itself fails.
  WriteFile(install_ + "/veltra-acp", "not a program\n", 0755);
  // The lookup accepts the file for its execute bits. The system then refuses it, as it has
  // neither a known binary format nor a "#!" line, and that failure also ends with 126.
  auto broken = RunProgram(install_ + "/veltra", {"veltra", "exec", "acp", "veltra acp"}, {});
  EXPECT_EQ(broken.code, 126);
  EXPECT_EQ(broken.err, "cannot launch " + install_ + "/veltra-acp: exec format error\n");
}

}  // namespace
}  // namespace veltra::component
