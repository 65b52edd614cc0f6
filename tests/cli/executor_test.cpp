// The executor between the start-up and a program's command tree: usage
// hints on argument and flag errors, the accepted display names, help and
// completion forwarding to siblings, and output failures that are never
// lost.
#include "cli/executor.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <thread>

#include "cli/detail/checked_writer.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace veltra::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using testsupport::EnvGuard;

// A writer that fails every write from the n-th on (counting from 1), and
// counts the writes that reach it.
class failingWriter final : public sys::Writer {
 public:
  // failFrom is the number of the first refused write: 1 refuses everything, 2 lets one write
  // through. The default text names /dev/stdout wherever the writer is used, so a test that plugs
  // it in as standard error still sees that name in the message.
  explicit failingWriter(int failFrom, Error failure = New("write /dev/stdout: broken pipe"))
      : failFrom_(failFrom), failure_(std::move(failure)) {}
  Result<size_t> Write(std::string_view data) override {
    // A refused write is counted as well. The number is taken once from the atomic, so each call
    // gets its own, but written is a plain string: calls from several threads have to be
    // serialised by the writer in front of this one.
    int n = ++calls;
    if (n >= failFrom_) return failure_;
    written += data;
    return data.size();
  }
  std::atomic<int> calls{0};
  std::string written;
  // The stored error itself, so that a test can look for it with Is in whatever the executor
  // returns instead of comparing texts.
  const Error& failure() const { return failure_; }

 private:
  int failFrom_;
  Error failure_;
};

// A command tree built for one test: the root "veltra" with NoArgs, a
// recording dispatcher "acp" (arguments unparsed), a "daemon" command with a
// flag, and a group whose "send" takes exactly two arguments.
struct Fixture {
  // Stays empty until a recording command runs; the help tests read an empty path as proof that
  // the parser answered and no command was started.
  struct Seen {
    std::string path;
    std::vector<std::string> args;
  } seen;
  // The terminal service the constructor got (a pointer valid only while
  // the executor runs) and a copy of it.
  terminal::Service* term = nullptr;
  // Empty when the constructor got a null terminal or did not run; built tells the two apart.
  std::optional<terminal::Service> termSeen;
  bool built = false;
  std::string workspace, projectRoot;
  localdaemon::DaemonLifecycle* lifecycle = nullptr;
  app::Service* application = nullptr;
  storage::Service* storage = nullptr;
  // Replaces the body of "daemon". It is read while the tree is being built, so a test has to set
  // it before it runs the executor.
  cmdline::RunFunc daemonRun;
  sys::StringReader in{""};
  sys::StringWriter out, err;

  // The returned function holds a pointer to this fixture, so the fixture must stay in place and
  // outlive the command tree. The empty Error it returns means success.
  cmdline::RunFunc record() {
    return [this](const Context&, cmdline::Command& cmd, const std::vector<std::string>& args) {
      seen = {cmd.CommandPath(), args};
      return Error();
    };
  }

  // Stores what the executor hands over, then builds a new tree on each call. The function keeps
  // this fixture's address, as record() does.
  RootConstructor ctor() {
    return [this](localdaemon::DaemonLifecycle* l, app::Service* a, storage::Service* st,
                  terminal::Service* t, std::string ws, std::string root) {
      built = true;
      lifecycle = l;
      application = a;
      storage = st;
      term = t;
      if (t != nullptr) termSeen = *t;
      workspace = std::move(ws);
      projectRoot = std::move(root);
      auto veltra = std::make_unique<cmdline::Command>();
      veltra->Use = "veltra";
      veltra->Args = cmdline::NoArgs;
      veltra->Run = record();
      auto acp = std::make_unique<cmdline::Command>();
      acp->Use = "acp";
      // With flag parsing off, "--help" arrives in args like any other word and is recorded, where
      // otherwise the parser would print the help itself.
      acp->DisableFlagParsing = true;
      acp->Run = record();
      veltra->AddCommand(std::move(acp));
      auto daemon = std::make_unique<cmdline::Command>();
      daemon->Use = "daemon";
      daemon->Args = cmdline::NoArgs;
      daemon->Flags().Bool("stop", "", false, "stop it");
      daemon->Run = daemonRun ? daemonRun : record();
      veltra->AddCommand(std::move(daemon));
      auto group = std::make_unique<cmdline::Command>();
      group->Use = "sessions";
      auto send = std::make_unique<cmdline::Command>();
      send->Use = "send <session> <prompt>";
      send->Args = cmdline::ExactArgs(2);
      send->Run = record();
      group->AddCommand(std::move(send));
      // Sets no Args check on purpose: this is the command that shows that the usage hint does not
      // bring an argument check with it.
      auto plain = std::make_unique<cmdline::Command>();
      plain->Use = "plain";
      plain->Run = record();
      group->AddCommand(std::move(plain));
      veltra->AddCommand(std::move(group));
      return veltra;
    };
  }

