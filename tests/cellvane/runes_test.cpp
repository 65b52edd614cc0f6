/*
 * Checks how key codes are classified, changed in case and encoded as UTF-8, including values that
 * are not characters, such as surrogates, special keys and negative numbers.
 */
#include "cellvane/detail/runes.hpp"

#include <gtest/gtest.h>

#include "cellvane/key.hpp"

namespace veltra::cellvane {
namespace {

TEST(RunesTest, ClassesAndCaseOfKeyCodes) {
  struct runeCase {
    int32_t r;
    bool print, control, upper, lower;
    int32_t up, down;
  };
  // Codes without a counterpart come back unchanged from both conversions, even -1. The plain
  // space counts as printable, but the no-break space is neither printable nor control.
  const runeCase cases[] = {
      {'a', true, false, false, true, 'A', 'a'},
      {'A', true, false, true, false, 'A', 'a'},
      {' ', true, false, false, false, ' ', ' '},
      {'1', true, false, false, false, '1', '1'},
      {0xE4, true, false, false, true, 0xC4, 0xE4},     // ä
      {0x416, true, false, true, false, 0x416, 0x436},  // Ж
      {0x07, false, true, false, false, 0x07, 0x07},
      {0x7F, false, true, false, false, 0x7F, 0x7F},
      {0x9F, false, true, false, false, 0x9F, 0x9F},
      {0xA0, false, false, false, false, 0xA0, 0xA0},  // no-break space
      {0xD800, false, false, false, false, 0xD800, 0xD800},
      {KeyUp, false, false, false, false, KeyUp, KeyUp},
      {-1, false, false, false, false, -1, -1},
  };
  for (const auto& c : cases) {
    // The code is an integer, so a failure names it in decimal: 0xE4 appears as 228.
    EXPECT_EQ(isPrintRune(c.r), c.print) << c.r;
    EXPECT_EQ(isControlRune(c.r), c.control) << c.r;
    EXPECT_EQ(isUpperRune(c.r), c.upper) << c.r;
    EXPECT_EQ(isLowerRune(c.r), c.lower) << c.r;
    EXPECT_EQ(toUpperRune(c.r), c.up) << c.r;
    EXPECT_EQ(toLowerRune(c.r), c.down) << c.r;
  }
}

TEST(RunesTest, AppendWritesReplacementForNonCharacters) {
  std::string out;
  appendRune(out, 0xE9);
  appendRune(out, 0xD800);
  appendRune(out, KeyExtended);
  appendRune(out, 0x1F600);
  // The surrogate and the special key each become U+FFFD, the bytes EF BF BD, while the valid
  // codes around them keep their two-byte and four-byte forms.
  EXPECT_EQ(out, "\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace veltra::cellvane
