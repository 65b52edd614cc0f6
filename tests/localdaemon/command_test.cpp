// The daemon command: which runtime it runs, the environment it gets, and
// starting, waiting for and killing a prepared command.
#include "localdaemon/command.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "component/launch.hpp"
#include "localdaemon/detail/command.hpp"
#include "platform/sys/files.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace veltra::localdaemon {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testsupport::EnvGuard;
using testsupport::MakeDirs;
using testsupport::TempDirTest;
using testsupport::WriteFile;

class CommandTest : public TempDirTest {};

TEST_F(CommandTest, EnvironmentDropsTheCallersDaemonVariablesAndEndsWithOneHome) {
  // Callers' entries of every sort: VELTRA_HOME stands twice, so dropping just the first match
  // would leave /twice behind. VELTRA_HOMEDIR and VELTRA_STANDBY sit close to dropped names on
  // purpose, since matching by prefix would wrongly remove the first, and NOEQUALS has no name
  // part to match at all.
  const std::vector<std::string> entries = {
      "PATH=/bin",
      "VELTRA_HOME=/elsewhere",
      "VELTRA_MODEL=m",
      "VELTRA_API_KEY=k",
      "VELTRA_BASE_URL=u",
      "KEEP=1",
      "VELTRA_PROTOCOL=p",
      "VELTRA_STANDBY_ENV={}",
      "VELTRA_STANDBY_SERVE=/s",
      "VELTRA_HOME=/twice",
      "VELTRA_HOMEDIR=kept: only exact names go",
      "VELTRA_STANDBY=1",
      "NOEQUALS",
  };
  sys::Environment env = daemonEnvironment(entries, "/home/u/.veltra");
  // ElementsAre checks order as well as content. The survivors keep the order they came in, and
  // the home passed as an argument is appended after them, so it is the last entry even though the
  // caller's first VELTRA_HOME stood second.
  EXPECT_THAT(env.Entries(),
              ElementsAre("PATH=/bin", "KEEP=1", "VELTRA_HOMEDIR=kept: only exact names go",
                          "VELTRA_STANDBY=1", "NOEQUALS", "VELTRA_HOME=/home/u/.veltra"));
}

TEST_F(CommandTest, LocalCommandRunsTheRuntimeWithTheCallersEnvironmentMinusItsDaemonVariables) {
  const std::string runtime = Path("bin/runtime");
  WriteFile(runtime, "#!/bin/sh\n", 0755);
  EnvGuard env;
  // LocalCommand is given an empty project root below, so this variable is what names the runtime.
  // The three settings after it must not reach the command as the caller set them, while
  // LOCALCOMMAND_TEST_KEEP shows that unrelated variables pass through.
  env.Set("VELTRA_DAEMON", runtime);
  env.Set("VELTRA_HOME", "/caller/home");
  env.Set("VELTRA_API_KEY", "secret");
  env.Set("VELTRA_STANDBY_SERVE", "/tmp/standby");
  env.Set("LOCALCOMMAND_TEST_KEEP", "yes");

  auto cmd = LocalCommand(Context::Background(), Path("home"), "", false, {"status", "--json"});
  ASSERT_TRUE(cmd.ok()) << cmd.error().Message();
  EXPECT_EQ(cmd->Path, runtime);
  // The first argument repeats the executable path, as is usual for argv, and the caller's
  // arguments follow unchanged.
  EXPECT_THAT(cmd->Args, ElementsAre(runtime, "status", "--json"));
  const std::vector<std::string>& entries = cmd->Env.Entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back(), "VELTRA_HOME=" + Path("home"));
  // The guard put VELTRA_HOME=/caller/home into this process, so a count of two would mean the new
  // home was added without removing the old one. Checking only the last entry would not notice
  // that.
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                          [](const std::string& e) { return e.starts_with("VELTRA_HOME="); }),
            1);
  EXPECT_FALSE(cmd->Env.Get("VELTRA_API_KEY").has_value());
  EXPECT_FALSE(cmd->Env.Get("VELTRA_STANDBY_SERVE").has_value());
  EXPECT_EQ(cmd->Env.Get("LOCALCOMMAND_TEST_KEEP").value_or(""), "yes");

  // Through veltra-server, which is not beside this test program: the
  // sibling-launch error, before the runtime is even looked at.
  auto server = LocalCommand(Context::Background(), Path("home"), "", true, {});
  ASSERT_FALSE(server.ok());
  const auto* launch = As<component::LaunchError>(server.error());
  ASSERT_NE(launch, nullptr) << server.error().Message();
  // The typed error carries an exit code besides its message. 127 is the code a shell gives for a
  // command it cannot find.
  EXPECT_EQ(launch->code, 127);
}

TEST_F(CommandTest, RuntimeExecutableNamesWhatIsWrongWithVeltraDaemon) {
  WriteFile(Path("runtime"), "#!/bin/sh\n", 0755);
  WriteFile(Path("plain"), "#!/bin/sh\n", 0644);
  MakeDirs(Path("dir"));
  struct Case {
    std::string daemon;
    std::string want;  // the error text, or "" for success
  };
  // Each case fails at a different check: a path that does not start at the root, a directory, a
  // missing file. The directory is a case of its own because it normally has execute bits, so a
  // test of permissions alone would let it through.
  const std::vector<Case> cases = {
      {"bin/veltra-daemon",
       "VELTRA_DAEMON must point to an executable using its full path: \"bin/veltra-daemon\""},
      {Path("dir"), "cannot run VELTRA_DAEMON (\"" + Path("dir") + "\"): is a directory"},
      {Path("missing"),
       "cannot run VELTRA_DAEMON (\"" + Path("missing") + "\"): no such file or directory"},
      {Path("runtime"), ""},
  };
  EnvGuard env;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.daemon);
    env.Set("VELTRA_DAEMON", c.daemon);
    // The root does not exist, yet the last case succeeds: once VELTRA_DAEMON is set, the project
    // root plays no part.
    auto got = RuntimeExecutable("/ignored/root");
    if (c.want.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().Message();
      EXPECT_EQ(*got, c.daemon);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Message(), c.want);
    }
  }
  if (::geteuid() != 0) {  // root may run anything with an execute bit or not
    env.Set("VELTRA_DAEMON", Path("plain"));
    auto got = RuntimeExecutable("");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Message(),
              "cannot run VELTRA_DAEMON (\"" + Path("plain") + "\"): permission denied");
  }
}

