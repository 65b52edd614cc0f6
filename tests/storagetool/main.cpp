/*
 * Picks a mode by the word after "storage" and exits with the status it returns.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "tool.hpp"

int main(int argc, char** argv) {
  // Leaves out the program name, so a mode's operands start at args[2].
  std::vector<std::string> args(argv + 1, argv + argc);
  namespace tool = veltra::testsupport::storagetool;
  if (args.size() >= 2 && args[0] == "storage") {
    if (args[1] == "inspect" || args[1] == "inspect-owned") return tool::Inspect(args);
    if (args[1] == "maintain") return tool::Maintain(args);
  }
  std::fprintf(stderr, "storage tool stand-in: unknown arguments\n");
  return 2;
}
