// One query word against one field, the five tiers Match builds on. Internal
// to the matcher; its tests reach the tiers through matchWord.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "pickersearch/match.hpp"

namespace veltra::pickersearch::detail {

// What matchWord found: the byte offsets in the field (before lower-casing)
// of the matched characters, whether the word matched, and {tier, bonus,
// score}.
struct wordMatch {
  std::vector<size_t> positions;
  bool matched = false;
  Rank rank;
};

// The word (as Key gives it) against the field: the best of compact prefix
// (tier 5 or 4), token prefix (4), token chain (3), token substring (2) and
// subsequence inside a token (1), tried in that order.
wordMatch matchWord(std::string_view word, std::string_view field);

// Whether c is white space by the Unicode White_Space property.
bool isWhiteSpace(char32_t c);

}  // namespace veltra::pickersearch::detail
