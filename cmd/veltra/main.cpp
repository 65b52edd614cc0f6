// veltra: the main command line (a prompt from the command line, sessions,
// the daemon) and the door to the terminal client and the other front-ends.
#include "entrypoint/main.hpp"
#include "cli/root.hpp"

int main(int argc, char** argv) {
  veltra::entrypoint::Main(veltra::cli::RootCommand(), "/usr/local/libexec/veltra", false, argc,
                           argv);
  return 0;
}
