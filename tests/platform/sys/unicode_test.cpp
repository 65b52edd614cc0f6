/*
 * Checks how text is measured and split for a terminal: width by cluster, width by single code
 * point, the split into clusters, and the count and validity of code points. The tests run tables
 * of named cases and print the name when a case fails. Bytes that are not UTF-8 are kept by the
 * measuring and splitting functions: such a byte has width 1, forms its own cluster and counts as
 * one. The validity check is what turns them down.
 */
#include "platform/sys/unicode.hpp"
#include "platform/utf8.hpp"

#include <gtest/gtest.h>

namespace veltra::sys {
namespace {

// A cluster has one width however many code points it holds, and the widths are added up. In
// "mixed", "ab" gives 2, the ideograph 2, the emoji 2 and the accented e 1, so 7. A variation
// selector can widen its cluster: the heart alone is 1, with U+FE0F it is 2.
TEST(UnicodeTest, DisplayWidth) {
  struct Case {
    const char* name;
    std::string text;
    size_t width;
  } cases[] = {
      {"empty", "", 0},
      {"ascii", "hello, world", 12},
      {"cjk", "\u4e2d\u6587", 4},
      {"fullwidth latin", "\uff21", 2},
      {"halfwidth katakana", "\uff71", 1},
      {"hangul syllable", "\ud55c", 2},
      {"conjoining jamo", "\u1100\u1161\u11a8", 2},
      {"combining acute", "e\u0301", 1},
      {"stacked marks", "a\u0301\u0323\u0308", 1},
      {"lone combining mark", "\u0301", 0},
      {"emoji", "\U0001F600", 2},
      {"emoji with skin tone", "\U0001F44D\U0001F3FD", 2},
      {"zwj family", "\U0001F468\u200d\U0001F469\u200d\U0001F467", 2},
      {"zwj sequence then text", "\U0001F9D1\u200d\U0001F4BB!", 3},
      {"flag", "\U0001F1EF\U0001F1F5", 2},
      {"two flags", "\U0001F1EF\U0001F1F5\U0001F1FA\U0001F1F8", 4},
      {"text heart", "\u2764", 1},
      {"heart with vs16", "\u2764\ufe0f", 2},
      {"keycap", "1\ufe0f\u20e3", 2},
      {"digit alone", "1", 1},
      {"controls count nothing", "a\tb\x1b", 2},
      {"crlf", "\r\n", 0},
      {"invalid byte", "a\xff", 2},
      {"mixed", "ab\u4e2d\U0001F600e\u0301", 7},
  };
  for (const auto& c : cases) EXPECT_EQ(DisplayWidth(c.text), c.width) << c.name;
}

// Joined sequences come out wider here than in DisplayWidth: two emoji around a joiner give 2 + 0
// + 2 = 4.
TEST(UnicodeTest, CodePointsWidthIgnoresClusters) {
  struct Case {
    const char* name;
    std::string text;
    size_t width;
  } cases[] = {
      {"empty", "", 0},
      {"ascii", "abc", 3},
      {"cjk", "\u4e2d\u6587", 4},
      {"combining acute", "e\u0301", 1},
      {"heart with vs16 stays narrow", "\u2764\ufe0f", 1},
      {"zwj sequence counts each person", "\U0001F9D1\u200d\U0001F4BB", 4},
      {"controls count nothing", "a\tb\x1b\x7f", 2},
      {"invalid byte", "a\xff", 2},
      // Hangul medial vowels and final consonants join the leading consonant
      // before them, as wcwidth and terminals count them.
      {"decomposed syllable", "\u1100\u1161\u11a8", 2},
      {"jungseong filler and last jongseong", "\u1160\u11ff", 0},
      {"extended-B medial vowel and final consonant", "\u1100\ud7b0\ud7fb", 2},
      {"extended-B ends", "\ud7b0\ud7ff", 0},
      {"leading consonant extended-A stays wide", "\ua960", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(CodePointsWidth(c.text), c.width) << c.name;
}

TEST(UnicodeTest, Graphemes) {
  using V = std::vector<std::string_view>;
  struct Case {
    const char* name;
    std::string text;
    // These views point at string literals, which live as long as the program, so the table need
    // not own the text.
    V want;
  } cases[] = {
      {"empty", "", {}},
      {"ascii", "ab", {"a", "b"}},
      {"combining", "e\u0301x", {"e\u0301", "x"}},
      {"crlf is one cluster", "a\r\nb", {"a", "\r\n", "b"}},
      {"flags pair up",
       "\U0001F1EF\U0001F1F5\U0001F1FA\U0001F1F8",
       {"\U0001F1EF\U0001F1F5", "\U0001F1FA\U0001F1F8"}},
      {"zwj sequence",
       "\U0001F468\u200d\U0001F469\u200d\U0001F467a",
       {"\U0001F468\u200d\U0001F469\u200d\U0001F467", "a"}},
      {"jamo", "\u1100\u1161\u11a8\u4e2d", {"\u1100\u1161\u11a8", "\u4e2d"}},
      {"invalid bytes stand alone",
       "a\xff\xfe"
       "b",
       {"a", "\xff", "\xfe", "b"}},
      {"truncated sequence", "\xe4\xb8x", {"\xe4", "\xb8", "x"}},
  };
  // This compares contents, not addresses, so the pointer checks below are needed as well.
  for (const auto& c : cases) EXPECT_EQ(Graphemes(c.text), c.want) << c.name;

  // Clusters are views into the input and cover it exactly.
  std::string text = "x\U0001F44D\U0001F3FDe\u0301";
  auto clusters = Graphemes(text);
  // An ASSERT, since the indexing below needs three elements.
  ASSERT_EQ(clusters.size(), 3u);
  EXPECT_EQ(clusters[0].data(), text.data());
  EXPECT_EQ(clusters[2].data() + clusters[2].size(), text.data() + text.size());
}

TEST(UnicodeTest, CountCodePointsAndValidity) {
  struct Case {
    const char* name;
    // A std::string can hold a NUL; that row passes its length of 3, as a bare literal would end
    // at the NUL.
    std::string text;
    // Invalid input counts once per byte: the surrogate's three bytes give 3, the cut E2 82 gives
    // 2.
    size_t count;
    bool valid;
  } cases[] = {
      {"empty", "", 0, true},
      {"ascii", "abc", 3, true},
      {"two-byte", "\u00e9", 1, true},
      {"three-byte", "\u20ac", 1, true},
      {"four-byte", "\U0001F600", 1, true},
      {"max code point", "\xf4\x8f\xbf\xbf", 1, true},
      {"nul is a character", std::string("a\0b", 3), 3, true},
      {"lone continuation",
       "a\x80"
       "b",
       3, false},
      {"truncated three-byte", "\xe2\x82", 2, false},
      {"truncated at end after valid", "\u20ac\xe2", 2, false},
      {"overlong slash", "\xc0\xaf", 2, false},
      {"overlong three-byte", "\xe0\x80\xaf", 3, false},
      {"surrogate", "\xed\xa0\x80", 3, false},
      {"above U+10FFFF", "\xf4\x90\x80\x80", 4, false},
      {"invalid lead byte", "\xff\xfe", 2, false},
      {"valid after invalid", "\xff\u00e9", 2, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CountCodePoints(c.text), c.count) << c.name;
    EXPECT_EQ(::veltra::ValidUTF8(c.text), c.valid) << c.name;
  }
}

}  // namespace
}  // namespace veltra::sys
