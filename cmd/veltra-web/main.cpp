// veltra-web: the web gateway, which serves the browser client and forwards
// its calls to the local daemon.
#include "entrypoint/main.hpp"
#include "gateway/command.hpp"

int main(int argc, char** argv) {
  veltra::entrypoint::Main(veltra::gateway::WebRoot(), "/usr/local/libexec/veltra", false, argc,
                           argv);
  return 0;
}
