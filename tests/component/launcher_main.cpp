// Test helper: behaves as a front-end's start-up would. "exec <component>
// <display name> [args...]" reads the resume token, then hands over to the
// sibling, printing a failure and exiting with its launch status. "token"
// prints the resume token, then whether OSC7577_TOKEN is still set.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "component/launch.hpp"

int main(int argc, char** argv) {
  const std::string& token = veltra::component::ResumeToken();
  if (argc >= 2 && std::string_view(argv[1]) == "token") {
    std::printf("token=%s\nstill-set=%s\n", token.c_str(),
                std::getenv("OSC7577_TOKEN") != nullptr ? "yes" : "no");
    return 0;
  }
  if (argc < 4 || std::string_view(argv[1]) != "exec") {
    std::fprintf(stderr, "usage: launcher exec <component> <display> [args...] | token\n");
    return 2;
  }
  std::vector<std::string> args(argv + 4, argv + argc);
  veltra::Error err = veltra::component::Exec(argv[2], argv[3], args);
  std::fprintf(stderr, "%s\n", err.Message().c_str());
  if (const auto* launch = veltra::As<veltra::component::LaunchError>(err)) return launch->code;
  return 1;
}
