// The scan both JSON readers share: the first byte of a string's contents
// that needs a closer look.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstdint>

#include "platform/utf8.hpp"

namespace veltra::json::detail {

#if defined(__SSE2__)
// One bit for each of the 16 bytes at `at` that a string cannot simply
// contain. A signed compare with 0x20 catches control bytes and every byte of
// 0x80 or more (negative as signed) in one go.
[[gnu::always_inline]] inline uint32_t specialMask16(const char* at) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const __m128i special = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
      _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
  return static_cast<uint32_t>(static_cast<unsigned>(_mm_movemask_epi8(special)));
}
#endif

// The scans' last bytes, one at a time.
[[gnu::always_inline]] inline const char* findStringSpecialBytes(const char* s, const char* end) {
  while (s < end) {
    const unsigned char c = static_cast<unsigned char>(*s);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) return s;
    ++s;
  }
  return s;
}

// The first byte in [s, end) that a string cannot simply contain: a quote, a
// backslash, a control byte or any byte of 0x80 or more; end when none.
[[gnu::always_inline]] inline const char* FindStringSpecial(const char* s, const char* end) {
#if defined(__SSE2__)
  while (end - s >= 16) {
    const uint32_t mask = specialMask16(s);
    if (mask != 0) return s + __builtin_ctz(mask);
    s += 16;
  }
#endif
  return findStringSpecialBytes(s, end);
}

// FindStringSpecial, 32 bytes a step: for a decoder that reads member texts
// (a name, an identifier, a time) one at a time, whose end is then found in
// one step whatever its length, rather than after a step of 16 that a text
// of 16 to 31 bytes makes hard to predict. The tape's parse, whose strings
// are scanned in a tighter loop, keeps the steps of 16.
[[gnu::always_inline]] inline const char* FindStringSpecialWide(const char* s, const char* end) {
#if defined(__SSE2__)
  while (end - s >= 32) {
    const uint32_t mask = specialMask16(s) | (specialMask16(s + 16) << 16);
    if (mask != 0) return s + __builtin_ctz(mask);
    s += 32;
  }
  if (end - s >= 16) {
    const uint32_t mask = specialMask16(s);
    if (mask != 0) return s + __builtin_ctz(mask);
    s += 16;
  }
#endif
  return findStringSpecialBytes(s, end);
}

// The end of the run of well-formed UTF-8 sequences at s (whose first byte
// is 0x80 or more, or s itself when it is not); null when one is not.
[[gnu::always_inline]] inline const char* UTF8Run(const char* s, const char* end) {
  const auto* u = reinterpret_cast<const unsigned char*>(s);
  const auto* uend = reinterpret_cast<const unsigned char*>(end);
  while (u < uend && *u >= 0x80) {
    const size_t len = UTF8SequenceLength(u, uend);
    if (len == 0) return nullptr;
    u += len;
  }
  return reinterpret_cast<const char*>(u);
}

// How string contents checked as JSON ended.
enum class StringEnd : unsigned char {
  Quote,    // at their closing quote
  Cut,      // the input ends first
  Escape,   // at a backslash followed by a byte no escape begins with
  Hex,      // at the byte of a \u escape that is not a hexadecimal digit
  Control,  // at a control byte
  UTF8,     // at a byte that begins no well-formed UTF-8 sequence
};
struct StringScan {
  const char* at;  // the closing quote, or the byte at fault
  StringEnd end;
  bool escaped;  // an escape came before
};

// String contents from s (a byte of them at or before the first that needs a
// closer look), checked as JSON has them: escapes only of its forms, no
// control byte, UTF-8 only. The one check every reader of JSON strings
// makes, so that each takes what the others take.
[[gnu::always_inline]] inline StringScan ScanStringContents(const char* s, const char* end) {
  bool escaped = false;
  for (;; s = FindStringSpecial(s, end)) {
    if (s >= end) return {end, StringEnd::Cut, escaped};
    const unsigned char c = static_cast<unsigned char>(*s);
    if (c == '"') return {s, StringEnd::Quote, escaped};
    if (c == '\\') {
      escaped = true;
      if (end - s < 2) return {end, StringEnd::Cut, escaped};
      switch (s[1]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          s += 2;
          break;
        case 'u':
          for (int i = 2; i < 6; ++i) {
            if (s + i >= end) return {end, StringEnd::Cut, escaped};
            const char h = s[i];
            const bool hex = static_cast<unsigned char>(h - '0') < 10 ||
                             static_cast<unsigned char>((h | 0x20) - 'a') < 6;
            if (!hex) return {s + i, StringEnd::Hex, escaped};
          }
          s += 6;
          break;
        default:
          return {s + 1, StringEnd::Escape, escaped};
      }
      continue;
    }
    if (c < 0x20) return {s, StringEnd::Control, escaped};
    // Non-ASCII: this sequence and any that follow directly.
    const char* const run = UTF8Run(s, end);
    if (run == nullptr) {
      // The sequence at fault: the first of the run that is not well formed.
      const auto* u = reinterpret_cast<const unsigned char*>(s);
      const auto* uend = reinterpret_cast<const unsigned char*>(end);
      size_t len = 0;
      while ((len = UTF8SequenceLength(u, uend)) != 0) u += len;
      return {reinterpret_cast<const char*>(u), StringEnd::UTF8, escaped};
    }
    s = run;
  }
}

}  // namespace veltra::json::detail
