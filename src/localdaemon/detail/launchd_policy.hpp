// The launchd policies of the lifecycle: the status fields of a job, the
// start (bootstrap an unloaded job, kickstart an idle one) and its wait, the
// re-registration of a job stuck before its program ran, and the confirmed
// stop. Each acts only on a registration it has just observed, observes
// again right before each launchctl mutation, and leaves the service file
// and the registration as they are whenever anything moved in between.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "daemon/core/connection.hpp"
#include "localdaemon/detail/startup_progress.hpp"
#include "localdaemon/discovery.hpp"
#include "localdaemon/launchd_observation.hpp"
#include "localdaemon/launchd_wait.hpp"
#include "localdaemon/records.hpp"
#include "localdaemon/service.hpp"
#include "localdaemon/unit.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/sys/stream.hpp"

namespace veltra::localdaemon {

// The ServiceStatus fields of a view in launchd mode (the declared
// registration's note is the caller's).
ServiceStatus launchdStatus(const ServiceView& view);

// "; exit 75: home in use", "; last exit=1", "; last signal=9", "; last
// exit reason=OS_REASON_…", or "" when the job has no recorded ending.
std::string launchdExit(const LaunchdObservation& job);

// The uncertain outcome of a launchctl mutation (or of a wait after one):
// "<what> may have taken effect: <err>; configuration left in place;
// service currently <state>; inspect with veltra daemon status", with the
// state observed again under a short limit that the caller's cancellation
// does not reach. what: "bootstrap", "kickstart", "bootout", "publication"
// or "service start". err stays reachable as the cause.
Error launchdPartial(const Context& ctx, const ServicePlatform& platform, const DaemonUnit& unit,
                     std::string_view what, Error err);

// Both observations show a launchd job, and it is loaded in both or in
// neither, from the same property list, with the same executable and the
// same environment.
bool sameLaunchdContract(const Observation& a, const Observation& b);

// The view's service file is as observed: a declared file (never
// compared), the same file with the same bytes, or still no file at all
// (a final symbolic link is not followed).
bool unchangedLaunchdFile(const ServiceView& view);

// Two definitions differ in the executable or in any environment entry.
bool launchdDefinitionsDiffer(const Definition& a, const Definition& b);

// Classes a view from its observation and discovery: Class and Problem
// (launchd mode).
void classifyLaunchd(ServiceView& view);

// The owned file's definition and the loaded job's differ in the
// executable or in any environment entry.
bool launchdFileDiffers(const Observation& observation);

// Waits the 100 ms between observations; the context's error when it ends
// first.
Error launchdPoll(const Context& ctx);

// The policies for one home, observed through one platform; notes go to
// err (the terminal's error stream; may be null) as whole lines.
struct launchdPolicy {
  const ServicePlatform& platform;
  LocalOptions options;
  sys::Writer* err = nullptr;

  // Observes the home's daemon and its job.
  ObservedService observe(const Context& ctx) const;
  // Writes one line (a line feed is added) to err; dropped without one.
  void note(std::string_view line) const;

  // Starts the job through launchd under the launcher lock and waits for
  // its daemon.
  Result<std::shared_ptr<daemon::Connection>> startLaunchd(const Context& ctx) const;
  // AwaitLaunchd from baseline and before; a job stuck in its spawn helper
  // is registered again.
  Result<std::shared_ptr<daemon::Connection>> awaitLaunchd(const Context& ctx, bool startSubmitted,
                                                           const startupProgress& baseline,
                                                           const Observation& before) const;
  // Boots the stuck job out, waits for it to unload and bootstraps it
  // again, when it is still the stuck job of an owned, unchanged file;
  // otherwise returns stuck.
  Result<std::shared_ptr<daemon::Connection>> reregisterLaunchd(const Context& ctx,
                                                                const Error& stuck) const;
  // Stops the daemon of an observed view (the caller holds the launcher
  // lock) and, for a launchd-run daemon, confirms that the job went idle.
  Error stopLaunchd(const Context& ctx, bool stopKernels, const ServiceView& view) const;
  // Asks a ready daemon to shut down and waits for its process to exit.
  Error stopLaunchdDaemonProcess(const Context& ctx, bool stopKernels,
                                 const Discovery& found) const;
  // After the daemon of a managed job exited: the job must show idle with
  // a clean exit and nothing else changed.
  Error awaitLaunchdIdle(const Context& ctx, const ServiceView& before) const;
};

}  // namespace veltra::localdaemon
