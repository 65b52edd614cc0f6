// veltra's prompt roads, send, stop and models run in this process against
// the in-process test daemon and its scripted assistant: what reaches the
// daemon, what is printed, and that replies are sanitised only on a
// terminal.
#include <termios.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/root.hpp"
#include "daemon/sessions/session_config.hpp"
#include "daemon/sessions/session_list.hpp"
#include "platform/json/reader.hpp"
#include "support/env_guard.hpp"
#include "support/pseudo_terminal.hpp"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/assistant.hpp"
#include "testdaemon/models.hpp"

namespace veltra::cli {
namespace {

using ::testing::MatchesRegex;

class RootIntegrationTest : public testsupport::AttachedDaemonTest {
 protected:
  void SetUp() override {
    // The base class has to go first. A fatal failure inside it only leaves that function, so the
    // macro is needed to stop this one as well.
    ASSERT_NO_FATAL_FAILURE(AttachedDaemonTest::SetUp());
    // Reads conn at the time of the call, and hands the same connection to every command of the
    // test.
    app_.Connect = [this](const Context&) -> Result<std::shared_ptr<daemon::Connection>> {
      return conn;
    };
    // Copies the function just assigned, so it has to come after it. Commands that use either road
    // end up at the same test daemon.
    app_.Existing = app_.Connect;
    env_.Unset("VELTRA_CLI_DISPLAY_NAME");
  }

  // Runs veltra with args; out and the terminal service are the test's.
  Error Run(std::vector<std::string> args, sys::Writer& out, terminal::Service* term = nullptr) {
    // Standard input is empty, and errors from all runs of a test collect in err_, which the
    // assertions print when a run fails. With term left null, replies are written unchanged.
    Dependencies deps;
    deps.Application = &app_;
    deps.Terminal = term;
    deps.Workspace = "/work/space";
    sys::StringReader in("");
    return ExecuteComponent(Context::Background(), RootCommand(), std::move(args), deps,
                            {&in, &out, &err_});
  }

  // A function that returns a value cannot use ASSERT, so a failed request is recorded with EXPECT
  // and gives an empty list.
  std::vector<daemon::Session> Sessions() {
    auto listed = daemon::ListSessions(Context::Background(), conn.get());
    EXPECT_TRUE(listed.ok()) << listed.error().Message();
    return listed.ok() ? *listed : std::vector<daemon::Session>{};
  }

  // An empty result means either that no window is set or that the request failed; the latter also
  // marks the test as failed.
  std::optional<int64_t> Window(const std::string& id) {
    auto config = daemon::GetSessionConfiguration(Context::Background(), conn.get(), id);
    EXPECT_TRUE(config.ok()) << config.error().Message();
    return config.ok() ? config->Value.ContextWindow : std::nullopt;
  }

  app::Service app_;
  sys::StringWriter err_;
  testsupport::EnvGuard env_;
};

TEST_F(RootIntegrationTest, PromptPrintsTheReplyOfANewSessionInTheWorkspace) {
  sys::StringWriter out;
  ASSERT_FALSE(Run({"-p", "hello"}, out)) << err_.str();
  EXPECT_EQ(out.str(), "You said: hello\n");
  auto sessions = Sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].Workspace, "/work/space");

  // new takes its folder exactly as typed.
  sys::StringWriter again;
  // The folder must not be resolved or shortened to "./dir", nor joined to the workspace in deps.
  ASSERT_FALSE(Run({"new", "-p", "second", "./rel/../dir"}, again));
  EXPECT_EQ(again.str(), "You said: second\n");
  sessions = Sessions();
  ASSERT_EQ(sessions.size(), 2u);
  std::vector<std::string> workspaces;
  for (const auto& s : sessions) workspaces.push_back(s.Workspace);
  EXPECT_THAT(workspaces, ::testing::UnorderedElementsAre("/work/space", "./rel/../dir"));
}

// The window text reaches the daemon as its token count, for a new session
// and for an existing one named by a prefix.
TEST_F(RootIntegrationTest, ContextWindowIsAppliedAsATokenCount) {
  sys::StringWriter out;
  // The comma only groups digits: "250,000" arrives as 250000. Further down, "1.5k" arrives as
  // 1500.
  ASSERT_FALSE(Run({"-p", "one", "-c", "250,000"}, out)) << err_.str();
  auto sessions = Sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(Window(sessions[0].ID), std::optional<int64_t>(250000));

  sys::StringWriter again;
  // Ten characters are enough to name the session because it is the only one. The count checked
  // afterwards is still 1, so the prompt went into it and opened no second one.
  ASSERT_FALSE(
      Run({"-p", "two", "-s", sessions[0].ID.substr(0, 10), "--context-window", "1.5k"}, again))
      << err_.str();
  EXPECT_EQ(again.str(), "You said: two\n");
  sessions = Sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(Window(sessions[0].ID), std::optional<int64_t>(1500));
}

TEST_F(RootIntegrationTest, EmptyPromptGoesToTheDaemonUnchanged) {
  sys::StringWriter out;
  ASSERT_FALSE(Run({"--prompt", ""}, out)) << err_.str();
  EXPECT_EQ(out.str(), "You said: \n");
}

