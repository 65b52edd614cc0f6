// A loaded launchd job as `launchctl print` and `launchctl print-disabled`
// show it. The reader that fills it lives with the launchd observation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "localdaemon/definition.hpp"

namespace veltra::localdaemon {

struct LaunchdObservation {
  // The loaded job's environment and its first argument.
  localdaemon::Definition Definition;
  std::optional<int> ExitCode;  // the last exit status (0-255)
  std::optional<int> Signal;    // the signal (1-31) that last ended the job
  std::string State;            // launchd's "state" field
  std::string Path;             // the property list launchd loaded the job from
  std::string OSReason;         // "last exit reason"; empty when absent
  int64_t PID = 0;              // the job's process id, 0 when none
  uint64_t Runs = 0;            // how many times launchd started the job
  bool Loaded = false;          // `launchctl print` succeeded
  bool DomainAbsent = false;    // the user's GUI domain does not exist
  bool Disabled = false;        // print-disabled lists the job as disabled
  bool NeverExited = false;     // "last exit code" reads "(never exited)"
};

}  // namespace veltra::localdaemon
