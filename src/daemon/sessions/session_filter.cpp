/*
 * Turns the text of a session search into a filter, whose conditions are each wanted, unwanted or
 * unset, and the remaining plain words, and helps to edit that text. Text is cut into code points
 * and then words, and parseSessionToken decides which words are conditions. A condition is
 * addressed by its index, which ties names, fields and tokens together. Setting, clearing and
 * toggling return a changed copy, and AppliedFilter lays a filter of one's own over the defaults.
 */
#include "daemon/sessions/session_filter.hpp"

#include <algorithm>
#include <utility>

#include "daemon/sessions/detail/session_filter.hpp"
#include "platform/strings.hpp"
#include "platform/utf8.hpp"

namespace veltra::daemon {

namespace {

// The names of the conditions in tokens, by index.
constexpr std::array<std::string_view, FilterFields> kNames = {"worktree", "pinned", "archived",
                                                               "children", "empty"};

// One code point of a text and where its bytes are.
struct rune {
  char32_t r;
  size_t offset;
  size_t width;
};

std::vector<rune> runesOf(std::string_view text) {
  std::vector<rune> out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    DecodedRune d = DecodeRune(text.substr(at));
    const size_t width = d.width == 0 ? 1 : d.width;  // an invalid byte is one character
    out.push_back(rune{d.rune, at, width});
    at += width;
  }
  return out;
}

// The bytes of runes [from, to) of text.
std::string_view slice(std::string_view text, const std::vector<rune>& runes, size_t from,
                       size_t to) {
  // Must come before the indexing: from may equal runes.size(), as when nothing follows a removed
  // span.
  if (from >= to) return {};
  const size_t begin = runes[from].offset;
  const size_t end = runes[to - 1].offset + runes[to - 1].width;
  return text.substr(begin, end - begin);
}

// Lower case as far as the language can tell: only ASCII can make a token,
// and besides ASCII letters only two code points lower-case to ASCII (the
// Kelvin sign to "k", the dotted capital I to "i"); others stay as they are.
std::string lowered(std::string_view word) {
  std::string out;
  out.reserve(word.size());
  for (const rune& r : runesOf(word)) {
    char32_t c = r.r;
    if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
    if (c == 0x212A) c = 'k';
    if (c == 0x130) c = 'i';
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      // The original bytes are copied. The result can be shorter than the word, since the
      // three-byte Kelvin sign becomes one byte, so offsets into it do not fit the original text.
      out.append(word.substr(r.offset, r.width));
    }
  }
  return out;
}

std::string join(const std::vector<std::string_view>& words) {
  std::string out;
  for (std::string_view w : words) {
    if (!out.empty()) out.push_back(' ');
    out.append(w);
  }
  return out;
}

std::string tokenOf(size_t index, bool positive) {
  return std::string(positive ? "is:" : "-is:") + std::string(kNames[index]);
}

}  // namespace

// ---- words and tokens -------------------------------------------------------------------------

sessionToken parseSessionToken(std::string_view word) {
  const std::string l = lowered(word);
  // This is a view into l, which has to live until the comparisons are done. "-IS:WT" becomes
  // "-is:wt", loses its sign and then its prefix, and ends as "worktree" with Index 0 and Positive
  // false.
  std::string_view rest = l;
  sessionToken out;
  out.Positive = true;
  if (rest.starts_with('-')) {
    out.Positive = false;
    rest.remove_prefix(1);
  }
  if (!rest.starts_with("is:")) return {};
  rest.remove_prefix(3);
  if (rest == "wt") rest = "worktree";
  for (size_t i = 0; i < FilterFields; ++i) {
    if (rest == kNames[i]) {
      out.Index = i;
      out.IsToken = true;
      return out;
    }
  }
  return {};
}

std::vector<std::string_view> sessionWords(std::string_view text) {
  std::vector<std::string_view> words;
  const std::vector<rune> runes = runesOf(text);
  size_t start = 0;
  // Goes one step past the end so that a last word without a space after it is still stored. Runs
  // of spaces give no empty words, because start then equals i. The words are views into text and
  // must not outlive it.
  for (size_t i = 0; i <= runes.size(); ++i) {
    if (i == runes.size() || IsSpaceRune(runes[i].r)) {
      if (i > start) words.push_back(slice(text, runes, start, i));
      start = i + 1;
    }
  }
  return words;
}

// ---- the filter -------------------------------------------------------------------------------

std::optional<bool>& SessionFilter::Field(size_t index) {
  // The cases must follow the order of kNames. An index outside the range would land on Empty,
  // which is why ClearField tests it first.
  switch (index) {
    case FilterWorktree:
      return Worktree;
    case FilterPinned:
      return Pinned;
    case FilterArchived:
      return Archived;
    case FilterChildren:
      return Children;
    default:
      return Empty;
  }
}

