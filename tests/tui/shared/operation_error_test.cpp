/*
 * Checks the text shown for a failed operation. A plain error reads as the prefix and its message,
 * while an uncertain outcome gives the caller's own sentence alone, without the prefix.
 */
#include "tui/shared/operation_error.hpp"

#include <gtest/gtest.h>

#include <string>

#include "daemon/core/errors.hpp"

namespace veltra::tuishared {
namespace {

TEST(OperationError, UncertainOutcomesKeepThePagesWording) {
  const Error plain = New("session not found");
  // The cases also wrap this error, since its type has to be found through the outer layer.
  const Error uncertain =
      MakeError<daemon::UncertainOutcomeError>(New("timeout"), "rename session");
  // In the last case the escapes vanish with their payload, so "bad", the cleared screen and
  // "name" join to "bad name".
  const struct {
    std::string what;
    Error err;
    std::string prefix;
    std::string want;
  } cases[] = {
      {"plain", plain, "rename failed: ", "rename failed: session not found"},
      {"no prefix", plain, "", "session not found"},
      {"wrapped plain", Wrap(plain, "rename"), "x: ", "x: rename: session not found"},
      {"uncertain", uncertain, "rename failed: ", "the rename may have happened; check the name"},
      {"wrapped uncertain", Wrap(uncertain, "page"), "",
       "the rename may have happened; check the name"},
      {"outside text", New("bad \x1b[2Jname\x1b]0;t\x07"), "e: ", "e: bad name"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OperationError(c.err, c.prefix, "the rename may have happened; check the name"),
              c.want)
        << c.what;
  }
}

}  // namespace
}  // namespace veltra::tuishared
