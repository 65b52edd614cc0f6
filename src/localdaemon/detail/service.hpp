// The wait after a start submitted to a service manager.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "daemon/core/connection.hpp"
#include "localdaemon/detail/startup_progress.hpp"
#include "localdaemon/service.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"

namespace veltra::localdaemon {

// Follows the service of home until its daemon is ready (then attaches to
// it) or the start has clearly failed. logInfo and logOffset describe
// daemon.log before the start, before the daemon record seen then. Bounded
// by the context and by the log's stall limit.
Result<std::shared_ptr<daemon::Connection>> AwaitManaged(
    const Context& ctx, const std::string& home, std::optional<logFileInfo> logInfo,
    int64_t logOffset, const daemon::ConnectionSnapshot& before, const ServicePlatform& platform);

}  // namespace veltra::localdaemon
