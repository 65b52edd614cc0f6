// The reference start of prompt_round_trip: a C++ program that prints one
// line and exits.
#include <cstdio>

int main() {
  std::puts("usage: trivial");
  return 0;
}
