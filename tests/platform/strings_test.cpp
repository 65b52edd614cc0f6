#include "platform/strings.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltra {
namespace {

TEST(TrimSpaceTest, DropsUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  a b  ", "a b"},
      {"a\xe2\x80\x89"
       "b",
       "a\xe2\x80\x89"
       "b"},                                                 // inner space stays
      {"\xc2\xa0x\xe3\x80\x80", "x"},                        // no-break space, ideographic space
      {"\xc2\x85x\xe2\x80\xa8\xe2\x80\xa9", "x"},            // NEL, line and paragraph separators
      {"\xe1\x9a\x80\xe2\x80\x80x\xe2\x80\x8a", "x"},        // U+1680, U+2000 and U+200A
      {"\xe2\x80\xafx\xe2\x81\x9f", "x"},                    // U+202F, U+205F
      {"x\xe2\x80\x8b", "x\xe2\x80\x8b"},                    // zero-width space is not white space
      {"\xef\xbb\xbfx", "\xef\xbb\xbfx"},                    // nor is a byte order mark
      {"\xe1\xa0\x8ex", "\xe1\xa0\x8ex"},                    // nor U+180E any more
      {" \xff ", "\xff"},                                    // an invalid byte is kept
      {" \xe3\x80", "\xe3\x80"},                             // so is a cut-off space
      {"x\xe3\x80\x80\x80", "x\xe3\x80\x80\x80"},            // and a space with a stray byte after
      {"\x80\x80\x80\x80\xe3\x80\x80", "\x80\x80\x80\x80"},  // stray bytes before a space
      {"\xe3\x80\x80\xe3\x80\x80", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << c.in;
}

TEST(IsSpaceRuneTest, WhiteSpacePropertyOnly) {
  for (char32_t r :
       {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00a0', U'\u1680', U'\u2000',
        U'\u2005', U'\u200a', U'\u2028', U'\u2029', U'\u202f', U'\u205f', U'\u3000'}) {
    EXPECT_TRUE(IsSpaceRune(r)) << std::hex << static_cast<uint32_t>(r);
  }
  for (char32_t r : {U'\0', U'\b', U'\x0e', U'\x1f', U'!', U'\u0084', U'\u0086', U'\u180e',
                     U'\u1fff', U'\u200b', U'\u2027', U'\u202a', U'\ufeff', U'\ufffd'}) {
    EXPECT_FALSE(IsSpaceRune(r)) << std::hex << static_cast<uint32_t>(r);
  }
}

TEST(EqualFoldASCIITest, FoldsLettersOnly) {
  struct Case {
    std::string a, b;
    bool want;
  };
  const std::vector<Case> cases = {
      {"", "", true},
      {"Content-Type", "content-TYPE", true},
      {"zstd", "ZSTD", true},
      {"zstd", "zst", false},
      {"a", "b", false},
      // Pairs that differ only in bit 0x20 but are not letters.
      {"@", "`", false},
      {"[", "{", false},
      {"^", "~", false},
      {"\xc3\x89", "\xc3\xa9", false},  // no folding beyond ASCII
  };
  for (const auto& c : cases) EXPECT_EQ(EqualFoldASCII(c.a, c.b), c.want) << c.a << " " << c.b;
}

TEST(ParseIntTest, WholeDecimalTextWithAnOptionalSign) {
  struct Case {
    std::string_view in;
    std::optional<int64_t> want;
  };
  const std::vector<Case> cases = {
      {"0", 0},
      {"42", 42},
      {"+42", 42},
      {"-42", -42},
      {"007", 7},
      {"-0", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},   // out of range
      {"-9223372036854775809", std::nullopt},  // out of range
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-5", std::nullopt},  // a second sign
      {"++5", std::nullopt},
      {"--5", std::nullopt},
      {" 5", std::nullopt},  // white space is not trimmed
      {"5 ", std::nullopt},
      {"5x", std::nullopt},
      {"0x10", std::nullopt},  // decimal only
      {"1_000", std::nullopt},
      {"1.0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseInt(c.in), c.want) << c.in;
  // The text's end is where the integer ends, even inside a longer buffer.
  const std::string_view buffer = "123456";
  EXPECT_EQ(ParseInt(buffer.substr(0, 3)), 123);
}

}  // namespace
}  // namespace veltra
