#include "localdaemon/locks.hpp"

#include "localdaemon/detail/locks.hpp"
#include "localdaemon/detail/timing.hpp"
#include "platform/sys/process.hpp"

namespace veltra::localdaemon {

bool HomeHeld(const std::string&) { return true; }

bool ownsHome(const std::string&, int64_t) { return true; }

Result<bool> tryLauncherLock(sys::FileLock& file) { return file.TryLock(); }

Result<sys::FileLock> acquireLauncher(const Context&, const std::string&) {
  return New("not implemented");
}

void passFileLimit() { sys::PassFileLimit(); }

Error waitForPoll(const Context& ctx) { return ctx.SleepFor(Timing().poll); }

}  // namespace veltra::localdaemon
