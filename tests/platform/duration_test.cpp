/*
 * Runs FormatDuration over a table of nanosecond counts and expected strings, from zero through
 * the sub-second units to both ends of the int64_t range.
 */
#include "platform/duration.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace veltra {
namespace {

using namespace std::chrono_literals;

TEST(FormatDurationTest, MatchesGoDurationString) {
  struct Case {
    std::chrono::nanoseconds d;
    std::string want;
  };
  // The last row guards the sign handling: INT64_MIN has no positive counterpart in int64_t, so
  // negating it as is would overflow, and its fraction ends in 8 where INT64_MAX ends in 7.
  const std::vector<Case> cases = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {999ns, "999ns"},
      {1000ns, "1\xc2\xb5s"},
      {1100ns, "1.1\xc2\xb5s"},
      {2200us, "2.2ms"},
      {250ms, "250ms"},
      {1500ms, "1.5s"},
      {1s, "1s"},
      {90s, "1m30s"},
      {300s, "5m0s"},
      {1h, "1h0m0s"},
      {2h, "2h0m0s"},
      {3h + 25min + 45s + 500ms, "3h25m45.5s"},
      {1h + 1ns, "1h0m0.000000001s"},
      {-1500ms, "-1.5s"},
      {-1ns, "-1ns"},
      {std::chrono::nanoseconds(INT64_MAX), "2562047h47m16.854775807s"},
      {std::chrono::nanoseconds(INT64_MIN), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDuration(c.d), c.want) << c.d.count() << "ns";
  }
}

}  // namespace
}  // namespace veltra
