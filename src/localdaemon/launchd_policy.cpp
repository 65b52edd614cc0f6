/*
 * Sorts the state of the home's launchd job and daemon into one service class, then reports,
 * starts or stops the service by that class. Observations from the platform flow through
 * classifyLaunchd into a ServiceView, on which the other paths act. Starting takes the launcher
 * lock, observes twice, submits one launchctl action and waits for a ready daemon; a spawn stuck
 * before exec takes a detour through bootout and bootstrap. Stopping works on the daemon process
 * itself and then watches the job settle. Whenever the job or its file is found changed between
 * steps, these paths give up and leave the file where it is.
 */
#include "localdaemon/launchd_policy.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "daemon/core/shutdown.hpp"
#include "localdaemon/detail/launchd_install.hpp"
#include "localdaemon/detail/launchd_policy.hpp"
#include "localdaemon/detail/launchd_wait.hpp"
#include "localdaemon/detail/locks.hpp"
#include "localdaemon/detail/timing.hpp"
#include "localdaemon/launchd_definition.hpp"
#include "localdaemon/launchd_observation.hpp"
#include "localdaemon/locks.hpp"
#include "localdaemon/selection.hpp"

namespace veltra::localdaemon {

namespace {

// Ends a derived context when the scope ends.
struct launchdPolicyCancelOnReturn {
  // May be empty, in which case the scope's end does nothing.
  std::function<void()> fn;
  ~launchdPolicyCancelOnReturn() {
    if (fn) fn();
  }
};

// A stopping daemon still counts as running: it has a pid to compare with the job's and an exit to
// wait for.
bool daemonRuns(const Discovery& found) {
  return found.State == DiscoveryReady || found.State == DiscoveryStopping;
}

// The job ended badly: a signal, an OS reason or a non-zero exit status.
bool endedBadly(const LaunchdObservation& job) {
  // A job with no exit recorded, or with exit status 0 and neither signal nor reason, yields
  // false.
  return job.Signal || !job.OSReason.empty() || (job.ExitCode && *job.ExitCode != 0);
}

}  // namespace

// The first match wins, so the order matters: an unreadable or foreign service is settled before
// its job is looked at, and the job's load state before its run state. Problem stays empty for
// classes that need no explanation.
void classifyLaunchd(ServiceView& view) {
  const Observation& observed = view.Observation;
  auto set = [&](std::string_view cls, std::string problem) {
    view.Class = ServiceClass(cls);
    view.Problem = std::move(problem);
  };
  if (!observed.Launchd) return set(ServiceManagerUnavailable, "launchd state unavailable");
  if (!observed.Problem.empty()) return set(ServiceUnsupported, observed.Problem);
  if (observed.Ownership == OwnershipForeign) {
    return set(ServiceUnsupported, "service file is not owned by veltra");
  }
  const LaunchdObservation& job = *observed.Launchd;
  const bool registered = observed.Ownership != OwnershipAbsent;
  // Without a GUI domain nothing can be loaded. That is plain standalone use when no service file
  // exists, but an unavailable manager when one does.
  if (job.DomainAbsent) {
    if (!registered) return set(ServiceStandalone, "");
    return set(ServiceManagerUnavailable, "GUI domain unavailable with service file present");
  }
  const Discovery& found = view.Discovery;
  if (!job.Loaded) {
    if (!registered) return set(ServiceStandalone, "");
    // The file exists but its job is not loaded, so a daemon that runs now cannot be the job's.
    if (daemonRuns(found)) {
      return set(ServiceStandaloneBesideService, "daemon runs independently of its launchd job");
    }
    return set(ServiceUnloaded, "");
  }
  if (daemonRuns(found)) {
    // Only equal pids tie the daemon to the job. With job pid 0 there is no process to match,
    // whatever the snapshot says.
    if (job.PID == 0 || found.Snapshot.Pid != job.PID) {
      return set(ServiceStandaloneBesideService,
                 "running daemon was not started by its launchd job");
    }
    // Managed needs both sides to agree: the daemon ready and the job "running". A daemon that is
    // stopping under its own job falls through to transitioning.
    if (found.State == DiscoveryReady && job.State == "running") return set(ServiceManaged, "");
    return set(ServiceTransitioning, "");
  }
  if (job.State == "not running") {
    // From here on no daemon is running. Exit status 0 gives idle, while status 75 or a
    // terminating signal gives retrying.
    return set(endedBadly(job) ? ServiceRetrying : ServiceIdle, "");
  }
  // With Runs at 0 the job is waiting for its first spawn, which is a transition and not a retry.
  if (job.State == "spawn scheduled" && job.Runs > 0 && endedBadly(job)) {
    return set(ServiceRetrying, "");
  }
  // Running before its daemon is ready, in the spawn helper, being
  // stopped, or about to be spawned.
  return set(ServiceTransitioning, "");
}

ServiceStatus launchdStatus(const ServiceView& view) {
  ServiceStatus status;
  status.Unit = view.Unit.Label;
  status.Class = view.Class;
  status.Problem = view.Problem;
  status.Manager = "launchd";
  // Pid is the discovered daemon and MainPID below is the job's process; the two differ when a
  // daemon runs beside its service.
  if (daemonRuns(view.Discovery)) status.Pid = view.Discovery.Snapshot.Pid;
  const std::optional<LaunchdObservation>& job = view.Observation.Launchd;
  // Without a launchd observation the job fields and the note keep their defaults.
  if (!job) return status;
  status.MainPID = job->PID;
  status.State = job->State;
  std::vector<std::string> notes;
  if (job->DomainAbsent) notes.push_back("GUI domain absent; service lifecycle unavailable");
  if (job->Disabled) {
    notes.push_back("disabled override; to enable it, run launchctl enable " + Target(view.Unit));
  }
  if (launchdFileDiffers(view.Observation)) {
    notes.push_back(
        "loaded definition differs from file; reconcile with veltra daemon uninstall, then veltra "
        "daemon install");
  }
  if (view.Class == ServiceRetrying) {
    notes.push_back(fmt::format("launchd may retry; runs={}{}", job->Runs, launchdExit(*job)));
  }
  status.Note = fmt::format("{}", fmt::join(notes, "; "));
  return status;
}

// Builds a suffix for a longer message, hence the leading "; ". An exit code takes precedence over
// a signal, and a signal over an OS reason; with none of them the suffix is empty and the sentence
// around it still reads well.
std::string launchdExit(const LaunchdObservation& job) {
  if (job.ExitCode) {
    if (*job.ExitCode == 75) return "; exit 75: home in use";
    if (*job.ExitCode == 78) return "; exit 78: home upgraded by a newer veltra";
    return fmt::format("; last exit={}", *job.ExitCode);
  }
  if (job.Signal) return fmt::format("; last signal={}", *job.Signal);
  if (!job.OSReason.empty()) return "; last exit reason=" + job.OSReason;
  return {};
}

// Wraps a failure that came after a launchctl request was sent, when the request may have worked
// all the same. The original error stays wrapped inside, so callers can still test for its type.
Error launchdPartial(const Context&, const ServicePlatform& platform, const DaemonUnit& unit,
                     std::string_view what, Error err) {
  // The caller's context may be the one that ended; the state is asked on
  // its own short clock so that the message can still tell it.
  auto [queryCtx, cancel] = WithTimeout(Context::Background(), LaunchdLimits().partialQuery);
  launchdPolicyCancelOnReturn release{cancel};
  // Stays "unknown" when the query fails or brings no launchd data.
  std::string state = "unknown";
  Result<Observation> now = platform.Observe(queryCtx, unit);
  if (now.ok() && now->Launchd) state = now->Launchd->Loaded ? now->Launchd->State : "unloaded";
  // The message must be built before err is moved into the wrapper, as it quotes err's text.
  std::string message = fmt::format(
      "{} may have taken effect: {}; configuration left in place; service currently {}; inspect "
      "with veltra daemon status",
      what, err.Message(), state);
  return WrapMessage(std::move(err), std::move(message));
}

// Compares what the job is, not how it is doing: load state, path and loaded definition. Pid, run
// count and state may differ between two observations of the same contract. If either side has no
// launchd data the answer is false.
bool sameLaunchdContract(const Observation& a, const Observation& b) {
  if (!a.Launchd || !b.Launchd) return false;
  const LaunchdObservation& x = *a.Launchd;
  const LaunchdObservation& y = *b.Launchd;
  return x.Loaded == y.Loaded && x.Path == y.Path &&
         !launchdDefinitionsDiffer(x.Definition, y.Definition);
}

// Tells whether the service file is still as the view saw it. A declared unit passes without a
// look at the disk, a file seen earlier is compared with its recorded contents, and a file that
// was absent must still be absent.
bool unchangedLaunchdFile(const ServiceView& view) {
  const Observation& observed = view.Observation;
  if (observed.Ownership == OwnershipDeclared) return true;
  if (observed.File) return Unchanged(view.Unit, observed.File, observed.Contents);
  struct stat st {};
  // lstat does not follow links, so even a dangling symlink at the path counts as a file that has
  // appeared. An error other than ENOENT proves nothing and counts as changed.
  return ::lstat(view.Unit.Path.c_str(), &st) != 0 && errno == ENOENT;
}

// One pause between observations. An error means the wait was cut short, which ends the caller's
// loop.
Error launchdPoll(const Context& ctx) { return ctx.SleepFor(Timing().rediscoverWait); }

ObservedService launchdPolicy::observe(const Context& ctx) const {
  return ObserveService(ctx, options.HomeDir, platform);
}

void launchdPolicy::note(std::string_view line) const {
  if (!err) return;
  std::string text(line);
  text += '\n';
  // Notes only inform; a failed write changes nothing.
  IgnoreError(sys::WriteString(*err, text));
}

// Brings the service up or attaches to one already up. Idle jobs are kickstarted and unloaded ones
// bootstrapped; transitioning and retrying jobs are merely waited for, as launchd is already at
// work on them.
Result<std::shared_ptr<daemon::Connection>> launchdPolicy::startLaunchd(const Context& ctx) const {
  const std::string& home = options.HomeDir;
  // Held until this function returns, so the checks, the request and the wait below fall under one
  // launcher lock.
  VELTRA_ASSIGN_OR_RETURN(auto launcher, acquireLauncher(ctx, home));
  ObservedService first = observe(ctx);
  if (first.Err) return first.Err;
  const ServiceView& view1 = first.View;
  if (view1.Class == ServiceManaged) {
    return daemon::Attach(ctx, RediscoveryFor(home), view1.Discovery.Snapshot);
  }
  VELTRA_RETURN_IF_ERROR(view1.LaunchdStartError());
  // Taken before anything is submitted, so that the wait can tell progress made by this start from
  // what was there earlier.
  const startupProgress baseline = watchStartup(home);
  const ServiceClass& cls = view1.Class;
  if (cls == ServiceStandalone || cls == ServiceStandaloneBesideService) {
    // A standalone home has no job to start here; the distinct error type lets the caller
    // recognise that the service policy no longer applies.
    return MakeError<ServicePolicyChangedError>();
  }
  if (cls == ServiceUnsupported || cls == ServiceManagerUnavailable) {
    return view1.MutationError();
  }
  // Records whether this call sent launchctl a request. Only then is a later failure reported as
  // possibly having taken effect.
  bool submitted = false;
  if (cls == ServiceIdle || cls == ServiceUnloaded) {
    // If the home is held, a newly started daemon could not claim it, so no request is sent.
    if (HomeHeld(home)) return New("home is held; service start refused");
    if (!unchangedLaunchdFile(view1)) {
      return New("service file changed before start; left in place");
    }
    // The second look narrows the gap between deciding and acting. The job's contract, the file on
    // disk and the unit's own definition must all match the first look.
    ObservedService second = observe(ctx);
    if (second.Err) return second.Err;
    const ServiceView& view2 = second.View;
    if (!sameLaunchdContract(view1.Observation, view2.Observation) ||
        !unchangedLaunchdFile(view1) ||
        launchdDefinitionsDiffer(view1.Observation.Definition, view2.Observation.Definition)) {
      return New("service changed before start; configuration left in place");
    }
    VELTRA_RETURN_IF_ERROR(view2.LaunchdStartError());
    // The daemon became ready between the two looks, so attaching is enough.
    if (view2.Class == ServiceManaged) {
      return daemon::Attach(ctx, RediscoveryFor(home), view2.Discovery.Snapshot);
    }
    if (view2.Class != cls) {
      // Somebody else moved the job meanwhile: follow it, start nothing.
      return awaitLaunchd(ctx, false, baseline, view1.Observation);
    }
    // Last checks before the request: the holder is asked again because observing took time, and
    // an ended context must not start a service.
    if (HomeHeld(home)) return New("home is held; service start refused");
    VELTRA_RETURN_IF_ERROR(ctx.Err());
    // An unloaded job has to be registered with launchd; a loaded idle one merely needs a push.
    if (cls == ServiceUnloaded) {
      if (Error err = Bootstrap(view2.Unit, ctx)) {
        return launchdPartial(ctx, platform, view2.Unit, "bootstrap", std::move(err));
      }
    } else if (Error err = Kickstart(view2.Unit, ctx)) {
      return launchdPartial(ctx, platform, view2.Unit, "kickstart", std::move(err));
    }
    submitted = true;
  }
  Result<std::shared_ptr<daemon::Connection>> started =
      awaitLaunchd(ctx, submitted, baseline, view1.Observation);
  // Without a request from this call the plain wait error is returned, since nothing was changed
  // that would need explaining.
  if (!started.ok() && submitted) {
    return launchdPartial(ctx, platform, view1.Unit, "service start", started.error());
  }
  return started;
}

// Waits for the daemon, and turns one particular failure, a spawn stuck before exec, into a fresh
// registration. Other errors pass through unchanged.
Result<std::shared_ptr<daemon::Connection>> launchdPolicy::awaitLaunchd(
    const Context& ctx, bool startSubmitted, const startupProgress& baseline,
    const Observation& before) const {
  Result<std::shared_ptr<daemon::Connection>> result = AwaitLaunchd(
      ctx, options.HomeDir, startSubmitted, baseline.info, baseline.since, before, platform);
  if (!result.ok() && As<LaunchdSpawnStuckError>(result.error())) {
    return reregisterLaunchd(ctx, result.error());
  }
  return result;
}

// Boots the stuck job out, waits until launchd has dropped it, then bootstraps it from the
// retained file. The stuck error comes back untouched if a new observation no longer shows the
// same stuck spawn.
Result<std::shared_ptr<daemon::Connection>> launchdPolicy::reregisterLaunchd(
    const Context& ctx, const Error& stuck) const {
  const std::string& home = options.HomeDir;
  const LaunchdSpawnStuckError* spawn = As<LaunchdSpawnStuckError>(stuck);
  ObservedService observed = observe(ctx);
  if (observed.Err) return observed.Err;
  const ServiceView& view = observed.View;
  const std::optional<LaunchdObservation>& job = view.Observation.Launchd;
  // Bootout ends whatever the job is running, so each condition must hold at this moment: the unit
  // is owned, its file is unchanged, nobody holds the home, and the job still sits in "xpcproxy"
  // under the very pid that was reported. A different pid means launchd has moved on.
  const bool stillStuck = spawn && view.Observation.Ownership == OwnershipOwned &&
                          view.Class == ServiceTransitioning && job && job->State == "xpcproxy" &&
                          job->PID == spawn->PID && !view.LaunchdStartError() &&
                          unchangedLaunchdFile(view) && !HomeHeld(home);
  if (!stillStuck) return stuck;
  note(fmt::format("daemon service {}: spawn stuck before exec (pid {}); registering it again",
                   view.Unit.Label, spawn->PID));
  if (Error err = Bootout(view.Unit, ctx)) {
    return launchdPartial(ctx, platform, view.Unit, "bootout", std::move(err));
  }
  // Becomes the last observation before the bootstrap, which the final wait takes as its starting
  // point.
  Observation last = view.Observation;
  {
    // The shorter clock covers the unload wait alone; its scope closes before the bootstrap, which
    // runs on the caller's context.
    auto [waitCtx, cancel] = WithTimeout(ctx, LaunchdLimits().reregister);
    launchdPolicyCancelOnReturn release{cancel};
    for (;;) {
      Result<Observation> now = platform.Observe(waitCtx, view.Unit);
      if (!now.ok()) return launchdPartial(ctx, platform, view.Unit, "bootout", now.error());
      // Checked on every round, because after the bootout somebody else could edit the file or
      // register another job under this label.
      if (!now->Problem.empty() || now->Ownership != OwnershipOwned || !now->Launchd ||
          !unchangedLaunchdFile(view)) {
        return New("service or file changed after bootout; file retained");
      }
      last = std::move(*now);
      // Bootout can return while the job is still being torn down, so bootstrap waits until the
      // job is reported as not loaded.
      if (!last.Launchd->Loaded) break;
      if (Error err = launchdPoll(waitCtx)) {
        return launchdPartial(ctx, platform, view.Unit, "bootout", std::move(err));
      }
    }
  }
  if (HomeHeld(home)) {
    return New("home holder appeared after bootout; service left unloaded, file retained");
  }
  // A new baseline is needed, as the earlier one would count the stuck attempt as progress.
  const startupProgress baseline = watchStartup(home);
  if (Error err = Bootstrap(view.Unit, ctx)) {
    return launchdPartial(ctx, platform, view.Unit, "bootstrap", std::move(err));
  }
  // Calls the free AwaitLaunchd and not the member above, so a second stuck spawn ends in an error
  // and cannot start another round of registration.
  Result<std::shared_ptr<daemon::Connection>> started =
      AwaitLaunchd(ctx, home, true, baseline.info, baseline.since, last, platform);
  if (!started.ok()) {
    return launchdPartial(ctx, platform, view.Unit, "bootstrap", started.error());
  }
  return started;
}

// Stops a running daemon, whichever way it was started, and leaves the registration loaded.
// Classes in which the outcome would be unclear are refused before anything is touched.
Error launchdPolicy::stopLaunchd(const Context& ctx, bool stopKernels,
                                 const ServiceView& view) const {
  const ServiceClass& cls = view.Class;
  // Between retries there is no ready daemon to ask, and launchd may spawn another at its own
  // time, so the answer is advice and not success.
  if (cls == ServiceRetrying) {
    const std::string exit =
        view.Observation.Launchd ? launchdExit(*view.Observation.Launchd) : std::string();
    return Errorf("no ready daemon stopped; launchd may retry{}; {}", exit,
                  launchdAdvice(view.Observation));
  }
  if (cls == ServiceUnsupported || cls == ServiceTransitioning ||
      cls == ServiceManagerUnavailable) {
    return view.MutationError();
  }
  if (daemonRuns(view.Discovery)) {
    VELTRA_RETURN_IF_ERROR(stopLaunchdDaemonProcess(ctx, stopKernels, view.Discovery));
    if (cls == ServiceStandaloneBesideService) {
      note("independent daemon stopped; the registration may now claim the home");
      return {};
    }
    // Only a managed job has an idle state to confirm; the daemon's exit alone does not show that
    // launchd saw it end.
    if (cls == ServiceManaged) return awaitLaunchdIdle(ctx, view);
    return {};
  }
  // Ending detached kernels takes a daemon to carry out the request. With nothing running, a plain
  // stop is already done, but this one must fail.
  if (stopKernels && cls != ServiceStandalone) {
    return New("no authenticated daemon available to end detached kernels");
  }
  return {};
}

// Asks a ready daemon to stop and waits for its process to exit. One that is already stopping gets
// no second request, just the wait.
Error launchdPolicy::stopLaunchdDaemonProcess(const Context& ctx, bool stopKernels,
                                              const Discovery& found) const {
  VELTRA_RETURN_IF_ERROR(ctx.Err());
  if (found.State == DiscoveryReady) {
    VELTRA_ASSIGN_OR_RETURN(std::shared_ptr<daemon::Connection> conn,
                            daemon::Attach(ctx, nullptr, found.Snapshot));
    // Covers the early returns between attaching and the explicit close below.
    struct closeIdle {
      daemon::Connection& conn;
      ~closeIdle() { conn.CloseIdleConnections(); }
    } closing{*conn};
    VELTRA_RETURN_IF_ERROR(ctx.Err());
    VELTRA_RETURN_IF_ERROR(daemon::StopDaemon(ctx, conn.get(), stopKernels));
    // A draining daemon waits for its open connections, this one included.
    conn->CloseIdleConnections();
  }
  return daemon::WaitForExit(ctx, found.Snapshot.Pid);
}

// Polls until launchd reports a clean idle job. The daemon has already exited by now, so each
// failure message begins by saying that the target stopped.
Error launchdPolicy::awaitLaunchdIdle(const Context& ctx, const ServiceView& before) const {
  auto [waitCtx, cancel] = WithTimeout(ctx, LaunchdLimits().stopConfirm);
  launchdPolicyCancelOnReturn release{cancel};
  const std::optional<LaunchdObservation>& old = before.Observation.Launchd;
  for (;;) {
    VELTRA_ASSIGN_OR_RETURN(Observation now, platform.Observe(waitCtx, before.Unit));
    const bool ours = now.Ownership == OwnershipOwned || now.Ownership == OwnershipDeclared;
    // The job must be the one that was stopped: same contract, same file, same run count, and
    // either no process or the old pid. A higher run count means launchd has spawned it again, for
    // example Runs going from 3 to 4.
    const bool same =
        old && now.Launchd && now.Problem.empty() && ours && unchangedLaunchdFile(before) &&
        sameLaunchdContract(before.Observation, now) && now.Launchd->Runs == old->Runs &&
        (now.Launchd->PID == 0 || now.Launchd->PID == old->PID) && !now.Launchd->Signal;
    if (!same) {
      return New("target stopped; service changed during shutdown; no further mutation performed");
    }
    const LaunchdObservation& job = *now.Launchd;
    // Idle means no process and exit status 0. Another status keeps the loop polling until the
    // contract changes or the time runs out.
    if (job.State == "not running" && job.PID == 0 && job.ExitCode && *job.ExitCode == 0) {
      note("target stopped; service observed idle");
      return {};
    }
    if (Error err = launchdPoll(waitCtx)) {
      return WrapMessage(err, "target stopped; service not observed idle: " + err.Message());
    }
  }
}

namespace {

// The launchd LaunchAgent of the home's daemon as its service manager.
class launchdPlatform final : public ServicePlatform {
 public:
  std::string_view Name() const override { return "launchd"; }
  bool LaunchdMode() const override { return true; }

