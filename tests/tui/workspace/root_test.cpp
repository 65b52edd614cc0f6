// The line a non-interactive open prints.
#include "tui/workspace/root.hpp"

#include <gtest/gtest.h>

namespace veltra::workspace {
namespace {

TEST(OpenAnswerJSON, SessionOnlyWhenSelectedAndTheListNeverNull) {
  app::PreparedOpen none;
  EXPECT_EQ(OpenAnswerJSON(none), R"({"sessions":[]})");

  app::PreparedOpen one;
  one.Selected = daemon::Session{};
  one.Selected->ID = "01a2b3c4-<\u2028>";
  EXPECT_EQ(
      OpenAnswerJSON(one).rfind(R"({"session":"01a2b3c4-\u003c\u2028\u003e","sessions":[])", 0), 0u)
      << OpenAnswerJSON(one);
}

}  // namespace
}  // namespace veltra::workspace
