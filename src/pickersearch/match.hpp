// The one fuzzy matcher behind every filter and picker: whether an item
// matches what the user typed, which bytes of its main text to highlight, and
// a rank that orders the matches. Matching is by words: every word of the
// query must match one of the item's fields. Stateless and safe to call from
// any thread.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veltra::pickersearch {

// Three numbers compared lexicographically; higher is better. For an item:
// {exact, tier sum, score sum}; for one word against one field: {tier,
// bonus, score}.
struct Rank {
  std::array<int, 3> values{};

  // -1, 0 or 1 as this rank is lower than, equal to or higher than other.
  // Inline: lists sort by it.
  int Compare(const Rank& other) const {
    for (size_t i = 0; i < values.size(); ++i) {
      if (values[i] != other.values[i]) return values[i] < other.values[i] ? -1 : 1;
    }
    return 0;
  }
  friend bool operator==(const Rank&, const Rank&) = default;
  friend std::strong_ordering operator<=>(const Rank&, const Rank&) = default;
};

// The text with every white-space character and every one of "-", "_", ".",
// ":" and "/" removed and every other character lower-cased.
std::string Key(std::string_view text);

// The query's words: the pieces between runs of white space, each through
// Key, empty ones dropped. No words means no query.
std::vector<std::string> Words(std::string_view query);

// What Match found for one item.
struct MatchResult {
  // Ascending byte offsets, in the first field, of the characters that the
  // words matched there.
  std::vector<size_t> positions;
  // Whether every word matched some field.
  bool matched = false;
  Rank rank;
};

// Matches the words (as Words gives them) against the item's fields, its
// most important text first. No words match every item with rank {0, 0, 0};
// a word that no field matches leaves the item unmatched.
MatchResult Match(std::span<const std::string> words, std::span<const std::string_view> fields);
MatchResult Match(std::span<const std::string> words,
                  std::initializer_list<std::string_view> fields);

}  // namespace veltra::pickersearch
