// Side questions against the test daemon: asking and cancelling under a
// client-made identifier, the capability gate, the reply checks, and the
// session that continues an answered question.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "daemon/core/chat.hpp"
#include "daemon/core/creation.hpp"
#include "daemon/core/errors.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "daemon/sessions/side_questions.hpp"
#include "platform/json/writer.hpp"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/sessions.hpp"
#include "testdaemon/side_questions.hpp"

namespace veltra::daemon {
namespace {

// Attaches at level 2 of side_questions, the level at which SideQuestionsSupported answers true.
// Tests that need another level set it on the daemon and attach again.
class SideQuestionTest : public testsupport::AttachedDaemonTest {
 protected:
  SideQuestionTest()
      : testsupport::AttachedDaemonTest(testsupport::WithCapabilities({{"side_questions", 2}})) {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AttachedDaemonTest::SetUp());
    ASSERT_FALSE(daemon().sessions().Seed("s1", R"({"kind":"new","workspace":"/w"})"));
  }

  // Answers the next matching request with this body in place of the handler's reply; the rule is
  // then used up, so each table row installs its own.
  void replyWith(std::string method, std::string path, std::string body) {
    testdaemon::FaultRule rule;
    rule.kind = testdaemon::FaultKind::kBody;
    rule.method = std::move(method);
    rule.path = std::move(path);
    rule.status = 200;
    rule.body = std::move(body);
    rule.count = 1;
    daemon().AddFault(std::move(rule));
  }

  // The answer, error and continuation are pasted in as raw JSON, so a string must bring its own
  // quotes, as in R"("s9")", and the default null is the JSON literal. The question is plain text
  // and is escaped here.
  static std::string reply(std::string_view question, std::string_view status,
                           std::string_view answer = "null", std::string_view error = "null",
                           std::string_view continuation = "null", std::string_view id = "q1") {
    std::string out = R"({"side_question":{"answer":)" + std::string(answer) +
                      R"(,"asked_at":5,"continuation_session_id":)" + std::string(continuation) +
                      R"(,"dismissed":false,"error":)" + std::string(error) + R"(,"id":")" +
                      std::string(id) + R"(","question":)";
    // The writer appends to out, so it has to run while out ends in "question": and before the
    // status is added. Its escaping lets the cases use a question with a NUL and still send valid
    // JSON.
    json::Writer w(out);
    w.String(question);
    out += R"(,"status":")" + std::string(status) + R"("}})";
    return out;
  }
};

TEST_F(SideQuestionTest, AQuestionIsAskedCancelledAndContinued) {
  auto chat = NewChatClient(conn, "s1");
  EXPECT_TRUE(SideQuestionsSupported(*chat));
  auto asked = AskSideQuestion(Context::Background(), *chat, "q1", "what is 2+2?");
  ASSERT_TRUE(asked.ok()) << asked.error().Message();
  EXPECT_EQ(asked->Status, "answered");
  EXPECT_EQ(asked->Answer, "Answer: what is 2+2?");
  // Asking again under the same identifier finds the same question.
  ASSERT_TRUE(AskSideQuestion(Context::Background(), *chat, "q1", "what is 2+2?").ok());
  // The second ask returned the stored question instead of adding one, so an ask can be repeated
  // under its identifier.
  EXPECT_EQ(daemon().sideQuestions().Count(), 1u);

  // Switched on after q1 was answered: q1 has to be finished so that it can be continued below,
  // while q2 has to be still running so that it can be cancelled.
  daemon().sideQuestions().SetKeepRunning(true);
  auto running = AskSideQuestion(Context::Background(), *chat, "q2", "and 3+3?");
  ASSERT_TRUE(running.ok()) << running.error().Message();
  EXPECT_EQ(running->Status, "running");
  auto cancelled = CancelSideQuestion(Context::Background(), *chat, "q2");
  ASSERT_TRUE(cancelled.ok()) << cancelled.error().Message();
  EXPECT_EQ(cancelled->Status, "cancelled");

  // The request names both the session the question was asked in and the question itself, since q1
  // is an identifier within s1.
  CreateSessionRequest request;
  request.Kind = "side_question";
  request.SourceSessionID = "s1";
  request.SideQuestionID = "q1";
  auto handle = NewCreation(request);
  ASSERT_TRUE(handle.ok()) << handle.error().Message();
  auto continued = ContinueSideQuestion(Context::Background(), *chat, *handle);
  ASSERT_TRUE(continued.ok()) << continued.error().Message();
  // The handle has its identifier before anything is sent, and the new session takes that
  // identifier over. The session can therefore be opened by an identifier the client already knew.
  EXPECT_EQ(continued->ID, (*handle)->ID());
  auto opened = OpenSideQuestionContinuation(Context::Background(), *chat, continued->ID);
  ASSERT_TRUE(opened.ok()) << opened.error().Message();
  EXPECT_EQ(opened->ID, continued->ID);
}