TEST_F(CommandTest, CheckoutRuntimeNeedsARootAndGleamOnThePath) {
  const std::string launcher = Path("co/apps/veltra/priv/bin/veltra-daemon");
  WriteFile(launcher, "#!/bin/sh\n", 0755);
  EnvGuard env;
  env.Unset("VELTRA_DAEMON");

  // Neither source of a runtime is given here, and the message names both ways to supply one.
  auto noRoot = RuntimeExecutable("");
  ASSERT_FALSE(noRoot.ok());
  EXPECT_EQ(noRoot.error().Message(),
            "set VELTRA_DAEMON to its full executable path or VELTRA_ROOT to a source checkout");

  // gleam is only looked for, never run.
  env.Set("PATH", Path("nogleam"));
  // The launcher already exists under this root, so the missing gleam is the only thing that can
  // fail. The directory on PATH was never created, which the search treats as holding nothing.
  auto noGleam = RuntimeExecutable(Path("co"));
  ASSERT_FALSE(noGleam.ok());
  EXPECT_EQ(noGleam.error().Message(),
            "the source daemon requires Gleam. Run nix develop from the checkout and try again. "
            "Details: exec: \"gleam\": executable file not found in $PATH");

  WriteFile(Path("tools/gleam"), "#!/bin/sh\nexit 99\n", 0755);
  // The missing directory stays first, so finding gleam also shows that the search goes on to
  // later PATH entries.
  env.Set("PATH", Path("nogleam") + ":" + Path("tools"));
  auto found = RuntimeExecutable(Path("co"));
  ASSERT_TRUE(found.ok()) << found.error().Message();
  EXPECT_EQ(*found, launcher);

  // A relative root is taken from the working directory.
  ASSERT_TRUE(env.Chdir(dir_));
  auto relative = RuntimeExecutable("co");
  ASSERT_TRUE(relative.ok()) << relative.error().Message();
  // The result is the full path even though the root was given as "co", so it stays valid if the
  // working directory changes later.
  EXPECT_EQ(*relative, launcher);

  // Gleam is still on PATH, so the failure now comes from the check of the launcher itself. The
  // text names VELTRA_DAEMON although that variable is unset, because both sources share the same
  // wording.
  ASSERT_EQ(::unlink(launcher.c_str()), 0);
  auto missing = RuntimeExecutable(Path("co"));
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.error().Message(), HasSubstr("cannot run VELTRA_DAEMON"));
}

TEST_F(CommandTest, WaitReportsTheExitAndTheContextKillsARunningCommand) {
  // Builds a complete command from a shell script. The context travels inside the command, so
  // Start and Run take no context of their own.
  auto command = [&](const std::string& script, const Context& ctx) {
    Command cmd;
    cmd.Path = "/bin/sh";
    cmd.Args = {"/bin/sh", "-c", script};
    cmd.Env = sys::Environment::Current();
    cmd.Ctx = ctx;
    return cmd;
  };
  // An Error that holds nothing converts to false, so this line expects success.
  EXPECT_FALSE(localdaemon::Run(command("exit 0", Context::Background())));
  Error failed = localdaemon::Run(command("exit 3", Context::Background()));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed.Message(), "exit status 3");
  // The message is for people; callers that need the number take the typed error out with As and
  // read the status from it.
  const auto* exit = As<ExitError>(failed);
  ASSERT_NE(exit, nullptr);
  EXPECT_EQ(exit->Status.ExitCode(), 3);

  auto [ctx, cancel] = WithCancel(Context::Background());
  auto started = Start(command("sleep 30", ctx));
  ASSERT_TRUE(started.ok()) << started.error().Message();
  // The script would sleep for 30 seconds. Cancelling after Start has returned makes sure that a
  // running process is killed, not that a start is refused, which the next step covers with the
  // same context.
  cancel();
  Error killed = (*started)->Wait();
  EXPECT_EQ(killed.Message(), "signal: killed");

  // An ended context starts nothing.
  auto late = Start(command("exit 0", ctx));
  ASSERT_FALSE(late.ok());
  EXPECT_TRUE(Is(late.error(), ContextCanceled()));

  // The working directory and the output go where the command says.
  Command pwd = command("pwd", Context::Background());
  pwd.Dir = dir_;
  auto out = sys::OpenNoBlock(Path("out"), O_WRONLY | O_CREAT | O_TRUNC);
  ASSERT_TRUE(out.ok());
  // Only the descriptor number is passed on; out keeps ownership and stays in scope until Run has
  // started the command and waited for it.
  pwd.Stdout = sys::Stdio::Fd(out->get());
  EXPECT_FALSE(localdaemon::Run(pwd));
  auto text = sys::ReadFileLimited(Path("out"), 4096);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, dir_ + "\n");
}

}  // namespace
}  // namespace veltra::localdaemon
