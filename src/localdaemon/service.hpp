// Service observation: whether the daemon of a home directory is registered
// with the platform's user-service manager, what that service is doing, and
// one class that sums it up for every caller that attaches to, starts, stops
// or reports on the daemon. The service manager is chosen at run time
// (ServicePlatform, in service_platform.hpp); where there is none, every
// observation is "standalone".
#pragma once

#include <string>

#include "localdaemon/service_platform.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"

namespace veltra::localdaemon {

// No service manager: no registration exists, every observation is
// "standalone".
const ServicePlatform& NoServiceManager();

// The service manager this program uses: the systemd user manager on
// Linux, none elsewhere.
const ServicePlatform& SelectedServicePlatform();

// An observation and its error: on an error the view still carries the
// Discovery that was obtained, and no class.
struct ObservedService {
  ServiceView View;
  Error Err;
};

// Discovers the daemon of home and classes its service registration, through
// the selected platform or the one given.
ObservedService ObserveService(const Context& ctx, const std::string& home);
ObservedService ObserveService(const Context& ctx, const std::string& home,
                               const ServicePlatform& platform);

}  // namespace veltra::localdaemon
