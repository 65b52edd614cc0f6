// The sanitiser for outside text bound for a terminal, and the escape
// stripping it starts from.
#include <cstddef>

#include "cellvane/styled_string.hpp"

namespace veltra::cellvane {
namespace {

constexpr char kEscChar = '\x1b';
constexpr char kBelChar = '\x07';

// The introducers of the C1 control set as they appear in UTF-8 text
// (U+0080 to U+009F are encoded as 0xC2 followed by the code's low byte).
constexpr unsigned char kC1Lead = 0xC2;
constexpr unsigned char kCSI = 0x9B;
constexpr unsigned char kST = 0x9C;

bool isStringIntroducer(unsigned char c) {
  // OSC, DCS, SOS, PM, APC after ESC.
  return c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_';
}

bool isC1StringIntroducer(unsigned char c) {
  return c == 0x9D || c == 0x90 || c == 0x98 || c == 0x9E || c == 0x9F;
}

// The position just past a control sequence whose parameters start at i:
// parameter and intermediate bytes (0x20 to 0x3F), then one final byte
// (0x40 to 0x7E). A sequence broken by another byte ends before that byte.
size_t skipControlSequence(std::string_view s, size_t i) {
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c <= 0x3F) {
      ++i;
      continue;
    }
    if (c >= 0x40 && c <= 0x7E) return i + 1;
    return i;
  }
  return i;
}

// The position just past a string whose body starts at i: it ends with BEL,
// ESC "\" or the C1 string terminator; an unfinished string runs to the end.
size_t skipString(std::string_view s, size_t i) {
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == kBelChar) return i + 1;
    if (c == kEscChar && i + 1 < s.size() && s[i + 1] == '\\') return i + 2;
    if (c == kC1Lead && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == kST) {
      return i + 2;
    }
    ++i;
  }
  return i;
}

bool isC1Continuation(unsigned char c) { return c >= 0x80 && c <= 0x9F; }

// A C0 control other than line feed and tab, or DEL. Carriage return goes
// too: on a terminal it moves the cursor back over what was printed.
bool isDroppedControl(unsigned char c) { return (c < 0x20 && c != '\n' && c != '\t') || c == 0x7F; }

}  // namespace

std::string StripEscapes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == kEscChar) {
      if (i + 1 >= s.size()) break;
      const auto next = static_cast<unsigned char>(s[i + 1]);
      if (next == '[') {
        i = skipControlSequence(s, i + 2);
      } else if (isStringIntroducer(next)) {
        i = skipString(s, i + 2);
      } else {
        // ESC, intermediate bytes, one final byte ("ESC ( B", "ESC 7").
        size_t j = i + 1;
        while (j < s.size() && static_cast<unsigned char>(s[j]) >= 0x20 &&
               static_cast<unsigned char>(s[j]) <= 0x2F) {
          ++j;
        }
        if (j < s.size() && static_cast<unsigned char>(s[j]) >= 0x30 &&
            static_cast<unsigned char>(s[j]) <= 0x7E) {
          ++j;
        }
        i = j;
      }
      continue;
    }
    if (c == kC1Lead && i + 1 < s.size()) {
      const auto code = static_cast<unsigned char>(s[i + 1]);
      if (code == kCSI) {
        i = skipControlSequence(s, i + 2);
        continue;
      }
      if (isC1StringIntroducer(code)) {
        i = skipString(s, i + 2);
        continue;
      }
    }
    out.push_back(static_cast<char>(c));
    ++i;
  }
  return out;
}

namespace {

// U+202A to U+202E (E2 80 AA..AE) and U+2066 to U+2069 (E2 81 A6..A9).
bool endsWithBidiControl(std::string_view s) {
  if (s.size() < 3) return false;
  const auto* b = reinterpret_cast<const unsigned char*>(s.data() + s.size() - 3);
  if (b[0] != 0xe2) return false;
  return (b[1] == 0x80 && b[2] >= 0xaa && b[2] <= 0xae) ||
         (b[1] == 0x81 && b[2] >= 0xa6 && b[2] <= 0xa9);
}

}  // namespace

std::string SafeText(std::string_view text) {
  const std::string stripped = StripEscapes(text);
  std::string out;
  out.reserve(stripped.size());
  for (const char ch : stripped) {
    const auto c = static_cast<unsigned char>(ch);
    if (isDroppedControl(c)) continue;
    // Judged on what is already written, so that a C1 control cannot form
    // from a lead byte and a continuation that a removal brought together
    // ("\xc2", BEL, "\x9b").
    if (isC1Continuation(c) && !out.empty() && static_cast<unsigned char>(out.back()) == kC1Lead) {
      out.pop_back();
      continue;
    }
    // Everything else, invalid UTF-8 included, is printed as it is: a byte
    // that is not a control cannot move the cursor or start a sequence.
    out.push_back(ch);
    // A bidirectional embedding, override or isolate would let the text
    // show in another order than it is written ("exe.gnp" as "png.exe"): it
    // becomes a space. Judged on what is written, as above.
    if (endsWithBidiControl(out)) out.replace(out.size() - 3, 3, " ");
  }
  return out;
}

}  // namespace veltra::cellvane
