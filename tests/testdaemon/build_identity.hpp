// The build identity that the client's lifecycle expects of a daemon program,
// so that a client attaching to a running test daemon sees the build it would
// have started itself and does not offer to restart it. Worked out here with
// the test daemon's own code: the daemon links no client library.
#pragma once

#include <string>

namespace veltra::testdaemon {

struct BuildIdentity {
  std::string build;   // VELTRA_BUILD, else the program's fully resolved path
  std::string digest;  // of the compiled application beside the program; "" when none
};

// The identity of the daemon program at program (a path as VELTRA_DAEMON
// names it). What cannot be determined is empty.
BuildIdentity LaunchedIdentity(const std::string& program);

}  // namespace veltra::testdaemon