  // Fills the view in place. An error is returned only when the unit cannot be derived or the
  // caller's context has ended; other observation failures become a class and a problem text.
  Error Classify(const Context& ctx, const std::string& home, ServiceView& view) const override {
    VELTRA_ASSIGN_OR_RETURN(view.Unit, ForDaemon(home));
    ObservedUnit observed = localdaemon::Observe(ctx, view.Unit);
    view.Observation = std::move(observed.Observation);
    // An observation cut short by the caller's end is that end, not a
    // verdict on the manager.
    if (observed.Err && ctx.Err()) return observed.Err;
    if (observed.Err) {
      // A job this system cannot read or a manager it cannot ask: no
      // caller may change it, but a running daemon can still be used.
      view.Class = ServiceClass(ServiceManagerUnavailable);
      view.Problem = observed.Err.Message();
      return {};
    }
    classifyLaunchd(view);
    return {};
  }

  Result<Observation> Observe(const Context& ctx, const DaemonUnit& unit) const override {
    ObservedUnit observed = localdaemon::Observe(ctx, unit);
    if (observed.Err) return observed.Err;
    return std::move(observed.Observation);
  }

  // Systemd commands have no meaning here, so callers that reach this get a fixed refusal.
  Error Run(const Context&, const DaemonUnit&, std::string_view) const override {
    return New(std::string(SystemdUnavailableUnderLaunchd));
  }

