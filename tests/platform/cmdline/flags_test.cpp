// Flag values as the command line sets them: durations in the Go syntax
// users type ("90s", "1h30m"), integers with base prefixes, booleans, and
// what help shows as a flag's default.
#include "platform/cmdline/flags.hpp"

#include <gtest/gtest.h>

namespace veltra::cmdline {
namespace {

using namespace std::chrono_literals;

// The longest accepted values are the int64_t limits in nanoseconds. The negative side reaches one
// nanosecond further, so 16.854775808s at the end is valid only with a minus sign.
TEST(FlagsTest, DurationsParseLikeGo) {
  struct Case {
    std::string text;
    std::chrono::nanoseconds want;
  } good[] = {
      {"0", 0ns},
      {"+0", 0ns},
      {"-0", 0ns},
      {"90s", 90s},
      {"10m", 10min},
      {"1h30m", 90min},
      {"1.5s", 1500ms},
      {".5s", 500ms},
      {"1.s", 1s},
      {"-1m", -1min},
      {"+2ms", 2ms},
      {"1us", 1us},
      {"1\u00b5s", 1us},
      {"1\u03bcs", 1us},
      {"3ns", 3ns},
      {"1h1m1s1ms", 3661001ms},
      {"0.000000001s", 1ns},
      {"2562047h47m16.854775807s", std::chrono::nanoseconds(INT64_MAX)},
      {"-2562047h47m16.854775808s", std::chrono::nanoseconds(INT64_MIN)},
  };
  for (const auto& c : good) {
    auto d = ParseDuration(c.text);
    // Must stop the test on failure, because the next line reads the value.
    ASSERT_TRUE(d.ok()) << c.text << ": " << d.error().Message();
    EXPECT_EQ(*d, c.want) << c.text;
  }
  // Messages quote the whole input, not just the bad part. In "1.2.3s" the number ends after 1.2
  // and a dot follows where a unit should start, hence a missing unit; in "5 s" the space counts
  // as part of the unit.
  struct Bad {
    std::string text, message;
  } bad[] = {
      {"", "time: invalid duration \"\""},
      {"abc", "time: invalid duration \"abc\""},
      {"-", "time: invalid duration \"-\""},
      {".s", "time: invalid duration \".s\""},
      {"1.2.3s", "time: missing unit in duration \"1.2.3s\""},
      {"10", "time: missing unit in duration \"10\""},
      {"1s5", "time: missing unit in duration \"1s5\""},
      {"5x", "time: unknown unit \"x\" in duration \"5x\""},
      {"5 s", "time: unknown unit \" s\" in duration \"5 s\""},
      {"2562047h47m16.854775808s", "time: invalid duration \"2562047h47m16.854775808s\""},
      {"9999999999999999999h", "time: invalid duration \"9999999999999999999h\""},
  };
  for (const auto& c : bad) {
    EXPECT_EQ(ParseDuration(c.text).error().Message(), c.message) << c.text;
  }
}

TEST(FlagsTest, ValuesParseAndRefuseAsTheirKindDoes) {
  FlagSet set;
  // Int and Bool return pointers to the values that later Set calls write. The boolean starts as
  // true so that parsing "F" makes a visible change.
  int64_t* n = set.Int("n", "", 0, "");
  bool* b = set.Bool("b", "", true, "");
  // A leading zero means octal, so 017 = 1 * 8 + 7 = 15. An underscore is accepted after a base
  // prefix, as in 0x_ff, but not in the plain decimal 1_000.
  struct Case {
    std::string flag, text;
    int64_t n;
    std::string message;
  } cases[] = {
      {"n", "42", 42, ""},
      {"n", "-0x10", -16, ""},
      {"n", "0o17", 15, ""},
      {"n", "017", 15, ""},
      {"n", "0b101", 5, ""},
      {"n", "0x_ff", 255, ""},
      {"n", "-9223372036854775808", INT64_MIN, ""},
      {"n", "9223372036854775808", 0,
       "invalid argument \"9223372036854775808\" for \"--n\" flag: strconv.ParseInt: parsing "
       "\"9223372036854775808\": value out of range"},
      {"n", "1_000", 0,
       "invalid argument \"1_000\" for \"--n\" flag: strconv.ParseInt: parsing \"1_000\": invalid "
       "syntax"},
      {"n", "0x", 0,
       "invalid argument \"0x\" for \"--n\" flag: strconv.ParseInt: parsing \"0x\": invalid "
       "syntax"},
      {"n", "", 0,
       "invalid argument \"\" for \"--n\" flag: strconv.ParseInt: parsing \"\": invalid syntax"},
      {"b", "F", 0, ""},
      {"b", "yes", 0,
       "invalid argument \"yes\" for \"--b\" flag: strconv.ParseBool: parsing \"yes\": invalid "
       "syntax"},
  };
  for (const auto& c : cases) {
    *n = 0;
    Error err = set.Set(c.flag, c.text);
    EXPECT_EQ(err.Message(), c.message) << c.text;
    // The number is compared for accepted integers only; what a refused text leaves in the target
    // is not tested.
    if (c.message.empty() && c.flag == "n") {
      EXPECT_EQ(*n, c.n) << c.text;
    }
  }
  // "F" cleared it, and the refused "yes" did not set it again.
  EXPECT_FALSE(*b);
  EXPECT_TRUE(set.Changed("n"));
  // Asking about an undeclared name gives false, not an error.
  EXPECT_FALSE(set.Changed("missing"));
}

TEST(FlagsTest, ListsSplitQuotedFieldsAndReplaceTheirDefault) {
  FlagSet set;
  auto* slice = set.StringSlice("s", "", {"d"}, "");
  auto* array = set.StringArray("a", "", {"d"}, "");
  // Without the C++ escapes the text is x,"y,z","q""q". Quotes protect the comma, and a doubled
  // quote inside them stands for one, giving three items.
  ASSERT_FALSE(set.Set("s", "x,\"y,z\",\"q\"\"q\""));
  // The first Set dropped the default "d"; this one appends.
  ASSERT_FALSE(set.Set("s", "w"));
  EXPECT_EQ(*slice, (std::vector<std::string>{"x", "y,z", "q\"q", "w"}));
  // A string array takes each text as one item: the comma doesn't split it, and an empty text
  // still adds an item.
  ASSERT_FALSE(set.Set("a", "x,y"));
  ASSERT_FALSE(set.Set("a", ""));
  EXPECT_EQ(*array, (std::vector<std::string>{"x,y", ""}));
  // A quote inside an unquoted field is refused, and so is a quoted field that is never closed.
  EXPECT_TRUE(set.Set("s", "a\"b"));
  EXPECT_TRUE(set.Set("s", "\"open"));
}

TEST(FlagsTest, UsagesAlignAndShowOnlyDefaultsThatAreNotZero) {
  FlagSet set;
  set.String("name", "n", "x", "the name");
  set.String("empty", "", "", "no default shown");
  set.Duration("wait", "", 90s, "how long");
  set.Bool("quiet", "q", false, "say less");
  set.Bool("loud", "", true, "say more\nsecond line");
  // Has a default that would be shown, so its absence below is due to the hiding alone.
  set.Int("hidden", "", 3, "not shown");
  ASSERT_FALSE(set.MarkHidden("hidden"));
  // Sorted by name, not by declaration. The widest entry, --wait duration, sets the column, and a
  // second usage line is indented to it. The 90s default is printed as 1m30s.
  EXPECT_EQ(set.FlagUsages(),
            "      --empty string    no default shown\n"
            "      --loud            say more\n"
            "                        second line (default true)\n"
            "  -n, --name string     the name (default \"x\")\n"
            "  -q, --quiet           say less\n"
            "      --wait duration   how long (default 1m30s)\n");
}

}  // namespace
}  // namespace veltra::cmdline
