// Internal steps of discovery, exposed for the package's other files and
// tests.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/core/connection.hpp"
#include "localdaemon/discovery.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"

namespace veltra::localdaemon {

// The most bytes daemon.json may hold.
inline constexpr size_t kDiscoveryRecordLimit = 65536;

// The byte-level part of reading daemon.json: the size limit (bytes holds at
// most kDiscoveryRecordLimit + 1 of the file), the decode and the value
// requirements. Failures are LocalError invalid_discovery for home.
Result<daemon::ConnectionSnapshot> decodeDiscoveryRecord(std::string_view bytes,
                                                         const std::string& home);

// Reads daemon.json in home: nullopt when there is none. Failures are
// LocalError discovery_unavailable (cannot open or read; a FIFO or other
// irregular file counts as unreadable) or invalid_discovery.
Result<std::optional<daemon::ConnectionSnapshot>> readDiscoverySnapshot(const std::string& home);

// Sorts a failed probe of the record's daemon. `out` is always assigned.
Error classifyProbeError(const Context& ctx, const std::string& home, const Error& probeErr,
                         const daemon::ConnectionSnapshot& snapshot, Discovery& out);

// Checks what answered against the record and this client. `out` is always
// assigned.
Error verifyDiscoveredServer(const std::string& home, const daemon::ConnectionSnapshot& snapshot,
                             const daemon::ServerInfo& server, Discovery& out);

// True only when pid no longer exists (ESRCH) and nothing holds daemon.lock.
bool recordedDaemonGone(const std::string& home, int64_t pid);

}  // namespace veltra::localdaemon