const std::optional<bool>& SessionFilter::Field(size_t index) const {
  return const_cast<SessionFilter*>(this)->Field(index);
}

std::vector<std::string> SessionFilter::Tokens() const {
  std::vector<std::string> out;
  for (size_t i = 0; i < FilterFields; ++i) {
    if (const auto& v = Field(i)) out.push_back(tokenOf(i, *v));
  }
  return out;
}

SessionFilter::SetResult SessionFilter::SetToken(std::string_view word) const {
  const sessionToken t = parseSessionToken(word);
  if (!t.IsToken) return {*this, 0, false};
  SessionFilter out = *this;
  out.Field(t.Index) = t.Positive;
  return {out, t.Index, true};
}

SessionFilter SessionFilter::ClearField(size_t index) const {
  SessionFilter out = *this;
  if (index < FilterFields) out.Field(index).reset();
  return out;
}

SessionFilter::ToggleResult SessionFilter::ToggleToken(std::string_view word,
                                                       const SessionFilter& inherited) const {
  const sessionToken t = parseSessionToken(word);
  if (!t.IsToken) return {*this, 0, false};
  const size_t i = t.Index;
  const bool v = t.Positive;
  const std::optional<bool>& mine = Field(i);
  const std::optional<bool>& theirs = inherited.Field(i);
  SessionFilter out = *this;
  // An unset optional equals neither true nor false, so both tests need a value in this filter.
  // With "-is:pinned" here over an inherited "is:pinned", toggling "is:pinned" clears the field
  // and the inherited value shows again.
  if (mine == v || (mine == !v && theirs == v)) {
    out.Field(i).reset();
    return {out, i, false};
  }
  // The inherited value already says this, so the filter is returned as it was.
  if (!mine && theirs == v) return {out, i, false};
  out.Field(i) = v;
  return {out, i, true};
}

SessionFilter SessionFilter::Over(const SessionFilter& other) const {
  SessionFilter out = *this;
  for (size_t i = 0; i < FilterFields; ++i) {
    // Only presence is tested, so a false in other replaces a true here just as a true replaces a
    // false.
    if (other.Field(i)) out.Field(i) = other.Field(i);
  }
  return out;
}

bool SessionFilter::Equal(const SessionFilter& other) const { return *this == other; }

std::vector<FilterChip> SessionFilter::Chips(const SessionFilter& own) const {
  std::vector<FilterChip> out;
  for (size_t i = 0; i < FilterFields; ++i) {
    if (const auto& v = Field(i))
      out.push_back(FilterChip{tokenOf(i, *v), own.Field(i).has_value()});
  }
  return out;
}

bool SessionFilter::KeepsPins() const {
  // Holds for "-is:worktree" alone. Adding "is:archived" makes the result false, and so does
  // either form of pinned, since !Pinned asks for an unset field; "-is:archived" and
  // "-is:children" make no difference.
  const bool hides = Worktree == false || Empty == false;
  return hides && Worktree != true && Empty != true && !Pinned && Archived != true &&
         Children != true;
}

// Suggestions appear in the order of these rows, and the tokens are in lower case because they are
// compared with lowered input. A new condition needs its rows here as well as a name in kNames and
// a case in Field.
const std::array<FilterSuggestion, 10>& SessionFilterSuggestions() {
  static const std::array<FilterSuggestion, 10> kRows = {{
      {"is:worktree", "only worktrees"},
      {"-is:worktree", "hide worktrees"},
      {"is:pinned", "only pinned"},
      {"-is:pinned", "hide pinned"},
      {"is:archived", "only archived"},
      {"-is:archived", "hide archived"},
      {"is:children", "only child sessions"},
      {"-is:children", "hide child sessions"},
      {"is:empty", "only empty sessions"},
      {"-is:empty", "hide empty sessions"},
  }};
  return kRows;
}

// ---- queries ----------------------------------------------------------------------------------

ParsedSessionQuery ParseSessionQuery(std::string_view query) {
  ParsedSessionQuery out;
  std::vector<std::string_view> text;
  for (std::string_view word : sessionWords(query)) {
    const sessionToken t = parseSessionToken(word);
    if (t.IsToken) {
      // A later token for the same condition replaces an earlier one: "fix is:pinned -is:pinned
      // bug" gives Pinned false and the text "fix bug".
      out.Filter.Field(t.Index) = t.Positive;
    } else {
      text.push_back(word);
    }
  }
  out.Text = join(text);
  return out;
}

