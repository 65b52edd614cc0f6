// The common start-up: what it hands the root command (terminal service,
// workspace, storage service) and how Main turns the command's outcome into
// the exit status. Start-ups that depend on the process's standard streams,
// working directory or limits run in a forked child.
#include "entrypoint/main.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "component/launch.hpp"
#include "entrypoint/detail/run.hpp"
#include "localdaemon/foreground.hpp"
#include "localdaemon/records.hpp"
#include "platform/sys/fd.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/pseudo_terminal.hpp"
#include "support/stand_in_runtime.hpp"
#include "support/temp_dir.hpp"
#include "support/testdaemon_fixture.hpp"

namespace veltra::entrypoint {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testsupport::ForkChild;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WaitChild;

// What a root command sees of the start-up, with the command's own work.
struct Handed {
  // The services are borrowed pointers, not owned here; the two strings are copies that stay valid
  // on their own.
  localdaemon::DaemonLifecycle* lifecycle = nullptr;
  app::Service* application = nullptr;
  storage::Service* storage = nullptr;
  terminal::Service* term = nullptr;
  std::string workspace;
  std::string projectRoot;
};

// A root command that keeps what it was handed in `handed` and then runs
// work with it.
cli::RootConstructor rootThat(Handed& handed, std::function<Error(Handed&)> work) {
  // The command keeps a reference to handed but its own copy of work, so handed must outlive the
  // command while the function passed as work may be a temporary.
  return [&handed, work](localdaemon::DaemonLifecycle* lifecycle, app::Service* application,
                         storage::Service* storage, terminal::Service* term, std::string workspace,
                         std::string projectRoot) {
    // Filled when the root command is built, before its Run, so work finds it complete.
    handed = Handed{lifecycle, application, storage, term, workspace, projectRoot};
    auto root = std::make_unique<cmdline::Command>();
    root->Use = "veltra";
    root->Args = cmdline::ArbitraryArgs;
    // The error returned by work becomes the command's outcome, which is how a test chooses the
    // failure that the start-up gets to see.
    root->Run = [&handed, work](const Context&, cmdline::Command&,
                                const std::vector<std::string>&) { return work(handed); };
    return root;
  };
}

// Runs fn in a forked child with its standard streams on in, out and err
// (-1 keeps the test's); the child's exit status.
int inChild(int in, int out, int err, const std::function<int()>& fn) {
  // The streams are replaced after the fork, so the test's own stay as they were. What fn returns
  // becomes the exit status; other results have to leave the child through a file or a descriptor.
  pid_t pid = ForkChild([&] {
    if (in >= 0) ::dup2(in, 0);
    if (out >= 0) ::dup2(out, 1);
    if (err >= 0) ::dup2(err, 2);
    return fn();
  });
  return WaitChild(pid);
}

class StartupTest : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so env_ goes first, while the directory still exists.
  TempDir dir_;
  testsupport::EnvGuard env_;
};