  // Runs the executor on the fixture's own in-memory streams. Tests that need other streams call
  // ExecuteComponent with ctor() directly.
  Error run(std::vector<std::string> args, Dependencies deps = {}) {
    return ExecuteComponent(Context::Background(), ctor(), std::move(args), deps,
                            {&in, &out, &err});
  }
};

TEST(ExecutorTest, ArgumentAndFlagErrorsEndWithTheUsageHintOfTheirCommand) {
  EnvGuard env;
  // The display name becomes part of the path in the hints, so a value inherited from the caller's
  // environment could change the texts expected below.
  env.Unset("VELTRA_CLI_DISPLAY_NAME");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"daemon", "--bogus"}, "unknown flag: --bogus\nRun veltra daemon --help for usage"},
      {{"daemon", "-x"}, "unknown shorthand flag: 'x' in -x\nRun veltra daemon --help for usage"},
      {{"daemon", "extra"},
       "unknown command \"extra\" for \"veltra daemon\"\nRun veltra daemon --help for usage"},
      {{"nope"}, "unknown command \"nope\" for \"veltra\"\nRun veltra --help for usage"},
      {{"sessions", "send", "x"},
       "accepts 2 arg(s), received 1\nRun veltra sessions send --help for usage"},
      {{"sessions", "send", "--x"}, "unknown flag: --x\nRun veltra sessions send --help for usage"},
      // A command without a check of its own keeps taking anything.
      {{"sessions", "plain", "a", "b"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // A new fixture for each case, since out and err collect text and would carry it over into the
    // next check.
    Fixture f;
    EXPECT_EQ(f.run(c.args).Message(), c.message);
    // The parser prints nothing itself: the start-up prints the error.
    EXPECT_EQ(f.out.str(), "");
    EXPECT_EQ(f.err.str(), "");
  }
  // The usage error keeps the parser's error in the chain.
  cmdline::Command cmd;
  cmd.Use = "x";
  Error inner = New("inner");
  EXPECT_TRUE(Is(commandUsageError(cmd, inner), inner));
  // No error in, no error out: a command that succeeded must not turn into a failure just because
  // it passed through the wrapper.
  EXPECT_FALSE(commandUsageError(cmd, Error()));
}