  ServiceStatus LaunchdStatus(const ServiceView& view) const override {
    return launchdStatus(view);
  }
  // The policy object lives for this one call and carries no state over to the next.
  Result<std::shared_ptr<daemon::Connection>> StartLaunchd(const Context& ctx,
                                                           const LocalOptions& options,
                                                           sys::Writer* err) const override {
    return launchdPolicy{*this, options, err}.startLaunchd(ctx);
  }
  Error StopLaunchd(const Context& ctx, const LocalOptions& options, bool stopKernels,
                    const ServiceView& view, sys::Writer* err) const override {
    return launchdPolicy{*this, options, err}.stopLaunchd(ctx, stopKernels, view);
  }
  Result<std::string> InstallLaunchd(const Context& ctx, const LocalOptions& options,
                                     sys::Writer* err) const override {
    return installLaunchd(ctx, options, launchdInstallStepsFor(*this, options, err));
  }
  Result<std::string> UninstallLaunchd(const Context& ctx, const LocalOptions& options,
                                       sys::Writer* err) const override {
    return uninstallLaunchd(ctx, options, launchdInstallStepsFor(*this, options, err));
  }
};

}  // namespace

const ServicePlatform& LaunchdServicePlatform() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // for callers that hold on to it.
  static const launchdPlatform platform;
  return platform;
}

}  // namespace veltra::localdaemon
