// The question dock: the session's open question sets, answered in the
// composer's place. The chat lists the sets (a newer list request always
// wins over an older one), the dock keeps a draft per question while its
// set stays listed, and the answers or the dismissal of the current set go
// to the daemon, after which the sets are listed again. A set that comes
// without questions shows only its review tab, from which it can be sent
// or dismissed.
#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <utility>

#include "cellvane/styled_string.hpp"
#include "daemon/sessions/questions.hpp"
#include "platform/json/codec.hpp"
#include "platform/quote.hpp"
#include "platform/strings.hpp"
#include "terminalui/text.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chat/detail/record.hpp"
#include "tui/chrome/safe.hpp"
#include "tui/chrome/theme.hpp"
#include "tui/transcript/wrap.hpp"

namespace veltra::chat {

VELTRA_JSON_DEFINE(questionOptionAnswer)

namespace {

using daemon::QuestionItem;
using daemon::QuestionSet;

// Commands finish later, when the record may have moved on to another session or generation. Both
// load and settle replies pass through this test before they touch the dock.
template <typename M>
bool questionDockOurs(const chatRecord& c, const M& m) {
  return m.SessionID == c.SessionID && m.Generation == c.Generation;
}

bool hasOptions(const QuestionItem& q) { return !q.Options.empty(); }
// In a single choice the picked option and the typed text exclude each other, and useCustom says
// which one counts. In a multiple choice both are sent together and useCustom is not consulted.
bool singleChoice(const QuestionItem& q) { return hasOptions(q) && !q.Multi; }
bool questionDockBlank(std::string_view s) { return TrimSpace(s).empty(); }

std::string cut(std::string_view row, int width) { return terminalui::Truncate(row, width); }

int width(std::string_view s) { return terminalui::Width(s); }

std::string questionDockSpaces(int n) {
  return std::string(static_cast<size_t>(std::max(n, 0)), ' ');
}

// Label text for display, passed through chrome::Safe; an index past the options gives an empty
// string. buildPayload takes the labels straight from the set instead.
std::string label(const QuestionItem& q, size_t i) {
  return i < q.Options.size() ? chrome::Safe(q.Options[i].Label) : std::string();
}

std::string jsonString(std::string_view s) {
  std::string out;
  json::Writer w(out);
  w.String(s);
  return out;
}

}  // namespace

// ---- the record ----

const QuestionSet* questionDock::current() {
  if (sets.empty()) return nullptr;
  // An index out of range is put back to 0 and stored, so later steps can rely on it. The pointer
  // leads into sets and is void once applySets has replaced them.
  if (setIdx < 0 || setIdx >= static_cast<int>(sets.size())) setIdx = 0;
  return &sets[static_cast<size_t>(setIdx)];
}

// Same choice as above, without storing the corrected index.
const QuestionSet* questionDock::current() const {
  if (sets.empty()) return nullptr;
  const int i = setIdx < 0 || setIdx >= static_cast<int>(sets.size()) ? 0 : setIdx;
  return &sets[static_cast<size_t>(i)];
}

// A set without questions counts as being on review whatever the flag says. Callers test this
// before they index Questions, which keeps them off an empty list.
bool questionDock::onReview() const {
  const QuestionSet* set = current();
  return review || (set && set->Questions.empty());
}

// Creates an empty draft on first use. An empty draft counts as unanswered, so creating one
// changes no count or payload.
questionDraft& questionDock::draft(const std::string& setID, const std::string& questionID) {
  return drafts[setID][questionID];
}

// Looks a draft up without creating it, for the const methods that draw and build answers. The
// null case has to be handled there.
const questionDraft* questionDock::findDraft(const std::string& setID,
                                             const std::string& questionID) const {
  auto s = drafts.find(setID);
  if (s == drafts.end()) return nullptr;
  auto q = s->second.find(questionID);
  return q == s->second.end() ? nullptr : &q->second;
}

// Takes over a fresh list while keeping the user's place: the current set is found again by id,
// drafts of sets still listed survive, and the rules at the end decide whether the dock opens. The
// whole list is replaced, so a set that is missing from next is gone.
void questionDock::applySets(std::vector<QuestionSet> next, bool composerHasText, bool forceOpen) {
  const QuestionSet* before = current();
  // The id is copied before sets is overwritten, since the pointer would no longer be valid after
  // that.
  const std::string rememberedID = before ? before->ID : std::string();
  const bool wasEmpty = sets.empty();
  std::set<std::string> oldIDs;
  for (const QuestionSet& s : sets) oldIDs.insert(s.ID);

  sets = std::move(next);
  // A new list also ends the sending state, so keys work again.
  submitting = false;
  // With nothing left to ask, the whole state goes back to its start, and the next set to arrive
  // is treated as the first one.
  if (sets.empty()) {
    errMsg.clear();
    setIdx = qIdx = cursor = 0;
    review = typing = stowed = false;
    drafts.clear();
    return;
  }
  bool arrived = false, blockingArrived = false;
  std::set<std::string> newIDs;
  for (const QuestionSet& s : sets) {
    newIDs.insert(s.ID);
    if (!oldIDs.count(s.ID)) {
      arrived = true;
      blockingArrived = blockingArrived || s.Blocking;
    }
  }
  // Drops the drafts of sets no longer listed. erase returns the following element, so the loop
  // must not advance a second time.
  for (auto it = drafts.begin(); it != drafts.end();) {
    it = newIDs.count(it->first) ? std::next(it) : drafts.erase(it);
  }
  // The order of the list may change. With B current in [A, B], a new list [B, C] moves the index
  // from 1 to 0 and B stays on screen. If the set is gone, the first one is shown.
  setIdx = 0;
  for (size_t i = 0; i < sets.size(); ++i) {
    if (sets[i].ID == rememberedID) {
      setIdx = static_cast<int>(i);
      break;
    }
  }
  const QuestionSet& set = *current();
  // An error belongs to the set it was reported for. It stays while that set is still current,
  // which lets a failed send's message outlive the reload that follows it.
  if (set.ID != rememberedID) errMsg.clear();
  // The set shown may have fewer questions than the position assumes.
  if (qIdx >= static_cast<int>(set.Questions.size())) {
    qIdx = cursor = 0;
    review = typing = false;
  }
  const auto toFirst = [this] {
    qIdx = cursor = 0;
    review = typing = false;
  };
  // A forced opening comes first. A blocking set that is new opens the dock even over text in the
  // composer, but keeps the position if sets were already listed. A first set that does not block
  // stays stowed while the composer has text. In other cases the dock remains as it was, open or
  // stowed.
  if (forceOpen) {
    stowed = false;
  } else if (blockingArrived) {
    stowed = false;
    if (wasEmpty) toFirst();
  } else if (wasEmpty && arrived) {
    stowed = composerHasText;
    toFirst();
  }
}

// ---- keys ----

void questionDock::advance(int count) {
  // From the last question the next stop is the review tab: with 3 questions, 0 leads to 1, 1 to
  // 2, and 2 to review. The callers reset the cursor themselves.
  if (qIdx < count - 1) {
    ++qIdx;
  } else {
    review = true;
  }
}

void questionDock::back() {
  // On the first question nothing happens, not even to the cursor.
  if (qIdx > 0) {
    --qIdx;
    cursor = 0;
  }
}

void questionDock::switchSet(int d) {
  const int n = static_cast<int>(sets.size());
  if (n < 2) return;
  // Adding n keeps the sum from going negative: with 3 sets, stepping by -1 from 0 gives 2. The
  // drafts are stored by set id, so answers already given are there on the way back.
  setIdx = (setIdx + d + n) % n;
  qIdx = cursor = 0;
  review = typing = false;
}

// Handles one key and returns an outcome for the chat to act on; the dock itself sends nothing.
// Keys that work everywhere are tested first, then the key goes to the review, option or typing
// handler according to the state.
int questionDock::handleKey(const cellvane::Key& k) {
  const QuestionSet* set = current();
  if (!set) return questionHandled;
  const std::string name = k.String();
  // Tested before submitting, so quitting remains possible while an answer is on its way.
  if (name == "ctrl+c") return questionQuit;
  // Other keys are swallowed during a send, so the drafts cannot drift from the payload already
  // built.
  if (submitting) return questionHandled;
  errMsg.clear();
  const int count = static_cast<int>(set->Questions.size());
  // Leaving happens in two steps where there are options: the first esc ends typing and returns to
  // the list, the next hides the dock. A free question has no list to return to, so one esc hides
  // it. Drafts are kept either way.
  if (name == "esc") {
    const bool optionQuestion =
        qIdx >= 0 && qIdx < count && hasOptions(set->Questions[static_cast<size_t>(qIdx)]);
    if (typing && !onReview() && optionQuestion) {
      typing = false;
    } else {
      typing = false;
      stowed = true;
    }
    return questionHandled;
  }
  if (name == "ctrl+d") return questionDismiss;
  // Sends from any tab, without asking for the questions to be complete; the unanswered ones go
  // out as null.
  if (name == "alt+enter" || name == "ctrl+enter") return questionSend;
  if (onReview()) return handleReviewKey(k);
  // There is at least one question here, because a set without any was taken by the review branch
  // above.
  if (qIdx < 0 || qIdx >= count) qIdx = 0;
  const QuestionItem& q = set->Questions[static_cast<size_t>(qIdx)];
  questionDraft& d = draft(set->ID, q.ID);
  // A question without options goes to the typing handler whatever typing says, so that flag need
  // not be set for it.
  if (hasOptions(q) && !typing) return handleOptionKey(k, d, q);
  return handleTypingKey(k, d, q);
}

int questionDock::handleReviewKey(const cellvane::Key& k) {
  const std::string name = k.String();
  const int count = static_cast<int>(current()->Questions.size());
  if (name == "[") {
    switchSet(-1);
  } else if (name == "]") {
    switchSet(1);
  } else if ((name == "left" || name == "shift+tab") && count > 0) {
    // A set without questions has only its review tab to show.
    review = false;
    // Back from review leads to the last question, the reverse of advance.
    qIdx = std::max(count - 1, 0);
    cursor = 0;
  } else if (name == "enter") {
    return questionSend;
  }
  return questionHandled;
}

// The cursor runs from 0 to n, where n is the row for a typed answer below the n options.
int questionDock::handleOptionKey(const cellvane::Key& k, questionDraft& d, const QuestionItem& q) {
  const std::string name = k.String();
  const std::string setID = current()->ID;
  const int count = static_cast<int>(current()->Questions.size());
  const int n = static_cast<int>(q.Options.size());
  if (name == "up" || name == "ctrl+p") {
    // One step up, written as adding n modulo n + 1 to avoid a negative value: with 3 options, 0
    // goes to 3 and 3 goes to 2.
    cursor = (cursor + n) % (n + 1);
  } else if (name == "down" || name == "ctrl+n") {
    cursor = (cursor + 1) % (n + 1);
  } else if (name == "tab" || name == "right") {
    if (count >= 2) {
      advance(count);
      cursor = 0;
    }
  } else if (name == "left" || name == "shift+tab") {
    if (count > 1) back();
  } else if (name == "enter") {
    // Enter on the last row opens the text entry and does not move on yet.
    if (cursor == n) {
      typing = true;
    } else {
      // Enter picks the option under the cursor in a single choice, and pressing it on the chosen
      // one keeps it, unlike space. In a multiple choice enter just moves on, so options are set
      // with space or a digit.
      if (singleChoice(q)) {
        d.selected = {cursor};
        d.useCustom = false;
      }
      typing = false;
      // A lone question is sent at once, without passing through the review tab.
      if (count <= 1) return questionSend;
      advance(count);
      cursor = 0;
    }
  } else if (name == "space") {
    if (cursor < n) {
      toggleOption(setID, cursor, q);
    } else {
      typing = true;
    }
  } else if (k.Text.size() == 1 && k.Text[0] >= '1' && k.Text[0] <= '9') {
    const int i = k.Text[0] - '1';
    if (i < n) {
      cursor = i;
      toggleOption(setID, i, q);
    } else if (i == n) {
      cursor = n;
      typing = true;
    }
  } else if ((name == "[" || name == "]") && sets.size() >= 2) {
    switchSet(name == "[" ? -1 : 1);
  } else if (!k.Text.empty()) {
    cursor = n;
    typing = true;
    d.custom += k.Text;
    if (singleChoice(q)) {
      d.useCustom = true;
      d.selected.clear();
    }
  }
  return questionHandled;
}

// Text is edited at its end alone; there is no position inside it. Leaving the question keeps the
// text in the draft.
int questionDock::handleTypingKey(const cellvane::Key& k, questionDraft& d, const QuestionItem& q) {
  const std::string name = k.String();
  const int count = static_cast<int>(current()->Questions.size());
  if (name == "tab") {
    typing = false;
    if (count > 1) {
      advance(count);
      cursor = 0;
    }
  } else if (name == "left") {
    // The arrows change the question just while the text is empty, so a stray press does not leave
    // a half-written answer. Tab and shift+tab work in both cases.
    if (!d.custom.empty()) return questionHandled;
    typing = false;
    if (count > 1) back();
  } else if (name == "right") {
    if (!d.custom.empty()) return questionHandled;
    typing = false;
    if (count > 1) {
      advance(count);
      cursor = 0;
    }
  } else if (name == "enter") {
    typing = false;
    // Blank text is no obstacle: the question then simply counts as unanswered, unless an option
    // is selected.
    if (count <= 1) return questionSend;
    advance(count);
    cursor = 0;
  } else if (name == "shift+tab") {
    typing = false;
    if (count > 1) back();
  } else if (name == "ctrl+u") {
    // Typing had already cleared the selection in a single choice, so after this the question is
    // open again and no earlier option comes back.
    d.custom.clear();
    if (singleChoice(q)) d.useCustom = false;
  } else if (name == "backspace" || name == "ctrl+h") {
    if (!d.custom.empty()) {
      // Remove the last code point.
      size_t end = d.custom.size() - 1;
      while (end > 0 && (static_cast<unsigned char>(d.custom[end]) & 0xC0) == 0x80) --end;
      // The search stepped back over UTF-8 continuation bytes, so the whole character goes. For é,
      // stored as C3 A9, it moves from A9 to C3 and both bytes are erased.
      d.custom.erase(end);
      // Once only blanks remain, the text stops being the answer.
      if (singleChoice(q)) d.useCustom = !questionDockBlank(d.custom);
    }
  } else if (!k.Text.empty()) {
    d.custom += k.Text;
    if (singleChoice(q)) {
      d.useCustom = true;
      d.selected.clear();
    }
  }
  return questionHandled;
}

// An index outside the options is ignored. The two kinds differ: a multiple choice adds or removes
// i, a single choice replaces what was there.
void questionDock::toggleOption(const std::string& setID, int i, const QuestionItem& q) {
  if (i < 0 || i >= static_cast<int>(q.Options.size())) return;
  questionDraft& d = draft(setID, q.ID);
  if (q.Multi) {
    auto it = std::find(d.selected.begin(), d.selected.end(), i);
    if (it != d.selected.end()) {
      d.selected.erase(it);
    } else {
      d.selected.push_back(i);
      // Kept sorted, so answers read in the order of the options and not of the key presses:
      // picking 2 and then 0 gives {0, 2}.
      std::sort(d.selected.begin(), d.selected.end());
    }
    return;
  }
  // If typed text is currently the answer, choosing the option selects it in place of clearing it.
  // The text stays in the draft and remains visible, but no longer counts.
  if (d.selected == std::vector<int>{i} && !d.useCustom) {
    d.selected.clear();  // choosing the chosen option again clears it
  } else {
    d.selected = {i};
    d.useCustom = false;
  }
}

// Adds pasted text to the current question's typed answer, as if it had been keyed in. Nothing is
// taken during a send, on the review tab or without a set.
void questionDock::paste(std::string_view text) {
  const QuestionSet* set = current();
  if (!set || submitting || onReview() || qIdx < 0 ||
      qIdx >= static_cast<int>(set->Questions.size())) {
    return;
  }
  std::string joined;
  size_t i = 0;
  const auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  // Splits at white space and joins the words with single spaces, so a paste of several lines
  // becomes one line: two words parted by a newline and a tab end up one space apart.
  while (i < text.size()) {
    while (i < text.size() && space(text[i])) ++i;
    const size_t start = i;
    while (i < text.size() && !space(text[i])) ++i;
    if (i > start) {
      if (!joined.empty()) joined += ' ';
      joined += text.substr(start, i - start);
    }
  }
  // A paste of nothing but white space changes nothing, not even the error on show.
  if (joined.empty()) return;
  const QuestionItem& q = set->Questions[static_cast<size_t>(qIdx)];
  // Moves to the text row, so the keys that follow continue the pasted text and are not read as
  // option keys.
  if (hasOptions(q)) {
    cursor = static_cast<int>(q.Options.size());
    typing = true;
  }
  errMsg.clear();
  questionDraft& d = draft(set->ID, q.ID);
  d.custom += joined;
  if (singleChoice(q)) {
    d.useCustom = true;
    d.selected.clear();
  }
}

// ---- answers ----

bool questionDock::isAnswered(const std::string& setID, const QuestionItem& q) const {
  // Feeds the counts and the dots on the tabs. Blank text is not an answer.
  const questionDraft* d = findDraft(setID, q.ID);
  if (!d) return false;
  if (!hasOptions(q)) return !questionDockBlank(d->custom);
  if (q.Multi) return !d->selected.empty() || !questionDockBlank(d->custom);
  // Text left over in a single choice counts just while useCustom is set; otherwise it was
  // overruled by picking an option.
  return !d->selected.empty() || (d->useCustom && !questionDockBlank(d->custom));
}

// The answer as the review tab shows it, empty when there is none. It follows the same order of
// choice as buildPayload, so the review matches what is sent.
std::string questionDock::formatAnswer(const std::string& setID, const QuestionItem& q) const {
  const questionDraft* d = findDraft(setID, q.ID);
  if (!d) return {};
  const std::string custom(TrimSpace(d->custom));
  if (!hasOptions(q)) return custom;
  if (q.Multi) {
    std::vector<std::string> parts;
    for (int i : d->selected) {
      // Drafts outlive a reload under the same set id, so an index may point past a list of
      // options that has become shorter.
      if (i >= 0 && i < static_cast<int>(q.Options.size()))
        parts.push_back(label(q, static_cast<size_t>(i)));
    }
    // Quoted to set the typed part apart from the labels, as in Red, Blue, "teal".
    if (!custom.empty()) parts.push_back(Quote(custom));
    return fmt::format("{}", fmt::join(parts, ", "));
  }
  if (d->useCustom && !custom.empty()) return custom;
  if (!d->selected.empty() && d->selected[0] >= 0 &&
      d->selected[0] < static_cast<int>(q.Options.size())) {
    return label(q, static_cast<size_t>(d->selected[0]));
  }
  return {};
}

// Writes one entry per question id, with null for an unanswered one. A free question yields a
// plain JSON string, one with options an encoded questionOptionAnswer holding the labels and the
// typed text.
std::map<std::string, json::RawValue> questionDock::buildPayload(const QuestionSet& set) const {
  std::map<std::string, json::RawValue> out;
  const json::RawValue null{"null"};
  const auto option = [](questionOptionAnswer a) {
    auto text = json::Encode(a);
    // A failure to encode turns the answer into null and does not stop the others.
    return json::RawValue{text.ok() ? *text : std::string("null")};
  };
  for (const QuestionItem& q : set.Questions) {
    const questionDraft empty;
    const questionDraft* found = findDraft(set.ID, q.ID);
    const questionDraft& d = found ? *found : empty;
    const std::string custom(TrimSpace(d.custom));
    if (!hasOptions(q)) {
      out[q.ID] = custom.empty() ? null : json::RawValue{jsonString(custom)};
    } else if (q.Multi) {
      std::vector<int> picked = d.selected;
      // Works on a copy, as the method is const and the draft is not to change.
      std::sort(picked.begin(), picked.end());
      questionOptionAnswer a;
      for (int i : picked) {
        if (i >= 0 && i < static_cast<int>(q.Options.size())) {
          // The label goes back as the set delivered it, without the chrome::Safe treatment used
          // on screen.
          a.Selected.push_back(q.Options[static_cast<size_t>(i)].Label);
        }
      }
      a.Custom = custom;
      out[q.ID] = a.Selected.empty() && custom.empty() ? null : option(std::move(a));
    } else if (d.useCustom && !custom.empty()) {
      out[q.ID] = option({{}, custom});
    } else if (!d.selected.empty() && d.selected[0] >= 0 &&
               d.selected[0] < static_cast<int>(q.Options.size())) {
      out[q.ID] = option({{q.Options[static_cast<size_t>(d.selected[0])].Label}, ""});
    } else {
      out[q.ID] = null;
    }
  }
  return out;
}

// The title if there is one, otherwise a text made from the count, such as 3 questions.
std::string questionDock::heading(const QuestionSet& set) {
  if (!set.Title.empty()) return chrome::Safe(set.Title);
  if (set.Questions.size() == 1) return "Question";
  return fmt::format("{} questions", set.Questions.size());
}

// ---- rows ----

namespace {

// head followed by text wrapped to the room left, later pieces indented as
// wide as head; a cursor block after the last piece when asked.
std::vector<std::string> entryRows(std::string_view head, std::string_view text, int w,
                                   bool cursorBlock, bool bold) {
  const int headWidth = width(head);
  // One column is held back for the cursor block. With a width of 40 and a head of 2, the text
  // gets 37 columns; on very narrow terminals it still gets 8.
  std::vector<std::string> pieces =
      transcript::wrapOrChunkLine(chrome::Safe(text), std::max(w - headWidth - 1, 8));
  // Guarantees one row, which the head and the cursor block below rely on.
  if (pieces.empty()) pieces.emplace_back();
  std::vector<std::string> out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const std::string piece = bold ? chrome::BoldStyle().Render(pieces[i]) : pieces[i];
    out.push_back((i == 0 ? std::string(head) : questionDockSpaces(headWidth)) + piece);
  }
  if (cursorBlock) out.back() += chrome::InverseStyle().Render(" ");
  return out;
}

// The cursor block is drawn in both cases, since a free question takes text whenever it is shown.
std::vector<std::string> dockFreeAnswerRows(const questionDraft& d, const QuestionItem& q, int w) {
  const std::string head = chrome::BrandStyle().Render("› ");
  if (!d.custom.empty()) return entryRows(head, d.custom, w, true, false);
  const std::string placeholder =
      q.Placeholder.empty() ? std::string("Your answer…") : chrome::Safe(q.Placeholder);
  return {
      cut(head + chrome::InverseStyle().Render(" ") + chrome::FaintStyle().Render(placeholder), w)};
}

// A box is 3 columns wide and a dot 1; dockOptionRows counts on these widths for its indentation.
std::string mark(bool multi, bool checked) {
  const std::string plain = multi ? (checked ? "[✓]" : "[ ]") : (checked ? "●" : "○");
  return (checked ? chrome::SuccessStyle() : chrome::FaintStyle()).Render(plain);
}

}  // namespace

