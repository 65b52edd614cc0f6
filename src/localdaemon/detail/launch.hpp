// The steps of a launch: the lock, the wait for a free home (or the stop of
// an approved daemon), the start or hand-over, and the wait for readiness,
// and their error texts. The limits are those of the lifecycle timing
// (detail/timing.hpp).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "daemon/core/connection.hpp"
#include "localdaemon/command.hpp"
#include "localdaemon/detail/exit_queue.hpp"
#include "localdaemon/discovery.hpp"
#include "localdaemon/records.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"

namespace veltra::localdaemon {

using ConnectionPtr = std::shared_ptr<daemon::Connection>;

// What startLocal hands to awaitLocalStartup.
struct startRecord {
  daemon::ConnectionSnapshot previous;  // the record this start replaces, or empty
  std::string logPath;                  // daemon.log in the home
  int64_t logOffset = 0;                // where this start's output begins
  std::shared_ptr<exitQueue> exits;     // the daemon process's exit, once
};

// launchHome, then a standby for the next launch.
Result<ConnectionPtr> launchLocal(const Context& ctx, const LocalOptions& options,
                                  const std::optional<daemon::ConnectionSnapshot>& previous);

// The whole launch under launcher.lock; previous is the daemon whose restart
// the person approved.
Result<ConnectionPtr> launchHome(const Context& ctx, const LocalOptions& options,
                                 const std::optional<daemon::ConnectionSnapshot>& previous);

// Until the home is free: conn set when a daemon someone else started is
// attached; otherwise the snapshot the start replaces.
struct homeFreeResult {
  ConnectionPtr conn;
  daemon::ConnectionSnapshot snapshot;
};
Result<homeFreeResult> awaitHomeFreeOrAttach(const Context& ctx, const std::string& home,
                                             Error discoveryErr, Discovery discovery);

// Stops the approved daemon and waits until it has released the home.
Error stopApprovedForUpgrade(const Context& ctx, const std::string& home, Error discoveryErr,
                             const daemon::ConnectionSnapshot& approved,
                             const Discovery& discovery);

// Opens the log, starts cmd (or hands it to a standby) and waits for it.
Result<ConnectionPtr> startLocal(const Context& ctx, Command cmd, const LocalOptions& options,
                                 const daemon::ConnectionSnapshot& previous);

Result<ConnectionPtr> awaitLocalStartup(const Context& startCtx, const Context& callerCtx,
                                        const LocalOptions& options, const startRecord& start);

bool isTransientStartupError(const Error& err, const Discovery& discovery,
                             const daemon::ConnectionSnapshot& previous);

// The exit status in an exit error or a standby's report; -1 otherwise.
int exitStatus(const Error& err);

// The LocalError of a start that did not become ready in time.
Error startupWaitError(const std::string& home, const std::string& logPath, bool exited,
                       const std::string& what);

// The cause of a start whose process ended before it was ready.
Error startupExitError(const Error& exit, const std::string& logPath, int64_t logOffset,
                       const std::string& projectRoot);

}  // namespace veltra::localdaemon
