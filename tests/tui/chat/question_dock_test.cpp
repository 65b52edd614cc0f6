// The question dock: list replies opening, stowing and keeping the dock,
// the keys of its three modes and the answers they build, pastes, a set
// without questions, and the chat's side (stale list replies, settling).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "daemon/core/chat.hpp"
#include "daemon/sessions/questions.hpp"
#include "daemon/stream/stream_event.hpp"
#include "terminalui/text.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chat/detail/probe.hpp"

namespace veltra::chat {
namespace {

cellvane::KeyPressEvent named(const std::string& name) {
  cellvane::KeyPressEvent k;
  if (name == "enter")
    k.Code = cellvane::KeyEnter;
  else if (name == "esc")
    k.Code = cellvane::KeyEscape;
  else if (name == "tab")
    k.Code = cellvane::KeyTab;
  else if (name == "left")
    k.Code = cellvane::KeyLeft;
  else if (name == "right")
    k.Code = cellvane::KeyRight;
  else if (name == "down")
    k.Code = cellvane::KeyDown;
  else if (name == "backspace")
    k.Code = cellvane::KeyBackspace;
  else if (name == "ctrl+d") {
    k.Code = 'd';
    k.Mod = cellvane::ModCtrl;
  } else if (name == "ctrl+c") {
    k.Code = 'c';
    k.Mod = cellvane::ModCtrl;
  } else if (name == "alt+enter") {
    k.Code = cellvane::KeyEnter;
    k.Mod = cellvane::ModAlt;
  } else {
    k.Code = static_cast<unsigned char>(name[0]);
    k.Text = name;
  }
  return k;
}

daemon::QuestionItem question(std::string id, std::vector<std::string> options,
                              bool multi = false) {
  daemon::QuestionItem q;
  q.ID = id;
  q.Label = "L" + id;
  q.Question = "Question " + id + "?";
  for (std::string& o : options) q.Options.push_back({std::move(o), ""});
  q.Multi = multi;
  return q;
}

daemon::QuestionSet set(std::string id, std::vector<daemon::QuestionItem> questions,
                        bool blocking = false) {
  daemon::QuestionSet s;
  s.ID = std::move(id);
  s.Questions = std::move(questions);
  s.Blocking = blocking;
  s.Revision = 3;
  return s;
}

std::string plain(const std::vector<std::string>& rows) {
  std::string out;
  for (const std::string& r : rows) out += terminalui::Strip(r) + "\n";
  return out;
}

int press(questionDock& d, const std::vector<std::string>& keys) {
  int outcome = 0;
  for (const std::string& k : keys) outcome = d.handleKey(named(k));
  return outcome;
}

TEST(QuestionDockSets, ListRepliesOpenStowAndKeepTheDock) {
  const daemon::QuestionSet two = set("a", {question("q1", {}), question("q2", {})});
  {
    // With text in the composer a first set opens stowed; its summary
    // counts the answers and offers tab.
    questionDock d;
    d.applySets({two}, true, false);
    EXPECT_TRUE(d.stowed);
    EXPECT_FALSE(d.focused());
    const std::string row = plain(d.stowedRows(80));
    EXPECT_TRUE(row.starts_with("? 2 questions · 0/2")) << row;
    EXPECT_NE(row.find("tab open"), std::string::npos) << row;
    EXPECT_TRUE(d.dockRows(80, 30).empty());

    // A second set keeps it stowed and is counted.
    d.applySets({two, set("b", {question("x", {})})}, false, false);
    EXPECT_TRUE(d.stowed);
    EXPECT_NE(plain(d.stowedRows(80)).find("· +1"), std::string::npos);
    d.stowed = false;
    EXPECT_NE(plain(d.dockRows(80, 30)).find("? 2 questions (1/2)"), std::string::npos);
  }
  {
    questionDock d;
    d.applySets({two}, false, false);
    EXPECT_TRUE(d.focused());
    EXPECT_EQ(d.qIdx, 0);
    EXPECT_FALSE(d.review);
  }
  {
    // A blocking set opens over composer text and says it is waiting.
    questionDock d;
    daemon::QuestionSet blocking = two;
    blocking.Blocking = true;
    d.applySets({blocking}, true, false);
    EXPECT_TRUE(d.focused());
    EXPECT_NE(plain(d.dockRows(80, 30)).find("waiting"), std::string::npos);
    d.stowed = true;
    EXPECT_NE(plain(d.stowedRows(80)).find("· waiting"), std::string::npos);
  }
  {
    // A re-list that moves the current set keeps it, its question and its
    // drafts; an empty list forgets everything.
    questionDock d;
    d.applySets({set("x", {question("x1", {})}), two}, false, false);
    d.setIdx = 1;
    (void)press(d, {"h", "i", "tab"});
    ASSERT_EQ(d.qIdx, 1);
    d.applySets({two, set("y", {question("y1", {})})}, false, false);
    EXPECT_EQ(d.current()->ID, "a");
    EXPECT_EQ(d.qIdx, 1);
    EXPECT_EQ(d.formatAnswer("a", two.Questions[0]), "hi");

    d.errMsg = "failed";
    d.review = true;
    d.applySets({}, false, false);
    EXPECT_FALSE(d.focused());
    EXPECT_TRUE(d.errMsg.empty());
    EXPECT_FALSE(d.review || d.typing || d.stowed);
    EXPECT_EQ(d.qIdx + d.setIdx + d.cursor, 0);
    d.applySets({two}, false, false);
    EXPECT_EQ(d.formatAnswer("a", two.Questions[0]), "") << "drafts start blank again";
  }
}

TEST(QuestionDockKeys, KeysBuildTheAnswersThePayloadSends) {
  struct Case {
    std::string name;
    daemon::QuestionItem q;
    std::vector<std::string> keys;
    std::string review;   // formatAnswer
    std::string payload;  // the question's value
  } cases[] = {
      {"the chosen option chosen again", question("s", {"A", "B", "C"}), {"2", "2"}, "", "null"},
      {"a custom answer replaces the option",
       question("s", {"A", "B", "C"}),
       {"2", "a"},
       "a",
       R"({"selected":[],"custom":"a"})"},
      {"an option",
       question("s", {"A", "B", "C"}),
       {"3"},
       "C",
       R"({"selected":["C"],"custom":""})"},
      {"options in their order",
       question("m", {"A", "B", "C"}, true),
       {"3", "1"},
       "A, C",
       R"({"selected":["A","C"],"custom":""})"},
      {"options and a quoted custom text",
       question("m", {"A", "B", "C"}, true),
       {"3", "1", "4", "x", " ", "\"", "y"},
       R"(A, C, "x \"y")",
       R"({"selected":["A","C"],"custom":"x \"y"})"},
      {"a digit past the custom row", question("s", {"A", "B"}), {"9"}, "", "null"},
      {"the digit of the custom row starts typing",
       question("s", {"A", "B"}),
       {"3", "z"},
       "z",
       R"({"selected":[],"custom":"z"})"},
      {"zero is text", question("s", {"A", "B"}), {"0"}, "0", R"({"selected":[],"custom":"0"})"},
      {"a free answer, trimmed", question("f", {}), {" ", "o", "k", " "}, "ok", R"("ok")"},
      {"a blank free answer is null", question("f", {}), {" "}, "", "null"},
      {"backspace removes the last character",
       question("f", {}),
       {"o", "k", "backspace"},
       "o",
       R"("o")"},
  };
  for (const Case& tc : cases) {
    questionDock d;
    const daemon::QuestionSet s = set("s1", {tc.q});
    d.applySets({s}, false, false);
    (void)press(d, tc.keys);
    EXPECT_EQ(d.formatAnswer("s1", tc.q), tc.review) << tc.name;
    const auto payload = d.buildPayload(s);
    ASSERT_EQ(payload.count(tc.q.ID), 1u) << tc.name;
    EXPECT_EQ(payload.at(tc.q.ID).text, tc.payload) << tc.name;
  }
}

