#include "localdaemon/connector.hpp"

#include <fmt/format.h>

#include <utility>

#include "daemon/core/errors.hpp"
#include "localdaemon/detail/build_identity.hpp"
#include "localdaemon/detail/connector.hpp"
#include "localdaemon/detail/launch.hpp"
#include "localdaemon/detail/timing.hpp"
#include "localdaemon/launch.hpp"
#include "localdaemon/web_gateway.hpp"
#include "platform/sys/stream.hpp"
#include "protocol/digest.hpp"
#include "terminal/service.hpp"

namespace veltra::localdaemon {

connectionResult checkedConnection(connectionResult result, std::string_view clientDigest) {
  if (!result.ok()) return result;
  const std::shared_ptr<daemon::Connection>& conn = *result;
  if (!conn) return result;
  std::string reported = conn->APIDigest();
  if (!reported.empty() && reported != clientDigest) {
    conn->CloseIdleConnections();
    return MakeError<daemon::APIMismatchError>(std::move(reported), std::string(clientDigest));
  }
  return result;
}

connectionResult checkedConnection(connectionResult result) {
  return checkedConnection(std::move(result), protocol::APIDigest());
}

namespace {

// The error of a ready daemon that does not speak protocol 4.
Error incompatible(const daemon::ServerInfo& server) {
  return MakeError<daemon::CompatibilityError>(server.Protocol,
                                               daemon::MissingCapabilities(server));
}

}  // namespace

Connector::Connector(LocalOptions options, terminal::Service* term, bool acpMode)
    : Connector(std::move(options), term, acpMode, connectorHooks{}) {}

Connector::Connector(LocalOptions options, terminal::Service* term, bool acpMode,
                     connectorHooks hooks)
    : term(term),
      options(std::move(options)),
      acpMode(acpMode),
      hooks(std::make_unique<connectorHooks>(std::move(hooks))) {
  connectorHooks& h = *this->hooks;
  if (!h.platform) h.platform = &SelectedServicePlatform();
  if (!h.confirmRestart) {
    h.confirmRestart = [this](const Context& ctx, const std::string& build,
                              const std::string& digest,
                              const daemon::ConnectionSnapshot& running) -> Result<bool> {
      if (!this->term) return false;
      return this->term->ConfirmRestart(
          ctx, build, digest,
          terminal::RunningDaemon{
              .Pid = running.Pid, .Build = running.Build, .Digest = running.Digest});
    };
  }
  if (!h.launchLocal) {
    h.launchLocal = [](const Context& ctx, const LocalOptions& opts,
                       const daemon::ConnectionSnapshot* previous) {
      return launchLocal(ctx, opts, previous ? std::optional(*previous) : std::nullopt);
    };
  }
  if (!h.attachOrLaunch) {
    h.attachOrLaunch = [](const Context& ctx, const LocalOptions& options, const Discovery& found) {
      return AttachOrLaunch(ctx, options, found);
    };
  }
  if (!h.replaceStaleWeb) h.replaceStaleWeb = ReplaceStaleWeb;
  if (!h.selectedBuild) {
    h.selectedBuild = [](const std::string& projectRoot) {
      selectedBuildResult selected = selectedBuild(projectRoot);
      return std::pair(std::move(selected.build), std::move(selected.digest));
    };
  }
  if (h.clientAPIDigest.empty()) h.clientAPIDigest = std::string(protocol::APIDigest());
}

Connector::~Connector() = default;

ObservedService Connector::observe(const Context& ctx) const {
  return ObserveService(ctx, options.HomeDir, *hooks->platform);
}

void Connector::note(std::string_view text) const {
  if (!term || !term->Err) return;
  // The notes only inform; a failed write changes nothing.
  IgnoreError(sys::WriteString(*term->Err, text));
}

sys::Writer* Connector::errStream() const { return term ? term->Err : nullptr; }

connectionResult Connector::Connect(const Context& ctx) {
  std::scoped_lock lock(mu);
  if (Error err = ctx.Err()) return err;
  if (chosen) return chosen;
  auto [connectCtx, cancel] = WithTimeout(ctx, Timing().connectLimit);
  struct cancelOnReturn {
    std::function<void()>& fn;
    ~cancelOnReturn() { fn(); }
  } release{cancel};

  const ServicePlatform& platform = *hooks->platform;
  // Starts the service and keeps what it gives; nullopt when the
  // registration moved and the service must be observed again.
  auto start = [&]() -> std::optional<connectionResult> {
    connectionResult started = startService(connectCtx);
    if (!started.ok() && As<ServicePolicyChangedError>(started.error())) return std::nullopt;
    if (!started.ok()) return started;
    connectionResult checked = checkedConnection(std::move(started), hooks->clientAPIDigest);
    if (checked.ok()) chosen = *checked;
    return checked;
  };

  for (;;) {
    ObservedService observed = observe(connectCtx);
    if (observed.Err) return observed.Err;
    const ServiceView& view = observed.View;

    if (view.Class == ServiceStandalone) {
      connectionResult direct = connectDirect(ctx, view.Discovery);
      if (!direct.ok() && As<ServicePolicyChangedError>(direct.error())) continue;
      return direct;
    }
    if (view.Discovery.State == DiscoveryReady) {
      // A daemon run by a service is ready: attach beside it, never
      // restart it from here.
      if (view.Class != ServiceManaged) {
        note(fmt::format("daemon service {}: {}; attaching without restarting the daemon\n",
                         view.Unit.Label,
                         view.Problem.empty() ? "service registration does not match this daemon"
                                              : view.Problem));
      } else if (!acpMode) {
        auto [build, digest] = hooks->selectedBuild(options.ProjectRoot);
        if (terminal::DifferentBuild(view.Discovery.Snapshot.Build, view.Discovery.Snapshot.Digest,
                                     build, digest)) {
          note(fmt::format(
              "daemon service {} runs a different build; the build its service would start may "
              "differ from this CLI. Restart with veltra daemon --stop, then veltra.\n",
              view.Unit.Label));
        }
      }
      connectionResult attached =
          checkedConnection(daemon::Attach(connectCtx, RediscoveryFor(options.HomeDir),
                                           view.Discovery.Snapshot, view.Discovery.Probe.get()),
                            hooks->clientAPIDigest);
      if (attached.ok()) chosen = *attached;
      return attached;
    }
    if (platform.LaunchdMode()) {
      if (Error refused = view.LaunchdStartError()) return refused;
      if (view.Class == ServiceUnloaded || view.Class == ServiceRetrying ||
          view.Class == ServiceTransitioning) {
        if (auto result = start()) return std::move(*result);
        continue;
      }
    }
    if (view.Class == ServiceTransitioning) {
      if (Error err = connectCtx.SleepFor(Timing().rediscoverWait)) return err;
      continue;
    }
    if (view.Class != ServiceIdle) return view.MutationError();
    if (auto result = start()) return std::move(*result);
  }
}

connectionResult Connector::connectDirect(const Context& ctx, const Discovery& found) {
  if (found.State != DiscoveryReady) {
    connectionResult launched =
        checkedConnection(hooks->launchLocal(ctx, options, nullptr), hooks->clientAPIDigest);
    if (launched.ok()) chosen = *launched;
    return launched;
  }
  if (found.Server.Protocol != daemon::ClientProtocolVersion) return incompatible(found.Server);

  bool confirmed = false;
  if (!acpMode) {
    auto [build, digest] = hooks->selectedBuild(options.ProjectRoot);
    if (terminal::DifferentBuild(found.Snapshot.Build, found.Snapshot.Digest, build, digest)) {
      Result<bool> answer = hooks->confirmRestart(ctx, build, digest, found.Snapshot);
      if (!answer.ok()) return answer.error();
      confirmed = *answer;
    }
  }
  if (confirmed) {
    connectionResult launched = checkedConnection(hooks->launchLocal(ctx, options, &found.Snapshot),
                                                  hooks->clientAPIDigest);
    if (!launched.ok()) return launched;
    // The gateway of the older build goes too; its outcome is only told.
    Result<bool> replaced = hooks->replaceStaleWeb(ctx, options.ProjectRoot);
    if (!replaced.ok()) {
      note(fmt::format("could not restart veltra web: {}\n", replaced.error().Message()));
    } else if (*replaced) {
      note("Restarted veltra web on this build.\n");
    }
    chosen = *launched;
    return launched;
  }
  connectionResult attached =
      checkedConnection(hooks->attachOrLaunch(ctx, options, found), hooks->clientAPIDigest);
  if (attached.ok()) chosen = *attached;
  return attached;
}

connectionResult Connector::Existing(const Context& ctx) {
  Discovery found;
  Error err = Discover(ctx, options.HomeDir, found);
  if (err && !(found.State == DiscoveryReady && As<daemon::CompatibilityError>(err))) return err;
  if (found.State != DiscoveryReady) return std::shared_ptr<daemon::Connection>();
  if (found.Server.Protocol == daemon::ClientProtocolVersion) {
    return daemon::Attach(ctx, nullptr, found.Snapshot, found.Probe.get());
  }
  return incompatible(found.Server);
}

}  // namespace veltra::localdaemon
