// The scan both JSON readers share: the first byte of a string's contents
// that needs a closer look.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace veltra::json::detail {

// The first byte in [s, end) that a string cannot simply contain: a quote, a
// backslash, a control byte or any byte of 0x80 or more; end when none.
[[gnu::always_inline]] inline const char* FindStringSpecial(const char* s, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - s >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    // A signed compare with 0x20 catches control bytes and every byte of
    // 0x80 or more (negative as signed) in one go.
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                     _mm_cmplt_epi8(v, space));
    const int mask = _mm_movemask_epi8(special);
    if (mask != 0) return s + __builtin_ctz(static_cast<unsigned>(mask));
    s += 16;
  }
#endif
  while (s < end) {
    const unsigned char c = static_cast<unsigned char>(*s);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) return s;
    ++s;
  }
  return s;
}

}  // namespace veltra::json::detail
