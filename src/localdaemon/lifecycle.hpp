// Daemon control as the daemon command and its subcommands reach it:
// install and remove the daemon's user service, serve in place, report,
// stop. The connector implements it.
#pragma once

#include <string>

#include "localdaemon/service.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"

namespace veltra::localdaemon {

class DaemonLifecycle {
 public:
  virtual ~DaemonLifecycle() = default;

  // Installs the daemon's user service; the message to show.
  virtual Result<std::string> Install(const Context& ctx) = 0;
  // Replaces the process with the daemon, as a service manager runs it.
  // Returns only on failure.
  virtual Error Serve(const Context& ctx) = 0;
  // Observes the daemon and its user service.
  virtual Result<ServiceStatus> Status(const Context& ctx) = 0;
  // Asks the running daemon to stop (its kernels too when stopKernels) and
  // waits until it has gone.
  virtual Error Stop(const Context& ctx, bool stopKernels) = 0;
  // Removes the daemon's user service; the message to show.
  virtual Result<std::string> Uninstall(const Context& ctx) = 0;
};

// The refusals outside launchd mode.
inline constexpr std::string_view InstallUnsupportedText =
    "daemon service installation currently requires Linux systemd user services";
inline constexpr std::string_view UninstallUnsupportedText =
    "daemon service installation currently requires Linux";

}  // namespace veltra::localdaemon
