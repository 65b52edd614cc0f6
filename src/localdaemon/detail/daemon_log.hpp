// Opening, rotating and locking daemon.log. Opening is the only moment the
// log is rotated; daemon-log.lock serialises that between processes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/sys/fd.hpp"
#include "platform/sys/lock.hpp"

namespace veltra::localdaemon {

// A log larger than this is rotated on open.
inline constexpr int64_t kLogRotateThreshold = 33554432;
// How much of the old log's end daemon.log.1 keeps.
inline constexpr size_t kLogKeptTail = 8388608;
// How much of the kept tail starts the new log.
inline constexpr size_t kLogNewPrefix = 1048576;
// The line that separates the kept tail from the new daemon's output.
inline constexpr std::string_view kLogRotationMarker =
    "\n--- daemon.log rotated: previous tail above; new daemon below ---\n";
// How far into the log rotatedLogStart looks for the marker.
inline constexpr size_t kLogMarkerWindow = kLogNewPrefix + kLogRotationMarker.size();

// daemon.log in home, rotated first when over the threshold, opened
// write-only for appending (created 0600). Holds daemon-log.lock meanwhile.
// A symbolic link in the log's place is refused, not followed.
Result<sys::UniqueFd> openDaemonLog(const std::string& home);

// daemon-log.lock in home (created 0600, never through a symbolic link),
// locked exclusively (blocking), once the home has passed verifyHome;
// destroying the returned lock closes the file and releases it.
Result<sys::FileLock> lockDaemonLog(const std::string& home);

// Replaces path atomically with exactly bytes through a ".daemon-log-*"
// temporary file beside it, which never remains.
Error replaceLog(const std::string& path, std::string_view bytes);

// Where the current daemon's output begins in path: just after the last
// rotation marker within the first kLogMarkerWindow bytes, else 0.
int64_t rotatedLogStart(const std::string& path);

// PrepareDaemonLog over the given descriptors (standard output first).
Error prepareDaemonLog(const std::string& home, int outFd, int errFd);

}  // namespace veltra::localdaemon
