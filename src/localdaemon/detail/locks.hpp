// Internal lock steps of the lifecycle: the daemon.lock holder test, the
// launcher lock and the lifecycle's short poll wait.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/sys/lock.hpp"

namespace veltra::localdaemon {

// The daemon runtime's lock range in daemon.lock: 512 bytes at 1 GiB.
inline constexpr off_t kDaemonLockStart = 1073741824;
inline constexpr off_t kDaemonLockLength = 512;

// Whether pid (or a holder the system does not name) holds the daemon.lock
// range. A missing file: false; a failed open or query: true.
bool ownsHome(const std::string& home, int64_t pid);

// The home is trusted before anything in it is read or written: owned by
// the user and writable by no one else (sys::VerifyUserDir), so that no
// other user can plant a discovery record or a link there. A home that does
// not exist yet passes; it is made 0700 when first needed.
Error verifyHome(const std::string& home);

// Tries the exclusive lock on an open launcher.lock without blocking: true
// when taken, false when another process holds it, an error otherwise.
Result<bool> tryLauncherLock(sys::FileLock& file);

// Creates home (0700) and launcher.lock (0600) when missing, checks the
// home (verifyHome; the lock file is never reached through a symbolic link)
// and polls the lock until taken, the context ends, or daemon.log makes no
// progress for the stall limit. The returned file holds the lock; destroying
// it releases it.
Result<sys::FileLock> acquireLauncher(const Context& ctx, const std::string& home);

// Sets the open-file limit again unchanged just before a start, so that the
// child inherits the raised limit.
void passFileLimit();

// The lifecycle's poll wait (10 ms); the context's error when it ends first.
Error waitForPoll(const Context& ctx);

}  // namespace veltra::localdaemon
