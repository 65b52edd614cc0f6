#include "localdaemon/locks.hpp"

#include "localdaemon/detail/locks.hpp"
#include "localdaemon/detail/startup_progress.hpp"
#include "localdaemon/detail/timing.hpp"
#include "platform/duration.hpp"
#include "platform/sys/files.hpp"
#include "platform/sys/process.hpp"
#include "platform/sys/sys_error.hpp"

namespace veltra::localdaemon {

namespace {

// Who holds the daemon.lock range: nullopt when the file is missing or the
// range is free; a doubt (failed open or query) is reported as a holder the
// system does not name (0). The query opens without blocking, so a FIFO in
// the lock's place is a failed open and counts as held.
std::optional<pid_t> daemonLockHolder(const std::string& home) {
  auto holder =
      sys::QueryWriteLockHolder(home + "/daemon.lock", kDaemonLockStart, kDaemonLockLength);
  if (!holder.ok()) {
    if (sys::IsNotExist(holder.error())) return std::nullopt;
    return pid_t{0};
  }
  return *holder;
}

}  // namespace

bool HomeHeld(const std::string& home) { return daemonLockHolder(home).has_value(); }

bool ownsHome(const std::string& home, int64_t pid) {
  const std::optional<pid_t> holder = daemonLockHolder(home);
  if (!holder) return false;
  return *holder == 0 || *holder == pid;
}

Error verifyHome(const std::string& home) {
  Error err = sys::VerifyUserDir(home);
  if (!err || sys::IsNotExist(err)) return {};
  return Wrap(err, "refusing the home directory");
}

Result<bool> tryLauncherLock(sys::FileLock& file) {
  return file.TryLock(sys::FileLock::Mode::kExclusive);
}

Result<sys::FileLock> acquireLauncher(const Context& ctx, const std::string& home) {
  VELTRA_RETURN_IF_ERROR(sys::EnsurePrivateDir(home));
  VELTRA_RETURN_IF_ERROR(verifyHome(home));
  VELTRA_ASSIGN_OR_RETURN(sys::FileLock file, sys::FileLock::Open(home + "/launcher.lock", 0600));
  startupProgress watch = watchStartup(home);
  // Every failure below drops `file`, which closes it.
  for (;;) {
    if (Error err = ctx.Err()) return err;
    VELTRA_ASSIGN_OR_RETURN(bool taken, tryLauncherLock(file));
    if (taken) return file;
    if (watch.stalled()) {
      return WrapMessage(
          DeadlineExceeded(),
          fmt::format("launcher made no startup log progress for {}; check {} before retrying: {}",
                      FormatDuration(watch.stallLimit), watch.path, DeadlineExceeded().Message()));
    }
    VELTRA_RETURN_IF_ERROR(waitForPoll(ctx));
  }
}

void passFileLimit() { sys::PassFileLimit(); }

Error waitForPoll(const Context& ctx) { return ctx.SleepFor(Timing().poll); }

}  // namespace veltra::localdaemon
