#include "localdaemon/launchd_wait.hpp"

#include <fmt/format.h>

#include "localdaemon/detail/launchd_policy.hpp"
#include "localdaemon/detail/launchd_wait.hpp"
#include "localdaemon/detail/timing.hpp"
#include "localdaemon/launchd_definition.hpp"
#include "localdaemon/launchd_observation.hpp"

namespace veltra::localdaemon {

std::string LaunchdSpawnStuckError::Message() const {
  return fmt::format(
      "service spawn stuck before exec (pid {}); run veltra daemon uninstall, then veltra daemon "
      "install",
      PID);
}

launchdLimits& LaunchdLimits() {
  static launchdLimits limits;
  return limits;
}

std::string launchdAdvice(const Observation& observation) {
  if (observation.Ownership == OwnershipDeclared) {
    return "reconcile or remove through the declaration owner, such as home-manager";
  }
  return "reconcile with veltra daemon install, or remove with veltra daemon uninstall";
}

std::string launchdHistory(const LaunchdObservation& job) {
  if (job.Signal) return fmt::format(" (signal {}, runs={})", *job.Signal, job.Runs);
  if (job.ExitCode) return fmt::format(" (exit {}, runs={})", *job.ExitCode, job.Runs);
  return fmt::format(" ({}, runs={})", job.OSReason, job.Runs);
}

bool launchdDefinitionsDiffer(const Definition& a, const Definition& b) {
  return a.Executable != b.Executable || a.Environment != b.Environment;
}

bool launchdFileDiffers(const Observation& observation) {
  return observation.Ownership == OwnershipOwned && observation.Launchd &&
         observation.Launchd->Loaded &&
         launchdDefinitionsDiffer(observation.Definition, observation.Launchd->Definition);
}

Error ServiceView::LaunchdStartError() const {
  if (Class == ServiceUnsupported || Class == ServiceManagerUnavailable) return MutationError();
  if (Observation.Launchd && Observation.Launchd->Disabled) {
    return Errorf(
        "service is disabled; Veltra leaves the override unchanged; to enable it, run launchctl "
        "enable {}",
        Target(Unit));
  }
  if (launchdFileDiffers(Observation)) {
    return New(
        "loaded service differs from its file; run veltra daemon uninstall, then veltra daemon "
        "install");
  }
  return {};
}

namespace {

// The job launchd is trying to spawn, while it stays in its spawn helper.
struct spawnTracking {
  int64_t pid = 0;
  timing::Clock::time_point since;
};

timing::Clock::time_point now() { return Timing().now ? Timing().now() : timing::Clock::now(); }

// The view must still show the job the start was meant for.
Error validateLaunchdStartupView(const ServiceView& view, const Observation& prior,
                                 const std::optional<LaunchdObservation>& last) {
  VELTRA_RETURN_IF_ERROR(view.LaunchdStartError());
  const std::optional<LaunchdObservation>& job = view.Observation.Launchd;
  if (!job || !job->Loaded) {
    return New("service disappeared during startup; configuration left in place");
  }
  if ((prior.Ownership == OwnershipOwned || prior.Ownership == OwnershipDeclared) &&
      launchdDefinitionsDiffer(prior.Definition, job->Definition)) {
    return New("loaded service definition changed during startup; file retained");
  }
  if (last &&
      (last->Path != job->Path || launchdDefinitionsDiffer(last->Definition, job->Definition))) {
    return New("service definition changed during startup");
  }
  return {};
}

// A spawn helper that keeps one process id for the spawn limit never got
// to run the daemon's program.
Error trackLaunchdSpawn(const LaunchdObservation& job, std::optional<spawnTracking>& tracking) {
  if (job.State != "xpcproxy") {
    tracking.reset();
    return {};
  }
  const timing::Clock::time_point at = now();
  if (tracking && tracking->pid == job.PID) {
    if (at - tracking->since >= LaunchdLimits().spawnStuck) {
      return MakeError<LaunchdSpawnStuckError>(job.PID);
    }
    return {};
  }
  tracking = spawnTracking{job.PID, at};
  return {};
}

struct startupWait {
  const std::string& home;
  bool startSubmitted;
  uint64_t runsBefore;
  std::string advice;
  startupProgress& progress;

  Error checkLaunchdStartupFailure(const ServiceView& view, const LaunchdObservation& job) const {
    const bool failed = job.Signal || !job.OSReason.empty() || (job.ExitCode && *job.ExitCode != 0);
    const bool ranAgain = job.Runs > runsBefore;
    if (view.Class == ServiceRetrying && ranAgain && failed) {
      if (job.ExitCode) {
        if (Error refused = progress.refusal(*job.ExitCode, home)) {
          return WrapMessage(refused, fmt::format("{}\nlaunchd relaunches it{}; {}",
                                                  refused.Message(), launchdHistory(job), advice));
        }
      }
      return Errorf("startup failure{}; launchd may retry; check {}/daemon.log; {}",
                    launchdHistory(job), home, advice);
    }
    if (view.Class == ServiceIdle && (ranAgain || !startSubmitted)) {
      return Errorf(
          "service exited before becoming ready; inspect {}/daemon.log; configuration left in "
          "place",
          home);
    }
    if (view.Class != ServiceTransitioning && view.Class != ServiceRetrying &&
        view.Class != ServiceIdle) {
      return view.MutationError();
    }
    if (progress.stalled()) {
      return Errorf(
          "service startup made no log progress; last state={}; inspect {}/daemon.log and {}",
          job.State, home, advice);
    }
    return {};
  }
};

}  // namespace

Result<std::shared_ptr<daemon::Connection>> AwaitLaunchd(
    const Context& ctx, const std::string& home, bool startSubmitted,
    std::optional<logFileInfo> logInfo, int64_t logOffset, const Observation& prior,
    const ServicePlatform& platform) {
  startupProgress progress = watchStartupFrom(home, logInfo, logOffset);
  std::optional<LaunchdObservation> last;
  if (prior.Launchd && prior.Launchd->Loaded) last = *prior.Launchd;
  const startupWait wait{home, startSubmitted, last ? last->Runs : 0, launchdAdvice(prior),
                         progress};
  std::optional<spawnTracking> tracking;
  for (;;) {
    ObservedService observed = ObserveService(ctx, home, platform);
    if (observed.Err) return observed.Err;
    const ServiceView& view = observed.View;
    VELTRA_RETURN_IF_ERROR(validateLaunchdStartupView(view, prior, last));
    if (view.Class == ServiceManaged) {
      return daemon::Attach(ctx, RediscoveryFor(home), view.Discovery.Snapshot);
    }
    const LaunchdObservation& job = *view.Observation.Launchd;
    last = job;
    VELTRA_RETURN_IF_ERROR(trackLaunchdSpawn(job, tracking));
    VELTRA_RETURN_IF_ERROR(wait.checkLaunchdStartupFailure(view, job));
    VELTRA_RETURN_IF_ERROR(launchdPoll(ctx));
  }
}

}  // namespace veltra::localdaemon
