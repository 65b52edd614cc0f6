// Every session write that is never sent twice (shell commands, side
// questions, question sets, queued inputs): when its reply is lost after the
// daemon acted, the write went out once and its outcome is reported as
// uncertain under its operation's name.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "daemon/core/chat.hpp"
#include "daemon/core/errors.hpp"
#include "daemon/sessions/questions.hpp"
#include "daemon/sessions/shell_commands.hpp"
#include "daemon/sessions/side_questions.hpp"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/questions.hpp"
#include "testdaemon/sessions.hpp"
#include "testdaemon/shell.hpp"

namespace veltra::daemon {
namespace {

// Attaches with the side_questions capability at level 1, because without that capability an ask
// is refused before it is sent and the two side question cases would have no lost reply to report.
class UncertainWriteTest : public testsupport::AttachedDaemonTest {
 protected:
  UncertainWriteTest()
      : testsupport::AttachedDaemonTest(testsupport::WithCapabilities({{"side_questions", 1}})) {}
  // The test body calls this again for each case, so it has to leave a new daemon, a seeded s1 and
  // a new chat client behind. A fatal failure in the base SetUp would only return from that
  // function, and the ASSERT_NO_FATAL_FAILURE wrapper turns it into a return here too.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AttachedDaemonTest::SetUp());
    ASSERT_FALSE(daemon().sessions().Seed("s1", R"({"kind":"new","workspace":"/w"})"));
    chat = NewChatClient(conn, "s1");
  }

  std::shared_ptr<ChatClient> chat;
};

TEST_F(UncertainWriteTest, ALostReplyIsReportedAsUncertainAfterOneSend) {
  const Context& ctx = Context::Background();
  // The operation serves as trace label and as the name expected in the error, while method and
  // path serve both the fault rule and the request count. Calls that return a result are cut down
  // to .error(), so that they share one signature with those that return a bare Error.
  struct Case {
    std::string operation;
    std::string method, path;
    std::function<void()> prepare;
    std::function<Error(const ChatClient&)> call;
  };
  auto none = [] {};
  auto queue = [this] { daemon().questions().Queue("s1", "in1"); };
  // The lambdas capture this and read chat when they run, so they use the client made by the
  // latest SetUp and not the one that existed when the table was built.
  auto held = [this] {
    daemon().questions().Queue("s1", "in1");
    ASSERT_TRUE(HoldQueuedInput(Context::Background(), *chat, "in1").ok());
  };
  auto openSet = [this] {
    daemon().questions().Add({"set1", "s1", "Pick", "open", 1, std::nullopt, {}});
  };
  // Keeps the command from finishing at once, so that the stop has a running command to act on.
  auto running = [this] {
    daemon().shellCommands().SetKeepRunning(true);
    ASSERT_TRUE(PutShellCommand(Context::Background(), *chat, "c1", "sleep 9").ok());
  };
  auto asked = [this] {
    ASSERT_TRUE(AskSideQuestion(Context::Background(), *chat, "q1", "why?").ok());
  };
  const Case cases[] = {
      {"run shell command", "PUT", "/sessions/s1/shell-commands/c1", none,
       [&](const ChatClient& c) { return PutShellCommand(ctx, c, "c1", "ls").error(); }},
      {"stop shell command", "POST", "/sessions/s1/shell-commands/c1/stop", running,
       [&](const ChatClient& c) { return StopShellCommand(ctx, c, "c1").error(); }},
      {"ask side question", "PUT", "/sessions/s1/side-questions/q1", none,
       [&](const ChatClient& c) { return AskSideQuestion(ctx, c, "q1", "why?").error(); }},
      {"cancel side question", "POST", "/sessions/s1/side-questions/q1/cancel", asked,
       [&](const ChatClient& c) { return CancelSideQuestion(ctx, c, "q1").error(); }},
      {"answer question set", "POST", "/extensions/questions/sets/set1/answer", openSet,
       [&](const ChatClient& c) { return AnswerQuestions(ctx, c, "set1", 1, {}).error(); }},
      {"dismiss question set", "POST", "/extensions/questions/sets/set1/dismiss", openSet,
       [&](const ChatClient& c) { return DismissQuestions(ctx, c, "set1", 1, "later").error(); }},
      {"hold queued message", "POST", "/sessions/s1/inputs/in1/hold", queue,
       [&](const ChatClient& c) { return HoldQueuedInput(ctx, c, "in1").error(); }},
      {"release queued message", "DELETE", "/sessions/s1/inputs/in1/hold", held,
       [&](const ChatClient& c) { return ReleaseQueuedInput(ctx, c, "in1"); }},
      {"edit queued message", "POST", "/sessions/s1/inputs/in1/edit", queue,
       [&](const ChatClient& c) { return EditQueuedInput(ctx, c, "in1", "t", {}, {}); }},
      {"cancel queued message", "DELETE", "/extensions/mail/sessions/s1/queue/in1", queue,
       [&](const ChatClient& c) { return CancelQueuedInput(ctx, c, "in1"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    // A fresh daemon for each write, so that what one case leaves behind
    // cannot answer another.
    TearDown();
    // The test framework has already run SetUp before the body and runs TearDown after it, so
    // tearing down first keeps the calls paired: the last SetUp here is matched by the framework's
    // TearDown.
    SetUp();
    c.prepare();
    // The rule goes in after prepare, so the replies to the preparing requests still arrive.
    // Doubled braces are fmt's escape for single ones.
    Control(fmt::format(R"({{"rules":[{{"kind":"drop_after","method":"{}","path":"{}"}}]}})",
                        c.method, c.path));
    // Forgets what attaching and preparing sent, so the count below is about the tested call
    // alone.
    daemon().ClearRequests();
    Error err = c.call(*chat);
    ASSERT_TRUE(err);
    const auto* uncertain = As<UncertainOutcomeError>(err);
    ASSERT_TRUE(uncertain) << err.Message();
    EXPECT_EQ(uncertain->Operation, c.operation);
    // A count of 2 would mean the client sent the write again after losing the reply, and 0 that
    // the error arose without a request.
    EXPECT_EQ(daemon().RequestCount(c.method, c.path), 1u);
  }
}

}  // namespace
}  // namespace veltra::daemon