TEST(QuestionDockKeys, MovingBetweenQuestionsAndTheReviewTab) {
  const daemon::QuestionSet s =
      set("s1", {question("q1", {"A", "B"}), question("q2", {}), question("q3", {})});
  questionDock d;
  d.applySets({s}, false, false);
  // "left" while typing with text stays; with no text it goes back.
  (void)press(d, {"tab", "h"});
  ASSERT_EQ(d.qIdx, 1);
  (void)press(d, {"left"});
  EXPECT_EQ(d.qIdx, 1);
  (void)press(d, {"backspace", "left"});
  EXPECT_EQ(d.qIdx, 0);
  // Enter on the last question reaches the review tab; Enter there sends.
  EXPECT_EQ(press(d, {"1"}), questionHandled);
  EXPECT_EQ(press(d, {"enter", "enter", "enter"}), questionHandled);
  EXPECT_TRUE(d.review);
  const std::string rows = plain(d.dockRows(80, 30));
  EXPECT_NE(rows.find(std::string("Lq1") + std::string(10, ' ') + "A"), std::string::npos) << rows;
  EXPECT_NE(rows.find(std::string("Lq2") + std::string(10, ' ') + "—"), std::string::npos) << rows;
  EXPECT_NE(rows.find("ctrl+d dismiss"), std::string::npos) << rows;
  EXPECT_EQ(press(d, {"enter"}), questionSend);
  // A question left blank is sent as null, not left out.
  const auto payload = d.buildPayload(s);
  EXPECT_EQ(payload.size(), 3u);
  EXPECT_EQ(payload.at("q3").text, "null");

  // Sending and dismissing work from any question, typing included.
  (void)press(d, {"left", "x"});
  EXPECT_FALSE(d.review);
  EXPECT_EQ(press(d, {"alt+enter"}), questionSend);
  EXPECT_EQ(press(d, {"ctrl+d"}), questionDismiss);

  // A one-question set sends straight from Enter.
  questionDock one;
  one.applySets({set("o", {question("q", {"A"})})}, false, false);
  EXPECT_EQ(press(one, {"enter"}), questionSend);
}

