// The wait after a start submitted to launchd: the error of a job that
// launchd could not get past its spawn helper, which the start policy
// answers by registering the job again.
#pragma once

#include <cstdint>
#include <string>

#include "platform/error.hpp"

namespace veltra::localdaemon {

// The job stayed in launchd's "xpcproxy" state with one process id for the
// spawn limit (10 s): launchd never got to run the daemon's program.
class LaunchdSpawnStuckError : public ErrorNode {
 public:
  explicit LaunchdSpawnStuckError(int64_t pid) : PID(pid) {}
  std::string Message() const override;

  int64_t PID = 0;
};

}  // namespace veltra::localdaemon