// The single line shown in place of the dock while it is hidden, and nothing when it is open.
std::vector<std::string> questionDock::stowedRows(int w) const {
  const QuestionSet* set = current();
  if (!set || !stowed || w < 1) return {};
  int answered = 0;
  for (const QuestionItem& q : set->Questions) answered += isAnswered(set->ID, q) ? 1 : 0;
  // One answered of 3 with two further sets reads 1/3 and +2.
  std::string counts = fmt::format(" · {}/{}", answered, set->Questions.size());
  if (sets.size() >= 2) counts += fmt::format(" · +{}", sets.size() - 1);
  std::string left = chrome::AccentStyle().Render("? ") +
                     chrome::BoldStyle().Render(heading(*set)) +
                     chrome::FaintStyle().Render(counts);
  if (set->Blocking) {
    left += chrome::FaintStyle().Render(" · ") + chrome::WarningStyle().Render("waiting");
  }
  const std::string right = chrome::KeyHints({{.Key = "tab", .Does = "open"}});
  const int gap = w - width(left) - width(right);
  // The key hint is the first to go when room is short; the heading and counts are cut only after
  // that.
  if (gap < 2) return {cut(left, w)};
  return {left + questionDockSpaces(gap) + right};
}

std::string questionDock::dockHeaderRow(const QuestionSet& set, int w) const {
  std::string head = heading(set);
  if (sets.size() >= 2) head = fmt::format("{} ({}/{})", head, setIdx + 1, sets.size());
  std::string status;
  // While sending, this takes the place of the waiting mark. The status is left out when fewer
  // than 2 columns would separate it from the heading.
  if (submitting) {
    status = chrome::TextStyle().Render("sending…");
  } else if (set.Blocking) {
    status = chrome::WarningStyle().Render("waiting");
  }
  const std::string left = chrome::AccentStyle().Render("? ") + chrome::BoldStyle().Render(head);
  if (!status.empty()) {
    const int gap = w - width(left) - width(status);
    if (gap >= 2) return cut(left + questionDockSpaces(gap) + status, w);
  }
  return cut(left, w);
}

