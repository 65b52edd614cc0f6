// Side questions ("/btw") against the test daemon: the ask reply and the
// stream's report of the same question in either order, with and without
// the panel closed in between, and the continuation of an answered one.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "daemon/core/chat.hpp"
#include "daemon/sessions/questions.hpp"
#include "daemon/stream/stream_event.hpp"
#include "support/chat_daemon_fixture.hpp"
#include "testdaemon/side_questions.hpp"
#include "tui/chat/chat.hpp"

namespace veltra::chat {
namespace {

cellvane::KeyPressEvent key(int32_t code, std::string text = "") {
  cellvane::KeyPressEvent k;
  k.Code = code;
  k.Text = std::move(text);
  return k;
}

// The messages of a command, its batches opened and their parts run here;
// ticks are left out.
std::vector<terminalui::Msg> run(const terminalui::Cmd& cmd) {
  std::vector<terminalui::Msg> out;
  if (!cmd) return out;
  terminalui::Msg m = cmd();
  if (const auto* b = m.As<terminalui::BatchMsg>()) {
    for (const terminalui::Cmd& c : b->Cmds) {
      for (terminalui::Msg& inner : run(c)) out.push_back(std::move(inner));
    }
  } else if (!m.As<terminalui::TickMsg>()) {
    out.push_back(std::move(m));
  }
  return out;
}

class ChatSideQuestions : public ChatDaemonTest {
 protected:
  ChatSideQuestions() : ChatDaemonTest(testsupport::WithCapabilities({{"side_questions", 2}})) {}

  // Types text, presses Enter, and returns the command Enter made.
  terminalui::Cmd ask(chatRecord& c, std::string_view text) {
    for (char ch : text) (void)c.Update(key(static_cast<unsigned char>(ch), std::string(1, ch)));
    return c.Update(key(cellvane::KeyEnter));
  }

