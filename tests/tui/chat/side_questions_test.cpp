// Side questions at model level: recognising "/btw", the panel's frame and
// rows at several widths, scrolling a long answer, and the reports a stream
// or a snapshot brings.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "daemon/core/chat.hpp"
#include "daemon/sessions/questions.hpp"
#include "terminalui/text.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chat/detail/probe.hpp"

namespace veltra::chat {
namespace {

// The client is built on a null first argument, so these tests look at state and drawn rows and
// drop the commands that Update returns. The size of 100 by 30 is the chat's own; btwPanelView
// takes its width and height separately.
chatRecord newChat() {
  daemon::Session s;
  s.ID = "s1";
  s.Workspace = "/w";
  chatRecord c = probe::Record(
      NewChatModel(s, std::make_shared<daemon::ChatClient>(nullptr, "s1", "cli-test")));
  c.SetSize(100, 30);
  return c;
}

// ID and question are fixed, so a test that needs another question or state changes the copy it
// gets, as the snapshot test does with "q9".
protocol::SideQuestion answered(std::string answer) {
  protocol::SideQuestion q;
  q.ID = "q1";
  q.Question = "what is left?";
  q.Status = "answered";
  q.Answer = std::move(answer);
  return q;
}

std::string plain(const std::string& row) { return terminalui::Strip(row); }

TEST(SideQuestionInput, OnlyBtwAloneOrFollowedByBlankIsASideQuestion) {
  struct Case {
    std::string text;
    bool recognised;
    std::string question;
  } cases[] = {
      {"/btw", true, ""},
      {"/btw   ", true, ""},
      {"  /btw", true, ""},
      {"/btw    \twhy is the build red?  ", true, "why is the build red?"},
      {"/btw\tshort", true, "short"},
      {"/btwx", false, ""},
      {"/btwhy", false, ""},
      {"btw why", false, ""},
  };
  for (const Case& c : cases) {
    // The result has two levels: no value means the text is no side question, while an empty
    // string means "/btw" came without a question. Blanks around the question are trimmed, so the
    // fourth case yields just the sentence.
    const std::optional<std::string> got = parseBtwInput(c.text);
    EXPECT_EQ(got.has_value(), c.recognised) << c.text;
    if (got) {
      EXPECT_EQ(*got, c.question) << c.text;
    }
  }
}

TEST(SideQuestionPanel, FrameWidthsFollowTheTerminal) {
  // The text is six columns narrower than the frame, for a border and two blanks on each side: 60
  // - 6 = 54. At 10 columns the frame is still 20, wider than the terminal asked for.
  struct Case {
    int width, frame, text;
  } cases[] = {{80, 60, 54}, {100, 84, 78}, {40, 38, 32}, {10, 20, 14}};
  for (const Case& tc : cases) {
    chatRecord c = newChat();
    c.btw.open = true;
    std::string words;
    // 60 words of five columns make 300, so the answer wraps even at the widest text of 78.
    for (int i = 0; i < 60; ++i) words += "word ";
    c.btw.exchange = answered(words);
    const std::vector<std::string> rows = c.btwPanelView(tc.width, 40);
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(terminalui::Width(rows.front()), tc.frame) << tc.width;
    EXPECT_NE(plain(rows.front()).find("/btw"), std::string::npos);
    // The answer is wrapped to the text width inside the two margins, and
    // the hints end at its right edge.
    int widest = 0;
    std::string hints;
    // The first and last rows are the frame's borders and carry no text.
    for (size_t i = 1; i + 1 < rows.size(); ++i) {
      std::string inner = plain(rows[i]);
      ASSERT_EQ(terminalui::Width(inner), tc.frame);
      // The cut counts bytes, not columns: the border character takes three bytes in UTF-8, so the
      // margin is five bytes for three columns. Taking the size from the literal keeps both cuts
      // right.
      inner = inner.substr(std::string("│  ").size());
      inner.resize(inner.size() - std::string("  │").size());
      // Copied before the blanks are trimmed and overwritten on each pass, so after the loop it
      // holds the last inner row at its full width.
      hints = inner;
      while (!inner.empty() && inner.back() == ' ') inner.pop_back();
      widest = std::max(widest, terminalui::Width(inner));
    }
    EXPECT_LE(widest, tc.text) << tc.width;
    // Words of four letters leave at most four columns free: at 78, fifteen words and their blanks
    // take 74.
    EXPECT_GE(widest, tc.text - 5) << tc.width;
    EXPECT_EQ(terminalui::Width(hints), tc.text) << tc.width;
    if (tc.text >= 54) {
      EXPECT_TRUE(hints.ends_with("esc close")) << hints;  // right-aligned where it fits
    }
    c.Close();
  }
}

TEST(SideQuestionPanel, HeadsWithoutAnExchangeAndWhileAsking) {
  chatRecord c = newChat();
  std::vector<terminalui::Cmd> cmds;
  // An empty question only opens the panel. Commands would be appended to cmds, which stays empty
  // because there is nothing to ask.
  c.startSideQuestion("", "/btw", cmds);
  EXPECT_TRUE(cmds.empty());
  EXPECT_TRUE(c.btw.open);
  // Row 0 is the border, so row 1 is the first one with content.
  EXPECT_NE(plain(c.btwPanelView(100, 30)[1]).find("No side question yet. Type /btw followed"),
            std::string::npos)
      << plain(c.btwPanelView(100, 30)[1]);
  // The short text remains once the notice is gone, so the panel is not left blank.
  c.btw.notice.clear();
  EXPECT_NE(plain(c.btwPanelView(100, 30)[1]).find("No side question yet."), std::string::npos);

  // A pending question is drawn although no exchange exists yet.
  c.btw.pending = btwAdmission{.id = "q2", .question = "is it green?"};
  const std::vector<std::string> rows = c.btwPanelView(100, 30);
  EXPECT_NE(plain(rows[1]).find("is it green?"), std::string::npos);
  EXPECT_NE(plain(rows[2]).find("asking…"), std::string::npos);
  c.Close();
}

TEST(SideQuestionPanel, ALongAnswerScrollsToItsEndAndIsClampedAgainWhenNarrower) {
  chatRecord c = newChat();
  std::string answer;
  // Forty entries, each followed by a blank line, are more than a height of 30 can show, so the
  // limit must be above zero.
  for (int i = 1; i <= 40; ++i) answer += "line " + std::to_string(i) + "\n\n";
  c.btw.exchange = answered(answer);
  c.btw.open = true;
  (void)c.btwPanelView(100, 30);
  // Drawing computes maxScroll and stores it in the model, so the panel has to be drawn before the
  // limit is read.
  const int max = c.btw.maxScroll;
  ASSERT_GT(max, 0);
  // Five presses more than needed check that Update stops at the limit.
  for (int i = 0; i < max + 5; ++i) {
    cellvane::KeyPressEvent down;
    down.Code = cellvane::KeyDown;
    (void)c.Update(down);
  }
  EXPECT_EQ(c.btw.scroll, max);
  // A taller panel shows more rows at once: the same scroll is clamped to
  // the new, smaller limit when it is drawn.
  (void)c.btwPanelView(100, 60);
  EXPECT_LT(c.btw.maxScroll, max);
  EXPECT_EQ(c.btw.scroll, c.btw.maxScroll);
  c.Close();
}

TEST(SideQuestionPanel, TheFooterNamesWhatEnterAndEscDo) {
  chatRecord c = newChat();
  c.btw.open = true;
  // Captures the chat by reference, so each call reads the hints of the state set just before.
  const auto keys = [&c] {
    std::vector<std::string> out;
    for (const chrome::Hint& h : c.keyHints()) out.push_back(h.Key + " " + h.Does);
    return out;
  };
  protocol::SideQuestion q = answered("done");
  q.Status = "running";
  c.btw.exchange = q;
  EXPECT_EQ(keys(), (std::vector<std::string>{"up down scroll", "pgup pgdown page", "esc cancel"}));
  c.btw.exchange = answered("done");
  EXPECT_EQ(keys(), (std::vector<std::string>{"up down scroll", "pgup pgdown page",
                                              "enter continue", "esc close"}));
  // A continuation under way takes away one of the four hints.
  c.btw.continuing = true;
  EXPECT_EQ(keys().size(), 3u);
  c.Close();
}

TEST(SideQuestionReports, ASnapshotReplacesOrClearsTheExchangeAndKeepsThePanel) {
  chatRecord c = newChat();
  c.btw.open = true;
  c.btw.exchange = answered("old");
  c.btw.continueErr = "failed before";
  // The pending ID equals that of the snapshot below, which is how the snapshot marks it as
  // observed.
  c.btw.pending = btwAdmission{.id = "q9", .question = "new?"};

  protocol::SideQuestion other = answered("new");
  other.ID = "q9";
  c.resetSideQuestion(&other);
  EXPECT_TRUE(c.btw.pending->observed);
  EXPECT_EQ(c.btw.exchange->ID, "q9");
  EXPECT_TRUE(c.btw.continueErr.empty()) << "another question: its continuation starts afresh";

  // A null snapshot means that there is no side question: exchange and pending both go, but the
  // panel stays open.
  c.resetSideQuestion(nullptr);
  EXPECT_FALSE(c.btw.exchange);
  EXPECT_FALSE(c.btw.pending);
  EXPECT_TRUE(c.btw.open);
  c.Close();
}

}  // namespace
}  // namespace veltra::chat
