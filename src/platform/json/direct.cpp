#include "platform/json/direct.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "platform/utf8.hpp"

namespace veltra::json {

namespace {

inline bool isDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

inline bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The byte each one-byte escape stands for ('"', '\\' and '/' stand for
// themselves); 0 for a byte that cannot follow a backslash that way.
constexpr auto kOneByteEscape = [] {
  std::array<char, 256> t{};
  t['"'] = '"';
  t['\\'] = '\\';
  t['/'] = '/';
  t['b'] = '\b';
  t['f'] = '\f';
  t['n'] = '\n';
  t['r'] = '\r';
  t['t'] = '\t';
  return t;
}();

}  // namespace

void DirectReader::skipSpace() {
  while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
}

namespace {

// Past the byte at q that a plain run stops at, other than a quote: an
// escape or a run of UTF-8 sequences, checked as the reader checks them;
// null when it is not valid there.
inline const char* directPastSpecial(const char* q, const char* end, bool& escaped) {
  const unsigned char c = static_cast<unsigned char>(*q);
  if (c == '\\') {
    escaped = true;
    if (end - q < 2) return nullptr;
    // A table rather than a switch: prose mixes its escapes, and every one
    // but \u is two bytes.
    if (kOneByteEscape[static_cast<unsigned char>(q[1])] != 0) [[likely]]
      return q + 2;
    if (q[1] != 'u' || end - q < 6) return nullptr;
    for (int i = 2; i < 6; ++i) {
      if (!isHex(q[i])) return nullptr;
    }
    return q + 6;
  }
  if (c < 0x20) return nullptr;
  return detail::UTF8Run(q, end);
}

#if defined(__SSE2__)
// The 64 bytes at s as bit masks: quotes, backslashes, and the other bytes a
// plain run stops at (control bytes and those of 0x80 or more).
struct directBlock {
  uint64_t quote = 0;
  uint64_t backslash = 0;
  uint64_t other = 0;
};

inline directBlock directBlockAt(const char* s) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  directBlock b;
  for (int i = 0; i < 4; ++i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * i));
    const auto bits = [&](__m128i m) {
      return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m))) << (16 * i);
    };
    b.quote |= bits(_mm_cmpeq_epi8(v, quote));
    b.backslash |= bits(_mm_cmpeq_epi8(v, backslash));
    b.other |= bits(_mm_cmplt_epi8(v, space));
  }
  return b;
}

// The usual block of a string's contents at s: every backslash before the
// string's end (or the block's) starts a valid two-byte escape that ends in
// the block, and no backslash is itself escaped. Then stop is the offset of
// the first unescaped quote or other stop (64 for none) and backslashes the
// escapes' first bytes before it. False for any other block.
[[gnu::always_inline]] inline bool directUsualBlock(const char* s, uint64_t& backslashes,
                                                    unsigned& stop) {
  const directBlock b = directBlockAt(s);
  const uint64_t escapedBytes = b.backslash << 1;
  if ((b.backslash & escapedBytes) != 0 || (b.backslash >> 63) != 0) return false;
  const uint64_t stops = (b.quote | b.other) & ~escapedBytes;
  const uint64_t before = stops == 0 ? ~uint64_t{0} : (stops & (0 - stops)) - 1;
  for (uint64_t each = escapedBytes & before; each != 0; each &= each - 1) {
    if (kOneByteEscape[static_cast<unsigned char>(s[__builtin_ctzll(each)])] == 0) return false;
  }
  backslashes = b.backslash & before;
  stop = stops == 0 ? 64 : static_cast<unsigned>(__builtin_ctzll(stops));
  return true;
}
#endif

}  // namespace

bool DirectReader::stringSlow(const char* start, const char* s, std::string_view& raw,
                              bool& escaped) {
  escaped = false;
  const auto closedAt = [&](const char* quote) __attribute__((always_inline)) {
    raw = std::string_view(start, static_cast<size_t>(quote - start));
    p_ = quote + 1;
    return true;
  };
#if defined(__SSE2__)
  // 64 bytes a step, as masks: in the usual block every backslash starts a
  // two-byte escape that ends in the block, so the bytes escaped are the
  // backslashes' next ones, the string's end is the first quote (or other
  // stop) not among them, and only the escaped bytes are looked at one by
  // one. A block with a run of backslashes, a \u escape or an escape across
  // its end is read a byte that needs a look at a time.
  while (end_ - s >= 64) {
    uint64_t backslashes;
    unsigned stop;
    if (directUsualBlock(s, backslashes, stop)) {
      if (backslashes != 0) escaped = true;
      if (stop == 64) {
        s += 64;
        continue;
      }
      const char* q = s + stop;
      if (*q == '"') return closedAt(q);
      s = directPastSpecial(q, end_, escaped);
      if (s == nullptr) return false;
      continue;
    }
    for (const char* blockEnd = s + 64; s < blockEnd;) {
      s = detail::FindStringSpecial(s, end_);
      if (s >= end_) return false;
      if (*s == '"') return closedAt(s);
      s = directPastSpecial(s, end_, escaped);
      if (s == nullptr) return false;
    }
  }
#endif
  for (;; s = detail::FindStringSpecial(s, end_)) {
    if (s >= end_) return false;
    if (*s == '"') return closedAt(s);
    s = directPastSpecial(s, end_, escaped);
    if (s == nullptr) return false;
  }
}

