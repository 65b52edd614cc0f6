#include "localdaemon/launch.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "daemon/core/errors.hpp"
#include "daemon/core/shutdown.hpp"
#include "localdaemon/detail/command.hpp"
#include "localdaemon/detail/daemon_log.hpp"
#include "localdaemon/detail/launch.hpp"
#include "localdaemon/detail/locks.hpp"
#include "localdaemon/detail/standby.hpp"
#include "localdaemon/detail/startup_progress.hpp"
#include "localdaemon/detail/timing.hpp"
#include "platform/duration.hpp"
#include "platform/sys/process.hpp"
#include "platform/sys/sys_error.hpp"

namespace veltra::localdaemon {

namespace {

constexpr int64_t kProtocol = 4;
// The daemon's exit status for a home that another daemon or a maintenance
// command holds.
constexpr int kHomeInUseStatus = 75;

std::string logPathOf(const std::string& home) { return home + "/daemon.log"; }

bool restartingCode(const Error& err) {
  const auto* api = As<daemon::APIError>(err);
  return api != nullptr && (api->Code == "daemon_stopping" || api->Code == "daemon_unavailable");
}

// Asks the approved daemon to stop over a connection of its own.
Error stopDaemonAt(const Context& ctx, const daemon::ConnectionSnapshot& snapshot) {
  std::shared_ptr<daemon::Connection> conn = daemon::NewConnection(nullptr, snapshot);
  Error err = daemon::StopDaemon(ctx, conn.get(), false);
  conn->CloseIdleConnections();
  return err;
}

}  // namespace

Result<ConnectionPtr> AttachOrLaunch(const Context& ctx, const LocalOptions& options,
                                     const daemon::ConnectionSnapshot& snapshot) {
  Discovery found;
  found.Snapshot = snapshot;
  return AttachOrLaunch(ctx, options, found);
}

Result<ConnectionPtr> AttachOrLaunch(const Context& ctx, const LocalOptions& options,
                                     const Discovery& found) {
  auto conn =
      daemon::Attach(ctx, RediscoveryFor(options.HomeDir), found.Snapshot, found.Probe.get());
  if (!conn.ok()) {
    if (restartingEndpoint(conn.error())) return launchLocal(ctx, options, std::nullopt);
    return conn.error();
  }
  startStandby(ctx, options.HomeDir, options.ProjectRoot, options.UseServer);
  return conn;
}

Result<ConnectionPtr> launchLocal(const Context& ctx, const LocalOptions& options,
                                  const std::optional<daemon::ConnectionSnapshot>& previous) {
  auto conn = launchHome(ctx, options, previous);
  if (conn.ok()) startStandby(ctx, options.HomeDir, options.ProjectRoot, options.UseServer);
  return conn;
}

Result<ConnectionPtr> launchHome(const Context& ctx, const LocalOptions& options,
                                 const std::optional<daemon::ConnectionSnapshot>& previous) {
  auto [launchCtx, cancelLaunch] = WithTimeout(ctx, Timing().launcherLockLimit);
  struct release {
    std::function<void()>& cancel;
    ~release() { cancel(); }
  } releaseLaunch{cancelLaunch};
  VELTRA_RETURN_IF_ERROR(ctx.Err());

  if (options.HomeDir.empty()) return New("local launch requires HomeDir");
  std::string home = options.HomeDir;
  if (home.front() != '/') {
    VELTRA_ASSIGN_OR_RETURN(std::string cwd, sys::CurrentDir());
    home = cwd + "/" + home;
  }
  LocalOptions abs = options;
  abs.HomeDir = home;

  VELTRA_ASSIGN_OR_RETURN(Command cmd,
                          daemonCommand(ctx, home, options.ProjectRoot, options.UseServer));

  auto lock = acquireLauncher(launchCtx, home);
  if (!lock.ok()) return NewLocalError(KindLauncherLockFailure, home, lock.error());
  // launcher.lock is held from here until this function returns.

  auto [discoveryCtx, cancelDiscovery] = WithTimeout(ctx, Timing().homeRelease);
  release releaseDiscovery{cancelDiscovery};
  Discovery discovery;
  Error discoveryErr = Discover(discoveryCtx, home, discovery);

  daemon::ConnectionSnapshot replaced;
  if (previous) {
    VELTRA_RETURN_IF_ERROR(
        stopApprovedForUpgrade(discoveryCtx, home, discoveryErr, *previous, discovery));
  } else {
    VELTRA_ASSIGN_OR_RETURN(homeFreeResult free,
                            awaitHomeFreeOrAttach(discoveryCtx, home, discoveryErr, discovery));
    if (free.conn) return free.conn;
    replaced = free.snapshot;
  }
  return startLocal(ctx, std::move(cmd), abs, replaced);
}

Result<homeFreeResult> awaitHomeFreeOrAttach(const Context& ctx, const std::string& home,
                                             Error discoveryErr, Discovery discovery) {
  // The process id the last discovery found, for the message when the wait
  // ends: a discovery cut short by the end of the wait has none.
  int64_t lastPid = discovery.Snapshot.Pid;
  auto homeInUse = [&](const Error& err) {
    return NewLocalError(KindHomeInUse, home,
                         WrapMessage(err, fmt::format("previous daemon {} has not released its "
                                                      "home; check {}: {}",
                                                      lastPid, logPathOf(home), err.Message())));
  };
  while (true) {
    if (discoveryErr) {
      // The wait's limit may run out during a probe as well as between
      // probes; either way the previous daemon kept the home until then.
      if (ctx.Done() && Is(discoveryErr, ctx.Err())) return homeInUse(ctx.Err());
      return discoveryErr;
    }
    lastPid = discovery.Snapshot.Pid;
    switch (discovery.State) {
      case DiscoveryReady: {
        auto conn = daemon::Attach(ctx, RediscoveryFor(home), discovery.Snapshot);
        if (conn.ok()) return homeFreeResult{std::move(conn).value(), {}};
        if (!restartingEndpoint(conn.error())) return conn.error();
        break;
      }
      case DiscoveryNone:
        return homeFreeResult{nullptr, discovery.Snapshot};
      case DiscoveryStale:
        if (!ownsHome(home, discovery.Snapshot.Pid)) {
          return homeFreeResult{nullptr, discovery.Snapshot};
        }
        break;
      case DiscoveryStopping:
        break;
    }
    if (Error err = waitForPoll(ctx)) return homeInUse(err);
    discoveryErr = Discover(ctx, home, discovery);
  }
}

Error stopApprovedForUpgrade(const Context& ctx, const std::string& home, Error discoveryErr,
                             const daemon::ConnectionSnapshot& approved,
                             const Discovery& discovery) {
  if (discoveryErr && As<daemon::CompatibilityError>(discoveryErr) == nullptr) return discoveryErr;
  if (discovery.State != DiscoveryReady || !(discovery.Snapshot == approved)) {
    return NewLocalError(
        KindTargetChanged, home,
        New("the daemon changed after approval; review the current daemon before restarting"));
  }
  if (discovery.Server.Protocol != kProtocol) {
    return MakeError<daemon::CompatibilityError>(discovery.Server.Protocol,
                                                 std::vector<std::string>{});
  }
  VELTRA_RETURN_IF_ERROR(stopDaemonAt(ctx, discovery.Snapshot));
  while (ownsHome(home, discovery.Snapshot.Pid)) VELTRA_RETURN_IF_ERROR(waitForPoll(ctx));
  Discovery after;
  VELTRA_RETURN_IF_ERROR(Discover(ctx, home, after));
  if (after.State == DiscoveryReady) {
    return NewLocalError(KindTargetChanged, home, New("another daemon started during shutdown"));
  }
  return {};
}

Result<ConnectionPtr> startLocal(const Context& ctx, Command cmd, const LocalOptions& options,
                                 const daemon::ConnectionSnapshot& previous) {
  const std::string& home = options.HomeDir;
  auto [startCtx, cancelStart] = WithTimeout(ctx, Timing().readinessLimit);
  struct release {
    std::function<void()>& cancel;
    ~release() { cancel(); }
  } releaseStart{cancelStart};

  VELTRA_ASSIGN_OR_RETURN(sys::UniqueFd log, openDaemonLog(home));
  struct stat st {};
  if (::fstat(log.get(), &st) != 0) {
    int e = errno;
    return sys::ErrnoError(e, "stat", logPathOf(home));
  }

  cmd.Stdout = sys::Stdio::Fd(log.get());
  cmd.Stderr = sys::Stdio::Fd(log.get());
  cmd.NewSession = true;
  cmd.PassFileLimit = true;
  VELTRA_RETURN_IF_ERROR(startCtx.Err());

  startRecord start{previous, logPathOf(home), static_cast<int64_t>(st.st_size), nullptr};
  std::unique_ptr<standbyHandover> handover =
      handOver(startCtx, home, options.ProjectRoot, options.UseServer, cmd, log.get());
  if (handover) {
    start.exits = handover->Exits();
  } else {
    VELTRA_ASSIGN_OR_RETURN(std::unique_ptr<StartedCommand> child, Start(cmd));
    start.exits = std::make_shared<exitQueue>();
    // The daemon outlives this wait (and maybe this process); the task only
    // collects its exit, into a queue that always has room for it.
    std::thread([child = std::move(child), exits = start.exits] {
      exits->Post(child->Wait());
    }).detach();
  }
  log.reset();

  auto conn = awaitLocalStartup(startCtx, ctx, options, start);
  if (handover) handover->Close();
  return conn;
}

Result<ConnectionPtr> awaitLocalStartup(const Context& startCtx, const Context& callerCtx,
                                        const LocalOptions& options, const startRecord& start) {
  const std::string& home = options.HomeDir;
  startupProgress progress = watchStartup(home);
  // Whatever this start writes is progress.
  progress.size = start.logOffset;
  bool exited = false;
  while (true) {
    Discovery discovery;
    Error err = Discover(startCtx, home, discovery);
    if (!err && discovery.State == DiscoveryReady) {
      return daemon::Attach(startCtx, RediscoveryFor(home), discovery.Snapshot);
    }
    if (err && !startCtx.Done() && !isTransientStartupError(err, discovery, start.previous)) {
      return err;
    }

    std::optional<Error> exit;
    if (!exited) {
      exit = start.exits->WaitFor(startCtx, Timing().readinessPoll);
    } else {
      IgnoreError(startCtx.SleepFor(Timing().readinessPoll));  // its end is looked at below
    }
    if (startCtx.Done()) {
      if (callerCtx.Done()) return callerCtx.Err();
      return startupWaitError(
          home, start.logPath, exited,
          "did not finish within " +
              FormatDuration(
                  std::chrono::duration_cast<std::chrono::nanoseconds>(Timing().readinessLimit)));
    }
    if (exit) {
      exited = true;
      if (exitStatus(*exit) == kHomeInUseStatus) continue;
      return NewLocalError(
          KindStartupFailed, home,
          startupExitError(*exit, start.logPath, start.logOffset, options.ProjectRoot));
    }
    if (progress.stalled()) {
      return startupWaitError(
          home, start.logPath, exited,
          "made no log progress for " +
              FormatDuration(
                  std::chrono::duration_cast<std::chrono::nanoseconds>(progress.stallLimit)));
    }
  }
}

bool isTransientStartupError(const Error& err, const Discovery& discovery,
                             const daemon::ConnectionSnapshot& previous) {
  if (IsLocalKind(err, KindUnreachableDaemon)) return true;
  const bool aboutOldRecord = previous.Pid != 0 && discovery.Snapshot == previous;
  if (aboutOldRecord &&
      (IsLocalKind(err, KindAuthenticationFailed) || IsLocalKind(err, KindInvalidDiscovery) ||
       IsLocalKind(err, KindUnhealthyDaemon))) {
    return true;
  }
  return restartingCode(err);
}

int exitStatus(const Error& err) {
  if (const auto* standby = As<standbyExitError>(err)) return standby->status;
  if (const auto* exit = As<ExitError>(err); exit != nullptr && exit->Status.Exited()) {
    return exit->Status.ExitCode();
  }
  return -1;
}

Error startupWaitError(const std::string& home, const std::string& logPath, bool exited,
                       const std::string& what) {
  const Error& deadline = DeadlineExceeded();
  if (exited) {
    return NewLocalError(
        KindHomeInUse, home,
        WrapMessage(deadline,
                    "home is held by another daemon or maintenance command; wait for it "
                    "to finish and retry: " +
                        deadline.Message()));
  }
  return NewLocalError(
      KindStartupFailed, home,
      WrapMessage(deadline, fmt::format("daemon startup {}; the process was left running; check {} "
                                        "before retrying: {}",
                                        what, logPath, deadline.Message())));
}

Error startupExitError(const Error& exit, const std::string& logPath, int64_t logOffset,
                       const std::string& projectRoot) {
  std::string text = "daemon stopped before it finished starting";
  if (std::string output = logSince(logPath, logOffset); !output.empty()) {
    text += ":\n" + output;
  }
  if (!projectRoot.empty()) {
    text += fmt::format("\nsource checkout: {}; check VELTRA_ROOT", projectRoot);
  }
  if (!exit) return New(text);
  return WrapMessage(exit, text + ": " + exit.Message());
}

}  // namespace veltra::localdaemon