TEST_F(SideQuestionTest, TheCapabilityLevelDecidesWhatIsOffered) {
  struct Case {
    std::optional<int64_t> level;
    bool offered;
    bool sent;  // an ask goes out
  };
  // Level 2 offers side questions and sends them. At level 1 they are not offered, yet an ask
  // still goes out. Without the capability nothing is sent and the caller gets an
  // UpgradeRequiredError.
  const Case cases[] = {{2, true, true}, {1, false, true}, {std::nullopt, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level ? fmt::format("level {}", *c.level) : "no capability");
    auto caps = testdaemon::DefaultCapabilities();
    // The last case adds no entry and so depends on the default capabilities having none for
    // side_questions.
    if (c.level) caps["side_questions"] = *c.level;
    daemon().SetCapabilities(caps);
    // The fixture's conn was attached at level 2, so the changed level is seen through a new
    // attachment, and the chat client is built on that one.
    auto attached = AttachOrDie();
    ASSERT_TRUE(attached);
    auto chat = NewChatClient(attached, "s1");
    EXPECT_EQ(SideQuestionsSupported(*chat), c.offered);
    daemon().ClearRequests();
    // The daemon is the same for all cases, so q1 already exists at level 1. The ask still
    // succeeds because it repeats the same identifier and text.
    auto asked = AskSideQuestion(Context::Background(), *chat, "q1", "why?");
    EXPECT_EQ(daemon().RequestCount("PUT", "/sessions/s1/side-questions/q1"), c.sent ? 1u : 0u);
    if (c.sent) {
      EXPECT_TRUE(asked.ok()) << asked.error().Message();
    } else {
      EXPECT_TRUE(As<UpgradeRequiredError>(asked.error())) << asked.error().Message();
      // Cancelling passes the same gate as asking, so it is refused although q1 exists on the
      // daemon.
      EXPECT_TRUE(
          As<UpgradeRequiredError>(CancelSideQuestion(Context::Background(), *chat, "q1").error()));
    }
  }
}

TEST_F(SideQuestionTest, RepliesAreChecked) {
  // The longest question that is accepted; the next case adds one byte to it. The answer below has
  // 65537 bytes between its quotes, one more than 65536.
  const std::string longest(16384, 'q');
  const std::string answerTooLong = "\"" + std::string(65537, 'a') + "\"";
  struct Case {
    std::string name;
    std::string asked;  // the question sent
    std::string body;
    std::string field;  // empty: accepted
  };
  // The reply repeats the question that was sent, except in the two identity cases, so that the
  // rule under test is the one that fails. The NUL cases give the length 3 explicitly, because a
  // string built from the bare literal would end at "a". A failed question with an empty error
  // string counts as having no error, and a continuation is accepted for an answered question but
  // not for a running one.
  const Case cases[] = {
      {"a question of 16384 bytes", longest, reply(longest, "running"), ""},
      {"a question of 16385 bytes", longest + "q", reply(longest + "q", "running"),
       "side question"},
      {"a question with a NUL", std::string("a\0b", 3), reply(std::string("a\0b", 3), "running"),
       "side question"},
      {"an answer of 65537 bytes", "why?", reply("why?", "answered", answerTooLong),
       "side question status"},
      {"a running question with a continuation", "why?",
       reply("why?", "running", "null", "null", R"("s9")"), "side question continuation"},
      {"an answered question with a continuation", "why?",
       reply("why?", "answered", R"("because")", "null", R"("s9")"), ""},
      {"a failed question without its error", "why?", reply("why?", "failed", "null", R"("")"),
       "side question status"},
      {"a reply about another question text", "why?", reply("how?", "running"),
       "side question identity"},
      {"a reply about another identifier", "why?",
       reply("why?", "running", "null", "null", "null", "q2"), "side question identity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    replyWith("PUT", "/sessions/s1/side-questions/q1", c.body);
    auto asked = AskSideQuestion(Context::Background(), conn.get(), "s1", "q1", c.asked);
    if (c.field.empty()) {
      EXPECT_TRUE(asked.ok()) << asked.error().Message();
      continue;
    }
    ASSERT_FALSE(asked.ok());
    // These questions were sent before the reply was refused, even the one that is too long, so
    // the daemon may have acted and the outcome is uncertain. The protocol error with the failed
    // field can still be reached through it.
    EXPECT_TRUE(As<UncertainOutcomeError>(asked.error())) << asked.error().Message();
    const auto* p = As<ProtocolError>(asked.error());
    ASSERT_TRUE(p) << asked.error().Message();
    EXPECT_EQ(p->Operation, "ask side question");
    EXPECT_EQ(p->Field, c.field);
  }
}

}  // namespace
}  // namespace veltra::daemon