std::string questionDock::dockTabStripRow(const QuestionSet& set, int w, bool narrow) const {
  const bool onTab = onReview();
  // On a narrow terminal one line names the current question and its number in place of the tabs.
  // It reads Questions at qIdx directly, so qIdx must be in range when the review tab is not
  // showing.
  if (narrow) {
    std::string text;
    if (onTab) {
      text = fmt::format("  ✓/{} · Review", set.Questions.size());
    } else {
      text = fmt::format("  {}/{} · {}", qIdx + 1, set.Questions.size(),
                         chrome::Safe(set.Questions[static_cast<size_t>(qIdx)].Label));
    }
    return chrome::TextStyle().Render(cut(text, w));
  }
  std::vector<std::string> tabs;
  for (size_t i = 0; i < set.Questions.size(); ++i) {
    const std::string tab = fmt::format(" {} {} ", i + 1, chrome::Safe(set.Questions[i].Label));
    const bool here = static_cast<int>(i) == qIdx && !onTab;
    std::string t =
        here ? chrome::SelectedStyle().Bold(true).Render(tab) : chrome::TextStyle().Render(tab);
    // The dot is added outside the highlighted part, so its colour tells the answered state on the
    // current tab too.
    t += isAnswered(set.ID, set.Questions[i]) ? chrome::SuccessStyle().Render("●")
                                              : chrome::FaintStyle().Render("○");
    tabs.push_back(std::move(t));
  }
  tabs.push_back(onTab ? chrome::SelectedStyle().Bold(true).Render(" ✓ Review ")
                       : chrome::FaintStyle().Render(" ✓ Review "));
  return cut("  " + fmt::format("{}", fmt::join(tabs, " ")), w);
}

