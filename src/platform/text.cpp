/*
 * Handles text at the byte level: UTF-8 decoding and encoding, quoting, readable durations, exit
 * statuses and sizes, Base64, and RFC 3339 times. DecodeRune is the base of the UTF-8 part:
 * trimming, validation, quoting and truncation advance by the width it returns. Time parsing turns
 * a civil date into a day count and then into seconds, and formatting runs the same arithmetic
 * backwards. Apart from constant tables the functions share no state. Parsers report bad input
 * through Result, while the formatters return text for whatever value they get.
 */
#include "platform/text.hpp"

#include <fmt/format.h>

#include <array>
#include <climits>

namespace veltra {

namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// ---- UTF-8 ----------------------------------------------------------------

DecodedRune DecodeRune(std::string_view s) {
  // Width 0 occurs only here. Non-empty input gives at least 1, so a loop that advances by the
  // width always ends.
  if (s.empty()) return {kRuneError, 0};
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  const unsigned char b0 = p[0];
  if (b0 < 0x80) return {b0, 1};
  constexpr DecodedRune bad{kRuneError, 1};
  // The lead byte fixes the length and the allowed range of the second byte,
  // which is what rules out overlong forms, surrogates and values past U+10FFFF.
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t r;
  // C0 and C1 are left out because they could only begin overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    r = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    r = b0 & 0x0F;
    // E0 9F BF would decode to 0x7FF, which fits in two bytes.
    if (b0 == 0xE0) lo = 0xA0;
    // ED A0 80 would decode to 0xD800, the first surrogate.
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    r = b0 & 0x07;
    // F0 8F BF BF would decode to 0xFFFF, which fits in three bytes.
    if (b0 == 0xF0) lo = 0x90;
    // F4 90 80 80 would decode to 0x110000, one past the last code point.
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return bad;
  }
  // A truncated sequence is reported one byte at a time, like any other.
  if (n < len) return bad;
  if (p[1] < lo || p[1] > hi) return bad;
  // Each continuation byte adds six bits. For E2 82 AC, r goes from 0x2 to 0x82 and then to
  // 0x20AC, the euro sign.
  r = (r << 6) | (p[1] & 0x3F);
  for (size_t i = 2; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return bad;
    r = (r << 6) | (p[i] & 0x3F);
  }
  return {r, len};
}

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

// Returns a view into the caller's bytes, so it is valid only as long as they are. The front is
// trimmed first, then the back; text of white space alone comes out empty.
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
    // The decoded character must end exactly where s ends. In E3 80 80 80 the first three bytes
    // are a space, U+3000, but the last is a stray, so nothing is removed.
    if (start + d.width != s.size() || !IsSpaceRune(d.rune)) break;
    s.remove_suffix(d.width);
  }
  return s;
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  // Folding never changes a length, so unequal sizes settle the answer. Bytes outside A-Z,
  // including all of UTF-8 beyond ASCII, must match exactly.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool ValidUTF8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    DecodedRune d = DecodeRune(s.substr(i));
    // ASCII was handled above, so width 1 here can only mean an invalid byte. A genuine U+FFFD in
    // the text has width 3 and passes.
    if (d.width == 1) return false;
    i += d.width;
  }
  return true;
}

