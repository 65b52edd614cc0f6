// What a daemon service file records: the environment and the program the
// service runs. Both service managers and the launchd job reader share it.
#pragma once

#include <map>
#include <string>

namespace veltra::localdaemon {

struct Definition {
  std::map<std::string, std::string> Environment;  // variable name → value
  std::string Executable;                          // absolute path of the program the service runs
};

}  // namespace veltra::localdaemon