// Adds the hints common to all tabs after those of the caller, below the error if there is one.
std::vector<std::string> questionDock::dockHintRows(const QuestionSet& set, int w,
                                                    std::vector<chrome::Hint> hints) const {
  const bool onTab = onReview();
  // The dismiss key works on each tab, but is advertised just on the review tab and for a lone
  // question.
  if (set.Questions.size() == 1 || onTab) hints.push_back({.Key = "ctrl+d", .Does = "dismiss"});
  const bool optionQuestion = !onTab && qIdx >= 0 &&
                              qIdx < static_cast<int>(set.Questions.size()) &&
                              hasOptions(set.Questions[static_cast<size_t>(qIdx)]);
  // Uses the same condition as esc in handleKey, and the two must be changed together or the hint
  // would name the wrong effect.
  hints.push_back({.Key = "esc", .Does = typing && optionQuestion ? "options" : "hide"});
  if (sets.size() >= 2) hints.push_back({.Key = "[ ]", .Does = "sets"});
  std::vector<std::string> rows;
  if (!errMsg.empty()) {
    rows.push_back(chrome::FailureStyle().Render(cut("  " + chrome::Safe(errMsg), w)));
  }
  rows.emplace_back();
  rows.push_back(cut(chrome::KeyHints(hints), w));
  return rows;
}

