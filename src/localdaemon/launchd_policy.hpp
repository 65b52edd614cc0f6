// The daemon's launchd LaunchAgent as the lifecycle's service manager: how
// a job is classed, reported, started, stopped and registered again. The
// platform is in use only in launchd mode, which a build turns on by
// installing a launchctl runner; a Linux build never does, so there it is
// reached only from tests.
#pragma once

#include "localdaemon/service.hpp"

namespace veltra::localdaemon {

// The launchd service platform (LaunchdMode() true). Its observations run
// launchctl through the installed runner.
const ServicePlatform& LaunchdServicePlatform();

}  // namespace veltra::localdaemon
