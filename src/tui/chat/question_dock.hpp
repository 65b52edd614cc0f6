// The question dock: the session's open question sets as the chat lists
// them, the user's draft answers, where the user is among the questions, and
// the rows drawn in the composer's place (or the one-row summary above it
// while the dock is stowed). Touched only on the chat's update loop.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cellvane/key.hpp"
#include "daemon/sessions/questions.hpp"
#include "platform/json/declare.hpp"
#include "tui/chrome/hints.hpp"

namespace veltra::chat {

// The user's answer to one question so far.
struct questionDraft {
  std::vector<int> selected;  // option indexes; ascending for multiple choice
  std::string custom;         // custom or free answer, as typed
  bool useCustom = false;     // single choice: the custom answer is the one chosen
};

// The wire value of one option question's answer: both members always sent.
struct questionOptionAnswer {
  std::vector<std::string> Selected;  // option labels
  std::string Custom;
};
template <typename R = questionOptionAnswer>
constexpr auto JsonFields(const questionOptionAnswer*) {
  using namespace json;
  return Fields("chat.questionOptionAnswer", Field(&R::Selected, "selected", Required),
                Field(&R::Custom, "custom", Required));
}
VELTRA_JSON_DECLARE(questionOptionAnswer)

// What handleKey asks of the chat.
enum questionOutcome : int {
  questionHandled = 0,
  questionSend = 1,
  questionDismiss = 2,
  questionQuit = 3
};

struct questionDock {
  std::vector<daemon::QuestionSet> sets;
  std::map<std::string, std::map<std::string, questionDraft>> drafts;  // by set, then question
  int setIdx = 0;
  int qIdx = 0;
  int cursor = 0;  // option row; the number of options is the custom-answer row
  bool review = false;
  bool typing = false;
  bool stowed = false;
  bool submitting = false;
  std::string errMsg;
  int64_t reqGen = 0;

  // The current set (setIdx reset to 0 when outside the list), or null.
  const daemon::QuestionSet* current();
  const daemon::QuestionSet* current() const;
  // Open: there are sets and the dock is not stowed.
  bool focused() const { return !sets.empty() && !stowed; }
  // The review tab is shown: asked for, or the set has no question to show.
  bool onReview() const;

  int handleKey(const cellvane::Key& k);
  int handleReviewKey(const cellvane::Key& k);
  int handleOptionKey(const cellvane::Key& k, questionDraft& d, const daemon::QuestionItem& q);
  int handleTypingKey(const cellvane::Key& k, questionDraft& d, const daemon::QuestionItem& q);
  void paste(std::string_view text);
  void applySets(std::vector<daemon::QuestionSet> next, bool composerHasText, bool forceOpen);

  questionDraft& draft(const std::string& setID, const std::string& questionID);
  const questionDraft* findDraft(const std::string& setID, const std::string& questionID) const;
  void toggleOption(const std::string& setID, int i, const daemon::QuestionItem& q);
  bool isAnswered(const std::string& setID, const daemon::QuestionItem& q) const;
  std::string formatAnswer(const std::string& setID, const daemon::QuestionItem& q) const;
  // Every question's answer by its ID: a string, an option answer object,
  // or null when blank.
  std::map<std::string, json::RawValue> buildPayload(const daemon::QuestionSet& set) const;
  static std::string heading(const daemon::QuestionSet& set);

  std::vector<std::string> stowedRows(int width) const;
  // How many rows stowedRows draws, without drawing them.
  int stowedCount(int width) const { return current() && stowed && width >= 1 ? 1 : 0; }
  std::vector<std::string> dockRows(int width, int height) const;

 private:
  void advance(int count);
  void back();
  void switchSet(int d);
  std::string dockHeaderRow(const daemon::QuestionSet& set, int width) const;
  std::string dockTabStripRow(const daemon::QuestionSet& set, int width, bool narrow) const;
  std::vector<std::string> dockHintRows(const daemon::QuestionSet& set, int width,
                                        std::vector<chrome::Hint> hints) const;
  std::vector<std::string> dockReviewRows(const daemon::QuestionSet& set, int width) const;
  std::vector<std::string> dockOptionRows(const daemon::QuestionSet& set,
                                          const daemon::QuestionItem& q, int width,
                                          bool compact) const;
  std::vector<std::string> dockCustomAnswerRows(const daemon::QuestionSet& set,
                                                const daemon::QuestionItem& q, int width) const;
};

}  // namespace veltra::chat