std::vector<std::string> questionDock::dockReviewRows(const QuestionSet& set, int w) const {
  std::vector<std::string> rows{""};
  for (const QuestionItem& q : set.Questions) {
    const std::string answer = formatAnswer(set.ID, q);
    const std::string shown =
        answer.empty() ? chrome::FaintStyle().Render("—") : chrome::Safe(answer);
    // Labels are padded to 12 columns so that the answers line up; a longer label pushes its
    // answer to the right. The row is cut and not wrapped.
    rows.push_back(cut(
        "  " + chrome::FaintStyle().Render(fmt::format("{:<12} ", chrome::Safe(q.Label))) + shown,
        w));
  }
  return rows;
}

std::vector<std::string> questionDock::dockOptionRows(const QuestionSet& set, const QuestionItem& q,
                                                      int w, bool compact) const {
  const questionDraft empty;
  const questionDraft* found = findDraft(set.ID, q.ID);
  // Stands in for a draft that does not exist yet, so drawing creates none.
  const questionDraft& d = found ? *found : empty;
  std::vector<std::string> rows;
  for (size_t i = 0; i < q.Options.size(); ++i) {
    const int index = static_cast<int>(i);
    // While typing, the focus mark belongs to the text row, so no option carries it.
    const bool focus = index == cursor && !typing;
    const bool chosen = std::find(d.selected.begin(), d.selected.end(), index) != d.selected.end();
    // In a single choice a selection shows as checked only while typed text is not the answer.
    const bool checked = chosen && (q.Multi || !d.useCustom);
    const bool recommended =
        std::find(q.Recommended.begin(), q.Recommended.end(), index) != q.Recommended.end();
    const std::string name = label(q, i);
    rows.push_back(cut(
        fmt::format("{}{}. {} {}{}", focus ? chrome::BrandStyle().Render("› ") : std::string("  "),
                    i + 1, mark(q.Multi, checked), focus ? chrome::BoldStyle().Render(name) : name,
                    recommended ? " " + chrome::AccentStyle().Render("★") : ""),
        w));
    if (!q.Options[i].Description.empty() && !compact) {
      const int markWidth = q.Multi ? 3 : 1;
      // Puts the description under the label: 2 columns for the focus mark, 3 for a one-digit
      // number with its dot and space, the mark, and 1 more space, which makes the mark's width
      // plus 6.
      rows.push_back(chrome::FaintStyle().Render(
          cut(questionDockSpaces(markWidth + 6) + chrome::Safe(q.Options[i].Description), w)));
    }
  }
  return rows;
}

