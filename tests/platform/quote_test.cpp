#include "platform/quote.hpp"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <algorithm>
#include <string>
#include <vector>

namespace veltra {
namespace {

TEST(QuoteTest, MatchesGoQuoting) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0", 1), R"("\x00")"},
      {"\x1b[31mred", R"("\x1b[31mred")"},
      {"\x7f", R"("\x7f")"},
      // Printable non-ASCII stays as it is.
      {"h\xc3\xa9llo \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
       "\"h\xc3\xa9llo \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80\""},
      {"e\xcc\x81", "\"e\xcc\x81\""},        // combining acute accent
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // a real U+FFFD is printable
      // Unprintable code points.
      {"\xc2\x85", R"("\u0085")"},              // C1 control
      {"\xc2\xa0", R"("\u00a0")"},              // no-break space
      {"\xc2\xad", R"("\u00ad")"},              // soft hyphen
      {"\xe2\x80\xa8", R"("\u2028")"},          // line separator
      {"\xef\xbb\xbf", R"("\ufeff")"},          // byte order mark
      {"\xee\x80\x80", R"("\ue000")"},          // private use
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},  // language tag
      {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},  // unassigned
      // Bytes that are not UTF-8, one escape per byte.
      {"\xff", R"("\xff")"},
      {"a\xc3", R"("a\xc3")"},                        // truncated at the end
      {"\xc3(", R"("\xc3(")"},                        // bad continuation
      {"\xc0\xaf", R"("\xc0\xaf")"},                  // overlong '/'
      {"\xe0\x80\xaf", R"("\xe0\x80\xaf")"},          // overlong, three bytes
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // surrogate
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // above U+10FFFF
      {"\xe2\x82", R"("\xe2\x82")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Quote(c.in), c.want) << "input bytes: " << c.in;
  }
}

TEST(QuoteTest, AppendKeepsWhatIsThere) {
  std::string out = "value=";
  AppendQuoted(out, "a\nb");
  EXPECT_EQ(out, R"(value="a\nb")");
}

// The printable table is generated; utf8proc is the reference it came from.
TEST(IsPrintTest, AgreesWithUnicodeCategoriesForEveryCodePoint) {
  // Letters, marks, numbers, punctuation and symbols.
  constexpr utf8proc_category_t kPrintable[] = {
      UTF8PROC_CATEGORY_LU, UTF8PROC_CATEGORY_LL, UTF8PROC_CATEGORY_LT, UTF8PROC_CATEGORY_LM,
      UTF8PROC_CATEGORY_LO, UTF8PROC_CATEGORY_MN, UTF8PROC_CATEGORY_MC, UTF8PROC_CATEGORY_ME,
      UTF8PROC_CATEGORY_ND, UTF8PROC_CATEGORY_NL, UTF8PROC_CATEGORY_NO, UTF8PROC_CATEGORY_PC,
      UTF8PROC_CATEGORY_PD, UTF8PROC_CATEGORY_PS, UTF8PROC_CATEGORY_PE, UTF8PROC_CATEGORY_PI,
      UTF8PROC_CATEGORY_PF, UTF8PROC_CATEGORY_PO, UTF8PROC_CATEGORY_SM, UTF8PROC_CATEGORY_SC,
      UTF8PROC_CATEGORY_SK, UTF8PROC_CATEGORY_SO,
  };
  int mismatches = 0;
  for (char32_t r = 0; r <= 0x10FFFF; ++r) {
    bool want = r == 0x20;
    if (!want && (r < 0xD800 || r > 0xDFFF)) {
      const auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(r));
      want = std::find(std::begin(kPrintable), std::end(kPrintable), cat) != std::end(kPrintable);
    }
    if (IsPrint(r) != want && ++mismatches <= 10) {
      ADD_FAILURE() << "U+" << std::hex << static_cast<uint32_t>(r) << " IsPrint=" << !want;
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_FALSE(IsPrint(0x110000));
}

TEST(TruncateRunesTest, CountsCodePointsNotBytes) {
  EXPECT_EQ(TruncateRunes("abcdef", 3), "abc");
  EXPECT_EQ(TruncateRunes("ab", 12), "ab");
  EXPECT_EQ(TruncateRunes("\xc3\xa9\xc3\xa9\xc3\xa9", 2), "\xc3\xa9\xc3\xa9");
  EXPECT_EQ(TruncateRunes("\xf0\x9f\x98\x80x", 1), "\xf0\x9f\x98\x80");
  // A stray byte counts as one, and a sequence is never cut in half.
  EXPECT_EQ(TruncateRunes("\xff\xfe"
                          "abc",
                          3),
            "\xff\xfe"
            "a");
  EXPECT_EQ(TruncateRunes("abc", 0), "");
}

}  // namespace
}  // namespace veltra
