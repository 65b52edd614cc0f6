// Test helper standing in for a sibling program: writes its argument vector
// and then its environment to standard output, each entry ended by a NUL
// byte, after the number of arguments.
#include <unistd.h>

#include <cstdio>
#include <cstring>

extern char** environ;

int main(int argc, char** argv) {
  std::printf("%d", argc);
  std::fputc('\0', stdout);
  for (int i = 0; i < argc; ++i) std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, stdout);
  for (char** e = environ; *e != nullptr; ++e) std::fwrite(*e, 1, std::strlen(*e) + 1, stdout);
  return 0;
}