std::vector<std::string> questionDock::dockCustomAnswerRows(const QuestionSet& set,
                                                            const QuestionItem& q, int w) const {
  const questionDraft empty;
  const questionDraft* found = findDraft(set.ID, q.ID);
  const questionDraft& d = found ? *found : empty;
  const int n = static_cast<int>(q.Options.size());
  // This row follows the options and carries the number n + 1, the same digit that opens it in
  // handleOptionKey.
  const bool focus = cursor == n || typing;
  // In a multiple choice the text counts as soon as it is not blank; in a single choice useCustom
  // decides, so overruled text is shown unchecked.
  const bool checked = q.Multi ? !questionDockBlank(d.custom) : d.useCustom;
  const std::string head =
      fmt::format("{}{}. {} ", focus ? chrome::BrandStyle().Render("› ") : std::string("  "), n + 1,
                  mark(q.Multi, checked));
  if (!d.custom.empty()) return entryRows(head, d.custom, w, typing, focus);
  const std::string placeholder =
      q.Placeholder.empty() ? std::string("Something else…") : chrome::Safe(q.Placeholder);
  return {cut(head + (typing ? chrome::InverseStyle().Render(" ") : std::string()) +
                  chrome::FaintStyle().Render(placeholder),
              w)};
}

// Builds the open dock from top to bottom: heading, tabs when there are two or more questions,
// then either the review or the current question with its answer rows, and the hints last. Nothing
// is changed, so it can be called for measuring as well as for drawing.
std::vector<std::string> questionDock::dockRows(int w, int height) const {
  const QuestionSet* found = current();
  if (!found || stowed || w < 1) return {};
  const QuestionSet& set = *found;
  const bool narrow = w < 64;
  // Compact leaves out the option descriptions. A height of 0 or less does not count as low.
  const bool compact = narrow || (height >= 1 && height <= 21);
  const int count = static_cast<int>(set.Questions.size());
  std::vector<std::string> rows{"", dockHeaderRow(set, w)};
  if (count >= 2) rows.push_back(dockTabStripRow(set, w, narrow));
  const auto append = [&rows](std::vector<std::string> more) {
    for (std::string& r : more) rows.push_back(std::move(r));
  };
  // Returns before a question is looked up, which also covers a set that has none.
  if (onReview()) {
    append(dockReviewRows(set, w));
    std::vector<chrome::Hint> hints{{.Key = "enter", .Does = "send"}};
    if (count > 0) hints.push_back({.Key = "←", .Does = "back"});
    append(dockHintRows(set, w, std::move(hints)));
    return rows;
  }
  const int at = qIdx >= 0 && qIdx < count ? qIdx : 0;
  const QuestionItem& q = set.Questions[static_cast<size_t>(at)];
  rows.emplace_back();
  for (const std::string& piece :
       transcript::wrapOrChunkLine(chrome::Safe(q.Question), std::max(w - 2, 12))) {
    rows.push_back("  " + piece);
  }
  // Mirrors the handlers: enter on a lone question sends, otherwise it moves to the next one.
  const chrome::Hint enter{.Key = "enter", .Does = count == 1 ? "send" : "next"};
  std::vector<chrome::Hint> hints;
  if (hasOptions(q)) {
    append(dockOptionRows(set, q, w, compact));
    append(dockCustomAnswerRows(set, q, w));
    if (q.Multi && !typing) hints.push_back({.Key = "space", .Does = "toggle"});
    hints.push_back(enter);
    // While typing, the arrows change questions only if the text is empty, so tab is the key named
    // then.
    if (count >= 2) hints.push_back({.Key = typing ? "tab" : "←→", .Does = "questions"});
  } else {
    const questionDraft empty;
    const questionDraft* d = findDraft(set.ID, q.ID);
    append(dockFreeAnswerRows(d ? *d : empty, q, w));
    hints.push_back(enter);
    if (count >= 2) hints.push_back({.Key = "tab", .Does = "questions"});
  }
  append(dockHintRows(set, w, std::move(hints)));
  return rows;
}

