// The connector's daemon-control operations: status, stop, serving in
// place, service installation, and the start of a daemon through its user
// service.
#include <fmt/format.h>

#include <utility>

#include "daemon/core/shutdown.hpp"
#include "localdaemon/connector.hpp"
#include "localdaemon/detail/connector.hpp"
#include "localdaemon/detail/locks.hpp"
#include "localdaemon/detail/service.hpp"
#include "localdaemon/detail/startup_progress.hpp"
#include "localdaemon/detail/timing.hpp"
#include "localdaemon/serve.hpp"
#include "platform/strings.hpp"

namespace veltra::localdaemon {

namespace {

// A systemd MainPID: a decimal number, else 0.
int64_t decimalOrZero(const std::string& text) { return ParseInt(text).value_or(0); }

// Ends a derived context when the scope ends.
struct lifecycleCancelOnReturn {
  std::function<void()> fn;
  ~lifecycleCancelOnReturn() {
    if (fn) fn();
  }
};

}  // namespace

Result<std::string> Connector::Install(const Context& ctx) {
  const ServicePlatform& platform = *hooks->platform;
  if (platform.LaunchdMode()) return platform.InstallLaunchd(ctx, options, errStream());
  return New(std::string(InstallUnsupportedText));
}

Result<std::string> Connector::Uninstall(const Context& ctx) {
  const ServicePlatform& platform = *hooks->platform;
  if (platform.LaunchdMode()) return platform.UninstallLaunchd(ctx, options, errStream());
  return New(std::string(UninstallUnsupportedText));
}

Error Connector::Serve(const Context& ctx) {
  return localdaemon::Serve(ctx, options.HomeDir, options.ProjectRoot, options.UseServer);
}

Result<ServiceStatus> Connector::Status(const Context& ctx) {
  ObservedService observed = observe(ctx);
  if (observed.Err) return observed.Err;
  const ServiceView& view = observed.View;
  const bool declared = view.Observation.Ownership == OwnershipDeclared;
  const ServicePlatform& platform = *hooks->platform;
  if (platform.LaunchdMode()) {
    ServiceStatus status = platform.LaunchdStatus(view);
    if (declared) {
      if (!status.Note.empty()) status.Note += "; ";
      status.Note += DeclaredRegistrationNote;
    }
    return status;
  }
  ServiceStatus status;
  status.Unit = view.Unit.Label;
  status.Class = view.Class;
  status.State = view.Observation.Property("ActiveState");
  if (view.Discovery.State == DiscoveryReady || view.Discovery.State == DiscoveryStopping) {
    status.Pid = view.Discovery.Snapshot.Pid;
  }
  status.MainPID = decimalOrZero(view.Observation.Property("MainPID"));
  status.Problem = view.Problem;
  if (declared) status.Note = std::string(DeclaredRegistrationNote);
  return status;
}

Error Connector::Stop(const Context& ctx, bool stopKernels) {
  auto [stopCtx, cancel] = WithTimeout(ctx, hooks->limits.stop);
  lifecycleCancelOnReturn release{cancel};
  // Held until Stop returns, so that nobody launches meanwhile.
  VELTRA_ASSIGN_OR_RETURN(auto launcher, acquireLauncher(stopCtx, options.HomeDir));
  ObservedService observed = observe(stopCtx);
  if (observed.Err) return observed.Err;
  while (observed.View.Class == ServiceTransitioning) {
    if (Error err = stopCtx.SleepFor(Timing().rediscoverWait)) return err;
    observed = observe(stopCtx);
    if (observed.Err) return observed.Err;
  }
  return stopObserved(stopCtx, stopKernels, observed.View);
}

Error Connector::stopObserved(const Context& ctx, bool stopKernels, const ServiceView& view) {
  const ServicePlatform& platform = *hooks->platform;
  if (platform.LaunchdMode())
    return platform.StopLaunchd(ctx, options, stopKernels, view, errStream());
  if (view.Class != ServiceStandalone && view.Class != ServiceStandaloneBesideService &&
      view.Class != ServiceManaged && view.Class != ServiceIdle) {
    return view.MutationError();
  }
  if (view.Class == ServiceIdle) return {};
  const Discovery& found = view.Discovery;
  switch (found.State) {
    case DiscoveryNone:
    case DiscoveryStale:
      return {};
    case DiscoveryStopping:
      return daemon::WaitForExit(ctx, found.Snapshot.Pid);
    case DiscoveryReady:
      break;
  }
  VELTRA_ASSIGN_OR_RETURN(std::shared_ptr<daemon::Connection> conn,
                          daemon::Attach(ctx, nullptr, found.Snapshot));
  struct closeIdle {
    daemon::Connection& conn;
    ~closeIdle() { conn.CloseIdleConnections(); }
  } closing{*conn};
  VELTRA_RETURN_IF_ERROR(daemon::StopDaemon(ctx, conn.get(), stopKernels));
  // A draining daemon waits for its open connections: the kept-alive one of
  // this stop would hold its exit back by its whole grace period.
  conn->CloseIdleConnections();
  VELTRA_RETURN_IF_ERROR(daemon::WaitForExit(ctx, found.Snapshot.Pid));
  if (view.Class == ServiceManaged) return awaitInactive(ctx, view);
  return {};
}

Error Connector::awaitInactive(const Context& ctx, const ServiceView& view) {
  auto [waitCtx, cancel] = WithTimeout(ctx, hooks->limits.inactive);
  lifecycleCancelOnReturn release{cancel};
  const ServicePlatform& platform = *hooks->platform;
  const std::string before = view.Observation.Property("InvocationID");
  for (;;) {
    VELTRA_ASSIGN_OR_RETURN(Observation now, platform.Observe(waitCtx, view.Unit));
    const bool ours = now.Ownership == OwnershipOwned || now.Ownership == OwnershipDeclared;
    if (!ours || !now.Problem.empty() || now.Property("NeedDaemonReload") != "no") {
      return New("service contract changed during shutdown; inspect with veltra daemon status");
    }
    const std::string invocation = now.Property("InvocationID");
    if (!invocation.empty() && invocation != before) {
      return New("service invocation changed during shutdown; replacement left untouched");
    }
    const std::string active = now.Property("ActiveState");
    if (active == "inactive" && now.Property("MainPID") == "0" && now.Property("Job").empty()) {
      return {};
    }
    if (active == "failed") {
      return Errorf("service failed during shutdown: {}, status {}", now.Property("Result"),
                    now.Property("ExecMainStatus"));
    }
    if (now.Property("SubState") == "auto-restart") {
      return New("service restarted after shutdown; inspect with veltra daemon status");
    }
    if (Error err = waitCtx.SleepFor(Timing().rediscoverWait)) return err;
  }
}

connectionResult Connector::startService(const Context& ctx) {
  const ServicePlatform& platform = *hooks->platform;
  if (platform.LaunchdMode()) return platform.StartLaunchd(ctx, options, errStream());
  const std::string& home = options.HomeDir;
  VELTRA_ASSIGN_OR_RETURN(auto launcher, acquireLauncher(ctx, home));
  ObservedService observed = observe(ctx);
  if (observed.Err) return observed.Err;
  const ServiceClass cls = observed.View.Class;
  if (cls == ServiceManaged) {
    return daemon::Attach(ctx, RediscoveryFor(home), observed.View.Discovery.Snapshot);
  }
  if (cls == ServiceStandalone || cls == ServiceStandaloneBesideService) {
    return MakeError<ServicePolicyChangedError>();
  }
  if (cls != ServiceIdle && cls != ServiceTransitioning) return observed.View.MutationError();

  // What the log looked like before the start, so that the wait counts any
  // output of this start as progress.
  startupProgress baseline = watchStartup(home);
  if (cls == ServiceIdle) {
    // Each systemctl mutation acts only on a registration observed just
    // before it.
    auto reobserve = [&]() -> Error {
      observed = observe(ctx);
      if (observed.Err) return observed.Err;
      const ServiceClass& now = observed.View.Class;
      if (now != ServiceIdle && now != ServiceManaged && now != ServiceTransitioning) {
        return observed.View.MutationError();
      }
      return {};
    };
    VELTRA_RETURN_IF_ERROR(reobserve());
    if (observed.View.Class == ServiceIdle &&
        observed.View.Observation.Property("ActiveState") == "failed") {
      VELTRA_RETURN_IF_ERROR(platform.Run(ctx, observed.View.Unit, "reset-failed"));
    }
    VELTRA_RETURN_IF_ERROR(reobserve());
    if (observed.View.Class == ServiceIdle) {
      if (Error err = platform.Run(ctx, observed.View.Unit, "start")) {
        return WrapMessage(err, fmt::format("start may have been submitted: {}; inspect with "
                                            "veltra daemon status",
                                            err.Message()));
      }
    }
  }
  return AwaitManaged(ctx, home, baseline.info, baseline.since, observed.View.Discovery.Snapshot,
                      platform);
}

}  // namespace veltra::localdaemon
