// UTF-8 sequences: the one validity check every reader of text shares (the
// JSON reader and writer, quoting, widths), decoding and encoding of code
// points.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace veltra {

// One decoded code point. An invalid or truncated sequence decodes as U+FFFD
// with width 1, so a caller can step over bad input byte by byte.
struct DecodedRune {
  char32_t rune;
  size_t width;
};
inline constexpr char32_t kRuneError = 0xFFFD;

// Length of the valid UTF-8 sequence at p (whose lead byte is 0x80 or more;
// p < end), or 0 when the bytes there are not one: overlong forms,
// UTF-8-encoded surrogates, code points past U+10FFFF and truncated sequences
// are refused. Inline because the JSON reader runs it on every non-ASCII
// byte of its input.
inline size_t UTF8SequenceLength(const unsigned char* p, const unsigned char* end) {
  const unsigned char b0 = p[0];
  size_t len;
  // The lead byte fixes the length and the allowed range of the second byte,
  // which is what rules out overlong forms, surrogates and values past U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (static_cast<size_t>(end - p) < len) return 0;
  if (p[1] < lo || p[1] > hi) return 0;
  for (size_t i = 2; i < len; ++i) {
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  }
  return len;
}

// Decodes the first code point of s ({U+FFFD, 0} for an empty s). Overlong
// forms, surrogates and values above U+10FFFF are invalid.
DecodedRune DecodeRune(std::string_view s);

// Whether s is well-formed UTF-8 (no overlong forms, surrogates or values
// above U+10FFFF).
bool ValidUTF8(std::string_view s);

// Appends r in UTF-8; a surrogate or a value past U+10FFFF is written as
// U+FFFD.
void AppendRune(std::string& out, char32_t r);

}  // namespace veltra
