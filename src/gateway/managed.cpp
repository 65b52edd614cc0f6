// The background form when a login service runs the gateway: the user's own
// registration (started, stopped, renewed and, with --save, rewritten
// through the service manager) or a unit that another tool declares (only
// started, and stopped through the gateway's own stop handshake).
#include <fmt/format.h>

#include "background/recorded.hpp"
#include "daemon/core/settings.hpp"
#include "daemon/settings/settings_groups.hpp"
#include "gateway/detail/control.hpp"
#include "gateway/serve.hpp"
#include "platform/net/network.hpp"
#include "platform/sys/stream.hpp"
#include "platform/sys/sys_error.hpp"

namespace veltra::gateway {

namespace {

// Settles options for the service before anything is changed or the daemon is contacted. Without
// --save, a registered service keeps its listener, so listener flags are refused instead of being
// silently ignored.
Error prepareManagedWebOptions(cmdline::Command& cmd, webui::Options& options, bool save,
                               bool installed, const background::WebUnit& unit) {
  if (installed && !save && webListenerFlagsChanged(cmd)) {
    return New(
        "veltra web has a login service; use veltra web install to change its listener, or veltra "
        "web uninstall to remove it");
  }
  // webGatewayArgs, which supplies the arguments to register, writes neither of these two
  // settings, so they would be lost at the next start.
  if (save && (!options.Public.empty() || options.TailnetHTTPS)) {
    return New("the web login service does not save --public-url or --tailnet-https");
  }
  // The installed bind URL and no-auth choice form the base, and the flags, environment and
  // web.toml then override them. previous keeps the installed values for the comparison in
  // limitInheritedNoAuth; with no service installed it holds the defaults.
  if (save && !options.Allow.empty()) {
    webui::Options previous;
    if (installed) {
      auto inst = installedWebOptions(unit);
      if (!inst.ok()) return inst.error();
      previous = inst.value();
      options.BindURL = previous.BindURL;
      options.NoAuthOverride = previous.NoAuthOverride;
    }
    auto selected = webGatewaySelection(cmd, true);
    if (!selected.ok()) return selected.error();
    if (selected->BindURL) options.BindURL = *selected->BindURL;
    if (selected->NoAuth) options.NoAuthOverride = selected->NoAuth;
    // Runs after the new bind URL is in place, because the exposure it judges depends on it. A
    // no-auth choice carried over from the old service can be dropped here, while one selected for
    // this run stays.
    limitInheritedNoAuth(options, selected->BindURL, selected->NoAuth, previous);
    if (Error err = validateWebListener(options)) return err;
  }
  // Each network is parsed here just to fail early, before saveManagedWebAllow writes the list to
  // the daemon's settings.
  for (const auto& network : options.Allow) {
    auto parsed = net::ParseNetwork(network);
    if (!parsed.ok()) return parsed.error();
  }
  return {};
}

// Saving needs a restart because the arguments change. A new link needs one if the gateway signs
// in with a key; a keyless one has no key to renew. The live manifest decides when there is one,
// otherwise the registered arguments do, and an absent no-auth choice there counts as needing a
// restart.
Result<bool> managedWebNeedsRestart(const Context& ctx, bool save, bool newLink,
                                    const background::WebUnit& unit) {
  if (save) return true;
  if (!newLink) return false;
  auto installed = installedWebOptions(unit);
  if (!installed.ok()) return installed.error();
  const recordedState rec = readRecorded(ctx);
  if (rec.Alive) {
    if (Error err = background::provenKeyless(rec.m())) return err;
    return !rec.m().NoAuth;
  }
  return !(installed->NoAuthOverride && *installed->NoAuthOverride);
}

// True means that the running gateway is stale and the service is ready to restart it. A restart
// already planned makes the check needless, since it replaces the process anyway. If the
// preparation fails, the error is noted and the command goes on with the gateway that is running.
bool checkManagedWebUpgrade(const Context& ctx, cmdline::Command& cmd, bool installed, bool restart,
                            const background::WebUnit& unit) {
  if (!installed || restart || !unit.StartsThisInstallation()) return false;
  const recordedState rec = readRecorded(ctx);
  if (!rec.Alive) return false;
  const webui::Manifest& m = rec.m();
  if (staleGateway("", m) && m.Mode != "detached" && m.Mode != "foreground") {
    Error err = prepareServiceRestart(ctx, unit, m);
    if (!err) return true;
    noteError(cmd, err);
    return false;
  }
  if (stuckGateway("", m)) {
    IgnoreError(sys::WriteString(
        cmd.ErrOrStderr(),
        fmt::format("veltra web is running an older build; run {}\n", serviceByHand(unit))));
  }
  return false;
}

// The result says whether the work ends here: true for an empty list, so that managedWeb prints
// its notice and starts nothing. The settings are written first, so the networks stay saved if a
// later step fails.
Result<bool> saveManagedWebAllow(const Context& ctx, daemon::Connection* conn,
                                 const std::vector<std::string>& networks, bool installed,
                                 const background::WebUnit& unit) {
  auto settings = daemon::GetSettings(ctx, conn);
  if (!settings.ok()) return settings.error();
  if (Error err = SaveWebAllow(ctx, conn, settings->UI.ETag, networks)) {
    return Wrap(err, "cannot save the allowed networks");
  }
  if (installed && networks.empty()) {
    if (Error err = removeUnit(ctx, unit.Service)) return err;
    return true;
  }
  // With no service registered, a live gateway was started some other way and is stopped before
  // one is registered. This also happens when the list is being cleared.
  if (!installed) {
    const recordedState rec = readRecorded(ctx);
    if (rec.Alive) {
      if (Error err = stopRecordedWeb(ctx, rec.m())) return err;
    }
  }
  return networks.empty();
}

// The order matters: the registration is rewritten before the stop, so the next start uses the new
// arguments, and the stored key is removed between stop and start, so the new process does not
// find the old one. For a new link on a keyed service the path is stopUnit, removeStoredWebKey,
// startUnit.
Error applyManagedWebService(const Context& ctx, const std::vector<std::string>& args, bool save,
                             bool installed, bool restart, bool newLink,
                             const background::WebUnit& unit, bool upgrade) {
  if (save && installed) {
    if (Error err = rewriteRegistration(ctx, unit, false, args)) return err;
  }
  if (installed && restart) {
    if (Error err = stopUnit(ctx, unit.Service)) return err;
  }
  if (newLink) {
    if (Error err = removeStoredWebKey()) return err;
  }
  // A first registration goes through rewriteRegistration with true and gets no startUnit. In the
  // other cases the unit is started, even if nothing was stopped.
  if (save && !installed) {
    if (Error err = rewriteRegistration(ctx, unit, true, args)) return err;
  } else if (Error err = startUnit(ctx, unit.Service)) {
    return err;
  }
  // Waits for a manifest and checks it, so an upgrade that did not take effect ends the command
  // with an error.
  if (upgrade) {
    auto m = waitWebManifest(ctx);
    if (!m.ok()) return m.error();
    return checkUpgraded("", serviceByHand(unit), m.value());
  }
  return {};
}

Error waitWebLinks(const Context& ctx, cmdline::Command& cmd, bool noOpen,
                   const cli::Dependencies& deps) {
  auto m = waitWebManifest(ctx);
  if (!m.ok()) return m.error();
  if (Error err = sys::WriteString(cmd.OutOrStdout(),
                                   "Veltra web is running through its login service.\n")) {
    return err;
  }
  return printRunningWebLinks(cmd, noOpen, deps, m.value());
}

}  // namespace

Error SaveWebAllow(const Context& ctx, daemon::Connection* conn, const std::string& etag,
                   const std::vector<std::string>& networks) {
  return daemon::PatchWebAllow(ctx, conn, etag, networks);
}

Error managedWeb(const Context& ctx, cmdline::Command& cmd, const backgroundSwitches& sw,
                 const cli::Dependencies& deps, const background::WebUnit& unit,
                 webui::Options options) {
  const bool installed = unit.Args.has_value() || unit.Declared;
  // Stop is handled before options are checked or the daemon is reached, so it works without
  // either.
  if (sw.Stop) {
    if (Error err = stopUnit(ctx, unit.Service)) return err;
    return sys::WriteString(
        cmd.OutOrStdout(),
        "Stopped Veltra web. Its login service can start it again. To remove the service and "
        "clear saved networks, run veltra web --save without --allow.\n");
  }
  if (Error err = prepareManagedWebOptions(cmd, options, sw.Save, installed, unit)) return err;
  auto restart = managedWebNeedsRestart(ctx, sw.Save, sw.NewLink, unit);
  if (!restart.ok()) return restart.error();
  const bool upgrade = checkManagedWebUpgrade(ctx, cmd, installed, restart.value(), unit);
  if (deps.Application == nullptr || !deps.Application->Connect) {
    return New("no daemon connector");
  }
  auto conn = deps.Application->Connect(ctx);
  if (!conn.ok()) return conn.error();
  if (sw.Save) {
    auto cleared = saveManagedWebAllow(ctx, conn.value().get(), options.Allow, installed, unit);
    if (!cleared.ok()) return cleared.error();
    if (cleared.value()) {
      return sys::WriteString(cmd.OutOrStdout(), "Cleared the saved web networks.\n");
    }
  }
  // Built after prepareManagedWebOptions, which may have changed the bind URL and the no-auth
  // choice.
  const std::vector<std::string> args = webGatewayArgs(options);
  if (Error err = applyManagedWebService(ctx, args, sw.Save, installed, restart.value() || upgrade,
                                         sw.NewLink, unit, upgrade)) {
    return err;
  }
  return waitWebLinks(ctx, cmd, sw.NoOpen, deps);
}

Error declaredWeb(const Context& ctx, cmdline::Command& cmd, const backgroundSwitches& sw,
                  const cli::Dependencies& deps, const background::WebUnit& unit) {
  const recordedState rec = readRecorded(ctx);
  // A missing record means that no gateway is recorded and is fine; any other read error ends the
  // command before anything is stopped.
  if (!rec.ok() && !sys::IsNotExist(rec.Read.error())) return rec.Read.error();
  if (rec.Alive && !sw.Stop) {
    if (!sw.NewLink) return waitWebLinks(ctx, cmd, sw.NoOpen, deps);
    // A keyless gateway can stay up: the stored key is dropped and the links are printed from its
    // manifest. A keyed one falls through to the stop and start below.
    if (rec.m().NoAuth) {
      if (Error err = background::provenKeyless(rec.m())) return err;
      if (Error err = removeStoredWebKey()) return err;
      return printRunningWebLinks(cmd, sw.NoOpen, deps, rec.m());
    }
  }
  auto pid = background::DeclaredPID(ctx, unit.Service);
  if (!pid.ok()) return pid.error();
  if (sw.Stop || sw.NewLink) {
    if (pid.value() != 0 || rec.Alive) {
      // The recorded gateway must be the service's own process. If the service reports 812 and the
      // record says 640, nothing is stopped and the command fails; a live record with a service
      // PID of 0 fails the same way. With neither present there is nothing to stop.
      if (!rec.Alive || rec.m().PID != pid.value()) {
        return Errorf("{} has no matching ready gateway", unit.Service.Label);
      }
      if (Error err = stopRecordedWeb(ctx, rec.m())) return err;
    }
    if (sw.Stop) return {};
    // The old process is down by now, so the next start does not find the removed key.
    if (Error err = removeStoredWebKey()) return err;
  }
  if (Error err = startUnit(ctx, unit.Service)) return err;
  return waitWebLinks(ctx, cmd, sw.NoOpen, deps);
}

}  // namespace veltra::gateway
