// Installing and removing the daemon's LaunchAgent: every step observes
// again before it acts and refuses as soon as the registration, the file or
// the holder of the home moved.
#include "localdaemon/detail/launchd_install.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "daemon/core/shutdown.hpp"
#include "localdaemon/command.hpp"
#include "localdaemon/detail/launchd_policy.hpp"
#include "localdaemon/detail/launchd_print.hpp"
#include "localdaemon/detail/launchd_wait.hpp"
#include "localdaemon/detail/locks.hpp"
#include "localdaemon/detail/timing.hpp"
#include "localdaemon/launchd_definition.hpp"
#include "localdaemon/locks.hpp"
#include "localdaemon/serve.hpp"
#include "loginservice/service_file.hpp"

namespace veltra::localdaemon {

namespace {

using connectionResult = Result<std::shared_ptr<daemon::Connection>>;

// Ends a derived context when the scope ends.
struct cancelOnReturn {
  std::function<void()> fn;
  // Runs on each early return too, including those hidden in the VELTRA_ macros, so no path needs
  // its own cancel call.
  ~cancelOnReturn() {
    if (fn) fn();
  }
};

// Tells that a launchd record exists, not that the job is registered: a record with Loaded false
// counts as well. Callers that care about registration ask loaded() too.
bool hasJob(const Observation& o) { return o.Launchd.has_value(); }
bool loaded(const Observation& o) { return o.Launchd && o.Launchd->Loaded; }
// 0 stands both for a missing record and for a job without a process; callers read either as
// nothing running.
int64_t jobPid(const Observation& o) { return o.Launchd ? o.Launchd->PID : 0; }

bool ownedOrAbsent(const Observation& o) {
  return o.Ownership == OwnershipOwned || o.Ownership == OwnershipAbsent;
}

// An owned file whose job launchd reports, with nothing wrong.
bool manageable(const Observation& o) {
  // Loaded is deliberately not part of the test, so an owned file whose job is unregistered
  // passes. That is the state bootoutLaunchdOwned waits for and removeLaunchdPlist requires.
  return o.Problem.empty() && o.Ownership == OwnershipOwned && o.ManagerQueried && hasJob(o);
}

// A step this platform does not provide refuses the whole operation before
// anything is locked or observed.
Error missingStep(const launchdInstallSteps& s) {
  // The first empty entry in this order is the one named in the error. A step without a row here
  // would be found missing only when it is called, possibly after the file or the registration has
  // changed.
  const std::pair<bool, std::string_view> present[] = {
      {bool(s.checkLauncher), "launcher check"},
      {bool(s.observeService), "service observation"},
      {bool(s.forDaemon), "unit naming"},
      {bool(s.observeUnit), "unit observation"},
      {bool(s.render), "service definition"},
      {bool(s.publish), "publication"},
      {bool(s.remove), "removal"},
      {bool(s.unchanged), "file comparison"},
      {bool(s.unchangedFile), "file comparison"},
      {bool(s.sameContract), "contract comparison"},
      {bool(s.definitionDiffers), "definition comparison"},
      {bool(s.lastExit), "exit report"},
      {bool(s.fileOwnershipError), "ownership check"},
      {bool(s.target), "target"},
      {bool(s.bootstrap), "bootstrap"},
      {bool(s.bootout), "bootout"},
      {bool(s.awaitStart), "start wait"},
      {bool(s.partial), "state report"},
      {bool(s.stopManaged), "service stop"},
      {bool(s.stopDaemon), "daemon stop"},
      {bool(s.homeHeld), "home check"},
      {bool(s.poll), "poll"},
  };
  for (const auto& [ok, name] : present) {
    if (!ok) return Errorf("launchd {} is not available on this platform", name);
  }
  return {};
}

}  // namespace

// A registered job whose property list is gone. The problem text must equal the constant that
// observeLaunchd sets, so an observation with some other problem never qualifies for removal.
bool orphanedRegistration(const DaemonUnit& unit, const Observation& observation) {
  return !unit.Declared && observation.Ownership == OwnershipAbsent && loaded(observation) &&
         observation.Problem == kOrphanedLaunchdProblem;
}

// The gate of an installation, asked before publication, again right before the write and once
// more before bootstrap. The ownership test comes first, so a foreign or declared file is reported
// as such and not as a vaguer state problem.
Error launchdInstallAllowed(const ServiceView& view, const launchdInstallSteps& steps) {
  const Observation& o = view.Observation;
  if (!ownedOrAbsent(o)) return steps.fileOwnershipError(o);
  if (!view.Problem.empty() || !o.ManagerQueried || !hasJob(o)) return view.MutationError();
  if (o.Launchd && o.Launchd->Disabled) {
    return Errorf(
        "service is disabled; Veltra leaves the override unchanged; to enable it, run launchctl "
        "enable {}",
        steps.target(view.Unit));
  }
  if (view.Class == ServiceUnsupported || view.Class == ServiceTransitioning ||
      view.Class == ServiceManagerUnavailable) {
    return view.MutationError();
  }
  // A registered job may have a running daemon, because installation then refreshes just the file.
  // Without a registration, a ready or stopping daemon was started some other way and would
  // compete with the new job for the home, so it refuses.
  if (loaded(o)) return {};
  const DiscoveryState state = view.Discovery.State;
  if (state != DiscoveryReady && state != DiscoveryStopping) return {};
  return New("stop the independent daemon before install");
}

// Waits out a transition and then applies the gate. The loop counts no rounds: it ends when the
// class changes, when an observation fails or when poll returns an error, so the context passed to
// poll is its bound.
Result<ServiceView> observeLaunchdForInstall(const Context& ctx, const std::string& home,
                                             const launchdInstallSteps& steps) {
  ObservedService observed = steps.observeService(ctx, home);
  if (observed.Err) return observed.Err;
  while (observed.View.Class == ServiceTransitioning) {
    VELTRA_RETURN_IF_ERROR(steps.poll(ctx));
    observed = steps.observeService(ctx, home);
    if (observed.Err) return observed.Err;
    // Checked in each round, so that a file which turned foreign during the wait ends it at once,
    // even while the class still reads as transitioning.
    if (!ownedOrAbsent(observed.View.Observation)) {
      return steps.fileOwnershipError(observed.View.Observation);
    }
  }
  VELTRA_RETURN_IF_ERROR(launchdInstallAllowed(observed.View, steps));
  return std::move(observed.View);
}

// Writes the file if needed and returns a fresh view of it, which serves as the baseline for
// everything that follows. Rendering happens before the second observation, keeping the capture
// work out of the gap between the check and the write.
Result<ServiceView> publishLaunchdInstall(const Context& ctx, const ServiceView& observed,
                                          const launchdInstallSteps& steps) {
  const DaemonUnit& unit = observed.Unit;
  const std::string& home = unit.Home;
  VELTRA_ASSIGN_OR_RETURN(std::string rendered, steps.render(unit));

  ObservedService again = steps.observeService(ctx, home);
  if (again.Err) return again.Err;
  VELTRA_RETURN_IF_ERROR(launchdInstallAllowed(again.View, steps));
  // Compares with the view the caller decided on, not merely with the rules: a state that is
  // acceptable by itself but differs from the first one still refuses.
  if (!steps.sameContract(observed.Observation, again.View.Observation) ||
      !steps.unchangedFile(observed)) {
    return New("service changed before publication");
  }
  // A loaded job is exempt because its own daemon may be the holder. For an unregistered job, a
  // holder means another process that the new job would collide with.
  if (!loaded(again.View.Observation) && steps.homeHeld(home)) {
    return New("home is held; nothing published");
  }
  // The last point at which cancellation leaves the file untouched.
  VELTRA_RETURN_IF_ERROR(ctx.Err());

  // Identical bytes are left as they are: rewriting them would only give
  // the file a new identity.
  if (rendered != observed.Observation.Contents) {
    if (Error err = steps.publish(unit.Path, rendered)) {
      return steps.partial(ctx, unit, "publication", std::move(err));
    }
  }
  // Read back even when nothing was written. From the write on, step failures go through partial,
  // since the operation may already have left a changed file behind.
  ObservedService published = steps.observeService(ctx, home);
  if (published.Err) return steps.partial(ctx, unit, "publication", std::move(published.Err));
  const Observation& now = published.View.Observation;
  // Another writer may have replaced the file in the meantime. Its bytes are neither overwritten
  // nor removed.
  if (now.Ownership != OwnershipOwned || now.Contents != rendered) {
    return New("file changed after publication; left in place");
  }
  return std::move(published.View);
}

// The two additions are independent and may both appear. The retry state comes from the view
// before publication, while the definition is compared after it, because the loaded job goes on
// with what launchd read earlier and the new file can differ from that.
std::string formatRefreshedLaunchd(const ServiceView& observed, const ServiceView& published,
                                   const launchdInstallSteps& steps) {
  std::string text(RefreshedText);
  if (observed.Class == ServiceRetrying) {
    text += "; launchd retry remains active" + steps.lastExit(observed.Observation);
  }
  if (steps.definitionDiffers(published.Observation)) {
    text += "; loaded definition differs; use veltra daemon uninstall, then veltra daemon install";
  }
  return text;
}

// Registers the published file and waits for the daemon. Each refusal up to the bootstrap call
// leaves the file in place and the registration untouched, so a later install can start again from
// an owned file.
Result<std::string> bootstrapLaunchdInstall(const Context& ctx, const ServiceView& published,
                                            const launchdInstallSteps& steps) {
  const DaemonUnit& unit = published.Unit;
  if (Error refused = launchdInstallAllowed(published, steps)) {
    return WrapMessage(refused, "published file retained without bootstrap: " + refused.Message());
  }
  // installLaunchd comes here only if the job was not loaded at first, so a registration seen now
  // was made by someone else in the meantime.
  if (loaded(published.Observation) || steps.homeHeld(unit.Home)) {
    return New("registration or home holder appeared; published file retained");
  }
  // launchctl is given a path, not bytes. This check ties what launchd is about to read to what
  // was published.
  if (!steps.unchanged(unit, published.Observation)) {
    return New("file changed before bootstrap; left in place");
  }
  VELTRA_RETURN_IF_ERROR(ctx.Err());

  // Must be taken before bootstrap: the rendered job has RunAtLoad set and writes to the home's
  // daemon.log, so the daemon may log at once. A later baseline could skip its first lines, and
  // with them the reason of a failed start.
  startupProgress baseline = watchStartup(unit.Home);
  if (Error err = steps.bootstrap(ctx, unit)) {
    return steps.partial(ctx, unit, "bootstrap", std::move(err));
  }
  connectionResult started =
      steps.awaitStart(ctx, unit.Home, baseline.info, baseline.since, published.Observation);
  if (!started.ok()) return steps.partial(ctx, unit, "bootstrap", started.error());
  // Success can come with a null connection, hence the test. The installer needs just the proof
  // that the daemon started and gives up the idle connections.
  if (*started) (*started)->CloseIdleConnections();
  return "installed " + unit.Label + "; starts at login or through veltra";
}

// Either refreshes the file of a loaded job or publishes and bootstraps a new one. The platform
// and launcher checks run before the lock is taken, so a hopeless request does not make other
// front-ends wait.
Result<std::string> installLaunchd(const Context& ctx, const LocalOptions& options,
                                   const launchdInstallSteps& steps) {
  VELTRA_RETURN_IF_ERROR(missingStep(steps));
  VELTRA_RETURN_IF_ERROR(steps.checkLauncher(ctx, options));
  // One deadline covers the wait for the lock and every step after it.
  auto [opCtx, cancel] = WithTimeout(ctx, steps.limits.operation);
  cancelOnReturn release{cancel};
  // Held for the whole installation, so that no front-end of this home
  // starts or stops the daemon meanwhile.
  VELTRA_ASSIGN_OR_RETURN(auto launcher, acquireLauncher(opCtx, options.HomeDir));

  VELTRA_ASSIGN_OR_RETURN(ServiceView observed,
                          observeLaunchdForInstall(opCtx, options.HomeDir, steps));
  VELTRA_ASSIGN_OR_RETURN(ServiceView published, publishLaunchdInstall(opCtx, observed, steps));
  // Decided by the first view, not by the published one. If the job was loaded then and has
  // changed or vanished since, the comparison below fails and the file stays without a bootstrap.
  if (loaded(observed.Observation)) {
    // A loaded job keeps running as it is; only its file was refreshed.
    if (steps.sameContract(observed.Observation, published.Observation)) {
      return formatRefreshedLaunchd(observed, published, steps);
    }
    return New("registration changed after publication; file retained");
  }
  return bootstrapLaunchdInstall(opCtx, published, steps);
}

// Stops the daemon before its job is unregistered. An empty result means that uninstalling may go
// on, not that something was stopped: classes other than the managed one are left to bootout.
Error stopManagedLaunchdForUninstall(const Context& ctx, const std::string& home,
                                     const Observation& first, const launchdInstallSteps& steps) {
  ObservedService observed = steps.observeService(ctx, home);
  if (observed.Err) {
    // The first observation decides how much a failure matters. With PID 812 a daemon is known to
    // run and must not be cut off unseen, so the uninstall stops here; with PID 0 there was
    // nothing to stop and it continues.
    if (jobPid(first) != 0) {
      return WrapMessage(observed.Err,
                         "daemon service runs a daemon that could not be reached; registration "
                         "and file retained: " +
                             observed.Err.Message());
    }
    return {};
  }
  const ServiceView& view = observed.View;
  if (view.Class == ServiceManagerUnavailable) {
    return Errorf("service state unavailable; registration and file retained: {}", view.Problem);
  }
  if (view.Class == ServiceManaged) return steps.stopManaged(ctx, view);
  return {};
}

// Unregisters the job and returns once launchd no longer reports it, which removeLaunchdPlist
// needs before it may delete the file.
Error bootoutLaunchdOwned(const Context& ctx, const DaemonUnit& unit, const Observation& first,
                          const launchdInstallSteps& steps) {
  // The job and its file are still the ones first observed.
  auto stillFirst = [&](const Observation& now) {
    // Both comparisons use the first observation, so small changes cannot add up over several
    // rounds. The contract is skipped once the job is unloaded, as there is no job left to
    // compare; the file must match even then.
    if (!manageable(now) || !steps.unchanged(unit, first)) return false;
    return !loaded(now) || steps.sameContract(first, now);
  };
  VELTRA_ASSIGN_OR_RETURN(Observation now, steps.observeUnit(ctx, unit));
  if (!stillFirst(now)) return New("service changed before uninstall; file retained");
  VELTRA_RETURN_IF_ERROR(ctx.Err());
  // Already unregistered: there is nothing to boot out, and the caller goes straight to removing
  // the file.
  if (!loaded(now)) return {};

  // Started before the bootout run, so the time that run takes counts against the wait as well.
  auto [waitCtx, cancel] = WithTimeout(ctx, steps.limits.bootoutWait);
  cancelOnReturn release{cancel};
  if (Error err = steps.bootout(ctx, unit)) return steps.partial(ctx, unit, "bootout", err);
  for (;;) {
    Result<Observation> after = steps.observeUnit(waitCtx, unit);
    if (!after.ok()) return steps.partial(ctx, unit, "bootout", after.error());
    // Tested before Loaded. A typical course is a first round still loaded with the same contract,
    // which polls, and a second one unloaded, which returns. A different job registered under the
    // label ends the loop with an error instead of being waited for.
    if (!stillFirst(*after)) return New("service or file changed after bootout; file retained");
    if (!loaded(*after)) return {};
    if (Error err = steps.poll(waitCtx)) return steps.partial(ctx, unit, "bootout", err);
  }
}

// Refuses while the job is loaded, because deleting the file then would create the very orphan
// that orphanedRegistration describes.
Result<std::string> removeLaunchdPlist(const Context& ctx, const DaemonUnit& unit,
                                       const Observation& first, const launchdInstallSteps& steps) {
  VELTRA_ASSIGN_OR_RETURN(Observation now, steps.observeUnit(ctx, unit));
  if (!manageable(now) || loaded(now) || !steps.unchanged(unit, first)) {
    return New("service reappeared or file changed; file retained");
  }
  VELTRA_RETURN_IF_ERROR(ctx.Err());
  VELTRA_RETURN_IF_ERROR(steps.remove(unit.Path));
  // The file is gone from here on, so what follows is reported as a result text and not as an
  // error, even if the state cannot be read or the job is back.
  Result<Observation> after = steps.observeUnit(ctx, unit);
  if (!after.ok()) return std::string("file removed; final registration state unknown");
  if (loaded(*after)) {
    return std::string("file removed; registration has reappeared; no further mutation performed");
  }
  return std::string(RemovedText);
}

// The counterpart of stopManagedLaunchdForUninstall for a job without a file. It identifies the
// daemon by process id, and an empty result again means that removal may go on.
Error stopRemovedLaunchdDaemon(const Context& ctx, const std::string& home,
                               const Observation& first, const launchdInstallSteps& steps) {
  ObservedService observed = steps.observeService(ctx, home);
  if (observed.Err) {
    if (jobPid(first) != 0) {
      return WrapMessage(observed.Err,
                         "daemon service runs a daemon that could not be reached; registration "
                         "retained: " +
                             observed.Err.Message());
    }
    return {};
  }
  const ServiceView& view = observed.View;
  if (view.Class == ServiceManagerUnavailable) {
    return Errorf("service state unavailable; registration retained: {}", view.Problem);
  }
  const int64_t pid = jobPid(view.Observation);
  const Discovery& found = view.Discovery;
  // Job, discovery record and answering server must agree on the process. With job PID 812 and a
  // record of 900 nothing is stopped and bootout follows; with a record of 812 but a ready server
  // that reports 900, the removal is refused below.
  if (!loaded(view.Observation) || pid == 0 || pid != found.Snapshot.Pid) return {};
  if (found.State == DiscoveryReady) {
    // Only the daemon that the job runs is stopped, never one that merely
    // took over its discovery record.
    if (found.Server.Pid != pid) return view.MutationError();
    return steps.stopDaemon(ctx, found);
  }
  // The daemon is already on its way out, so it gets no second stop request; only its exit is
  // awaited.
  if (found.State == DiscoveryStopping) return daemon::WaitForExit(ctx, pid);
  return {};
}

// Each round sorts the state three ways: unregistered without a problem is success, the same kind
// of orphan polls again, and anything else ends with an error.
Result<std::string> bootoutRemovedLaunchd(const Context& ctx, const DaemonUnit& unit,
                                          const launchdInstallSteps& steps) {
  auto [waitCtx, cancel] = WithTimeout(ctx, steps.limits.bootoutWait);
  cancelOnReturn release{cancel};
  if (Error err = steps.bootout(ctx, unit)) return steps.partial(ctx, unit, "bootout", err);
  for (;;) {
    Result<Observation> after = steps.observeUnit(waitCtx, unit);
    if (!after.ok()) return steps.partial(ctx, unit, "bootout", after.error());
    const Observation& now = *after;
    // A file means that someone is installing again. It is checked first, so the new service is
    // neither touched nor taken for the old orphan.
    if (now.Ownership != OwnershipAbsent) {
      return New("a service file appeared after bootout; left in place");
    }
    if (hasJob(now) && !now.Launchd->Loaded && now.Problem.empty()) {
      return std::string(RemovedOrphanText);
    }
    if (!orphanedRegistration(unit, now)) {
      return New("service changed after bootout; no further mutation performed");
    }
    if (Error err = steps.poll(waitCtx)) return steps.partial(ctx, unit, "bootout", err);
  }
}

// Stops the daemon, then observes again, since the stop can take long enough for a file or another
// registration to appear.
Result<std::string> finishLaunchdRemoval(const Context& ctx, const std::string& home,
                                         const DaemonUnit& unit, const Observation& first,
                                         const launchdInstallSteps& steps) {
  VELTRA_RETURN_IF_ERROR(stopRemovedLaunchdDaemon(ctx, home, first, steps));
  VELTRA_ASSIGN_OR_RETURN(Observation now, steps.observeUnit(ctx, unit));
  // The stop above may have ended the job's process, so sameContract has to accept a different PID
  // here for the removal to go on.
  if (!now.ManagerQueried || !orphanedRegistration(unit, now) || !steps.sameContract(first, now)) {
    return New("service changed before uninstall; registration retained");
  }
  VELTRA_RETURN_IF_ERROR(ctx.Err());
  return bootoutRemovedLaunchd(ctx, unit, steps);
}

// Picks one of three courses from the first observation: nothing to do, an orphaned job, or an
// owned file with its job. The launcher lock is held throughout, as for installation.
Result<std::string> uninstallLaunchd(const Context& ctx, const LocalOptions& options,
                                     const launchdInstallSteps& steps) {
  VELTRA_RETURN_IF_ERROR(missingStep(steps));
  auto [opCtx, cancel] = WithTimeout(ctx, steps.limits.operation);
  cancelOnReturn release{cancel};
  const std::string& home = options.HomeDir;
  VELTRA_ASSIGN_OR_RETURN(auto launcher, acquireLauncher(opCtx, home));

  VELTRA_ASSIGN_OR_RETURN(DaemonUnit unit, steps.forDaemon(home));
  VELTRA_ASSIGN_OR_RETURN(Observation first, steps.observeUnit(opCtx, unit));
  // ManagerQueried is not asked for. When observeLaunchd finds no file and launchctl is missing or
  // the GUI domain does not exist, its record has Loaded false and no problem, and that too counts
  // as nothing installed.
  if (first.Ownership == OwnershipAbsent && first.Problem.empty() && hasJob(first) &&
      !first.Launchd->Loaded) {
    return std::string(NothingInstalledText);
  }
  if (first.ManagerQueried && orphanedRegistration(unit, first)) {
    return finishLaunchdRemoval(opCtx, home, unit, first, steps);
  }
  // The file goes last. If stopping or bootout fails, it is still there and a repeated uninstall
  // finds an owned service again, not an orphan.
  if (manageable(first)) {
    VELTRA_RETURN_IF_ERROR(stopManagedLaunchdForUninstall(opCtx, home, first, steps));
    VELTRA_RETURN_IF_ERROR(bootoutLaunchdOwned(opCtx, unit, first, steps));
    return removeLaunchdPlist(opCtx, unit, first, steps);
  }
  // Reached by foreign and declared files and by states with a problem. Nothing has been changed
  // at this point.
  return New("service contract unavailable or unsupported; registration and file retained");
}

// Binds the steps to the real platform. Several lambdas keep only a pointer to platform, so it has
// to outlive the returned steps. The limits stay as launchdInstallSteps initializes them.
launchdInstallSteps launchdInstallStepsFor(const ServicePlatform& platform,
                                           const LocalOptions& options, sys::Writer* err) {
  launchdInstallSteps steps;
  const ServicePlatform* p = &platform;
  steps.unchangedFile = unchangedLaunchdFile;
  steps.sameContract = sameLaunchdContract;
  steps.definitionDiffers = launchdFileDiffers;
  steps.lastExit = [](const Observation& o) {
    return o.Launchd ? launchdExit(*o.Launchd) : std::string();
  };
  steps.awaitStart = [p](const Context& ctx, const std::string& home,
                         std::optional<logFileInfo> logInfo, int64_t logOffset,
                         const Observation& prior) {
    return AwaitLaunchd(ctx, home, true, logInfo, logOffset, prior, *p);
  };
  steps.partial = [p](const Context& ctx, const DaemonUnit& unit, std::string_view what,
                      Error cause) {
    return launchdPartial(ctx, *p, unit, what, std::move(cause));
  };
  // For a managed job: the daemon stopped without its kernels, then the
  // job confirmed idle.
  steps.stopManaged = [policy = launchdPolicy{platform, options, err}](const Context& ctx,
                                                                       const ServiceView& view) {
    return policy.stopLaunchd(ctx, false, view);
  };
  steps.checkLauncher = [](const Context& ctx, const LocalOptions& options) -> Error {
    VELTRA_RETURN_IF_ERROR(
        ValidateServiceLauncher(options.HomeDir, options.ProjectRoot, options.UseServer));
    // The command itself is thrown away; just its error counts. Installation thereby fails before
    // the lock if no daemon command can be built from these options.
    return LocalCommand(ctx, options.HomeDir, options.ProjectRoot, options.UseServer, {}).error();
  };
  steps.observeService = [p](const Context& ctx, const std::string& home) {
    return ObserveService(ctx, home, *p);
  };
  steps.forDaemon = [](const std::string& home) { return ForDaemon(home); };
  // Captures the environment and executable anew on each call. publishLaunchdInstall therefore
  // renders once and compares later reads with that one string.
  steps.render = [](const DaemonUnit& unit) -> Result<std::string> {
    VELTRA_ASSIGN_OR_RETURN(Definition captured, Capture(unit));
    return Render(unit, captured.Environment, captured.Executable);
  };
  steps.unchanged = [](const DaemonUnit& unit, const Observation& recorded) {
    return Unchanged(unit, recorded.File, recorded.Contents);
  };
  steps.fileOwnershipError = [](const Observation& o) { return o.FileOwnershipError(); };
  steps.observeUnit = [p](const Context& ctx, const DaemonUnit& unit) {
    return p->Observe(ctx, unit);
  };
  steps.publish = [](const std::string& path, std::string_view bytes) {
    return loginservice::publishServiceFile(path, bytes).error();
  };
  steps.remove = [](const std::string& path) -> Error {
    // A file that is already missing is an error as well, not a silent success.
    if (::unlink(path.c_str()) != 0) {
      return Errorf("remove {}: {}", path, std::strerror(errno));
    }
    return {};
  };
  steps.target = [](const DaemonUnit& unit) { return Target(unit); };
  steps.bootstrap = [](const Context& ctx, const DaemonUnit& unit) { return Bootstrap(unit, ctx); };
  steps.bootout = [](const Context& ctx, const DaemonUnit& unit) { return Bootout(unit, ctx); };
  steps.homeHeld = [](const std::string& home) { return HomeHeld(home); };
  steps.poll = launchdPoll;
  // Takes the connection from the snapshot, asks for the stop and waits for the process recorded
  // there, which stopRemovedLaunchdDaemon has already matched with the job's PID.
  steps.stopDaemon = [](const Context& ctx, const Discovery& found) -> Error {
    VELTRA_RETURN_IF_ERROR(ctx.Err());
    VELTRA_ASSIGN_OR_RETURN(std::shared_ptr<daemon::Connection> conn,
                            daemon::Attach(ctx, nullptr, found.Snapshot));
    VELTRA_RETURN_IF_ERROR(daemon::StopDaemon(ctx, conn.get(), false));
    // A draining daemon waits for its open connections; the kept-alive one
    // of this request would hold its exit back.
    conn->CloseIdleConnections();
    return daemon::WaitForExit(ctx, found.Snapshot.Pid);
  };
  return steps;
}

}  // namespace veltra::localdaemon
