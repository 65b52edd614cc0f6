// The application service as the common start-up hands it to commands: the
// ways to reach the local daemon and the daemon operations that the storage
// commands borrow. The start-up fills every function.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemon/connection.hpp"
#include "daemon/usage.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"

namespace veltra::app {

struct Service {
  // Finds the local daemon or starts it, and verifies it.
  std::function<Result<std::shared_ptr<daemon::Connection>>(const Context&)> Connect;
  // Attaches to a daemon that already runs; never starts one.
  std::function<Result<std::shared_ptr<daemon::Connection>>(const Context&)> Existing;
  // Connects, then deletes each session (full identifiers) in order.
  std::function<Error(const Context&, const std::vector<std::string>&)> DeleteSessions;
  // The daemon's storage report over an existing connection; none when no
  // daemon runs.
  std::function<Result<std::optional<daemon::StorageReport>>(const Context&)> StorageReport;
};

}  // namespace veltra::app
