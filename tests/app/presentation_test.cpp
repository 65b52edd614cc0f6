// The listings' presentation helpers: the age of the last reply at each
// boundary, text cleaned of controls and bidirectional formatting, and the
// level look-ups of an editor's model settings.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/detail/service.hpp"
#include "app/service.hpp"

namespace veltra::app {
namespace {

// Each unit begins exactly at its boundary and the count is cut, not rounded: 59 s is still "just
// now", 3599 s gives 3599 / 60 = 59m, and 86399 s gives 23h. Days are the largest unit, so 400
// days stay in days.
TEST(AssistantAge, EachBoundary) {
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
  const int64_t t = 1'700'000'000;
  struct Case {
    // Empty means the time is not known. That differs from 0, which is a real time (the epoch) and
    // gets an age: 1'700'000'000 / 86400, cut to 19675 days.
    std::optional<int64_t> at;
    const char* want;
  };
  const Case cases[] = {
      {std::nullopt, "time unknown"}, {t, "just now"},
      {t - 59, "just now"},           {t - 60, "1m ago"},
      {t - 3599, "59m ago"},          {t - 3600, "1h ago"},
      {t - 86399, "23h ago"},         {t - 86400, "1d ago"},
      {t - 86400 * 400, "400d ago"},  {t + 1, "just now"},  // from the future
      {t + 86400 * 3, "just now"},    {0, "19675d ago"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AssistantAge(c.at, now), c.want) << (c.at ? std::to_string(*c.at) : "none");
  }
}

TEST(AssistantAge, SubSecondNowCountsWholeSeconds) {
  // This must count as second 60. Rounded up to 61, the reply at second 1 would be 60 s old and
  // read "1m ago".
  const auto now = std::chrono::system_clock::time_point(std::chrono::milliseconds(60'999));
  EXPECT_EQ(AssistantAge(1, now), "just now");  // 59.999 s
  EXPECT_EQ(AssistantAge(0, now), "1m ago");
}

// One space stands for one code point, not one byte: U+202E is three bytes in UTF-8 but leaves a
// single space. Neighbouring controls are not merged, so "\r\t" leaves two.
TEST(BlankControls, ControlsAndBidiFormattingBecomeSpaces) {
  struct Case {
    // A std::string keeps its length, so the row with an embedded NUL is passed and compared
    // whole; a plain C string would end at "nul".
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"plain title", "plain title"},
      {"two\nlines\r\ttab", "two lines  tab"},
      {std::string("nul\0byte", 8), "nul byte"},
      {"\x1b[31mred", " [31mred"},  // the escape byte alone goes; the rest is text
      {"del\x7f", "del "},
      {"c1\u0085\u009b", "c1  "},
      {"evil\u202Eright", "evil right"},
      {"\u202A\u202B\u202C\u202D\u202E", "     "},
      {"\u2066iso\u2067\u2068\u2069", " iso   "},
      {"keep\u200Band\u2065and\u206A", "keep\u200Band\u2065and\u206A"},  // neighbours stay
      {"\u00e9t\u00e9 \U0001F600", "\u00e9t\u00e9 \U0001F600"},
      {"bad\xff\xfeutf8", "bad\xff\xfeutf8"},  // invalid bytes are not controls
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BlankControls(c.in), c.want) << c.in;
  }
}

// A non-empty entry under the exact key wins. Otherwise the part after the first slash is compared
// with that of the other keys, and a list is used only if exactly one non-empty one matches; two
// candidates are ambiguous and give nothing.
TEST(LevelsFor, ExactKeyThenTheOneKeyOfTheSameModel) {
  using Levels = std::map<std::string, std::vector<std::string>>;
  const std::vector<std::string> list = {"low", "high"};
  struct Case {
    const char* name;
    Levels levels;
    const char* model;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"exact key", {{"alpha/m1", list}}, "alpha/m1", list},
      {"same model under another provider", {{"alpha/m1", list}}, "beta/m1", list},
      {"two other providers: none", {{"alpha/m1", list}, {"gamma/m1", {"max"}}}, "beta/m1", {}},
      {"two other providers, one empty", {{"alpha/m1", list}, {"gamma/m1", {}}}, "beta/m1", list},
      {"model without a slash", {{"alpha/m1", list}, {"m1", {"x"}}}, "m2", {}},
      {"model without a slash, exact entry", {{"m1", {"x"}}}, "m1", {"x"}},
      {"model without a slash matches no key", {{"alpha/m1", list}}, "m1", {}},
      {"nothing after the slash", {{"alpha/", list}}, "beta/", {}},
      {"empty exact entry falls through", {{"beta/m1", {}}, {"alpha/m1", list}}, "beta/m1", list},
      {"empty exact entry, nothing else", {{"beta/m1", {}}}, "beta/m1", {}},
      {"split at the first slash", {{"alpha/m1/mini", list}}, "beta/m1/mini", list},
      {"a key without a slash is not a model part", {{"m1", list}}, "beta/m1", {}},
      {"different model", {{"alpha/m1", list}}, "beta/m2", {}},
      {"empty map", {}, "alpha/m1", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::levelsFor(c.model, c.levels), c.want) << c.name;
  }
}

TEST(ACPSettings, EffortAndWindowLevelsFollowTheModel) {
  ACPSettings settings;
  settings.Model = "beta/m1";
  // There is no entry for beta/m1, so the levels come from alpha/m1. The beta/m2 entry shares only
  // the provider, which does not count.
  settings.Efforts = {{"alpha/m1", {"low", "high"}}, {"beta/m2", {"max"}}};
  // Here the exact key exists, so alpha/m1 and its 64000 must not be used or mixed in.
  settings.Windows = {{"beta/m1", {128000, 1000000}}, {"alpha/m1", {64000}}};
  EXPECT_EQ(settings.EffortLevels(), (std::vector<std::string>{"low", "high"}));
  EXPECT_EQ(settings.WindowLevels(), (std::vector<int64_t>{128000, 1000000}));
  settings.Model = "gamma/m3";
  EXPECT_TRUE(settings.EffortLevels().empty());
  EXPECT_TRUE(settings.WindowLevels().empty());
}

}  // namespace
}  // namespace veltra::app