  int cancels() {
    int n = 0;
    for (const testdaemon::RequestRecord& r : daemon().Requests()) {
      if (r.method == "POST" && r.path.find("/side-questions/") != std::string::npos &&
          r.path.ends_with("/cancel")) {
        ++n;
      }
    }
    return n;
  }
};

// The stream's report of a question: what a daemon publishes while the ask
// is in flight.
ChatStreamEventMsg reported(const chatRecord& c, const std::string& id, std::string status) {
  protocol::SideQuestion q;
  q.ID = id;
  q.Question = "why?";
  q.Status = std::move(status);
  if (q.Status == "answered") q.Answer = "from the stream";
  daemon::StreamEvent e;
  e.Type = std::string(daemon::EventSideQuestion);
  e.SideQuestion = q;
  return ChatStreamEventMsg{c.SessionID, e, c.Generation, false};
}

TEST_F(ChatSideQuestions, TheAskReplyAndTheStreamReportInEitherOrder) {
  // Steps: "stream" (a report of the question, answered), "esc" (the
  // panel closed), "reopen" (a bare "/btw"), "reply" (the ask reply comes
  // back). fail: the ask is refused.
  struct Case {
    std::string name;
    std::vector<std::string> steps;
    bool fail;
    bool open;           // the panel afterwards
    std::string status;  // of the exchange, empty for none
    std::string answer;  // of the exchange
    int cancels;         // cancel requests made
    bool textBack;       // the composer has the question again
    bool errorNotice;
  } cases[] = {
      {"reply alone", {"reply"}, false, true, "running", "", 0, false, false},
      // The cancel's own reply then reports the question cancelled.
      {"closed before the reply", {"esc", "reply"}, false, false, "cancelled", "", 1, false, false},
      {"closed and reopened before the reply",
       {"esc", "reopen", "reply"},
       false,
       true,
       "running",
       "",
       0,
       false,
       false},
      {"stream before the reply",
       {"stream", "reply"},
       false,
       true,
       "answered",
       "from the stream",
       0,
       false,
       false},
      {"stream after the reply",
       {"reply", "stream"},
       false,
       true,
       "answered",
       "from the stream",
       0,
       false,
       false},
      {"stream, closed, then the reply",
       {"stream", "esc", "reply"},
       false,
       false,
       "answered",
       "from the stream",
       0,
       false,
       false},
      {"a failed reply alone", {"reply"}, true, false, "", "", 0, true, true},
      {"closed, then a failed reply", {"esc", "reply"}, true, false, "", "", 0, true, true},
      {"stream, then a failed reply",
       {"stream", "reply"},
       true,
       true,
       "answered",
       "from the stream",
       0,
       false,
       false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    daemon().ClearRequests();
    daemon().ClearFaults();
    daemon().Family<testdaemon::SideQuestions>().SetKeepRunning(true);
    if (tc.fail) {
      testdaemon::FaultRule refuse;
      refuse.kind = testdaemon::FaultKind::kProblem;
      refuse.method = "PUT";
      refuse.path = "/sessions/s1/side-questions/*";
      refuse.status = 409;
      refuse.code = "side_question_busy";
      refuse.detail = "another side question is running";
      daemon().AddFault(refuse);
    }
    chatRecord c = newChat();
    const terminalui::Cmd sent = ask(c, "/btw why?");
    ASSERT_TRUE(c.btw.pending);
    ASSERT_TRUE(c.btw.open);
    EXPECT_EQ(c.TextArea.Value(), "");
    const std::string id = c.btw.pending->id;
    // The ask runs now; its reply is delivered when the steps say.
    std::vector<terminalui::Msg> replies = run(sent);
    const auto reply = std::find_if(replies.begin(), replies.end(), [](const terminalui::Msg& m) {
      return m.As<ChatSideQuestionAskedMsg>() != nullptr;
    });
    ASSERT_NE(reply, replies.end());
    EXPECT_EQ(static_cast<bool>(reply->As<ChatSideQuestionAskedMsg>()->Err), tc.fail);

    for (const std::string& step : tc.steps) {
      terminalui::Cmd cmd;
      if (step == "stream") cmd = c.Update(reported(c, id, "answered"));
      if (step == "esc") cmd = c.Update(key(cellvane::KeyEscape));
      if (step == "reopen") (void)ask(c, "/btw");
      if (step == "reply") cmd = c.Update(*reply);
      for (const terminalui::Msg& m : run(cmd)) {
        if (m.As<ChatSideQuestionCancelMsg>()) (void)c.Update(m);
      }
    }
    EXPECT_FALSE(c.btw.pending);
    EXPECT_EQ(c.btw.open, tc.open);
    EXPECT_EQ(c.btw.exchange ? c.btw.exchange->Status : std::string(), tc.status);
    if (c.btw.exchange) {
      EXPECT_EQ(c.btw.exchange->Answer.value_or(""), tc.answer);
    }
    EXPECT_EQ(cancels(), tc.cancels);
    EXPECT_EQ(c.TextArea.Value(), tc.textBack ? "/btw why?" : "");
    const bool error = !c.Notices.Items.empty() && c.Notices.Items.back().Error;
    EXPECT_EQ(error, tc.errorNotice);
    c.Close();
  }
}

TEST_F(ChatSideQuestions, ASecondQuestionWhileOneIsSentIsRefusedAndKeepsItsText) {
  chatRecord c = newChat();
  (void)ask(c, "/btw first");
  ASSERT_TRUE(c.btw.pending);
  (void)c.Update(key(cellvane::KeyEscape));  // the panel takes the keys while open
  EXPECT_FALSE(ask(c, "/btw \t second"));
  EXPECT_EQ(c.TextArea.Value(), "/btw \t second");
  ASSERT_FALSE(c.Notices.Items.empty());
  EXPECT_EQ(c.Notices.Items.back().Message, "A side question is still being sent.");
  EXPECT_EQ(c.btw.pending->question, "first");
  c.Close();
}

TEST_F(ChatSideQuestions, EnterContinuesAnAnsweredQuestionOnce) {
  chatRecord c = newChat();
  const terminalui::Cmd sent = ask(c, "/btw what changed?");
  for (const terminalui::Msg& m : run(sent)) (void)c.Update(m);
  ASSERT_TRUE(c.btw.exchange);
  ASSERT_EQ(c.btw.exchange->Status, "answered");
  EXPECT_EQ(c.btw.exchange->Answer.value_or(""), "Answer: what changed?");
  ASSERT_TRUE(c.btw.open);
  EXPECT_EQ(c.btwPanelHints(true).front().Does, "continue in new session");

  const terminalui::Cmd cont = c.Update(key(cellvane::KeyEnter));
  ASSERT_TRUE(cont);
  EXPECT_TRUE(c.btw.continuing);
  EXPECT_EQ(c.btwPanelHints(true).front().Does, "opening…");
  EXPECT_FALSE(c.Update(key(cellvane::KeyEnter))) << "a continuation in flight is not repeated";
  c.Close();
}

}  // namespace
}  // namespace veltra::chat
