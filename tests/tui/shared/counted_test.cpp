/*
 * Checks that counted puts a number before a noun and adds an "s" for each tested value but 1, so
 * 0 and -1 read as plurals.
 */
#include "tui/shared/counted.hpp"

#include <gtest/gtest.h>

namespace veltra::tuishared {
namespace {

TEST(Counted, OneIsSingularEverythingElsePlural) {
  struct Case {
    long long n;
    const char* noun;
    const char* want;
  } cases[] = {
      {0, "session", "0 sessions"},
      {1, "session", "1 session"},
      {2, "session", "2 sessions"},
      {-1, "session", "-1 sessions"},
      {12, "session override", "12 session overrides"},
  };
  for (const auto& c : cases) EXPECT_EQ(counted(c.n, c.noun), c.want) << c.n;
}

}  // namespace
}  // namespace veltra::tuishared
