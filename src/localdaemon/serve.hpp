// Running the daemon in this very process, as a service manager starts it:
// which daemon runtimes a user service may run, and replacing this process
// with the daemon command.
#pragma once

#include <string>

#include "platform/context.hpp"
#include "platform/error.hpp"

namespace veltra::localdaemon {

// Empty when a user service may run the selected daemon runtime: a packaged
// launcher named by VELTRA_DAEMON, no AppImage, not the source checkout's
// launcher. home and useServer are not consulted.
Error ValidateServiceLauncher(const std::string& home, const std::string& projectRoot,
                              bool useServer);

// Replaces this process with the daemon command of the home, in its
// environment without VELTRA_PARENT_PID and the VELTRA_STANDBY* variables.
// Returns only on failure.
Error Serve(const Context& ctx, const std::string& home, const std::string& projectRoot,
            bool useServer);

}  // namespace veltra::localdaemon