TEST(ExecutorTest, OnlyTheFourDisplayNamesAreAcceptedAndTheVariableNeverStays) {
  struct Case {
    std::string value;
    std::string path;  // the path in the usage hint
    bool removed;
  } cases[] = {
      {"veltra", "veltra daemon", true},
      {"veltra acp", "veltra acp daemon", true},
      {"veltra tui", "veltra tui daemon", true},
      {"veltra web", "veltra web daemon", true},
      {"veltra  web", "veltra daemon", true},
      {"veltra server", "veltra daemon", true},
      {"Veltra", "veltra daemon", true},
      {"veltra web ", "veltra daemon", true},
      {"", "veltra daemon", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EnvGuard env;
    env.Set("VELTRA_CLI_DISPLAY_NAME", c.value);
    Fixture f;
    // The unknown flag is only a way to get a hint that contains the command path. "veltra web"
    // gives "Run veltra web daemon --help for usage"; "veltra  web" with two spaces is no exact
    // match and falls back to "Run veltra daemon --help for usage".
    EXPECT_EQ(f.run({"daemon", "--bogus"}).Message(),
              "unknown flag: --bogus\nRun " + c.path + " --help for usage");
    // getenv returns null only for a variable that is not set. A name that is refused is removed
    // just like an accepted one.
    EXPECT_EQ(std::getenv("VELTRA_CLI_DISPLAY_NAME") == nullptr, c.removed);
  }
}

TEST(ExecutorTest, HelpForADispatcherBecomesItsOwnHelpFlag) {
  EnvGuard env;
  env.Unset("VELTRA_CLI_DISPLAY_NAME");
  Fixture f;
  // An Error converts to true when it holds a failure, so ASSERT_FALSE on a run means that it
  // succeeded.
  ASSERT_FALSE(f.run({"help", "acp"}));
  EXPECT_EQ(f.seen.path, "veltra acp");
  // The words "help acp" were turned round into "acp --help": the dispatcher does not have its
  // flags parsed, so only its own code can answer for them.
  EXPECT_THAT(f.seen.args, ElementsAre("--help"));

  // "help" alone and "help" before a command that parses its arguments are
  // answered by the parser.
  Fixture alone;
  ASSERT_FALSE(alone.run({"help"}));
  EXPECT_EQ(alone.seen.path, "");
  EXPECT_THAT(alone.out.str(), HasSubstr("Usage:\n  veltra [flags]\n  veltra [command]\n"));
  Fixture parsed;
  ASSERT_FALSE(parsed.run({"help", "daemon"}));
  EXPECT_EQ(parsed.seen.path, "");
  EXPECT_THAT(parsed.out.str(), HasSubstr("Usage:\n  veltra daemon [flags]\n"));
  // The completion command is off.
  Fixture completion;
  // The word is treated like any other unknown one, because the root takes no arguments and the
  // tree has no command of that name.
  EXPECT_EQ(completion.run({"completion"}).Message(),
            "unknown command \"completion\" for \"veltra\"\nRun veltra --help for usage");
}

TEST(ExecutorTest, ACompletionRequestWithOneWordIsAnsweredHere) {
  EnvGuard env;
  env.Unset("VELTRA_CLI_DISPLAY_NAME");
  Fixture f;
  // Of the commands ctor() adds, only acp starts with "a". The single word is still being
  // completed, so it does not yet select a dispatcher to forward to.
  ASSERT_FALSE(f.run({"__completeNoDesc", "a"}));
  EXPECT_EQ(f.out.str(), "acp\n:4\n");
  // Two words naming a command that parses its own arguments: here too.
  Fixture d;
  // "--s" matches the stop flag that ctor() registers on daemon, so the answer has to come from
  // the tree built for this run.
  ASSERT_FALSE(d.run({"__completeNoDesc", "daemon", "--s"}));
  EXPECT_EQ(d.out.str(), "--stop\n:4\n");
}

TEST(ExecutorTest, TheTerminalServiceKeepsRealFilesAndOtherwiseTheCheckedStreams) {
  EnvGuard env;
  env.Unset("VELTRA_CLI_DISPLAY_NAME");
  // The test only compares this object's address with the one the constructor received; the
  // methods return empty successes to satisfy the interface.
  struct fakeLifecycle final : localdaemon::DaemonLifecycle {
    Result<std::string> Install(const Context&) override { return std::string(); }
    Error Serve(const Context&) override { return Error(); }
    Result<localdaemon::ServiceStatus> Status(const Context&) override {
      return localdaemon::ServiceStatus{};
    }
    Error Stop(const Context&, bool) override { return Error(); }
    Result<std::string> Uninstall(const Context&) override { return std::string(); }
  } lifecycle;
  app::Service application;
  storage::Service storage;
  terminal::Service given;
  // Home and Capable get values that can be recognised in the copy, while the streams stay null so
  // that those filled in by the executor stand out.
  given.Home = "/home/h";
  given.Capable = true;
  Dependencies deps;
  deps.Lifecycle = &lifecycle;
  deps.Application = &application;
  deps.Storage = &storage;
  deps.Terminal = &given;
  deps.Workspace = "/work/space";
  deps.ProjectRoot = "/project";

  Fixture f;
  // These checks sit inside the command because f.term points to a live object only while the
  // executor runs. After the run the test reads the copy in termSeen.
  f.daemonRun = [&](const Context&, cmdline::Command& cmd, const std::vector<std::string>&) {
    // Commands write through the checked streams, not the raw ones.
    EXPECT_NE(&cmd.OutOrStdout(), &f.out);
    EXPECT_EQ(f.term->Out, &cmd.OutOrStdout());
    EXPECT_EQ(f.term->Err, &cmd.ErrOrStderr());
    return Error();
  };
  ASSERT_FALSE(f.run({"daemon"}, deps));
  ASSERT_TRUE(f.termSeen);
  EXPECT_NE(f.term, &given) << "the constructor gets a copy";
  // Input is passed on as it is, even when it is an in-memory reader; only the two output streams
  // are replaced by checked ones.
  EXPECT_EQ(f.termSeen->In, &f.in);
  EXPECT_EQ(f.termSeen->Home, "/home/h");
  EXPECT_TRUE(f.termSeen->Capable);
  EXPECT_EQ(given.Out, nullptr) << "the caller's service is unchanged";
  EXPECT_EQ(f.lifecycle, &lifecycle);
  EXPECT_EQ(f.application, &application);
  EXPECT_EQ(f.storage, &storage);
  EXPECT_EQ(f.workspace, "/work/space");
  EXPECT_EQ(f.projectRoot, "/project");

  // Files are handed over as they are, so terminal detection sees them.
  int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(null, 0);
  // Two writers on one descriptor, so that Out and Err have different addresses and a mix-up would
  // show. /dev/null is no terminal, so the hand-over does not depend on being one.
  sys::FdWriter out(null, "/dev/null"), err(null, "/dev/null");
  Fixture files;
  ASSERT_FALSE(ExecuteComponent(Context::Background(), files.ctor(), {"daemon"}, deps,
                                {&files.in, &out, &err}));
  ASSERT_TRUE(files.termSeen);
  EXPECT_EQ(files.termSeen->Out, &out);
  EXPECT_EQ(files.termSeen->Err, &err);
  ::close(null);

  // An absent terminal stays absent.
  Fixture none;
  ASSERT_FALSE(none.run({"daemon"}));
  // Without this check an empty termSeen could also mean that the constructor was never called.
  EXPECT_TRUE(none.built);
  EXPECT_FALSE(none.termSeen);
}

TEST(ExecutorTest, AFailedWriteIsTheResultAndNothingMoreIsWritten) {
  EnvGuard env;
  env.Unset("VELTRA_CLI_DISPLAY_NAME");
  struct Case {
    std::string name;
    Error command;           // what the command returns
    bool returnsWriteError;  // the command returns its own write failure
    bool toErr;              // the failing stream is standard error
    std::string message;
  } cases[] = {
      {"success", Error(), false, false, "write /dev/stdout: broken pipe"},
      {"failure first", New("boom"), false, false, "boom\nwrite /dev/stdout: broken pipe"},
      {"not twice", Error(), true, false, "write /dev/stdout: broken pipe"},
      {"error stream", New("boom"), false, true, "boom\nwrite /dev/stdout: broken pipe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first write, "one\n", passes and the second, "two\n", fails. The third must be held back
    // before it gets here, which keeps calls at 2.
    failingWriter failing(2);
    sys::StringWriter other;
    Fixture f;
    f.daemonRun = [&](const Context&, cmdline::Command& cmd, const std::vector<std::string>&) {
      sys::Writer& w = c.toErr ? cmd.ErrOrStderr() : cmd.OutOrStdout();
      // Keeps the first failure only, as a command would that goes on writing and reports its
      // error at the end.
      Error first;
      for (const char* part : {"one\n", "two\n", "three\n"}) {
        Error e = sys::WriteString(w, part);
        if (!first) first = e;
      }
      return c.returnsWriteError ? first : c.command;
    };
    sys::Writer* out = c.toErr ? static_cast<sys::Writer*>(&other) : &failing;
    sys::Writer* err = c.toErr ? static_cast<sys::Writer*>(&failing) : &other;
    Error result =
        ExecuteComponent(Context::Background(), f.ctor(), {"daemon"}, {}, {&f.in, out, err});
    // The command's own error comes first and the write failure follows on a new line. When the
    // command already returned that write failure, it is not added again.
    EXPECT_EQ(result.Message(), c.message);
    EXPECT_TRUE(Is(result, failing.failure()));
    EXPECT_EQ(failing.calls, 2) << "no write after the first failure";
    EXPECT_EQ(failing.written, "one\n");
  }
}

TEST(ExecutorTest, AClosedPipeOnStandardOutputFailsASucceedingCommand) {
  EnvGuard env;
  env.Unset("VELTRA_CLI_DISPLAY_NAME");
  // Writing to a pipe without a reader raises SIGPIPE, which by default ends the process. Ignored,
  // it lets the write return the error this test needs.
  auto old = std::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);
  sys::FdWriter out(fds[1], "/dev/stdout");
  sys::StringWriter err;
  sys::StringReader in("");
  Fixture f;
  f.daemonRun = [](const Context&, cmdline::Command& cmd, const std::vector<std::string>&) {
    // The command drops the error and reports success, so the failure can reach the result only
    // through what the checked stream remembered.
    IgnoreError(sys::WriteString(cmd.OutOrStdout(), "lost\n"));  // what the test looks for
    return Error();
  };
  Error result =
      ExecuteComponent(Context::Background(), f.ctor(), {"daemon"}, {}, {&in, &out, &err});
  EXPECT_THAT(result.Message(), HasSubstr("write /dev/stdout: "));
  EXPECT_THAT(result.Message(), HasSubstr("broken pipe"));
  ::close(fds[1]);
  std::signal(SIGPIPE, old);
}

TEST(CheckedWriterTest, ShortWritesFailAndTheFirstFailureWinsAcrossThreads) {
  // Reports success but takes only half of the data: for "abcd" it returns 2 of 4 bytes, which the
  // checked writer has to turn into an error.
  struct halfWriter final : sys::Writer {
    Result<size_t> Write(std::string_view data) override { return data.size() / 2; }
  } half;
  detail::checkedWriter shortw(half);
  EXPECT_TRUE(Is(shortw.Write("abcd").error(), sys::ShortWrite()));
  EXPECT_TRUE(Is(shortw.Err(), sys::ShortWrite()));

  // Four threads try 4000 writes in all. 499 get through, the 500th fails and the other 3500 must
  // not arrive. The exact counts hold only if checking for an earlier failure and writing happen
  // as one step.
  failingWriter failing(500);
  detail::checkedWriter checked(failing);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) IgnoreError(checked.Write("x").error());  // counted below
    });
  }
  // The plain string in failing may be read only after all threads have ended.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failing.calls, 500);
  EXPECT_EQ(failing.written.size(), 499u);
  EXPECT_EQ(checked.Err(), failing.failure());
}

