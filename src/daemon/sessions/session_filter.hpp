// The session query language: what a user types into the session list's
// search field, and what the terminal client saves as its default filter.
// Words such as "is:pinned" or "-is:worktree" set conditions; every other
// word is free text. This is the one definition of the format: parsing,
// the filter and its canonical tokens, chips, toggling against inherited
// defaults, moving completed tokens out of the typed text, removing a token
// span, and suggestions at the cursor. No I/O.
//
// Positions (cursors, spans) count Unicode code points, not bytes. Words are
// separated by Unicode white space.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltra::daemon {

// The index of each condition of a SessionFilter.
inline constexpr size_t FilterWorktree = 0;
inline constexpr size_t FilterPinned = 1;
inline constexpr size_t FilterArchived = 2;
inline constexpr size_t FilterChildren = 3;
inline constexpr size_t FilterEmpty = 4;
inline constexpr size_t FilterFields = 5;

// A token of the language and what it means.
struct FilterSuggestion {
  std::string Token;
  std::string Description;

  friend bool operator==(const FilterSuggestion&, const FilterSuggestion&) = default;
};

// A condition shown above the session list: its canonical token, and whether
// the user's own filter sets it (false: inherited from the defaults).
struct FilterChip {
  std::string Token;
  bool Typed = false;

  friend bool operator==(const FilterChip&, const FilterChip&) = default;
};

// Five optional conditions: true ("is:") keeps only sessions with the
// property, false ("-is:") hides them, unset sets no condition. A filter is
// a value: every operation returns a new one.
struct SessionFilter {
  std::optional<bool> Worktree;
  std::optional<bool> Pinned;
  std::optional<bool> Archived;
  std::optional<bool> Children;
  std::optional<bool> Empty;

  // The condition at an index (FilterWorktree ... FilterEmpty).
  std::optional<bool>& Field(size_t index);
  const std::optional<bool>& Field(size_t index) const;

  // The canonical token of each set condition, in index order ("wt" is
  // never written).
  std::vector<std::string> Tokens() const;

  struct SetResult;
  // A token sets its condition (ok); any other word leaves the filter as it
  // is (index 0, not ok).
  SetResult SetToken(std::string_view word) const;
  // Unsets the condition at index; another index changes nothing.
  SessionFilter ClearField(size_t index) const;

  struct ToggleResult;
  // Toggles the token's condition against the inherited filter: a condition
  // the user set to this value is unset; one the user set to the opposite
  // while the inherited filter holds this value is unset too (the inherited
  // value applies again); one the inherited filter already holds is left
  // unset; otherwise the condition is set and Set is true.
  ToggleResult ToggleToken(std::string_view word, const SessionFilter& inherited) const;

  // This filter with every condition that other sets replaced by other's.
  SessionFilter Over(const SessionFilter& other) const;
  bool Equal(const SessionFilter& other) const;

  // One chip per set condition of this (applied) filter, in index order,
  // Typed when own sets that condition.
  std::vector<FilterChip> Chips(const SessionFilter& own) const;

  // The filter only hides worktrees or empty sessions (or both), requires
  // none of worktree, empty, archived or child sessions, and says nothing
  // about pinned ones: a listing under it adds back the pinned root
  // sessions it hid.
  bool KeepsPins() const;

  friend bool operator==(const SessionFilter&, const SessionFilter&) = default;
};

struct SessionFilter::SetResult {
  SessionFilter Filter;
  size_t Index = 0;
  bool OK = false;
};

struct SessionFilter::ToggleResult {
  SessionFilter Filter;
  size_t Index = 0;
  bool Set = false;  // the condition is now set by the user
};

// The ten suggestions in their fixed order: each condition's "is:" token,
// then its "-is:" token.
const std::array<FilterSuggestion, 10>& SessionFilterSuggestions();

// A query: its free text (the other words in their order and case, joined
// by single spaces) and its conditions (a later token for a condition
// replaces an earlier one).
struct ParsedSessionQuery {
  std::string Text;
  SessionFilter Filter;
};
ParsedSessionQuery ParseSessionQuery(std::string_view query);

// The defaults a view inherits: none while the free text (trimmed) is not
// empty or the user's own filter requires child sessions, else defaults.
SessionFilter InheritedDefaults(const SessionFilter& defaults, std::string_view text,
                                const SessionFilter& own);
// InheritedDefaults with the user's own conditions over it.
SessionFilter AppliedFilter(const SessionFilter& defaults, std::string_view text,
                            const SessionFilter& own);

// Completed tokens taken out of typed text. The last word is still being
// typed unless the text ends with white space, and is never taken.
struct ExtractedTokens {
  std::string Text;             // the kept words, single-spaced
  SessionFilter Filter;         // the taken tokens
  std::vector<size_t> Indexes;  // their conditions, in order
  bool Extracted = false;       // with nothing taken, Text is the input unchanged
};
ExtractedTokens ExtractCompletedTokens(std::string_view text);

// The text with [start, end) removed and the white space around the cut
// closed up to one space; the cursor lands just after that space (0 when
// nothing is left before the cut).
struct RemovedSpan {
  std::string Text;
  int64_t Cursor = 0;
};
// start is clamped to 0..length and end to at most the length; an end before
// start removes nothing.
RemovedSpan RemoveSessionSpan(std::string_view text, int64_t start, int64_t end);

// The suggestions for the word at the cursor (a cursor past the end is the
// end): the rows whose token begins with the lower-cased word, with the
// word's span; none (and span 0, 0) for an empty word, one that begins with
// neither "-" nor "is", a complete token, or no match.
struct SessionTokenSuggestions {
  int64_t Start = 0;
  int64_t End = 0;
  std::vector<FilterSuggestion> Suggestions;
};
SessionTokenSuggestions SuggestSessionTokensAt(std::string_view text, int64_t cursor);

}  // namespace veltra::daemon
