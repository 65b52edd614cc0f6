/*
 * Chooses the wording by testing for exactly 1, so zero and negative counts take the plural.
 */
#include "tui/shared/counted.hpp"

#include <fmt/format.h>

namespace veltra::tuishared {

std::string counted(long long n, std::string_view noun) {
  if (n == 1) return fmt::format("1 {}", noun);
  return fmt::format("{} {}s", n, noun);
}

}  // namespace veltra::tuishared
