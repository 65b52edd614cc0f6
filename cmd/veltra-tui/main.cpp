// veltra-tui: the terminal client.
#include "entrypoint/main.hpp"
#include "tui/workspace/root.hpp"

int main(int argc, char** argv) {
  // TUIRoot is passed as it stands, not as the result of a call.
  veltra::entrypoint::Main(veltra::workspace::TUIRoot, "/usr/local/libexec/veltra", false, argc,
                           argv);
  return 0;
}
