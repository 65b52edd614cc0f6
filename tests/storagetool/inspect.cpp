/*
 * Answers every inspect call with exit status 1, whatever the arguments.
 */
#include <cstdio>

#include "tool.hpp"

namespace veltra::testsupport::storagetool {

int Inspect(const std::vector<std::string>&) {
  std::fprintf(stderr, "inspect is not built yet\n");
  return 1;
}

}  // namespace veltra::testsupport::storagetool
