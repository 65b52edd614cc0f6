// Side questions ("/btw"): a question put to the agent beside the session's
// conversation. The chat sends it under an identifier of its own, shows it
// and its answer in a panel over the chat, and can continue an answered one
// in a session of its own. The ask reply and the stream's report of the
// same question can arrive in either order: the admission's observed mark
// decides whose record stays, and its dismissed mark cancels a question the
// user closed before its reply came back.
#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "cellvane/styled_string.hpp"
#include "daemon/core/creation.hpp"
#include "daemon/core/errors.hpp"
#include "daemon/sessions/side_questions.hpp"
#include "platform/strings.hpp"
#include "terminalui/text.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chat/detail/record.hpp"
#include "tui/chrome/frames.hpp"
#include "tui/chrome/safe.hpp"
#include "tui/chrome/theme.hpp"
#include "tui/transcript/markdown.hpp"

namespace veltra::chat {

namespace {

constexpr std::string_view kTooOld =
    "This daemon is too old for side questions. Update the daemon, then ask again.";

// A reply counts only for the session and generation it was asked from; the handlers drop others
// without touching the panel.
template <typename M>
bool sideQuestionsOurs(const chatRecord& c, const M& m) {
  return m.SessionID == c.SessionID && m.Generation == c.Generation;
}

std::vector<std::string> wrapped(std::string_view text, int width) {
  // The wrapped text outlives the views that split it.
  const std::string all = terminalui::WordWrap(text, width, "");
  std::vector<std::string> out;
  for (std::string_view line : terminalui::SplitLines(all)) out.emplace_back(line);
  return out;
}

}  // namespace

// The name must stand alone or be followed by a space or tab: "  /btw  why " gives "why", "/btw"
// gives an empty string, and "/btwx" is not a side question.
std::optional<std::string> parseBtwInput(std::string_view text) {
  text = TrimSpace(text);
  if (text == "/btw") return std::string();
  if (text.size() > 4 && text.substr(0, 4) == "/btw" && (text[4] == ' ' || text[4] == '\t')) {
    return std::string(TrimSpace(text.substr(5)));
  }
  return std::nullopt;
}

void chatRecord::startSideQuestion(std::string_view question, std::string_view submitted,
                                   std::vector<terminalui::Cmd>& cmds) {
  if (question.empty()) {
    // Reopening the panel withdraws an earlier close, so the reply to the pending question will
    // show it instead of cancelling it.
    if (btw.pending) btw.pending->dismissed = false;
    btw.open = true;
    btw.scroll = 0;
    if (!btw.exchange && !btw.pending) {
      btw.notice = "No side question yet. Type /btw followed by a question to ask one.";
    }
    return;
  }
  if (!client || !daemon::SideQuestionsSupported(*client)) {
    putBackComposer(submitted);
    btw.open = true;
    btw.notice = std::string(kTooOld);
    return;
  }
  // There is room for one admission only; overwriting it would make the first question's reply
  // unrecognisable to handleSideQuestionAsked.
  if (btw.pending) {
    putBackComposer(submitted);
    AddError("A side question is still being sent.");
    return;
  }
  auto id = daemon::NewSideQuestionID();
  if (!id.ok()) {
    putBackComposer(submitted);
    AddError(id.error().Message());
    return;
  }
  // Notices are left in place while streamStopped is set.
  if (!streamStopped && !Notices.Items.empty()) ClearNotices();
  btw.open = true;
  btw.notice.clear();
  // The admission holds the same identifier as the command, which is how the reply finds it. Both
  // marks start as false.
  btw.pending = btwAdmission{.id = *id, .question = std::string(question)};
  btw.scroll = 0;
  cmds.push_back(btwAskCmd(*id, std::string(question), std::string(submitted)));
}

terminalui::Cmd chatRecord::btwAskCmd(std::string id, std::string question,
                                      std::string submitted) const {
  return [c = client, id = std::move(id), question = std::move(question),
          submitted = std::move(submitted), session = SessionID, gen = Generation] {
    // A context of its own: the question outlives the chat's stream.
    ChatSideQuestionAskedMsg m;
    m.QuestionID = id;
    m.SessionID = session;
    m.OriginalInput = submitted;
    m.Generation = gen;
    if (auto r = daemon::AskSideQuestion(Context::Background(), *c, id, question); r.ok()) {
      m.Result = std::move(*r);
    } else {
      m.Err = r.error();
    }
    return terminalui::Msg(std::move(m));
  };
}

// The reply comes back through handleBtwResult; until then the exchange keeps its running status.
terminalui::Cmd chatRecord::btwCancelCmd(std::string id) const {
  if (!client) return {};
  return [c = client, id = std::move(id), session = SessionID, gen = Generation] {
    ChatSideQuestionCancelMsg m;
    m.SessionID = session;
    m.Generation = gen;
    if (auto r = daemon::CancelSideQuestion(Context::Background(), *c, id); r.ok()) {
      m.Result = std::move(*r);
    } else {
      m.Err = r.error();
    }
    return terminalui::Msg(std::move(m));
  };
}

void chatRecord::resetSideQuestion(const protocol::SideQuestion* reported) {
  // A null report means there is no side question: the admission goes as well, so an ask reply
  // arriving later is ignored. Whether the panel is open does not change.
  if (!reported) {
    btw.pending.reset();
    btw.exchange.reset();
    btw.resetContinuation();
    return;
  }
  protocol::SideQuestion copy = *reported;
  // A new report on the same question keeps the scroll position and the prepared continuation; a
  // different question must not inherit them.
  if (!btw.exchange || btw.exchange->ID != copy.ID) btw.resetContinuation();
  // Set whatever the reported identifier is, so the ask reply no longer replaces the exchange.
  if (btw.pending) btw.pending->observed = true;
  btw.exchange = std::move(copy);
  btw.notice.clear();
}

terminalui::Cmd chatRecord::handleSideQuestionAsked(const ChatSideQuestionAskedMsg& msg) {
  if (!sideQuestionsOurs(*this, msg) || !btw.pending || btw.pending->id != msg.QuestionID)
    return {};
  // Both marks are read before the reset, which destroys the admission holding them.
  const bool dismissed = btw.pending->dismissed;
  const bool observed = btw.pending->observed;
  btw.pending.reset();
  if (!observed) {
    if (msg.Err) {
      // Nothing else has reported a question, so the failure means there is none to show: the
      // panel closes and the line returns to the composer for another try.
      btw.open = false;
      putBackComposer(msg.OriginalInput);
      AddError(msg.Err.Message());
      return {};
    }
    if (!btw.exchange || btw.exchange->ID != msg.Result.ID) btw.resetContinuation();
    btw.exchange = msg.Result;
    btw.notice.clear();
    btw.open = !dismissed;
    // The user pressed esc before the reply came. At that point btwKey could only set the mark, so
    // the cancel goes out now that the daemon has confirmed the question as running.
    if (dismissed && msg.Result.Status == "running") return btwCancelCmd(msg.QuestionID);
    return {};
  }
  // The stream delivered a side question first: its record stays.
  if (msg.Err && btw.exchange && btw.exchange->ID != msg.QuestionID) {
    AddError(msg.Err.Message());
  }
  if (dismissed && btw.exchange && btw.exchange->ID == msg.QuestionID &&
      btw.exchange->Status == "running") {
    return btwCancelCmd(msg.QuestionID);
  }
  return {};
}

// Works only on an answered question and one request at a time. With a known continuation session
// it opens that one; otherwise it creates one from a prepared handle.
terminalui::Cmd chatRecord::btwContinueCmd() {
  if (!btw.exchange || btw.exchange->Status != "answered" || btw.continuing || !client) return {};
  const std::string continuation = btw.exchange->ContinuationSessionID.value_or("");
  // The handle is built once and kept across failures, so pressing enter again repeats the same
  // creation instead of making a second session.
  if (continuation.empty() && !btw.continueHandle) {
    daemon::CreateSessionRequest req;
    req.Kind = "side_question";
    req.SourceSessionID = SessionID;
    req.SideQuestionID = btw.exchange->ID;
    auto handle = daemon::NewCreation(req);
    if (!handle.ok()) {
      btw.continueErr = handle.error().Message();
      return {};
    }
    btw.continueHandle = *handle;
  }
  btw.continuing = true;
  btw.continueErr.clear();
  // The return type is spelled out because the two outcomes are different message types, from
  // which a lambda cannot deduce one. Only the failure message leads back to
  // handleSideQuestionContinued.
  return [c = client, handle = btw.continueHandle, continuation, question = btw.exchange->ID,
          session = SessionID, gen = Generation]() -> terminalui::Msg {
    const Context ctx = Context::Background();
    auto opened = continuation.empty()
                      ? daemon::ContinueSideQuestion(ctx, *c, handle)
                      : daemon::OpenSideQuestionContinuation(ctx, *c, continuation);
    if (!opened.ok()) {
      return ChatSideQuestionContinuedMsg{
          .Err = opened.error(), .SessionID = session, .QuestionID = question, .Generation = gen};
    }
    return ChatSideQuestionOpenMsg{
        .Session = std::move(*opened), .SessionID = session, .Generation = gen};
  };
}

terminalui::Cmd chatRecord::handleSideQuestionContinued(const ChatSideQuestionContinuedMsg& msg) {
  if (!sideQuestionsOurs(*this, msg)) return {};
  // Cleared first, because btwContinueCmd below returns nothing while it is set.
  btw.continuing = false;
  const auto* api = As<daemon::APIError>(msg.Err);
  // The daemon refuses because a continuation already exists. If the exchange has learned its
  // identifier by now, the retry takes the opening branch; without one the error is shown in the
  // panel.
  if (api && api->Code == "side_question_continued" && btw.exchange &&
      btw.exchange->ID == msg.QuestionID &&
      !btw.exchange->ContinuationSessionID.value_or("").empty()) {
    return btwContinueCmd();  // the session exists: open it
  }
  btw.continueErr = msg.Err ? msg.Err.Message() : std::string();
  return {};
}

// Scrolling down is limited by maxScroll from the last drawing: at row 9 with a maximum of 14,
// pgdown stops at 14 and not 19.
terminalui::Cmd chatRecord::btwKey(const cellvane::KeyPressEvent& k) {
  const std::string name = k.String();
  if (name == "up" || name == "ctrl+p") {
    btw.scroll = std::max(btw.scroll - 1, 0);
  } else if (name == "down" || name == "ctrl+n") {
    btw.scroll = std::min(btw.scroll + 1, std::max(btw.maxScroll, 0));
  } else if (name == "pgup") {
    btw.scroll = std::max(btw.scroll - 10, 0);
  } else if (name == "pgdown") {
    btw.scroll = std::min(btw.scroll + 10, std::max(btw.maxScroll, 0));
  } else if (name == "enter") {
    return btwContinueCmd();
  } else if (name == "esc" || name == "ctrl+c") {
    btw.open = false;
    // A pending question is only marked, as its reply is still to come, while an exchange already
    // running is cancelled at once. Both can be true when a new question was sent over an older
    // one.
    if (btw.pending) btw.pending->dismissed = true;
    if (btw.exchange && btw.exchange->Status == "running") return btwCancelCmd(btw.exchange->ID);
  }
  return {};
}

chatRecord::handled chatRecord::handleBtwResult(const terminalui::Msg& msg) {
  if (const auto* m = msg.As<ChatSideQuestionAskedMsg>()) {
    return {handleSideQuestionAsked(*m), true};
  }
  if (const auto* m = msg.As<ChatSideQuestionCancelMsg>()) {
    if (sideQuestionsOurs(*this, *m)) {
      if (m->Err) {
        AddError(m->Err.Message());
      } else if (btw.exchange && btw.exchange->ID == m->Result.ID) {
        // The reply is applied only if the panel still holds the same question; a newer one is not
        // overwritten by the result of cancelling its predecessor.
        resetSideQuestion(&m->Result);
      }
    }
    return {{}, true};
  }
  if (const auto* m = msg.As<ChatSideQuestionContinuedMsg>()) {
    return {handleSideQuestionContinued(*m), true};
  }
  return {};
}

std::vector<chrome::Hint> chatRecord::btwPanelHints(bool answerRows) const {
  std::vector<chrome::Hint> out;
  if (btw.exchange && btw.exchange->Status == "answered") {
    if (btw.continuing) {
      out.push_back({.Key = "", .Does = "opening…"});
    } else if (!btw.exchange->ContinuationSessionID.value_or("").empty()) {
      out.push_back({.Key = "enter", .Does = "open continued session"});
    } else {
      out.push_back({.Key = "enter", .Does = "continue in new session"});
    }
  }
  if (answerRows) out.push_back({.Key = "up down", .Does = "scroll"});
  out.push_back({.Key = "esc", .Does = "close"});
  return out;
}

std::vector<std::string> chatRecord::btwPanelView(int width, int height) const {
  // The frame comes in three steps: a width of 50 gives 48, 80 gives 60 and 100 gives 84, with 42,
  // 54 and 78 columns inside. The budget is two fifths of the height but at least 7, so a height
  // of 40 gives 16.
  const int frame = width < 64 ? std::max(width - 2, 20) : width < 96 ? 60 : 84;
  const int inner = std::max(frame - 6, 10);
  const int budget = std::max(2 * height / 5, 7);

  std::string head, status;
  std::vector<std::string> answer;
  const bool answered = btw.exchange && btw.exchange->Status == "answered";
  // A question just sent hides the previous exchange until its reply arrives or the stream reports
  // one.
  if (btw.pending && !btw.pending->observed) {
    head = btw.pending->question;
    status = "asking…";
  } else if (btw.exchange) {
    const protocol::SideQuestion& q = *btw.exchange;
    head = q.Question;
    if (q.Status == "running") {
      status = "asking…";
    } else if (q.Status == "failed") {
      status = q.Error.value_or("");
    } else if (q.Status == "cancelled") {
      status = "cancelled";
    } else if (answered) {
      // chrome::Safe goes over the answer before rendering, so it does not touch the styling that
      // rendering adds.
      std::string text = transcript::RenderMarkdownAnsi(chrome::Safe(q.Answer.value_or("")), inner);
      // Blank lines around the rendered answer are cut, as they would use up visible rows and
      // lengthen the scroll range.
      const size_t first = text.find_first_not_of('\n');
      text = first == std::string::npos ? std::string() : text.substr(first);
      while (!text.empty() && text.back() == '\n') text.pop_back();
      for (std::string_view line : terminalui::SplitLines(text)) answer.emplace_back(line);
    }
  } else {
    head = btw.notice.empty() ? std::string("No side question yet.") : btw.notice;
  }

  std::vector<std::string> rows = wrapped(chrome::Safe(head), inner);
  if (!status.empty() && !answered) {
    const bool failed = btw.exchange && btw.exchange->Status == "failed";
    for (const std::string& piece : wrapped(chrome::Safe(status), inner)) {
      rows.push_back((failed ? chrome::FailureStyle() : chrome::FaintStyle()).Render(piece));
    }
  }
  if (!btw.continueErr.empty()) {
    for (const std::string& piece : wrapped(chrome::Safe(btw.continueErr), inner)) {
      rows.push_back(chrome::FailureStyle().Render(piece));
    }
  }
  const int h = static_cast<int>(rows.size());
  // With a budget of 16 and 2 rows above the answer, 10 answer rows are visible, so an answer of
  // 24 rows scrolls up to 14. At least one row is shown even when the question fills the budget.
  const int visible = std::max(budget - h - 4, 1);
  const int total = static_cast<int>(answer.size());
  btw.maxScroll = std::max(total - visible, 0);
  // Pulls the position back when the answer got shorter or the window larger since the last key,
  // so the loop below starts on a row that exists.
  btw.scroll = std::clamp(btw.scroll, 0, btw.maxScroll);
  if (!answer.empty()) {
    rows.emplace_back();
    for (int i = btw.scroll; i < std::min(btw.scroll + visible, total); ++i) {
      rows.push_back(answer[static_cast<size_t>(i)]);
    }
  }
  rows.emplace_back();
  // The hints are stripped of their own styling to be drawn faint as a whole, and their width sets
  // the padding that moves them to the right edge. Hints wider than the panel get no padding.
  const std::string hints = terminalui::Strip(chrome::KeyHints(btwPanelHints(!answer.empty())));
  const int pad = std::max(inner - terminalui::Width(hints), 0);
  rows.push_back(std::string(static_cast<size_t>(pad), ' ') + chrome::FaintStyle().Render(hints));
  return chrome::cdFrame("/btw", rows, frame);
}

}  // namespace veltra::chat
