// Test helper: prints ProjectRoot(argv[1]) as a program installed somewhere
// finds it.
#include <cstdio>

#include "config/paths.hpp"

int main(int argc, char** argv) {
  std::printf("%s", veltra::config::ProjectRoot(argc > 1 ? argv[1] : "").c_str());
  return 0;
}
