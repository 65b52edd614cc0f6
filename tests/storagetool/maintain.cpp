#include <cstdio>

#include "tool.hpp"

namespace veltra::testsupport::storagetool {

int Maintain(const std::vector<std::string>&) {
  std::fprintf(stderr, "maintain is not built yet\n");
  return 1;
}

}  // namespace veltra::testsupport::storagetool