TEST(CompanionArgsTest, TerminalClientWordsGoInFrontOfTheArguments) {
  struct Case {
    std::string word;
    std::vector<std::string> args;
    std::string component;
    std::vector<std::string> want;
  } cases[] = {
      {"new", {"ws"}, "tui", {"new", "ws"}},
      {"resume", {}, "tui", {"resume"}},
      {"login", {"--help"}, "tui", {"login", "--help"}},
      {"web", {"--port", "9"}, "web", {"--port", "9"}},
      {"acp", {}, "acp", {}},
      {"tui", {"x"}, "tui", {"x"}},
  };
  // "new" with {"ws"} gives tui with {"new", "ws"}, since the terminal client needs the word to
  // know what to do. "web" names its component itself, so the word is dropped and {"--port", "9"}
  // stays.
  for (const auto& c : cases) {
    auto [component, args] = companionArgs(c.word, c.args);
    EXPECT_EQ(component, c.component) << c.word;
    EXPECT_THAT(args, ElementsAreArray(c.want)) << c.word;
  }
}

// The forwarding that replaces the process runs in a child: the stand-in
// front-end, installed beside stand-in siblings that print their argument
// vector and environment.
class ForwardingTest : public ::testing::Test {
 protected:
  // googletest makes a new fixture object for each test, so every test has its own directory and
  // may delete a sibling without affecting the others.
  void SetUp() override {
    testsupport::CopyExecutable(FRONTEND_PATH, dir_ / "veltra");
    for (const char* sibling : {"veltra-tui", "veltra-web", "veltra-acp"}) {
      testsupport::CopyExecutable(PRINTER_PATH, dir_ / sibling);
    }
  }