// ---- the chat's side ----

terminalui::Cmd chatRecord::listQuestionsCmd(int64_t requestGen, bool forceOpen) const {
  // The command copies what it needs, so it can run after the record has changed. The reply
  // carries the session, generation and request number back, and handleQuestionsLoadedMsg judges
  // by them whether it still applies.
  if (!client) return {};
  return
      [c = client, ctx = streamCtx, requestGen, forceOpen, session = SessionID, gen = Generation] {
        ChatQuestionsLoadedMsg m;
        m.SessionID = session;
        m.Generation = gen;
        m.RequestGen = requestGen;
        m.ForceOpen = forceOpen;
        if (auto sets = daemon::ListQuestions(ctx, *c); sets.ok()) {
          m.Sets = std::move(*sets);
        } else {
          m.Err = sets.error();
        }
        return terminalui::Msg(std::move(m));
      };
}

terminalui::Cmd chatRecord::loadQuestionsCmd(bool forceOpen) {
  // Raising the number makes the replies to all earlier requests outdated, even those that arrive
  // later.
  ++questions.reqGen;
  return listQuestionsCmd(questions.reqGen, forceOpen);
}

void chatRecord::handleQuestionsLoadedMsg(const ChatQuestionsLoadedMsg& msg) {
  // With requests 4 and 5 under way, reply 4 is dropped because reqGen is already 5. A failed load
  // is dropped too, and the dock keeps the list it had.
  if (!questionDockOurs(*this, msg) || msg.RequestGen < questions.reqGen || msg.Err) return;
  // White space alone in the composer does not count as text, so it does not keep a new set
  // stowed.
  questions.applySets(msg.Sets, !TrimSpace(TextArea.Value()).empty(), msg.ForceOpen);
  syncLayout();
}

