/*
 * Text helpers for messages, page text and output paths. LossyUTF8 copies valid stretches whole
 * and puts U+FFFD where bytes are invalid, with invalidPrefix deciding how many bytes one
 * replacement covers. DebugQuote decodes through LossyUTF8 first, so its loop meets valid
 * sequences.
 */
#include "render/text.hpp"

#include <fmt/format.h>

#include "platform/utf8.hpp"

namespace veltra::render {

namespace {

// The number of bytes at p that begin a valid sequence but stop before it is
// complete (at least 1): they are replaced by one U+FFFD together.
size_t invalidPrefix(const unsigned char* p, const unsigned char* end) {
  const unsigned char b0 = p[0];
  size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    // Some lead bytes narrow the second byte's range: E0 and F0 exclude overlong forms, ED the
    // surrogates, and F4 values above U+10FFFF.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  size_t i = 1;
  for (; i < len && p + i < end; ++i) {
    const unsigned char lower = i == 1 ? lo : 0x80, upper = i == 1 ? hi : 0xBF;
    if (p[i] < lower || p[i] > upper) break;
  }
  // For E2 82 41 this is 2, so one U+FFFD replaces both bytes and the "A" is kept. For E0 80 it is
  // 1, and the 80 is then replaced on its own.
  return i;
}

}  // namespace

std::string LossyUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  const auto* run = p;  // start of the pending valid run
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const size_t len = UTF8SequenceLength(p, end);
    if (len != 0) {
      p += len;
      continue;
    }
    out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
    out.append("\xEF\xBF\xBD");
    p += invalidPrefix(p, end);
    run = p;
  }
  // run moves only after a replacement, so if it is still at the start, the text was valid and is
  // returned as it was.
  if (run == reinterpret_cast<const unsigned char*>(s.data())) return std::string(s);
  out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(end - run));
  return out;
}

std::string DebugQuote(std::string_view s) {
  const std::string text = LossyUTF8(s);
  std::string out = "\"";
  std::string_view rest = text;
  while (!rest.empty()) {
    const DecodedRune r = DecodeRune(rest);
    const std::string_view bytes = rest.substr(0, r.width);
    rest.remove_prefix(r.width);
    switch (r.rune) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case 0:
        out += "\\0";
        continue;
      default:
        break;
    }
    if (r.rune < 0x20 || (r.rune >= 0x7F && r.rune <= 0x9F)) {
      out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(r.rune));
    } else {
      out.append(bytes);
    }
  }
  out += '"';
  return out;
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string out(dir);
  if (out.back() != '/') out += '/';
  out.append(name);
  return out;
}

}  // namespace veltra::render
