// The grammar of one word of the session query language, and the word
// splitting the operations share.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace veltra::daemon {

// What one word is: a token with its condition and value, or free text.
struct sessionToken {
  size_t Index = 0;
  bool Positive = false;  // "is:" rather than "-is:"
  bool IsToken = false;
};

// After lower-casing: an optional "-", "is:", and one of worktree, wt,
// pinned, archived, children, empty. Anything else is free text.
sessionToken parseSessionToken(std::string_view word);

// The words of text, split at Unicode white space, as views into text.
std::vector<std::string_view> sessionWords(std::string_view text);

}  // namespace veltra::daemon