TEST_F(RootIntegrationTest, FailedTurnPrintsNothingAndReturnsTheRunnersError) {
  testdaemon::TurnScript failed;
  failed.outcome = "failed";
  failed.message = false;
  // One script for the one turn this test runs; it ends as failed and carries no message.
  daemon().assistant().Script({failed});
  sys::StringWriter out;
  Error err = Run({"-p", "hello"}, out);
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Message(), ::testing::StartsWith("the turn failed"));
  EXPECT_EQ(out.str(), "");
}

TEST_F(RootIntegrationTest, SendPrintsItsResultCompactAndStopItsInterruption) {
  sys::StringWriter first;
  ASSERT_FALSE(Run({"-p", "hello"}, first));
  auto sessions = Sessions();
  ASSERT_EQ(sessions.size(), 1u);
  const std::string id = sessions[0].ID;

  sys::StringWriter sent;
  ASSERT_FALSE(Run({"send", id.substr(0, 8), "again"}, sent)) << err_.str();
  // The pattern fixes the order of the keys and the absence of spaces, but leaves open the id, the
  // order number and whether the message was queued.
  EXPECT_THAT(sent.str(), MatchesRegex("\\{\"operationId\":\"[^\"]+\",\"ok\":true,\"queued\":(true|"
                                       "false),\"AcceptanceOrder\":[0-9]+\\}\n"));

  // Nothing runs any more, so nothing is interrupted.
  sys::StringWriter stopped;
  ASSERT_FALSE(Run({"stop", id}, stopped)) << err_.str();
  EXPECT_EQ(stopped.str(), "{\"interrupted\":false}\n");
}

// Fails every write, counting the attempts.
class brokenWriter final : public sys::Writer {
 public:
  // Returns the same stored error each time, so the test can find it again with Is in the result
  // of the command.
  Result<size_t> Write(std::string_view) override {
    ++calls;
    return failure;
  }
  Error failure = New("write /dev/stdout: broken pipe");
  int calls = 0;
};

TEST_F(RootIntegrationTest, ModelsPrintsOneLinePerModelAndStopsAtTheFirstFailedWrite) {
  // A daemon not set up yet offers no model.
  ASSERT_FALSE(daemon().Settings().Set("providers", testdaemon::kNoProviders));
  sys::StringWriter none;
  ASSERT_FALSE(Run({"models"}, none)) << err_.str();
  EXPECT_EQ(none.str(), "");

  ASSERT_FALSE(daemon().Settings().Set("providers", R"({"default_profile":"work","profiles":{
      "work":{"account_id":null,"account_ids":null,"effort":null,"endpoint":null,
              "extension":"openai","has_key":true,"image_edge":null,"location":null,
              "model":"m1","project":null,"protocol":"responses","rotation":"none"}}})"));
  // The printed name joins the profile and the model id, as in "work/m1"; the "openai/m1" form
  // given here does not appear in the output.
  daemon().models().SetModels({testdaemon::Models::Entry("m1", "openai/m1", {}),
                               testdaemon::Models::Entry("m2", "openai/m2", {})});
  sys::StringWriter listed;
  ASSERT_FALSE(Run({"models"}, listed)) << err_.str();
  EXPECT_EQ(listed.str(), "work/m1\nwork/m2\n");

  brokenWriter broken;
  Error err = Run({"models"}, broken);
  EXPECT_TRUE(Is(err, broken.failure)) << err.Message();
  // Two models are still on offer, so going on after the failed first line would have raised this
  // to 2.
  EXPECT_EQ(broken.calls, 1);
}

TEST_F(RootIntegrationTest, ReplyIsSanitisedOnATerminalAndExactElsewhere) {
  const std::string reply = "\x1b]0;owned\x07\x1b[1mbold\x1b[0m\r\x07tab\tend";
  testdaemon::TurnScript hostile;
  hostile.reply = reply;
  // Queued twice, once for the piped run and once for the terminal run, so both get the same
  // reply.
  daemon().assistant().Script({hostile, hostile});

  sys::StringWriter piped;
  ASSERT_FALSE(Run({"-p", "x"}, piped)) << err_.str();
  EXPECT_EQ(piped.str(), reply + "\n");

  testsupport::PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  termios mode{};
  ASSERT_EQ(::tcgetattr(pty.Terminal(), &mode), 0);
  // With output processing on, the terminal could turn "\n" into "\r\n", and the exact comparison
  // at the end would fail.
  mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  ASSERT_EQ(::tcsetattr(pty.Terminal(), TCSANOW, &mode), 0);
  sys::FdWriter tty(pty.Terminal(), "/dev/pts");
  sys::FdReader ttyIn(pty.Terminal(), "/dev/pts");
  terminal::Service term;
  term.In = &ttyIn;
  term.Out = &tty;
  term.Err = &tty;
  ASSERT_FALSE(Run({"-p", "x"}, tty, &term)) << err_.str();
  // The text travels through the pseudo-terminal, so the test waits for its end before it compares
  // the whole.
  ASSERT_TRUE(pty.WaitForOutput("tab\tend\n"));
  // The title sequence, the bold codes, the carriage return and the bell are gone, while the tab
  // and the final newline stay.
  EXPECT_EQ(pty.Output(), "boldtab\tend\n");
}

}  // namespace
}  // namespace veltra::cli
