// veltra-acp: the editor adapter, serving the Agent Client Protocol over
// standard input and output.
#include "entrypoint/main.hpp"
#include "acp/root.hpp"

int main(int argc, char** argv) {
  veltra::entrypoint::Main(veltra::acp::ACPRoot(), "/usr/local/libexec/veltra", true, argc, argv);
  return 0;
}
