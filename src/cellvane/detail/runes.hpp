// Character classes and case mapping of key codes, from the Unicode character
// database (utf8proc). Every function accepts any int32_t: values outside
// Unicode are neither printable nor letters and map to themselves.
#pragma once

#include <cstdint>
#include <string>

namespace veltra::cellvane {

// Letters, marks, numbers, punctuation, symbols and the ASCII space.
bool isPrintRune(int32_t r);
// U+0000 to U+001F and U+007F to U+009F.
constexpr bool isControlRune(int32_t r) {
  return (r >= 0 && r <= 0x1F) || (r >= 0x7F && r <= 0x9F);
}
// Upper-case (Lu) and lower-case (Ll) letters.
bool isUpperRune(int32_t r);
bool isLowerRune(int32_t r);
int32_t toUpperRune(int32_t r);
int32_t toLowerRune(int32_t r);

// Appends r in UTF-8; values outside Unicode and surrogates as U+FFFD.
void appendRune(std::string& out, int32_t r);

}  // namespace veltra::cellvane
