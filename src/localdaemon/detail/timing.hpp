// Every wait and limit of the local daemon lifecycle in one place, with the
// production values as defaults, so that tests can shorten them. Tests change
// them only while no lifecycle work runs (ScopedTiming restores them).
#pragma once

#include <chrono>
#include <functional>

namespace veltra::localdaemon {

struct timing {
  using Clock = std::chrono::steady_clock;
  // Between lock and home tests (waitForPoll).
  std::chrono::milliseconds poll{10};
  // Between readiness tests of a starting daemon.
  std::chrono::milliseconds readinessPoll{2};
  // Between rediscovery attempts and observations of a service in transition.
  std::chrono::milliseconds rediscoverWait{100};
  // One probe of a discovered daemon.
  std::chrono::milliseconds probeTimeout{5000};
  // The startup watch looks at daemon.log no more often than this.
  std::chrono::milliseconds stallCheck{250};
  // No growth of daemon.log for this long is a stall.
  std::chrono::milliseconds stallLimit{60000};
  // For a previous daemon to release the home.
  std::chrono::milliseconds homeRelease{30000};
  // For Connect, for taking launcher.lock, and from a start to readiness.
  std::chrono::milliseconds connectLimit{300000};
  std::chrono::milliseconds launcherLockLimit{300000};
  std::chrono::milliseconds readinessLimit{300000};
  // The clock of startup watches; empty means the steady clock.
  std::function<Clock::time_point()> now = {};
};

// The lifecycle's current timing (production values unless a test changed
// them).
timing& Timing();

// Replaces the timing for a scope and restores the previous one after.
class ScopedTiming {
 public:
  explicit ScopedTiming(timing t) : saved_(Timing()) { Timing() = std::move(t); }
  ScopedTiming(const ScopedTiming&) = delete;
  ScopedTiming& operator=(const ScopedTiming&) = delete;
  ~ScopedTiming() { Timing() = std::move(saved_); }

 private:
  timing saved_;
};

}  // namespace veltra::localdaemon
