// Trimming and case folding: Unicode white space as Go's unicode.IsSpace and
// strings.TrimSpace see it, ASCII-only case-insensitive comparison, and the
// value of a hexadecimal digit.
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

// The value of one hexadecimal digit of either case, or -1 for any other
// character.
constexpr int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace veltra
