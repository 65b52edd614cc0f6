// The lock file that keeps one serving process per home directory and name
// ("web" for a serving gateway, "web-control" for the gateway's control
// operations, "proxy" for the model proxy).
#pragma once

#include <string_view>

#include "platform/error.hpp"
#include "platform/sys/lock.hpp"

namespace veltra::background {

// Takes an exclusive flock on HomeDir()/<name>.lock without waiting; the
// lock lasts while the returned file stays open. Held by another process:
// "veltra <name> is already running".
Result<sys::FileLock> serverLock(std::string_view name);

}  // namespace veltra::background