// Sends the answers, or the dismissal, of the current set. Nothing happens without a set or a
// client, and then the dock is not locked either.
terminalui::Cmd chatRecord::settleQuestionsCmd(bool dismiss) {
  const QuestionSet* set = questions.current();
  if (!set || !client) return {};
  // Locks the keys until the reply or a new list arrives.
  questions.submitting = true;
  questions.errMsg.clear();
  std::map<std::string, json::RawValue> payload;
  if (!dismiss) payload = questions.buildPayload(*set);
  // The id, revision and payload are copied now, so a reload during the send cannot change what is
  // sent.
  return [c = client, ctx = streamCtx, id = set->ID, revision = set->Revision, dismiss,
          payload = std::move(payload), session = SessionID, gen = Generation] {
    ChatQuestionsSettledMsg m;
    m.SessionID = session;
    m.Generation = gen;
    if (dismiss) {
      if (auto r = daemon::DismissQuestions(ctx, *c, id, revision, ""); !r.ok()) m.Err = r.error();
    } else {
      if (auto r = daemon::AnswerQuestions(ctx, *c, id, revision, payload); !r.ok())
        m.Err = r.error();
    }
    return terminalui::Msg(std::move(m));
  };
}

// Lists the sets again after success and failure alike. An answered set is not removed here; it
// leaves the dock when the new list no longer holds it.
terminalui::Cmd chatRecord::handleQuestionsSettledMsg(const ChatQuestionsSettledMsg& msg) {
  if (!questionDockOurs(*this, msg)) return {};
  // Unlocked before the reload, so a failed load cannot leave the dock stuck in sending.
  questions.submitting = false;
  if (msg.Err) questions.errMsg = msg.Err.Message();
  syncLayout();
  if (!client) return {};
  return loadQuestionsCmd(false);
}

terminalui::Cmd chatRecord::handleQuestionsKey(const cellvane::KeyPressEvent& k) {
  const int outcome = questions.handleKey(k);
  // A key can hide the dock or change its number of rows, so the layout is brought up to date
  // before the outcome is acted on.
  syncLayout();
  switch (outcome) {
    case questionSend:
      return settleQuestionsCmd(false);
    case questionDismiss:
      return settleQuestionsCmd(true);
    case questionQuit:
      return quit();
    default:
      return {};
  }
}

// Shows sets already known at once, without a request. With none listed it asks for them and
// forces the dock open on arrival, even if text has been typed in the meantime.
terminalui::Cmd chatRecord::openQuestions() {
  clearComposer();
  if (!questions.sets.empty()) {
    questions.stowed = false;
    syncLayout();
    return {};
  }
  syncLayout();
  return loadQuestionsCmd(true);
}

// The flag tells the caller that the message was taken, also when it turned out to be outdated and
// changed nothing. Other messages return with the default value.
chatRecord::handled chatRecord::handleQuestionsMsg(const terminalui::Msg& msg) {
  if (const auto* m = msg.As<ChatQuestionsLoadedMsg>()) {
    handleQuestionsLoadedMsg(*m);
    return {{}, true};
  }
  if (const auto* m = msg.As<ChatQuestionsSettledMsg>()) {
    return {handleQuestionsSettledMsg(*m), true};
  }
  return {};
}

}  // namespace veltra::chat