bool DirectReader::stringDecodeSlow(const char* start, const char* s, std::string_view& text) {
  // The decoded text is built in scratch, grown as it fills: plain runs are
  // copied while they are scanned, 16 bytes at a time, and each escape
  // resolved where it is met, so the contents are read once.
  size_t used = 0;
  const auto room = [&](size_t n) __attribute__((always_inline)) {
    if (scratch.size() < used + n) scratch.resize(std::max(2 * scratch.size(), used + n + 64));
    return scratch.data() + used;
  };
  {
    const size_t n = static_cast<size_t>(s - start);
    std::memcpy(room(n), start, n);
    used += n;
  }
  for (;;) {
    if (s >= end_) return false;
    const unsigned char c = static_cast<unsigned char>(*s);
    if (c == '"') {
      text = std::string_view(scratch.data(), used);
      p_ = s + 1;
      return true;
    }
    if (c == '\\') {
      if (end_ - s < 2) return false;
      const char d = kOneByteEscape[static_cast<unsigned char>(s[1])];
      if (d == 0) [[unlikely]] {
        if (s[1] != 'u') return false;
        // A \u escape (perhaps half of a pair): the contents are checked to
        // their end and decoded the usual way, from the start.
        std::string_view raw;
        bool escaped;
        if (!stringSlow(start, s, raw, escaped)) return false;
        text = Decoded(raw, true);
        return true;
      }
      *room(1) = d;
      ++used;
      s += 2;
    } else if (c < 0x20) {
      return false;
    } else {
      const char* run = detail::UTF8Run(s, end_);
      if (run == nullptr) return false;
      const size_t n = static_cast<size_t>(run - s);
      std::memcpy(room(n), s, n);
      used += n;
      s = run;
    }
    // The plain run that follows, up to the next byte that needs a look.
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    for (;;) {
      if (end_ - s < 16) {
        const char* t = detail::FindStringSpecial(s, end_);
        const size_t n = static_cast<size_t>(t - s);
        std::memcpy(room(n), s, n);
        used += n;
        s = t;
        break;
      }
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(room(16)), v);
      const __m128i special =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                       _mm_cmplt_epi8(v, space));
      const int mask = _mm_movemask_epi8(special);
      if (mask != 0) {
        const int k = __builtin_ctz(static_cast<unsigned>(mask));
        used += static_cast<size_t>(k);
        s += k;
        break;
      }
      used += 16;
      s += 16;
    }
#else
    const char* t = detail::FindStringSpecial(s, end_);
    const size_t n = static_cast<size_t>(t - s);
    std::memcpy(room(n), s, n);
    used += n;
    s = t;
#endif
  }
}

std::string_view DirectReader::Decoded(std::string_view raw, bool escaped) {
  if (!escaped) return raw;
  // No escape decodes to more bytes than it takes; the buffer is reused
  // from one text to the next, so it is only grown, never cleared.
  if (scratch.size() < raw.size()) scratch.resize(raw.size());
  char* first = scratch.data();
  char* last = detail::DecodeEscapes(raw.data(), raw.size(), first);
  return std::string_view(first, static_cast<size_t>(last - first));
}

bool DirectReader::Number(std::string_view& text, bool& integer) {
  Peek();
  const char* p = p_;
  integer = true;
  if (p < end_ && *p == '-') ++p;
  if (p >= end_) return false;
  if (*p == '0') {
    ++p;
  } else if (*p >= '1' && *p <= '9') {
    ++p;
    while (p < end_ && isDigit(*p)) ++p;
  } else {
    return false;
  }
  if (p < end_ && *p == '.') {
    integer = false;
    ++p;
    if (p >= end_ || !isDigit(*p)) return false;
    while (p < end_ && isDigit(*p)) ++p;
  }
  if (p < end_ && (*p == 'e' || *p == 'E')) {
    integer = false;
    ++p;
    if (p < end_ && (*p == '+' || *p == '-')) ++p;
    if (p >= end_ || !isDigit(*p)) return false;
    while (p < end_ && isDigit(*p)) ++p;
  }
  text = std::string_view(p_, static_cast<size_t>(p - p_));
  p_ = p;
  return true;
}

bool DirectReader::Skip(std::string_view& raw) {
  Peek();
  const char* start = p_;
  if (!skipValue()) return false;
  raw = std::string_view(start, static_cast<size_t>(p_ - start));
  return true;
}

// Nesting is bounded by the depth limit, so the recursion is too.
bool DirectReader::skipValue() {
  std::string_view text;
  bool flag;
  switch (Peek()) {
    case '"':
      return String(text, flag);
    case 't':
      return Literal("true");
    case 'f':
      return Literal("false");
    case 'n':
      return Literal("null");
    case '[': {
      if (!Open()) return false;
      if (Peek() == ']') {
        Take();
        Close();
        return true;
      }
      for (bool more = true; more;) {
        if (!skipValue() || !Next(']', more)) return false;
      }
      return true;
    }
    case '{': {
      if (!Open()) return false;
      if (Peek() == '}') {
        Take();
        Close();
        return true;
      }
      for (bool more = true; more;) {
        if (!String(text, flag) || !Expect(':') || !skipValue() || !Next('}', more)) return false;
      }
      return true;
    }
    default:
      return Number(text, flag);
  }
}

}  // namespace veltra::json
