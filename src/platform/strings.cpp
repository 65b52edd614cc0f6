/*
 * Text helpers that work on bytes and hold no state. Trimming takes a fast path for ASCII and
 * decodes UTF-8 only for bytes from 0x80 up, asking IsSpaceRune in both cases. The parsers refuse
 * bad input through their return value instead of skipping it.
 */
#include "platform/strings.hpp"

#include <charconv>
#include <system_error>

#include "platform/utf8.hpp"

namespace veltra {

bool IsSpaceRune(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    const unsigned char c = static_cast<unsigned char>(s.front());
    if (c < 0x80) {
      if (!IsSpaceRune(c)) break;
      s.remove_prefix(1);
      continue;
    }
    DecodedRune d = DecodeRune(s);
    // An invalid byte decodes as U+FFFD, which is not white space.
    if (!IsSpaceRune(d.rune)) break;
    s.remove_prefix(d.width);
  }
  while (!s.empty()) {
    const unsigned char c = static_cast<unsigned char>(s.back());
    if (c < 0x80) {
      if (!IsSpaceRune(c)) break;
      s.remove_suffix(1);
      continue;
    }
    // Step back to the start of the last sequence (at most 4 bytes).
    size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 &&
           (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
      --start;
    }
    DecodedRune d = DecodeRune(s.substr(start));
    // The decoded rune must end exactly at the end of s. For C2 A0 80 the step back reaches C2,
    // but C2 A0 covers only two of the three bytes, so the stray 80 stays and trimming stops.
    if (start + d.width != s.size() || !IsSpaceRune(d.rune)) break;
    s.remove_suffix(d.width);
  }
  return s;
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// On false, out holds what was decoded before the bad escape. in must not view out, which is
// cleared first.
bool PercentDecode(std::string_view in, bool plus_is_space, std::string& out) {
  out.clear();
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%') {
      // Both digits must exist: in "%4" i + 2 is 2, equal to the size, so it is refused; "%41"
      // passes and gives 0x41.
      if (i + 2 >= in.size()) return false;
      int hi = HexValue(in[i + 1]);
      int lo = HexValue(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return true;
}

std::optional<int64_t> ParseInt(std::string_view text) {
  const char* first = text.data();
  const char* last = first + text.size();
  // from_chars takes a "-" but no "+"; a "+" must not be followed by a
  // second sign.
  if (first != last && *first == '+') {
    ++first;
    if (first != last && *first == '-') return std::nullopt;
  }
  int64_t value = 0;
  auto [end, ec] = std::from_chars(first, last, value);
  // Requiring end == last refuses trailing text such as "12x"; ec covers no digits and overflow.
  if (ec != std::errc() || end != last) return std::nullopt;
  return value;
}

}  // namespace veltra
