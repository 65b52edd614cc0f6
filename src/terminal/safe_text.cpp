#include "terminal/safe_text.hpp"

#include "terminal/detail/escapes.hpp"

namespace veltra::terminal {
namespace {

// The lead byte of U+0080 to U+00BF in UTF-8; the C1 controls are U+0080 to
// U+009F, so 0xC2 followed by 0x80 to 0x9F.
constexpr unsigned char kC1Lead = 0xC2;

bool isC1Continuation(unsigned char c) { return c >= 0x80 && c <= 0x9F; }

// A C0 control other than line feed and tab, or DEL. Carriage return goes
// too: on a terminal it moves the cursor back over what was printed.
bool isDroppedControl(unsigned char c) { return (c < 0x20 && c != '\n' && c != '\t') || c == 0x7F; }

}  // namespace

std::string SafeText(std::string_view text) {
  const std::string stripped = detail::stripEscapes(text);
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
  }
  return out;
}

}  // namespace veltra::terminal