void AppendRune(std::string& out, char32_t r) {
  // Surrogates and values past the last code point have no UTF-8 form; the replacement keeps the
  // output valid.
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kRuneError;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    // For 0xE9 the high bits give 0xC0 | 3 = C3, and the low six give 0x80 | 0x29 = A9.
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

// ---- Quoting, truncation ----------------------------------------------------

void AppendQuoted(std::string& out, std::string_view s) {
  // Room for the text and its two quotes; escapes may still make the string grow.
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      // Runs of plain ASCII are the common case: copy them in one go.
      size_t j = i + 1;
      while (j < s.size()) {
        const auto d = static_cast<unsigned char>(s[j]);
        if (d < 0x20 || d >= 0x7F || d == '"' || d == '\\') break;
        ++j;
      }
      out.append(s.data() + i, j - i);
      i = j;
      continue;
    }
    DecodedRune d = c < 0x80 ? DecodedRune{c, 1} : DecodeRune(s.substr(i));
    // The width tells an invalid byte from a real U+FFFD. The byte FF is written as \xff, so its
    // value is not lost.
    if (d.width == 1 && c >= 0x80) {
      out.append("\\x");
      out.push_back(kLowerHex[c >> 4]);
      out.push_back(kLowerHex[c & 0xF]);
      ++i;
      continue;
    }
    const char32_t r = d.rune;
    if (r == '"' || r == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
    } else if (r >= 0x80 && IsPrint(r)) {
      out.append(s.data() + i, d.width);
    } else {
      switch (r) {
        case '\a':
          out.append("\\a");
          break;
        case '\b':
          out.append("\\b");
          break;
        case '\f':
          out.append("\\f");
          break;
        case '\n':
          out.append("\\n");
          break;
        case '\r':
          out.append("\\r");
          break;
        case '\t':
          out.append("\\t");
          break;
        case '\v':
          out.append("\\v");
          break;
        default:
          // Remaining ASCII controls take two digits, so 0x1B becomes \x1b. Larger values get here
          // only when IsPrint refused them.
          if (r < 0x20 || r == 0x7F) {
            out.append("\\x");
            out.push_back(kLowerHex[r >> 4]);
            out.push_back(kLowerHex[r & 0xF]);
          } else if (r < 0x10000) {
            out.append("\\u");
            for (int shift = 12; shift >= 0; shift -= 4)
              out.push_back(kLowerHex[(r >> shift) & 0xF]);
          } else {
            out.append("\\U");
            for (int shift = 28; shift >= 0; shift -= 4)
              out.push_back(kLowerHex[(r >> shift) & 0xF]);
          }
      }
    }
    i += d.width;
  }
  out.push_back('"');
}

std::string Quote(std::string_view s) {
  std::string out;
  AppendQuoted(out, s);
  return out;
}

// Counts code points, not bytes or columns, and cuts between them, so a valid character is never
// split. An invalid byte counts as one. When n exceeds the length, the whole of s is returned.
std::string_view TruncateRunes(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t count = 0; count < n && i < s.size(); ++count) {
    i += static_cast<unsigned char>(s[i]) < 0x80 ? 1 : DecodeRune(s.substr(i)).width;
  }
  return s.substr(0, i);
}

// ---- Durations and processes ------------------------------------------------

