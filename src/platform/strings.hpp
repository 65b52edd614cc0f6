// Trimming and case folding: Unicode white space as Go's unicode.IsSpace and
// strings.TrimSpace see it, and ASCII-only case-insensitive comparison.
#pragma once

#include <string_view>

namespace veltra {

// Whether a and b are equal when ASCII letters are compared without case
// (header names, URL schemes).
bool EqualFoldASCII(std::string_view a, std::string_view b);

// Unicode white space (the White_Space property, as Go's unicode.IsSpace).
bool IsSpaceRune(char32_t r);
// s without leading and trailing Unicode white space (Go's strings.TrimSpace).
std::string_view TrimSpace(std::string_view s);

}  // namespace veltra
