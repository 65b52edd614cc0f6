// Stopping a daemon: asking it to shut down, and waiting until its process
// has gone. The lifecycle uses both to stop or replace a daemon.
#pragma once

#include <cstdint>

#include "daemon/core/connection.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"

namespace veltra::daemon {

// Asks the daemon to drain and stop ("stop daemon"), its kernels too when
// stopKernels (given 30 s). The request names the daemon's instance (probed
// first when the connection has none) and is never sent twice: a reply that
// is lost or does not confirm the draining is an uncertain outcome.
Error StopDaemon(const Context& ctx, Connection* conn, bool stopKernels);

// Waits, at most 35 s, until process pid no longer exists, testing every
// 10 ms. A process of another user counts as existing.
Error WaitForExit(const Context& ctx, int64_t pid);

}  // namespace veltra::daemon
