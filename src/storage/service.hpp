// The storage service as the common start-up hands it to commands: the
// daemon runtime's storage tool, the online report, the clock, whether a
// daemon runs, session deletion and the home directory. The start-up fills
// every field.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daemon/usage.hpp"
#include "localdaemon/command.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"

namespace veltra::storage {

struct Service {
  // Prepares, without starting it, a command of the daemon runtime's
  // storage tool with these arguments.
  std::function<Result<localdaemon::Command>(const Context&, const std::vector<std::string>&)>
      Command;
  // The daemon's own report; none when no daemon runs.
  std::function<Result<std::optional<daemon::StorageReport>>(const Context&)> OnlineReport;
  std::function<std::chrono::system_clock::time_point()> Now;
  // Whether a daemon runs, and the error of finding out; both may be set.
  std::function<std::pair<bool, Error>()> Running;
  std::function<Error(const Context&, const std::vector<std::string>&)> DeleteSessions;
  std::string Home;
};

}  // namespace veltra::storage