namespace {

// Writes the fraction v / 10^prec backwards into buf ending at w, without
// trailing zeros (and without the point when the fraction is zero); returns
// the new start and the integer part.
size_t fmtFrac(char* buf, size_t w, uint64_t& v, int prec) {
  // Turns true at the first non-zero digit from the right, which is how trailing zeros are
  // dropped.
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    const auto digit = static_cast<char>(v % 10);
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    // v is the caller's variable, and the integer part is what remains in it. With 1,500,000,000
    // and prec 9, ".5" is written and v ends as 1.
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return w;
}

size_t fmtInt(char* buf, size_t w, uint64_t v) {
  // The loop below would write no digit at all for zero.
  if (v == 0) {
    buf[--w] = '0';
    return w;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return w;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  // Filled from the end towards the front. The longest result, for the most negative count, is
  // "-2562047h47m16.854775808s" with 25 characters.
  std::array<char, 32> arr;
  char* buf = arr.data();
  size_t w = arr.size();
  const int64_t count = d.count();
  const bool neg = count < 0;
  // Negating in unsigned arithmetic also handles the most negative value.
  uint64_t u = neg ? 0 - static_cast<uint64_t>(count) : static_cast<uint64_t>(count);
  constexpr uint64_t kMicro = 1000, kMilli = 1000 * kMicro, kSecond = 1000 * kMilli;
  if (u < kSecond) {
    // Below a second the unit shrinks instead: "1.2ms", "800ns".
    int prec;
    buf[--w] = 's';
    if (u == 0) return "0s";
    if (u < kMicro) {
      prec = 0;
      buf[--w] = 'n';
    } else if (u < kMilli) {
      prec = 3;
      // The two UTF-8 bytes go in last byte first, because the buffer is written backwards.
      buf[--w] = '\xB5';  // U+00B5 MICRO SIGN
      buf[--w] = '\xC2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    // For 1,200,000 ns prec is 6: the fraction gives ".2", u becomes 1, and the result is "1.2ms".
    w = fmtFrac(buf, w, u, prec);
    w = fmtInt(buf, w, u);
  } else {
    buf[--w] = 's';
    // Ninety minutes leave u at 5400 here. The seconds give 0, the minutes 90 % 60 = 30 and the
    // hours 1, so the text is "1h30m0s".
    w = fmtFrac(buf, w, u, 9);
    w = fmtInt(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      w = fmtInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        w = fmtInt(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, arr.size() - w);
}

std::string SignalName(int signal) {
  // Linux numbering.
  static constexpr std::string_view kNames[] = {
      "",
      "hangup",
      "interrupt",
      "quit",
      "illegal instruction",
      "trace/breakpoint trap",
      "aborted",
      "bus error",
      "floating point exception",
      "killed",
      "user defined signal 1",
      "segmentation fault",
      "user defined signal 2",
      "broken pipe",
      "alarm clock",
      "terminated",
      "stack fault",
      "child exited",
      "continued",
      "stopped (signal)",
      "stopped",
      "stopped (tty input)",
      "stopped (tty output)",
      "urgent I/O condition",
      "CPU time limit exceeded",
      "file size limit exceeded",
      "virtual timer expired",
      "profiling timer expired",
      "window changed",
      "I/O possible",
      "power failure",
      "bad system call",
  };
  // Index 0 is only a filler so that a number is its own index. Numbers outside the table fall
  // through to the generic text: 34 gives "signal 34".
  if (signal > 0 && signal < static_cast<int>(std::size(kNames))) {
    return std::string(kNames[signal]);
  }
  return fmt::format("signal {}", signal);
}

std::string ExitStatusText(int waitStatus) {
  // The same bit tests as the wait macros, in the order Go applies them.
  const auto ws = static_cast<uint32_t>(waitStatus);
  constexpr uint32_t kMask = 0x7F, kCore = 0x80, kStopped = 0x7F;
  std::string res;
  // The low seven bits choose the case. Status 256 has them at 0 and reads "exit status 1"; status
  // 9 reads "signal: killed".
  const bool exited = (ws & kMask) == 0;
  const bool signaled = (ws & kMask) != kStopped && (ws & kMask) != 0;
  if (exited) {
    res = fmt::format("exit status {}", (ws >> 8) & 0xFF);
  } else if (signaled) {
    res = "signal: " + SignalName(static_cast<int>(ws & kMask));
  } else if ((ws & 0xFF) == kStopped) {
    const int sig = static_cast<int>((ws >> 8) & 0xFF);
    res = "stop signal: " + SignalName(sig);
    // The bits above the stop signal hold the ptrace event, which is reported for SIGTRAP stops
    // only.
    const int trapCause = static_cast<int>(ws >> 16);
    if (sig == 5 /* SIGTRAP */ && trapCause != 0) res += fmt::format(" (trap {})", trapCause);
  } else if (ws == 0xFFFF) {
    res = "continued";
  }
  // Status 139 is 0x8B: signal 11 plus the core bit, so the text is "signal: segmentation fault
  // (core dumped)".
  if (signaled && (ws & kCore) != 0) res += " (core dumped)";
  return res;
}

// ---- Byte sizes -------------------------------------------------------------

std::string FormatBytes(int64_t n) {
  // Negative counts also end here and are printed in plain bytes.
  if (n < 1024) return fmt::format("{} B", n);
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  double v = static_cast<double>(n) / 1024;
  size_t unit = 0;
  // Stops at the last unit, so sizes beyond it just get a larger number in TiB. 1536 leaves the
  // loop untouched as "1.5 KiB".
  while (v >= 1024 && unit + 1 < std::size(kUnits)) {
    v /= 1024;
    ++unit;
  }
  return fmt::format("{:.1f} {}", v, kUnits[unit]);
}

std::string FormatBytesCompact(int64_t n) {
  // Decimal units, unlike FormatBytes: 1,500,000 gives "1.5MB" and 1500 gives "1.5kB".
  if (n > 999'999) return fmt::format("{:.1f}MB", static_cast<double>(n) / 1'000'000);
  if (n < 1000) return fmt::format("{}B", n);
  return fmt::format("{:.1f}kB", static_cast<double>(n) / 1000);
}

// ---- Base64 -----------------------------------------------------------------

namespace {

constexpr char kStdAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kURLAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Inverse of an alphabet, indexed by input byte. 0xFF marks a byte outside it, which cannot clash
// with the real values 0 to 63.
struct DecodeMap {
  std::array<uint8_t, 256> v;
  constexpr explicit DecodeMap(const char* alphabet) : v() {
    for (auto& x : v) x = 0xFF;
    for (int i = 0; i < 64; ++i)
      v[static_cast<unsigned char>(alphabet[i])] = static_cast<uint8_t>(i);
  }
};
constexpr DecodeMap kStdDecode(kStdAlphabet);
constexpr DecodeMap kURLDecode(kURLAlphabet);

Error corruptInput(size_t offset) { return Errorf("illegal base64 data at input byte {}", offset); }

}  // namespace

size_t Base64EncodedLen(size_t n, Base64Encoding enc) {
  // Rounds up to whole groups, so one byte already takes four characters.
  if (enc.padded) return (n + 2) / 3 * 4;
  // The tail is the leftover bits divided by 6, rounded up: one byte gives 13 / 6 = 2 characters,
  // two bytes give 21 / 6 = 3.
  return n / 3 * 4 + (n % 3 * 8 + 5) / 6;
}

void Base64Append(std::string& out, std::string_view data, Base64Encoding enc) {
  const char* alphabet = enc.url ? kURLAlphabet : kStdAlphabet;
  const size_t start = out.size();
  // The string grows once and is then filled through dst, so this length must agree exactly with
  // the characters written below.
  out.resize(start + Base64EncodedLen(data.size(), enc));
  char* dst = out.data() + start;
  const auto* src = reinterpret_cast<const unsigned char*>(data.data());
  size_t n = data.size();
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    // Three bytes make 24 bits, read as four groups of six. "Man" is 0x4D616E, giving 19, 22, 5
    // and 46, which is "TWFu".
    const uint32_t v = (uint32_t{src[i]} << 16) | (uint32_t{src[i + 1]} << 8) | src[i + 2];
    *dst++ = alphabet[(v >> 18) & 0x3F];
    *dst++ = alphabet[(v >> 12) & 0x3F];
    *dst++ = alphabet[(v >> 6) & 0x3F];
    *dst++ = alphabet[v & 0x3F];
  }
  const size_t rem = n - i;
  if (rem == 0) return;
  // The missing low bits stay zero. A lone "M" gives the values 19 and 16: "TQ", or "TQ==" with
  // padding.
  uint32_t v = uint32_t{src[i]} << 16;
  if (rem == 2) v |= uint32_t{src[i + 1]} << 8;
  *dst++ = alphabet[(v >> 18) & 0x3F];
  *dst++ = alphabet[(v >> 12) & 0x3F];
  if (rem == 2) {
    *dst++ = alphabet[(v >> 6) & 0x3F];
    if (enc.padded) *dst++ = '=';
  } else if (enc.padded) {
    *dst++ = '=';
    *dst++ = '=';
  }
}

std::string Base64Encode(std::string_view data, Base64Encoding enc) {
  std::string out;
  Base64Append(out, data, enc);
  return out;
}

Result<std::string> Base64Decode(std::string_view text, Base64Encoding enc) {
  const auto& map = (enc.url ? kURLDecode : kStdDecode).v;
  const auto* src = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  std::string out;
  out.reserve(n / 4 * 3 + 3);
  size_t si = 0;
  // One quantum of up to four characters per round; the reported offsets are
  // those of the first character that makes the input invalid.
  while (si < n) {
    uint8_t q[4] = {0, 0, 0, 0};
    size_t dlen = 4;
    bool end = false;
    for (size_t j = 0; j < 4; ++j) {
      if (si == n) {
        // A single character holds only six bits, too few for a byte. Padded input may not stop
        // inside a quantum at all, since '=' has to fill it.
        if (j == 1 || enc.padded) return corruptInput(si - j);
        dlen = j;
        end = true;
        break;
      }
      const unsigned char in = src[si++];
      const uint8_t v = map[in];
      if (v != 0xFF) {
        q[j] = v;
        continue;
      }
      if (in != '=' || !enc.padded) return corruptInput(si - 1);
      // Padding: only after two or three characters of a quantum, and then
      // it must close the input.
      if (j < 2) return corruptInput(si - 1);
      // Two characters need "==", so a second '=' must follow at once; after three characters one
      // is enough.
      if (j == 2) {
        if (si == n) return corruptInput(n);
        if (src[si] != '=') return corruptInput(si - 1);
        ++si;
      }
      if (si < n) return corruptInput(si);
      dlen = j;
      end = true;
      break;
    }
    // The characters not read are still 0 in q, so they add nothing to the 24 bits.
    const uint32_t val =
        (uint32_t{q[0]} << 18) | (uint32_t{q[1]} << 12) | (uint32_t{q[2]} << 6) | uint32_t{q[3]};
    const auto b0 = static_cast<char>(val >> 16), b1 = static_cast<char>(val >> 8),
               b2 = static_cast<char>(val);
    switch (dlen) {
      case 4:
        out.push_back(b0);
        out.push_back(b1);
        out.push_back(b2);
        break;
      case 3:
        // Three characters carry 18 bits but only two bytes; the spare two bits must be zero.
        if (b2 != 0) return corruptInput(si - 1);
        out.push_back(b0);
        out.push_back(b1);
        break;
      case 2:
        // "TQ==" decodes to "M", while "TR==" leaves 0x10 in b1 and is refused. This way a byte
        // string has just one accepted encoding.
        if (b1 != 0 || b2 != 0) return corruptInput(si - 2);
        out.push_back(b0);
        break;
      default:
        break;
    }
    if (end) break;
  }
  return out;
}

// ---- RFC 3339 times ---------------------------------------------------------

namespace {

constexpr std::string_view kRFC3339Layout = "2006-01-02T15:04:05Z07:00";

// 2000 is a leap year, 1900 is not.
bool isLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

int daysIn(int month, int64_t year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && isLeap(year)) return 29;
  // The month must be 1 to 12 as it becomes an index; ParseRFC3339 checks it first.
  return kDays[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at its end.
  y -= m <= 2;
  // Division truncates towards zero; the shift by 399 makes negative years round down, so that yoe
  // stays within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // March to July have 153 days, and the pattern of month lengths repeats from there; this yields
  // the day within the March-based year.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 1970-01-01 gives era 4 and doe 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

struct Civil {
  int64_t year;
  int month, day;
};

// Undoes daysFromCivil. Day 0 gives era 4, doe 135080, yoe 369, doy 306 and mp 10, which is
// January 1 of 1970.
Civil civilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes out the leap days passed so far, so that dividing by 365 gives the year of the era.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February go back to the calendar year that daysFromCivil took them out of.
  return {yoe + era * 400 + (m <= 2), m, d};
}

int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  // C++ rounds towards zero, so -1 / 86400 is 0; the correction makes it -1, the day before the
  // epoch.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

Error cannotParse(std::string_view value, std::string_view rest, std::string_view layoutElem) {
  return New("parsing time " + Quote(value) + " as " + Quote(kRFC3339Layout) + ": cannot parse " +
             Quote(rest) + " as " + Quote(layoutElem));
}

Error outOfRange(std::string_view value, std::string_view what) {
  return New("parsing time " + Quote(value) + ": " + std::string(what) + " out of range");
}

// Reads exactly `digits` decimal digits at pos.
bool fixedNumber(std::string_view s, size_t pos, size_t digits, int& out) {
  // The length is checked first, so the loop never reads past the text. out is set only when all
  // digits are good.
  if (pos + digits > s.size()) return false;
  int v = 0;
  for (size_t i = 0; i < digits; ++i) {
    if (!isDigit(s[pos + i])) return false;
    v = v * 10 + (s[pos + i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

Result<Timestamp> ParseRFC3339(std::string_view text) {
  size_t pos = 0;
  auto rest = [&] { return text.substr(pos); };
  // Moves on only when the character matches, so on failure rest() begins at the offending one and
  // the error quotes it.
  auto literal = [&](char c) {
    if (pos < text.size() && text[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  };
  int year, month, day, hour, minute, second;
  if (!fixedNumber(text, pos, 4, year)) return cannotParse(text, rest(), "2006");
  pos += 4;
  if (!literal('-')) return cannotParse(text, rest(), "-");
  if (!fixedNumber(text, pos, 2, month)) return cannotParse(text, rest(), "01");
  pos += 2;
  if (month < 1 || month > 12) return outOfRange(text, "month");
  if (!literal('-')) return cannotParse(text, rest(), "-");
  if (!fixedNumber(text, pos, 2, day)) return cannotParse(text, rest(), "02");
  pos += 2;
  if (!literal('T')) return cannotParse(text, rest(), "T");
  if (!fixedNumber(text, pos, 2, hour)) return cannotParse(text, rest(), "15");
  pos += 2;
  if (hour > 23) return outOfRange(text, "hour");
  if (!literal(':')) return cannotParse(text, rest(), ":");
  if (!fixedNumber(text, pos, 2, minute)) return cannotParse(text, rest(), "04");
  pos += 2;
  if (minute > 59) return outOfRange(text, "minute");
  if (!literal(':')) return cannotParse(text, rest(), ":");
  if (!fixedNumber(text, pos, 2, second)) return cannotParse(text, rest(), "05");
  pos += 2;
  if (second > 59) return outOfRange(text, "second");

  int32_t nanos = 0;
  // A point without a digit after it is left in place, and the zone check below then rejects it.
  if (pos + 1 < text.size() && text[pos] == '.' && isDigit(text[pos + 1])) {
    ++pos;
    int digits = 0;
    while (pos < text.size() && isDigit(text[pos])) {
      // Precision beyond nanoseconds is dropped.
      if (digits < 9) {
        nanos = nanos * 10 + (text[pos] - '0');
        ++digits;
      }
      ++pos;
    }
    // Scales a short fraction up: ".5" read as 5 is multiplied by 10 eight times, giving
    // 500,000,000.
    for (; digits < 9; ++digits) nanos *= 10;
  }

  int32_t offset = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else {
    int oh, om;
    // The length test comes first because the others index up to pos + 5.
    if (pos + 6 > text.size() || (text[pos] != '+' && text[pos] != '-') ||
        !fixedNumber(text, pos + 1, 2, oh) || text[pos + 3] != ':' ||
        !fixedNumber(text, pos + 4, 2, om)) {
      return cannotParse(text, rest(), "Z07:00");
    }
    if (oh > 23) return outOfRange(text, "time zone offset hour");
    if (om > 59) return outOfRange(text, "time zone offset minute");
    offset = (oh * 60 + om) * 60;
    if (text[pos] == '-') offset = -offset;
    pos += 6;
  }
  if (pos < text.size()) {
    return New("parsing time " + Quote(text) + ": extra text: " + Quote(rest()));
  }
  // Checked last, as the limit depends on month and year; syntax errors are therefore reported
  // before a bad day.
  if (day < 1 || day > daysIn(month, year)) return outOfRange(text, "day");

  Timestamp t;
  // The offset is subtracted to reach UTC: 12:00 at +02:00 is 43200 - 7200 = 36000, which is
  // 10:00.
  t.unixSeconds =
      daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
  t.nanos = nanos;
  t.offsetSeconds = offset;
  return t;
}

Result<std::chrono::system_clock::time_point> Timestamp::TimePoint() const {
  using Clock = std::chrono::system_clock;
  using Rep = Clock::duration::rep;
  constexpr auto kPerSecond = static_cast<Rep>(Clock::period::den / Clock::period::num);
  static_assert(Clock::period::num == 1);
  Rep ticks;
  // Seconds far from the epoch may not fit in the clock's ticks, and the builtins detect this
  // without signed overflow. The nanoseconds are cut to the clock's resolution.
  if (__builtin_mul_overflow(static_cast<Rep>(unixSeconds), kPerSecond, &ticks) ||
      __builtin_add_overflow(ticks, static_cast<Rep>(nanos) / (1'000'000'000 / kPerSecond),
                             &ticks)) {
    return New("time " + FormatRFC3339Nano(*this) + " is out of the system clock's range");
  }
  return Clock::time_point(Clock::duration(ticks));
}

Timestamp Timestamp::FromTimePoint(std::chrono::system_clock::time_point t, int32_t offsetSeconds) {
  const int64_t ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  Timestamp out;
  // Rounding down keeps nanos from 0 to 999,999,999 before the epoch too: -1 ns becomes second -1
  // with nanos 999,999,999.
  out.unixSeconds = floorDiv(ns, 1'000'000'000);
  out.nanos = static_cast<int32_t>(ns - out.unixSeconds * 1'000'000'000);
  out.offsetSeconds = offsetSeconds;
  return out;
}

Result<std::chrono::system_clock::time_point> ParseRFC3339Time(std::string_view text) {
  // A parse error is returned from here; a valid time can still fail in TimePoint when it is
  // outside the clock's range.
  VELTRA_ASSIGN_OR_RETURN(Timestamp t, ParseRFC3339(text));
  return t.TimePoint();
}

namespace {

std::string formatRFC3339(const Timestamp& t, bool withNanos) {
  // The offset is added so that the printed date and time are local to it; the suffix then says
  // how to get back to UTC.
  const int64_t local = t.unixSeconds + t.offsetSeconds;
  // Rounding down keeps secOfDay within 0 to 86399 for times before 1970 as well.
  const int64_t days = floorDiv(local, 86400);
  const int64_t secOfDay = local - days * 86400;
  const Civil c = civilFromDays(days);
  std::string out;
  out.reserve(36);
  fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month,
                 c.day, secOfDay / 3600, secOfDay / 60 % 60, secOfDay % 60);
  if (withNanos && t.nanos != 0) {
    char frac[10];
    int32_t v = t.nanos;
    // All nine digits are laid out, leading zeros included, before the trailing ones are cut:
    // 50,000,000 gives "050000000" and then ".05".
    for (int i = 8; i >= 0; --i) {
      frac[i] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    int len = 9;
    while (len > 0 && frac[len - 1] == '0') --len;
    out.push_back('.');
    out.append(frac, static_cast<size_t>(len));
  }
  if (t.offsetSeconds == 0) {
    out.push_back('Z');
  } else {
    int32_t off = t.offsetSeconds;
    char sign = '+';
    if (off < 0) {
      sign = '-';
      // The sign is kept apart so the divisions work on a positive number: -19800 prints as
      // "-05:30".
      off = -off;
    }
    fmt::format_to(std::back_inserter(out), "{}{:02}:{:02}", sign, off / 3600, off / 60 % 60);
  }
  return out;
}

}  // namespace

std::string FormatRFC3339(const Timestamp& t) { return formatRFC3339(t, false); }
std::string FormatRFC3339Nano(const Timestamp& t) { return formatRFC3339(t, true); }
std::string FormatRFC3339(std::chrono::system_clock::time_point t) {
  return formatRFC3339(Timestamp::FromTimePoint(t), false);
}
std::string FormatRFC3339Nano(std::chrono::system_clock::time_point t) {
  return formatRFC3339(Timestamp::FromTimePoint(t), true);
}

}  // namespace veltra
