// The daemon group of veltra: start and print the address, stop, serve in
// place, and the user service's install, uninstall and status.
#pragma once

#include <memory>

#include "cli/executor.hpp"
#include "platform/cmdline/command.hpp"

namespace veltra::cli {

// daemon with install, uninstall and status added, in that order.
std::unique_ptr<cmdline::Command> newDaemon(const Dependencies& deps);
std::unique_ptr<cmdline::Command> newDaemonStatus(const Dependencies& deps);

}  // namespace veltra::cli