  struct Sibling {
    int code;
    std::vector<std::string> argv;
    std::vector<std::string> env;
    std::string err;
  };

  // Puts the program name in front as argv[0] and passes only PATH, so a display name found in the
  // result was set by the front-end.
  Sibling run(std::vector<std::string> args) {
    args.insert(args.begin(), "veltra");
    auto r = testsupport::RunProgram(dir_ / "veltra", args, {"PATH=/usr/bin:/bin"});
    Sibling s{r.code, {}, {}, r.err};
    auto entries = testsupport::SplitNul(r.out);
    // No output means that no sibling printed anything; the exit code and the error text are then
    // all there is to look at.
    if (entries.empty()) return s;
    // The first entry is the argument count, and that many entries follow before the environment
    // starts. With 4, entries 1 to 4 go to argv and entry 5 is the first variable. Splitting at
    // NUL keeps empty arguments.
    int argc = std::atoi(entries[0].c_str());
    for (size_t i = 1; i < entries.size(); ++i) {
      (static_cast<int>(i) <= argc ? s.argv : s.env).push_back(entries[i]);
    }
    return s;
  }

  testsupport::TempDir dir_{"veltra-cli-test-"};
};

TEST_F(ForwardingTest, CompletionOfADispatcherReplacesTheProcessWithItsSibling) {
  auto resume = run({"__complete", "resume", ""});
  ASSERT_EQ(resume.code, 0) << resume.err;
  // resume is a word of the terminal client and not a component, so it stays in the arguments and
  // the display name is plain "veltra". The empty last word, the one being completed, has to
  // survive too.
  EXPECT_THAT(resume.argv, ElementsAre("veltra", "__complete", "resume", ""));
  EXPECT_THAT(resume.env, testing::Contains("VELTRA_CLI_DISPLAY_NAME=veltra"));

  auto web = run({"__complete", "web", "--port"});
  ASSERT_EQ(web.code, 0) << web.err;
  // web is the component itself, so its word disappears from the arguments and moves into the
  // display name.
  EXPECT_THAT(web.argv, ElementsAre("veltra", "__complete", "--port"));
  EXPECT_THAT(web.env, testing::Contains("VELTRA_CLI_DISPLAY_NAME=veltra web"));

  auto nodesc = run({"__completeNoDesc", "acp", "x", ""});
  ASSERT_EQ(nodesc.code, 0) << nodesc.err;
  EXPECT_THAT(nodesc.argv, ElementsAre("veltra", "__completeNoDesc", "x", ""));
}

TEST_F(ForwardingTest, HelpForADispatcherReachesTheSibling) {
  auto acp = run({"help", "acp"});
  ASSERT_EQ(acp.code, 0) << acp.err;
  EXPECT_THAT(acp.argv, ElementsAre("veltra", "--help"));
  EXPECT_THAT(acp.env, testing::Contains("VELTRA_CLI_DISPLAY_NAME=veltra acp"));
}

TEST_F(ForwardingTest, AMissingSiblingEndsWithItsLaunchStatus) {
  ASSERT_EQ(::unlink((dir_ / "veltra-web").c_str()), 0);
  auto web = run({"__complete", "web", ""});
  // The front-end takes this status from the LaunchError in the returned error; any other failure
  // would end it with 1.
  EXPECT_EQ(web.code, 127);
  EXPECT_THAT(web.err, HasSubstr("missing veltra-web"));
}

}  // namespace
}  // namespace veltra::cli
