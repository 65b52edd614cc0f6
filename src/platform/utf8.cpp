/*
 * Converts between UTF-8 bytes and code points. Decoding and validation both leave multi-byte
 * sequences to UTF8SequenceLength, so they accept the same input, and encoding appends only
 * sequences that pass that check.
 */
#include "platform/utf8.hpp"

namespace veltra {

DecodedRune DecodeRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  if (p[0] < 0x80) return {p[0], 1};
  // A truncated sequence is reported one byte at a time, like any other.
  const size_t len = UTF8SequenceLength(p, p + s.size());
  if (len == 0) return {kRuneError, 1};
  // The lead byte keeps 5, 4 or 3 payload bits; each continuation byte 6.
  char32_t r = p[0] & (0x7F >> len);
  // E2 82 AC: the lead leaves 2, then 0x82, then 0x20AC.
  for (size_t i = 1; i < len; ++i) r = (r << 6) | (p[i] & 0x3F);
  return {r, len};
}

bool ValidUTF8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    // ASCII must be stepped over here, since UTF8SequenceLength returns 0 for a lead byte below
    // 0x80.
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const size_t len = UTF8SequenceLength(p, end);
    if (len == 0) return false;
    p += len;
  }
  return true;
}

void AppendRune(std::string& out, char32_t r) {
  // Replaced before the width is chosen, so a bad value takes the three-byte branch as EF BF BD.
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kRuneError;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    // r is at most 0x10FFFF here, so the lead byte never exceeds F4.
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

}  // namespace veltra
