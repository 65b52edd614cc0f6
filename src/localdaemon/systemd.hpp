// The systemd user manager as the lifecycle's service platform: the daemon's
// unit (or its declared companion) observed through `systemctl --user` and
// classed for the connector, and the verbs run on it.
#pragma once

#include "localdaemon/service_platform.hpp"

namespace veltra::localdaemon {

// The systemd platform; SelectedServicePlatform() returns it on Linux.
const ServicePlatform& SystemdServicePlatform();

}  // namespace veltra::localdaemon
