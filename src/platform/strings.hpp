// Trimming and case folding: Unicode white space as Go's unicode.IsSpace and
// strings.TrimSpace see it, ASCII-only case-insensitive comparison, the
// value of a hexadecimal digit, percent-decoding, and the one reader of
// decimal integers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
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

// Percent-decodes in into out; with plus_is_space, "+" becomes " " (query
// strings). False on a malformed escape.
bool PercentDecode(std::string_view in, bool plus_is_space, std::string& out);

// The decimal integer that is the whole of text, as Go's
// strconv.ParseInt(text, 10, 64) reads it: an optional "+" or "-", then
// digits. Nothing for anything else: empty text, a sign alone, white space,
// a second sign, a value out of range.
std::optional<int64_t> ParseInt(std::string_view text);

}  // namespace veltra
