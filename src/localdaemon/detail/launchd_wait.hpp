// The launchd start wait and the waits and limits of every launchd policy,
// in one table that tests shorten.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "daemon/core/connection.hpp"
#include "localdaemon/detail/startup_progress.hpp"
#include "localdaemon/launchd_observation.hpp"
#include "localdaemon/launchd_wait.hpp"
#include "localdaemon/service.hpp"
#include "localdaemon/unit.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"

namespace veltra::localdaemon {

// The limits of the launchd policies (production values). The 100 ms
// between observations is the lifecycle's (Timing().rediscoverWait), and so
// is the clock (Timing().now).
struct launchdLimits {
  // A job kept in "xpcproxy" with one process id this long is stuck.
  std::chrono::milliseconds spawnStuck{10000};
  // For a booted-out job to unload before it is registered again.
  std::chrono::milliseconds reregister{50000};
  // For a stopped job to be observed idle.
  std::chrono::milliseconds stopConfirm{10000};
  // The state query behind an uncertain-outcome message.
  std::chrono::milliseconds partialQuery{2000};
};

// The current limits; tests change them only while no lifecycle work runs.
launchdLimits& LaunchdLimits();

// Replaces the limits for a scope and restores the previous ones after.
class ScopedLaunchdLimits {
 public:
  explicit ScopedLaunchdLimits(launchdLimits limits) : saved_(LaunchdLimits()) {
    LaunchdLimits() = limits;
  }
  ScopedLaunchdLimits(const ScopedLaunchdLimits&) = delete;
  ScopedLaunchdLimits& operator=(const ScopedLaunchdLimits&) = delete;
  ~ScopedLaunchdLimits() { LaunchdLimits() = saved_; }

 private:
  launchdLimits saved_;
};

// How to reconcile a registration, chosen by its ownership: a declared one
// through its declaration owner, any other through install or uninstall.
std::string launchdAdvice(const Observation& observation);

// " (signal %d, runs=%d)", " (exit %d, runs=%d)" or " (%s, runs=%d)" with
// the OS reason: the job's last ending and how often launchd ran it.
std::string launchdHistory(const LaunchdObservation& job);

// Follows the launchd job of home until its daemon is ready (then attaches
// to it) or the start has clearly failed. startSubmitted: this caller
// bootstrapped or kickstarted the job. logInfo and logOffset describe
// daemon.log before the start; prior is the observation taken before it.
// Bounded by the context and by the log's stall limit. A job stuck in its
// spawn helper ends the wait with a LaunchdSpawnStuckError.
Result<std::shared_ptr<daemon::Connection>> AwaitLaunchd(
    const Context& ctx, const std::string& home, bool startSubmitted,
    std::optional<logFileInfo> logInfo, int64_t logOffset, const Observation& prior,
    const ServicePlatform& platform);

}  // namespace veltra::localdaemon
