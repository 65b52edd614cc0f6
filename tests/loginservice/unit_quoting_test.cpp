#include "loginservice/unit_quoting.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loginservice/detail/unit_quoting.hpp"

namespace veltra::loginservice {
namespace {

TEST(UnitQuoteTest, WritesSystemdSafeLiterals) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"/usr/bin/veltra", R"("/usr/bin/veltra")"},
      {"with space", R"("with space")"},
      // "%" would be a specifier to systemd.
      {"50%", R"("50%%")"},
      {"%%h", R"("%%%%h")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x01\x1f\x7f", 3), R"("\x01\x1f\x7f")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      // Invalid UTF-8 stays visible byte by byte.
      {"\xff\xc3", R"("\xff\xc3")"},
      {"h\xc3\xa9llo \xe2\x82\xac", "\"h\xc3\xa9llo \xe2\x82\xac\""},
      // Unprintable characters above ASCII.
      {"\xc2\xa0", R"("\u00a0")"},
      {"\xe2\x80\x8b", R"("\u200b")"},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
  };
  for (const Case& c : cases) EXPECT_EQ(unitQuote(c.in), c.want) << c.in;
}

TEST(SplitWordsTest, ReadsWhatSystemdPrints) {
  struct Case {
    std::string in;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"a b\tc", {"a", "b", "c"}},
      {"  a   b  ", {"a", "b"}},
      {R"("/opt/my dir/veltra" daemon --serve)", {"/opt/my dir/veltra", "daemon", "--serve"}},
      // An escaped quote and an escaped dollar inside quotes.
      {R"(x "say \"hi\" for \$5" y)", {"x", "say \"hi\" for $5", "y"}},
      {R"("back\`tick")", {"back`tick"}},
      // An escaped backslash before a dollar stays a backslash.
      {R"("a\\$b")", {"a\\$b"}},
      {R"("a\\\$b")", {"a\\$b"}},
      {R"("tab\there" "nl\n")", {"tab\there", "nl\n"}},
      {R"("\x41\u00e9\101")",
       {"A\xc3\xa9"
        "A"}},
      {R"("")", {""}},
      // The next word starts right after a closing quote.
      {R"("a"b)", {"a", "b"}},
      // Unquoted words keep their quotes and backslashes.
      {R"(a\b c"d)", {"a\\b", "c\"d"}},
  };
  for (const Case& c : cases) {
    auto got = splitWords(c.in);
    ASSERT_TRUE(got.ok()) << c.in << ": " << got.error().Message();
    EXPECT_EQ(got.value(), c.want) << c.in;
  }
}

TEST(SplitWordsTest, RefusesBrokenQuoting) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {R"("open)", "unterminated quoted word"},      {R"(a "b\")", "unterminated quoted word"},
      {R"("trailing\)", "unterminated quoted word"}, {R"("bad \q escape")", "invalid syntax"},
      {R"("single \' quote")", "invalid syntax"},    {R"("short \x4")", "invalid syntax"},
      {R"("surrogate \ud800")", "invalid syntax"},   {R"("big \U00110000")", "invalid syntax"},
      {R"("octal \400")", "invalid syntax"},         {"\"line\nfeed\"", "invalid syntax"},
  };
  for (const Case& c : cases) {
    auto got = splitWords(c.in);
    ASSERT_FALSE(got.ok()) << c.in;
    EXPECT_EQ(got.error().Message(), c.want) << c.in;
  }
}

// Whatever unitQuote writes, splitWords reads back as the word it was
// given, once systemd's "%%" is undone.
TEST(SplitWordsTest, ReadsBackUnitQuote) {
  const std::string words[] = {
      "plain",
      "with space",
      "quote\" and \\ backslash",
      "dollar $HOME and `cmd`",
      std::string("ctl\x01\x7f\xff\0end", 11),
      "\xc2\xa0\xe2\x80\x8b\xf0\x9f\x98\x80",
  };
  std::string line;
  for (const std::string& w : words) line += unitQuote(w) + " ";
  auto got = splitWords(line);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  ASSERT_EQ(got.value().size(), std::size(words));
  for (size_t i = 0; i < std::size(words); ++i) EXPECT_EQ(got.value()[i], words[i]);
}

}  // namespace
}  // namespace veltra::loginservice