// The variable is not read as a boolean: "0" and "no" turn the opener off just as "1" does, while
// an empty value counts as unset.
TEST_F(StartupTest, BrowserOpenerFollowsVELTRA_NO_BROWSER) {
  struct Case {
    std::optional<std::string> value;
    bool opener;
  };
  const std::vector<Case> cases = {
      {std::nullopt, true}, {"", true}, {"1", false}, {"0", false}, {"no", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    if (c.value) {
      env_.Set("VELTRA_NO_BROWSER", *c.value);
    } else {
      env_.Unset("VELTRA_NO_BROWSER");
    }
    Handed handed;
    // Starts as the opposite of what is expected, so the case fails if work did not run.
    bool opener = !c.opener;
    Error err = detail::run(rootThat(handed,
                                     [&](Handed& h) {
                                       opener = static_cast<bool>(h.term->OpenBrowser);
                                       return Error();
                                     }),
                            localdaemon::kInstallRoot, false, {});
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(opener, c.opener);
  }
}

// A relative VELTRA_HOME is resolved against the working directory: with rel-home and dir_ as that
// directory, both services get dir_/rel-home.
TEST_F(StartupTest, HandsOnHomeProjectRootAndWorkspace) {
  env_.Set("VELTRA_HOME", "rel-home");
  ASSERT_TRUE(env_.Chdir(dir_.path()));
  Handed handed;
  std::string termHome, storageHome;
  Error err = detail::run(rootThat(handed,
                                   [&](Handed& h) {
                                     // Copied while the command runs, so the comparison below does
                                     // not depend on how long the services live.
                                     termHome = h.term->Home;
                                     storageHome = h.storage->Home;
                                     return Error();
                                   }),
                          "/nowhere/install-root", false, {});
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(termHome, dir_ / "rel-home");
  EXPECT_EQ(storageHome, dir_ / "rel-home");
  EXPECT_EQ(handed.workspace, dir_.path());
  // No checkout anywhere around: the install root is the fallback.
  EXPECT_EQ(handed.projectRoot, "/nowhere/install-root");
  EXPECT_NE(handed.lifecycle, nullptr);
  EXPECT_TRUE(handed.application->Connect && handed.application->Existing);
  EXPECT_TRUE(handed.storage->Command && handed.storage->Now && handed.storage->Running);
}

TEST_F(StartupTest, WorkspaceIsADotWhenTheWorkingDirectoryIsGone) {
  const std::string gone = dir_ / "gone";
  testsupport::MakeDirs(gone);
  // The child's memory is not shared with the test, so the workspace comes back through a file,
  // placed outside the directory that is removed.
  const std::string report = dir_ / "workspace";
  int code = inChild(-1, -1, -1, [&] {
    // A process may remove its own working directory on Linux; asking for its path fails from then
    // on. Status 3 marks a failed preparation, 2 a failed start-up.
    if (::chdir(gone.c_str()) != 0 || ::rmdir(gone.c_str()) != 0) return 3;
    Handed handed;
    Error err = detail::run(rootThat(handed,
                                     [&](Handed& h) {
                                       testsupport::WriteFile(report, h.workspace);
                                       return Error();
                                     }),
                            localdaemon::kInstallRoot, false, {});
    return err ? 2 : 0;
  });
  ASSERT_EQ(code, 0);
  EXPECT_EQ(ReadFile(report), ".");
}

TEST_F(StartupTest, CapableOnlyWithATerminalOnBothInputAndOutput) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  // The master end is not used but must stay open: closing it would hang up the terminal that the
  // children get as input and output.
  sys::UniqueFd m(master), s(slave);
  sys::UniqueFd file(::open((dir_ / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  sys::UniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(file.valid() && null.valid());
  struct Case {
    const char* name;
    int in, out;
    bool capable;
  };
  // One case has both ends on the terminal, and the other two take away one side each, so a check
  // of just one stream would fail one of them.
  const std::vector<Case> cases = {
      {"terminal in and out", s.get(), s.get(), true},
      {"output to a file", s.get(), file.get(), false},
      {"input from /dev/null", null.get(), s.get(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int code = inChild(c.in, c.out, -1, [&] {
      Handed handed;
      bool capable = false;
      Error err = detail::run(rootThat(handed,
                                       [&](Handed& h) {
                                         capable = h.term->Capable;
                                         return Error();
                                       }),
                              localdaemon::kInstallRoot, false, {});
      if (err) return 2;
      // 10 and 11 carry the answer, clear of the 2 for a failed start-up and of small statuses
      // that a child might end with for other reasons.
      return capable ? 10 : 11;
    });
    EXPECT_EQ(code, c.capable ? 10 : 11);
  }
}

// Main in a child: its exit status and what it wrote to standard error.
struct Ended {
  int code = -1;
  std::string err;
};
// args is taken by value because argv needs writable characters that live until Main is done.
// before runs in the child ahead of Main, so changes to the environment or limits do not reach the
// test process.
Ended mainInChild(const std::string& errPath, const cli::RootConstructor& root,
                  std::vector<std::string> args = {"veltra"},
                  const std::function<void()>& before = {}) {
  // Truncated on opening, because callers reuse the same path and text of an earlier case must not
  // be read as this one's.
  sys::UniqueFd err(::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  Ended ended;
  ended.code = inChild(-1, -1, err.get(), [&] {
    if (before) before();
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    // By convention argv ends with a null pointer that argc does not count.
    argv.push_back(nullptr);
    // A failing command must make Main end the process with its own status: if Main returned
    // instead, the child would report the 0 below.
    Main(root, localdaemon::kInstallRoot, false, static_cast<int>(args.size()), argv.data());
    return 0;
  });
  // inChild has waited for the child by now, so the file is complete.
  ended.err = ReadFile(errPath);
  return ended;
}

// An ordinary error gives 1, while a sibling program that could not be started gives the shell's
// customary codes: 127 when it is not found, 126 when it cannot be run.
TEST_F(StartupTest, MainExitStatusFollowsTheError) {
  struct Case {
    const char* name;
    std::function<Error()> fail;
    int code;
    std::string errPrefix;
  };
  const std::vector<Case> cases = {
      {"success", [] { return Error(); }, 0, ""},
      {"plain failure", [] { return New("it broke"); }, 1, "it broke\n"},
      // The sibling program is not installed beside this test program.
      {"missing sibling", [] { return component::Exec("web", "veltra web", {}); }, 127,
       "This Veltra installation is missing veltra-web."},
      {"sibling not runnable",
       [] {
         // The launch error sits inside another one, so its status must be found through the
         // wrapping, and the outer text must still lead the message.
         return Wrap(
             MakeError<component::LaunchError>(New("permission denied"), "/x/veltra-web", 126),
             "start the web gateway");
       },
       126, "start the web gateway: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Handed handed;
    Ended ended = mainInChild(dir_ / "err", rootThat(handed, [&](Handed&) { return c.fail(); }));
    EXPECT_EQ(ended.code, c.code);
    EXPECT_THAT(ended.err, StartsWith(c.errPrefix));
    if (c.code != 0) {
      // Checked for failures only: a success may write nothing, and back() needs at least one
      // character.
      EXPECT_EQ(ended.err.back(), '\n');
    }
  }
}

// A failure's text may carry daemon text: on a terminal its escape sequences
// and controls must not reach the screen; a pipe gets the text byte for byte.
TEST_F(StartupTest, MainCleansTheFailureOnlyWhenStandardErrorIsATerminal) {
  // Holds three escape sequences, a backspace, a tab and a control character encoded in two bytes.
  // The tab is the one control that the terminal case expects to survive.
  const std::string daemonText =
      "turn failed: \x1b]52;c;ZXZpbA==\x07\x1b[2J\x1b[Hclipboard\x08 gone\tnow\xc2\x85";
  const auto failing = [&](Handed& handed) {
    return rootThat(handed, [&](Handed&) { return New(daemonText); });
  };
  // Takes a descriptor instead of a path, unlike mainInChild, because the kind of stream behind
  // standard error is what decides the outcome here.
  auto runMain = [&](int errFd) {
    return inChild(-1, -1, errFd, [&] {
      Handed handed;
      char arg0[] = "veltra";
      char* argv[] = {arg0, nullptr};
      Main(failing(handed), localdaemon::kInstallRoot, false, 1, argv);
      return 0;
    });
  };

  {
    SCOPED_TRACE("standard error on a terminal");
    // Collected only after the fork: the child must not inherit the
    // collecting thread. The terminal keeps what the child wrote until then.
    testsupport::PseudoTerminal pty(false);
    ASSERT_TRUE(pty.ok());
    EXPECT_EQ(runMain(pty.Terminal()), 1);
    pty.StartCollecting();
    ASSERT_TRUE(pty.WaitForOutput("\n", std::chrono::seconds(30))) << pty.Output();
    const std::string out = pty.Output();
    // The terminal turns the newline into a carriage return and newline on output, hence the \r
    // that Main did not write.
    EXPECT_THAT(out, StartsWith("turn failed: clipboard gone\tnow\r\n"));
    // The prefix match says nothing about what follows the first line, so the whole output is
    // searched for leftover controls.
    EXPECT_EQ(out.find_first_of("\x1b\x07\x08"), std::string::npos) << out;
    EXPECT_EQ(out.find("\xc2\x85"), std::string::npos) << out;
  }
  {
    SCOPED_TRACE("standard error on a pipe");
    auto pipe = sys::MakePipe();
    ASSERT_TRUE(pipe.ok());
    // Nobody reads the pipe until the child has ended. That works because the message is far
    // smaller than a pipe's buffer; a text larger than the buffer would block the child and the
    // test with it.
    EXPECT_EQ(runMain(pipe->write.get()), 1);
    // The test's own writing end must be closed, or the loop below would wait for more input and
    // not see the end of the stream.
    pipe->write.reset();
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(pipe->read.get(), buf, sizeof buf)) > 0;) {
      out.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(out, daemonText + "\n");
  }
}

// Before the command runs: the resume token is gone from the environment,
// the soft open-file limit is the hard one, and SIGPIPE no longer kills.
TEST_F(StartupTest, MainPreparesTheProcessFirst) {
  Handed handed;
  struct rlimit lim {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
  Ended ended = mainInChild(dir_ / "err",
                            rootThat(handed,
                                     [&](Handed&) -> Error {
                                       // The checks run inside the command, where the preparation
                                       // must already be done. A failed check is returned as an
                                       // error, so it arrives as status 1 with its text in
                                       // ended.err.
                                       if (std::getenv("OSC7577_TOKEN") != nullptr)
                                         return New("token still in the environment");
                                       // Removing the variable must not lose the token: it is
                                       // still to be had through ResumeToken.
                                       if (component::ResumeToken() != "abcdefghijklmnopqrstuv")
                                         return New("token not kept");
                                       struct rlimit now {};
                                       ::getrlimit(RLIMIT_NOFILE, &now);
                                       if (now.rlim_cur != now.rlim_max)
                                         return New("soft open-file limit not raised");
                                       return Error();
                                     }),
                            {"veltra"}, [&] {
                              ::setenv("OSC7577_TOKEN", "abcdefghijklmnopqrstuv", 1);
                              struct rlimit low = lim;
                              // Lowered in the child so that a raise can be seen. With a hard
                              // limit of 4096 the soft one becomes 64; with a hard limit of 32 it
                              // becomes 32, since a soft limit above the hard one is refused.
                              low.rlim_cur = std::min<rlim_t>(64, lim.rlim_max);
                              ::setrlimit(RLIMIT_NOFILE, &low);
                            });
  EXPECT_EQ(ended.code, 0) << ended.err;
}

TEST_F(StartupTest, ClosedOutputPipeIsAWriteErrorNotASignal) {
  auto pipe = sys::MakePipe();
  ASSERT_TRUE(pipe.ok());
  // Closed before the fork, so no process holds a reading end and the child's write fails at once
  // with EPIPE.
  pipe->read.reset();
  const std::string errPath = dir_ / "err";
  sys::UniqueFd err(::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  int code = inChild(-1, pipe->write.get(), err.get(), [&] {
    Handed handed;
    // Builds the usual command and then replaces its Run, because this one has to write through
    // the command's own output, which work is not given.
    auto root = [&](localdaemon::DaemonLifecycle* l, app::Service* a, storage::Service* s,
                    terminal::Service* t, std::string w, std::string p) {
      auto cmd = rootThat(handed, [](Handed&) { return Error(); })(l, a, s, t, w, p);
      // Run reports success although its write failed, so the exit status 1 can come only from the
      // write error kept outside it.
      cmd->Run = [](const Context&, cmdline::Command& self, const std::vector<std::string>&) {
        IgnoreError(sys::WriteString(self.OutOrStdout(), "first\n"));  // the executor keeps it
        return Error();
      };
      return cmd;
    };
    char arg0[] = "veltra";
    char* argv[] = {arg0, nullptr};
    Main(root, localdaemon::kInstallRoot, false, 1, argv);
    return 0;
  });
  EXPECT_EQ(code, 1) << "killed by a signal would read 128 + 13";
  EXPECT_THAT(ReadFile(errPath), HasSubstr("broken pipe"));
}

// The storage service's Running: whether a daemon holds the home, judged by
// discovery under the start-up's context.
class RunningTest : public testsupport::DaemonTest {
 protected:
  // Overrides the base fixture's set-up with nothing, so a test starts a daemon itself, with its
  // own options, or does without one.
  void SetUp() override {}

  // Asks from within a running command, while the start-up's context is in force. A failed
  // start-up is reported here on its own; the returned error is the one Running gave.
  std::pair<bool, Error> running(const std::string& home) {
    env_.Set("VELTRA_HOME", home);
    Handed handed;
    std::pair<bool, Error> result;
    Error err = detail::run(rootThat(handed,
                                     [&](Handed& h) {
                                       result = h.storage->Running();
                                       return Error();
                                     }),
                            localdaemon::kInstallRoot, false, {});
    EXPECT_FALSE(err) << err.Message();
    return result;
  }

  testsupport::EnvGuard env_;
};

TEST_F(RunningTest, ReadyDaemonRunsEvenWhenThisClientCannotUseIt) {
  // Protocol 3 plays the daemon this client cannot use. Running must still say yes without an
  // error, because the home is held whether or not the two can talk.
  for (int64_t protocol : {testdaemon::kProtocolVersion, int64_t{3}}) {
    SCOPED_TRACE(protocol);
    testdaemon::Options options;
    options.protocol = protocol;
    StartDaemon(options);
    auto [yes, err] = running(daemon().Home());
    EXPECT_TRUE(yes);
    EXPECT_FALSE(err) << err.Message();
    // Called by hand so that this pass's daemon is gone before the next one starts. The framework
    // calls it once more after the test, so it must bear being repeated.
    TearDown();
  }
}

// A missing record is an ordinary no, without an error. An unusable one, here with port 0, also
// gives no but must say why, so that a caller can tell the two apart.
TEST_F(RunningTest, NoRecordAndABadRecord) {
  TempDir home;
  auto [none, noneErr] = running(home.path());
  EXPECT_FALSE(none);
  EXPECT_FALSE(noneErr) << noneErr.Message();

  testsupport::WriteFile(home / "daemon.json", "{\"port\": 0}", 0600);
  auto [bad, badErr] = running(home.path());
  EXPECT_FALSE(bad);
  // Looks for the typed error so that its Kind can be compared instead of the message text; a null
  // result means that no such error was given.
  const auto* local = As<localdaemon::LocalError>(badErr);
  ASSERT_NE(local, nullptr) << badErr.Message();
  EXPECT_EQ(local->Kind, localdaemon::KindInvalidDiscovery);
}

}  // namespace
}  // namespace veltra::entrypoint