TEST(QuestionDockKeys, PastesJoinTheirWordsAndEscHidesTheDock) {
  const daemon::QuestionSet s = set("s1", {question("f", {})});
  questionDock d;
  d.applySets({s}, false, false);
  d.paste("one\ntwo   \tthree");
  EXPECT_EQ(d.formatAnswer("s1", s.Questions[0]), "one two three");
  d.paste(" \n\t");
  EXPECT_EQ(d.formatAnswer("s1", s.Questions[0]), "one two three");
  (void)press(d, {"esc"});
  EXPECT_TRUE(d.stowed);
  EXPECT_EQ(d.formatAnswer("s1", s.Questions[0]), "one two three") << "drafts outlive stowing";
}

// A set that comes without questions would leave nothing to index; it is
// shown as its review tab alone, from which it is sent or dismissed.
TEST(QuestionDockKeys, ASetWithoutQuestionsIsItsReviewTabAlone) {
  const daemon::QuestionSet empty = set("e", {});
  questionDock d;
  d.applySets({empty}, false, false);
  ASSERT_TRUE(d.focused());
  EXPECT_TRUE(d.onReview());
  const std::string rows = plain(d.dockRows(80, 30));
  EXPECT_NE(rows.find("enter send"), std::string::npos) << rows;
  EXPECT_NE(rows.find("ctrl+d dismiss"), std::string::npos) << rows;
  EXPECT_EQ(rows.find("back"), std::string::npos) << rows;
  EXPECT_EQ(press(d, {"left", "x", "1", "tab"}), questionHandled);
  EXPECT_TRUE(d.onReview());
  d.paste("ignored");
  EXPECT_TRUE(d.buildPayload(empty).empty());
  EXPECT_EQ(press(d, {"enter"}), questionSend);
  EXPECT_EQ(press(d, {"ctrl+d"}), questionDismiss);
  d.stowed = true;
  EXPECT_TRUE(plain(d.stowedRows(80)).starts_with("? 0 questions · 0/0"));
}

