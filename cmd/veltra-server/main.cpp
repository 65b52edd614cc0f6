// veltra-server: runs the daemon runtime in the foreground, in this process.
#include "localdaemon/foreground.hpp"

int main(int argc, char** argv) { return veltra::localdaemon::ServerMain(argc, argv); }