SessionFilter InheritedDefaults(const SessionFilter& defaults, std::string_view text,
                                const SessionFilter& own) {
  // Search text, or asking for child sessions, drops all the defaults and not just those that
  // conflict.
  if (!TrimSpace(text).empty() || own.Children == true) return {};
  return defaults;
}

SessionFilter AppliedFilter(const SessionFilter& defaults, std::string_view text,
                            const SessionFilter& own) {
  return InheritedDefaults(defaults, text, own).Over(own);
}

ExtractedTokens ExtractCompletedTokens(std::string_view text) {
  const std::vector<rune> runes = runesOf(text);
  const bool endsWithSpace = !runes.empty() && IsSpaceRune(runes.back().r);
  const std::vector<std::string_view> words = sessionWords(text);
  ExtractedTokens out;
  std::vector<std::string_view> kept;
  for (size_t i = 0; i < words.size(); ++i) {
    // A last word with no space after it may still be growing, so it stays text: "fix is:wt" is
    // left alone, while "fix is:wt " sets Worktree and leaves the text "fix ".
    const bool typing = i + 1 == words.size() && !endsWithSpace;
    const sessionToken t = typing ? sessionToken{} : parseSessionToken(words[i]);
    if (!t.IsToken) {
      kept.push_back(words[i]);
      continue;
    }
    out.Filter.Field(t.Index) = t.Positive;
    out.Indexes.push_back(t.Index);
  }
  // Without a token the text goes back unchanged; passing it through join would collapse its
  // spaces while it is being typed.
  if (out.Indexes.empty()) return ExtractedTokens{std::string(text), {}, {}, false};
  out.Text = join(kept);
  if (endsWithSpace && !out.Text.empty()) out.Text.push_back(' ');
  out.Extracted = true;
  return out;
}

RemovedSpan RemoveSessionSpan(std::string_view text, int64_t start, int64_t end) {
  const std::vector<rune> runes = runesOf(text);
  const auto n = static_cast<int64_t>(runes.size());
  start = std::clamp<int64_t>(start, 0, n);
  end = std::min(end, n);
  // An end that lies before start, or is negative, makes the span empty.
  const int64_t spanEnd = std::max(start, end);

  auto leftEnd = static_cast<size_t>(start);
  while (leftEnd > 0 && IsSpaceRune(runes[leftEnd - 1].r)) --leftEnd;
  auto rightStart = static_cast<size_t>(spanEnd);
  while (rightStart < runes.size() && IsSpaceRune(runes[rightStart].r)) ++rightStart;
  const std::string_view right = slice(text, runes, rightStart, runes.size());
  if (leftEnd == 0) return {std::string(right), 0};
  RemovedSpan out;
  out.Text.append(slice(text, runes, 0, leftEnd));
  out.Text.push_back(' ');
  out.Text.append(right);
  // In "foo is:wt bar" the span from 4 to 9 grows over the spaces to 3 and 10, giving "foo bar"
  // with the cursor at 4, counted in code points.
  out.Cursor = static_cast<int64_t>(leftEnd) + 1;
  return out;
}

SessionTokenSuggestions SuggestSessionTokensAt(std::string_view text, int64_t cursor) {
  const std::vector<rune> runes = runesOf(text);
  const auto at = static_cast<size_t>(std::clamp<int64_t>(cursor, 0, std::ssize(runes)));
  size_t start = at;
  while (start > 0 && !IsSpaceRune(runes[start - 1].r)) --start;
  size_t end = at;
  while (end < runes.size() && !IsSpaceRune(runes[end].r)) ++end;

  std::string word = lowered(slice(text, runes, start, end));
  if (word.empty() || !(word.starts_with('-') || word.starts_with("is"))) return {};
  const auto& rows = SessionFilterSuggestions();
  // A finished token gets no suggestions. The short form is expanded only after this test, so
  // "is:wt" still offers "is:worktree"; expanded earlier, it would count as finished.
  for (const FilterSuggestion& row : rows) {
    if (word == row.Token) return {};
  }
  if (word == "is:wt") word = "is:worktree";
  if (word == "-is:wt") word = "-is:worktree";
  SessionTokenSuggestions out;
  for (const FilterSuggestion& row : rows) {
    if (std::string_view(row.Token).starts_with(word)) out.Suggestions.push_back(row);
  }
  if (out.Suggestions.empty()) return {};
  // Both positions count code points of the original text, the unit that RemoveSessionSpan takes.
  out.Start = static_cast<int64_t>(start);
  out.End = static_cast<int64_t>(end);
  return out;
}

}  // namespace veltra::daemon
