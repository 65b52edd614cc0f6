// The daemon's LaunchAgent as launchctl sees it: the job's target in the
// user's GUI domain and the three changes of its registration. Each change is
// one bounded launchctl run; a failure carries launchctl's own diagnostic.
#pragma once

#include <string>

#include "localdaemon/unit.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"

namespace veltra::localdaemon {

// "gui/<real user id>/<Label>".
std::string Target(const DaemonUnit& unit);
// "gui/<real user id>": the domain the job is registered in.
std::string LaunchdDomain();

// Registers the job from its property list: launchctl bootstrap <domain> <Path>.
Error Bootstrap(const DaemonUnit& unit, const Context& ctx);
// Starts the registered job: launchctl kickstart <target>.
Error Kickstart(const DaemonUnit& unit, const Context& ctx);
// Unregisters the job (launchd stops it): launchctl bootout <target>.
Error Bootout(const DaemonUnit& unit, const Context& ctx);

}  // namespace veltra::localdaemon
