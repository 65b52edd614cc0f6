#include "platform/utf8.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veltra {
namespace {

TEST(UTF8Test, DecodeAndValidate) {
  EXPECT_TRUE(ValidUTF8(""));
  EXPECT_TRUE(ValidUTF8("abc \xc3\xa9 \xf0\x9f\x98\x80"));
  EXPECT_FALSE(ValidUTF8("\xed\xbf\xbf"));
  EXPECT_FALSE(ValidUTF8("ok\xf0\x9f\x98"));
  DecodedRune d = DecodeRune("\xf0\x9f\x98\x80!");
  EXPECT_EQ(d.rune, U'\U0001F600');
  EXPECT_EQ(d.width, 4u);
  EXPECT_EQ(DecodeRune("").width, 0u);
  d = DecodeRune("\xf0\x9f\x98");
  EXPECT_EQ(d.rune, kRuneError);
  EXPECT_EQ(d.width, 1u);

  std::string out;
  for (char32_t r : {U'a', U'\u00e9', U'\u65e5', U'\U0001F600'}) AppendRune(out, r);
  EXPECT_EQ(out, "a\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80");
  out.clear();
  AppendRune(out, 0xD800);
  EXPECT_EQ(out, "\xef\xbf\xbd");
}

// Every scalar value survives AppendRune and DecodeRune, and every proper
// prefix of its encoding is refused one byte at a time.
TEST(UTF8Test, EveryCodePointRoundTrips) {
  int failures = 0;
  for (char32_t r = 0; r <= 0x10FFFF; ++r) {
    if (r >= 0xD800 && r <= 0xDFFF) continue;
    std::string s;
    AppendRune(s, r);
    const DecodedRune d = DecodeRune(s);
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    bool ok = d.rune == r && d.width == s.size() && ValidUTF8(s) &&
              (r < 0x80 || UTF8SequenceLength(p, p + s.size()) == s.size());
    for (size_t n = 1; n < s.size(); ++n) {
      const DecodedRune cut = DecodeRune(std::string_view(s).substr(0, n));
      ok = ok && cut.rune == kRuneError && cut.width == 1 && UTF8SequenceLength(p, p + n) == 0 &&
           !ValidUTF8(std::string_view(s).substr(0, n));
    }
    if (!ok && ++failures <= 10) ADD_FAILURE() << "U+" << std::hex << static_cast<uint32_t>(r);
  }
  EXPECT_EQ(failures, 0);
}

// The edges of each lead byte's range: the last overlong form and the first
// valid one, the surrogates, U+10FFFF and what lies past it, and broken or
// misplaced continuation bytes.
TEST(UTF8Test, RefusesOverlongSurrogateAndOutOfRangeSequences) {
  struct Case {
    std::string bytes;
    size_t length;  // of the valid sequence at the start; 0 when there is none
    char32_t rune;
  };
  const std::vector<Case> cases = {
      {"\x80", 0, 0},                     // continuation byte alone
      {"\xbf", 0, 0},                     // the last continuation byte
      {"\xc0\x80", 0, 0},                 // overlong NUL
      {"\xc1\xbf", 0, 0},                 // overlong U+007F
      {"\xc2\x80", 2, 0x80},              // first two-byte value
      {"\xdf\xbf", 2, 0x7FF},             // last two-byte value
      {"\xc2\xc0", 0, 0},                 // continuation out of range
      {"\xc2\x7f", 0, 0},                 // ASCII where a continuation belongs
      {"\xe0\x9f\xbf", 0, 0},             // overlong U+07FF
      {"\xe0\xa0\x80", 3, 0x800},         // first three-byte value
      {"\xed\x9f\xbf", 3, 0xD7FF},        // last before the surrogates
      {"\xed\xa0\x80", 0, 0},             // U+D800
      {"\xed\xbf\xbf", 0, 0},             // U+DFFF
      {"\xee\x80\x80", 3, 0xE000},        // first after the surrogates
      {"\xef\xbf\xbf", 3, 0xFFFF},        // U+FFFF
      {"\xe2\x82\x28", 0, 0},             // bad last continuation
      {"\xf0\x8f\xbf\xbf", 0, 0},         // overlong U+FFFF
      {"\xf0\x90\x80\x80", 4, 0x10000},   // first four-byte value
      {"\xf4\x8f\xbf\xbf", 4, 0x10FFFF},  // last code point
      {"\xf4\x90\x80\x80", 0, 0},         // U+110000
      {"\xf5\x80\x80\x80", 0, 0},         // lead bytes that can only go past it
      {"\xf8\x88\x80\x80\x80", 0, 0},     // five-byte forms are gone
      {"\xff", 0, 0},                     // never in UTF-8
      {"\xf0\x9f\x28\x80", 0, 0},         // bad third byte
      {"\xf0\x9f\x98\xc0", 0, 0},         // bad fourth byte
      {"\xe2\x82\xac\x80", 3, 0x20AC},    // a stray byte after a valid sequence
  };
  for (const auto& c : cases) {
    const auto* p = reinterpret_cast<const unsigned char*>(c.bytes.data());
    EXPECT_EQ(UTF8SequenceLength(p, p + c.bytes.size()), c.length) << c.bytes;
    const DecodedRune d = DecodeRune(c.bytes);
    EXPECT_EQ(d.rune, c.length == 0 ? kRuneError : c.rune) << c.bytes;
    EXPECT_EQ(d.width, c.length == 0 ? 1 : c.length) << c.bytes;
    EXPECT_EQ(ValidUTF8(c.bytes), c.length == c.bytes.size()) << c.bytes;
  }
}

// An independent reading of the rules: a lead byte 110xxxxx, 1110xxxx or
// 11110xxx, continuation bytes 10xxxxxx, and a value in the range of its
// length that is not a surrogate.
size_t referenceLength(const unsigned char* p, size_t n) {
  size_t len;
  if ((p[0] & 0xE0) == 0xC0) {
    len = 2;
  } else if ((p[0] & 0xF0) == 0xE0) {
    len = 3;
  } else if ((p[0] & 0xF8) == 0xF0) {
    len = 4;
  } else {
    return 0;
  }
  if (n < len) return 0;
  uint32_t r = p[0] & (0xFFu >> (len + 1));
  for (size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    r = (r << 6) | (p[i] & 0x3Fu);
  }
  constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (r < kMin[len] || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return 0;
  return len;
}

// Every lead and second byte, with boundary values in the third and fourth
// place and every input length, against the reference.
TEST(UTF8Test, SequenceLengthAgreesWithTheRules) {
  constexpr unsigned char kEdges[] = {0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
  int failures = 0;
  for (unsigned b0 = 0x80; b0 <= 0xFF; ++b0) {
    for (unsigned b1 = 0; b1 <= 0xFF; ++b1) {
      for (unsigned char b2 : kEdges) {
        for (unsigned char b3 : kEdges) {
          const unsigned char bytes[] = {static_cast<unsigned char>(b0),
                                         static_cast<unsigned char>(b1), b2, b3};
          for (size_t n = 1; n <= 4; ++n) {
            const size_t want = referenceLength(bytes, n);
            const size_t got = UTF8SequenceLength(bytes, bytes + n);
            const DecodedRune d =
                DecodeRune(std::string_view(reinterpret_cast<const char*>(bytes), n));
            if ((got != want || d.width != (want == 0 ? 1 : want)) && ++failures <= 10) {
              ADD_FAILURE() << std::hex << b0 << " " << b1 << " " << +b2 << " " << +b3 << " length "
                            << n << ": got " << got << ", want " << want;
            }
          }
        }
      }
    }
  }
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace veltra