TEST(QuestionDockChat, AnOlderListReplyIsIgnoredAndASettleRefreshesTheList) {
  daemon::Session session;
  session.ID = "s1";
  chatRecord c = probe::Record(
      NewChatModel(session, std::make_shared<daemon::ChatClient>(nullptr, "s1", "cli-test")));
  c.SetSize(80, 30);
  const daemon::QuestionSet s = set("a", {question("q", {"A", "B"})});
  const terminalui::Cmd first = c.loadQuestionsCmd(false);
  const terminalui::Cmd second = c.loadQuestionsCmd(true);
  ASSERT_TRUE(first && second);
  ChatQuestionsLoadedMsg newer{{s}, {}, "s1", c.Generation, 2, false};
  ChatQuestionsLoadedMsg older{{}, {}, "s1", c.Generation, 1, false};
  (void)c.Update(newer);
  (void)c.Update(older);
  ASSERT_EQ(c.questions.sets.size(), 1u);
  ChatQuestionsLoadedMsg stale{{}, {}, "s1", c.Generation + 1, 5, false};
  (void)c.Update(stale);
  EXPECT_EQ(c.questions.sets.size(), 1u);

  // The open dock is drawn in the composer's place.
  const std::string frame = terminalui::Strip(c.View());
  EXPECT_NE(frame.find("? Question"), std::string::npos) << frame;
  EXPECT_NE(frame.find("Question q?"), std::string::npos) << frame;

  // A question-set invalidation asks for a fresh list; others do not.
  daemon::StreamEvent invalidate;
  invalidate.Type = "invalidate";
  invalidate.Invalidation = daemon::ResourceInvalidation{};
  invalidate.Invalidation->URL = "/sessions/s1";
  const int64_t before = c.questions.reqGen;
  c.eventChan.reset();
  (void)c.Update(ChatStreamEventMsg{"s1", invalidate, c.Generation, false});
  EXPECT_EQ(c.questions.reqGen, before);
  invalidate.Invalidation->URL = "/extensions/questions/sets/a";
  (void)c.Update(ChatStreamEventMsg{"s1", invalidate, c.Generation, false});
  EXPECT_EQ(c.questions.reqGen, before + 1);

  // The dock takes the composer's keys; a settle in flight ignores them.
  ASSERT_TRUE(c.questionDockFocused());
  EXPECT_GT(c.layout().dock, 0);
  const terminalui::Cmd settle = c.Update(named("enter"));
  EXPECT_TRUE(settle);
  EXPECT_TRUE(c.questions.submitting);
  (void)c.Update(named("2"));
  EXPECT_EQ(c.questions.cursor, 0);
  EXPECT_EQ(c.TextArea.Value(), "");

  // A failed settle shows why and lists the sets again.
  const terminalui::Cmd relist =
      c.Update(ChatQuestionsSettledMsg{New("answer refused"), "s1", c.Generation});
  EXPECT_TRUE(relist);
  EXPECT_FALSE(c.questions.submitting);
  const std::string rows = plain(c.questions.dockRows(80, 30));
  EXPECT_NE(rows.find("  answer refused"), std::string::npos) << rows;
  c.Close();
}

TEST(QuestionDockChat, TabAndQuestionsOpenAStowedDockAndQuestionsAsksWhenThereIsNone) {
  daemon::Session session;
  session.ID = "s1";
  chatRecord c = probe::Record(
      NewChatModel(session, std::make_shared<daemon::ChatClient>(nullptr, "s1", "cli-test")));
  c.SetSize(80, 30);
  c.Status.Idle = true;
  // No sets: "/questions" asks for them, forcing the dock open.
  for (char ch : std::string("/questions")) (void)c.Update(named(std::string(1, ch)));
  EXPECT_TRUE(c.Update(named("enter")));
  EXPECT_EQ(c.questions.reqGen, 1);
  EXPECT_EQ(c.TextArea.Value(), "");

  // Sets arrive while the composer holds text: stowed; the composer keeps
  // the keys, and "tab" opens the dock only once the composer is empty.
  c.replaceComposer("draft", 5);
  ChatQuestionsLoadedMsg loaded{
      {set("a", {question("q", {"A"}), question("r", {})})}, {}, "s1", c.Generation, 1, false};
  (void)c.Update(loaded);
  ASSERT_TRUE(c.questions.stowed);
  EXPECT_NE(terminalui::Strip(c.View()).find("? 2 questions · 0/2"), std::string::npos);
  (void)c.Update(named("tab"));
  EXPECT_TRUE(c.questions.stowed);
  c.replaceComposer("", 0);
  (void)c.Update(named("tab"));
  EXPECT_FALSE(c.questions.stowed);
  (void)c.Update(named("esc"));
  EXPECT_TRUE(c.questions.stowed);
  for (char ch : std::string("/questions")) (void)c.Update(named(std::string(1, ch)));
  (void)c.Update(named("enter"));
  EXPECT_FALSE(c.questions.stowed);
  EXPECT_EQ(c.questions.reqGen, 1) << "sets are held: nothing is asked";
  c.Close();
}

}  // namespace
}  // namespace veltra::chat
