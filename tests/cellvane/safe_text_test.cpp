// The sanitiser for outside text: what can drive a terminal goes, what is
// text stays, byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "cellvane/styled_string.hpp"

namespace veltra::cellvane {
namespace {

// Runs SafeText over a table of inputs with exact results, then over one long string that holds
// every byte value in several settings. The table pins what is dropped, kept or turned into a
// space. The second test asserts only which bytes must be absent, so text removed by mistake shows
// up in the table alone.
struct safeTextCase {
  const char* name;
  std::string in;
  std::string want;
};

TEST(SafeTextTest, RemovesWhatDrivesTheTerminalAndKeepsText) {
  // A removal can bring its neighbours together, so what it forms must go too: in c2 07 85, losing
  // 07 would leave c2 85, which is U+0085. When a removed ESC [ 0 m joins c2 9b, only that
  // character goes and "1m" stays as text, while a U+009B already whole in the input takes its
  // "31m" along. Literals are split after some \x escapes because a hex escape takes every hex
  // digit that follows.
  const safeTextCase cases[] = {
      {"plain", "hello, world", "hello, world"},
      {"line feeds and tabs", "a\tb\nc\n\n", "a\tb\nc\n\n"},
      {"CSI colour and cursor", "\x1b[31mred\x1b[0m \x1b[2J\x1b[1;1H!", "red !"},
      {"CSI private parameters", "a\x1b[?1049hb", "ab"},
      {"OSC title ended by BEL", "\x1b]0;owned\x07text", "text"},
      {"OSC hyperlink ended by ST", "\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", "link"},
      {"C1 CSI U+009B",
       "a\xc2\x9b"
       "31mb",
       "ab"},
      {"C1 OSC U+009D ended by C1 ST",
       "a\xc2\x9d"
       "0;t\xc2\x9c"
       "b",
       "ab"},
      {"lone C1 control U+0085",
       "a\xc2\x85"
       "b",
       "ab"},
      {"charset selection ESC ( B", "a\x1b(Bb", "ab"},
      {"lone ESC at the end", "done\x1b", "done"},
      {"unfinished CSI at the end", "done\x1b[3", "done"},
      {"carriage return", "progress 10%\rprogress 99%", "progress 10%progress 99%"},
      {"BEL, backspace, NUL, form feed",
       "a\x07"
       "b\x08"
       "c" +
           std::string(1, '\0') + "d\x0c",
       "abcd"},
      {"DEL",
       "a\x7f"
       "b",
       "ab"},
      {"UTF-8 kept", "caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80",
       "caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80"},
      {"U+00A0 is not a control",
       "a\xc2\xa0"
       "b",
       "a\xc2\xa0"
       "b"},
      {"invalid UTF-8 kept",
       "a\xff\xfe"
       "b\xc3",
       "a\xff\xfe"
       "b\xc3"},
      {"lone 0x9b byte is not UTF-8 and stays",
       "a\x9b"
       "b",
       "a\x9b"
       "b"},
      {"C1 formed across a removed control",
       "a\xc2\x07\x85"
       "b",
       "ab"},
      {"C1 formed across a removed sequence",
       "a\xc2\x1b[0m\x9b"
       "1mb",
       "a1mb"},
      {"bidirectional embeddings and overrides U+202A..U+202E", "a\u202ab\u202ec\u202dd",
       "a b c d"},
      {"bidirectional isolates U+2066..U+2069", "\u2066a\u2069b\u2067", " a b "},
      {"the neighbours of both ranges stay", "\u2029\u202f\u2065\u206a",
       "\u2029\u202f\u2065\u206a"},
      {"an override formed across a removed control",
       "exe\xe2\x80\x07\xae"
       "gnp",
       "exe gnp"},
      {"an override formed across a removed sequence",
       "x\xe2\x1b[0m\x81\xa6"
       "y",
       "x y"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SafeText(c.in), c.want) << c.name;
  }
}

// Whatever the input, nothing that is left starts a sequence or moves the
// cursor: no ESC, no C0 but line feed and tab, no DEL, no encoded C1.
TEST(SafeTextTest, NoControlSurvivesAnyByte) {
  // Each value goes in bare before an 'x' and again after the lead byte 0xc2. For 0x9b that gives
  // 9b 78 c2 9b, a bare byte and an encoded C1.
  std::string every;
  for (int b = 0; b < 256; ++b) {
    every.push_back(static_cast<char>(b));
    every.push_back('x');
    every += "\xc2";
    every.push_back(static_cast<char>(b));
  }
  // A lead byte, a control that goes, then a C1 continuation.
  for (int ctl = 0; ctl <= 0x20; ++ctl) {
    for (int cont = 0x80; cont <= 0x9f; ++cont) {
      every += "\xc2";
      // The last step, 0x20, stands for DEL, so one loop covers all C0 controls and 0x7f.
      every.push_back(static_cast<char>(ctl == 0x20 ? 0x7f : ctl));
      every.push_back(static_cast<char>(cont));
    }
  }
  // Doubling the input makes its first bytes also arrive in whatever state the last ones leave
  // behind.
  const std::string out = SafeText(every + every);
  for (size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    ASSERT_FALSE(c < 0x20 && c != '\n' && c != '\t') << "control " << int(c) << " at " << i;
    ASSERT_NE(c, 0x7f) << i;
    // A bare 0x80 to 0x9f is allowed, as in the table; only after 0xc2 is it a C1. A 0xc2 at the
    // very end has no next byte to read.
    if (c == 0xc2 && i + 1 < out.size()) {
      const auto next = static_cast<unsigned char>(out[i + 1]);
      ASSERT_FALSE(next >= 0x80 && next <= 0x9f) << "C1 at " << i;
    }
  }
}

}  // namespace
}  // namespace veltra::cellvane
