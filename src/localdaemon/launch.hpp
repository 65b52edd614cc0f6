// Launching the local daemon of a home: attaching to a discovered daemon or,
// when none answers, starting one (or handing the start to a standby
// runtime) under launcher.lock, waiting until it is ready and attaching.
#pragma once

#include <memory>

#include "daemon/core/connection.hpp"
#include "localdaemon/discovery.hpp"
#include "localdaemon/records.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"

namespace veltra::localdaemon {

// Attaches to the daemon of snapshot; launches one when that daemon turns
// out to be restarting. Either success starts a standby for the next launch.
Result<std::shared_ptr<daemon::Connection>> AttachOrLaunch(
    const Context& ctx, const LocalOptions& options, const daemon::ConnectionSnapshot& snapshot);
// The same for a discovered daemon, attached over the discovery's probe
// connection.
Result<std::shared_ptr<daemon::Connection>> AttachOrLaunch(const Context& ctx,
                                                           const LocalOptions& options,
                                                           const Discovery& found);

}  // namespace veltra::localdaemon
