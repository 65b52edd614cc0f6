// install, uninstall and status: the gateway as a per-user login service.
#include <fmt/format.h>

#include <cstdlib>

#include "background/recorded.hpp"
#include "background/server_lock.hpp"
#include "cli/output.hpp"
#include "config/paths.hpp"
#include "gateway/detail/control.hpp"
#include "platform/json/fields.hpp"
#include "platform/net/network.hpp"
#include "platform/sys/files.hpp"
#include "platform/sys/process.hpp"
#include "platform/sys/stream.hpp"
#include "platform/sys/sys_error.hpp"
#include "webui/gateway_proof.hpp"

namespace veltra::gateway {

namespace {

// What runWebStatus gathers before it prints: an empty State, Unit or URL, or a PID of 0, means
// there was nothing to report.
struct webStatusRecord {
  std::string Service;
  std::string State;
  std::string Unit;
  std::string URL;
  int64_t PID = 0;
};

constexpr auto JsonFields(const webStatusRecord*) {
  using namespace veltra::json;
  using R = webStatusRecord;
  // Empty values drop out of the JSON, so --json output has no pid or url when no live gateway was
  // found; service is kept even when empty.
  constexpr Presence omit = MayBeAbsent | OmitEmpty;
  return Fields("gateway.webStatus", Field(&R::Service, "service", MayBeAbsent),
                Field(&R::State, "state", omit), Field(&R::Unit, "unit", omit),
                Field(&R::URL, "url", omit), Field(&R::PID, "pid", omit));
}

// Resolves a relative directory against the current one: from /srv, web/dist becomes
// /srv/web/dist. If the current directory cannot be read, the text comes back unchanged and still
// relative.
std::string absoluteDir(const std::string& dir) {
  if (!dir.empty() && dir.front() == '/') return sys::CleanPath(dir);
  auto cwd = sys::CurrentDir();
  if (!cwd.ok()) return dir;
  return sys::CleanPath(sys::JoinPath({cwd.value(), dir}));
}

Error printLine(cmdline::Command& cmd, const std::string& text) {
  return sys::WriteString(cmd.OutOrStdout(), text + "\n");
}

// webInstall binds the flags to these members. Apart from the range check on port, the values of
// port, local and allow count only when their flag was given, so the defaults do not overwrite an
// installed service's settings.
struct installValues {
  int64_t port = 4317;
  bool local = false;
  std::vector<std::string> allow;
  std::string bindURL;
  bool noAuth = false;
};

// Returns the installed options first and the requested ones second. The request starts as a copy
// of the installed options and takes over only what the command line names: a service on port 5000
// refreshed with just --local stays on 5000.
Result<std::pair<webui::Options, webui::Options>> resolveInstallWebOptions(
    const Context& ctx, cmdline::Command& cmd, const installValues& values,
    const background::WebUnit& unit) {
  auto installed = installedWebOptions(unit);
  if (!installed.ok()) return installed.error();
  webui::Options requested = installed.value();
  if (cmd.Changed("port")) requested.Port = values.port;
  auto selected = webGatewaySelection(cmd, true);
  if (!selected.ok()) return selected.error();
  if (selected->BindURL) requested.BindURL = *selected->BindURL;
  if (selected->NoAuth) requested.NoAuthOverride = selected->NoAuth;
  // --local and --allow undo each other: the first empties the allow list, the second ends local
  // mode. With neither given, a non-empty bind URL also ends local mode but keeps the inherited
  // allow list.
  if (cmd.Changed("local")) {
    requested.Local = values.local;
    if (requested.Local) requested.Allow.clear();
  } else if (cmd.Changed("allow")) {
    requested.Allow = values.allow;
    requested.Local = false;
  } else if (selected->BindURL && !selected->BindURL->empty()) {
    requested.Local = false;
  }
  // The explicit no-auth choice is passed beside the merged request, which by now no longer tells
  // a value given on this command line from an inherited one.
  limitInheritedNoAuth(requested, selected->BindURL, selected->NoAuth, installed.value());
  const recordedState rec = readRecorded(ctx);
  if (rec.Alive) limitRecordedNoAuth(requested, selected->NoAuth, rec.m());
  // Inherited networks are parsed as well as new ones, so a bad entry stops the command before the
  // registration is touched.
  for (const auto& network : requested.Allow) {
    auto parsed = net::ParseNetwork(network);
    if (!parsed.ok()) return parsed.error();
  }
  if (Error err = validateWebListener(requested)) return err;
  return std::make_pair(installed.value(), requested);
}

// Rewrites the registration of an installed service and restarts its gateway only when
// refreshRestarts finds a reason. With no gateway alive, the command ends after the rewrite.
Error refreshWebService(const Context& ctx, cmdline::Command& cmd,
                        const std::vector<std::string>& args, const std::string& projectRoot,
                        const background::WebUnit& unit, const webui::Options& installed,
                        const webui::Options& requested, const machineView& machine) {
  {
    // The rewrite keeps the registered environment, so the unit as found
    // now serves the same client directory as the refreshed one.
    const recordedState before = readRecorded(ctx);
    const bool stale = before.ok() && staleGateway(serviceWebDist(projectRoot, unit), before.m());
    // This first decision only tells whether the address check is due. Making it before the
    // rewrite means a request that fails the check leaves the old registration in place; the
    // restart itself is decided below on state read afresh.
    if (refreshRestarts(requested, installed, before, stale)) {
      if (Error err = installServesAnAddress(requested, machine)) return err;
    }
  }
  if (Error err = rewriteRegistration(ctx, unit, false, args)) return err;
  // The unit passed in describes the registration before the rewrite, so it is looked up again for
  // the client directory and the restart.
  auto refreshed = background::FindWeb(config::HomeDir());
  if (!refreshed.ok()) return refreshed.error();
  const std::string dist = serviceWebDist(projectRoot, refreshed.value());
  const recordedState rec = readRecorded(ctx);
  const bool stale = rec.ok() && staleGateway(dist, rec.m());
  if (refreshRestarts(requested, installed, rec, stale)) {
    auto restarted = restartService(ctx, refreshed.value());
    if (!restarted.ok()) return restarted.error();
    // Success needs both a new process and the requested settings. An unchanged PID means the old
    // gateway is still the one on record.
    if (restarted->PID == rec.m().PID || gatewayDiffers(requested, restarted.value())) {
      return Errorf("{} is not serving the refreshed settings; run veltra web install again",
                    unit.Service.Label);
    }
    // Matching settings do not show which client build is served, so a restart made for a stale
    // gateway is checked against the directory too.
    if (stale) {
      if (Error err = checkUpgraded(dist, serviceByHand(unit), restarted.value())) return err;
    }
  }
  return printLine(cmd, "refreshed " + unit.Service.Label);
}

// Registers a service where none exists. A live gateway blocks this, and success is printed only
// after the wait for the new gateway's manifest has succeeded.
Error installNewWebService(const Context& ctx, cmdline::Command& cmd,
                           const std::vector<std::string>& args, const background::WebUnit& unit,
                           const webui::Options& requested, const machineView& machine) {
  const recordedState rec = readRecorded(ctx);
  if (rec.Alive) {
    Error cause = New("a gateway is already running, so its service cannot be installed");
    // The hint to run veltra web --stop is given only for a detached gateway that also proves it
    // is the recorded one; otherwise handStop words the error.
    if (rec.m().Mode == "detached" && webui::ProveGatewayContext(Context::Background(), rec.m())) {
      return WrapMessage(cause, cause.Message() + "; run veltra web --stop first");
    }
    return background::handStop(cause, rec.m());
  }
  // A missing record is the normal case on a first install. Any other read failure ends the
  // command before anything is registered.
  if (!rec.ok() && !sys::IsNotExist(rec.Read.error())) return rec.Read.error();
  if (Error err = installServesAnAddress(requested, machine)) return err;
  if (Error err = rewriteRegistration(ctx, unit, true, args)) return err;
  auto started = waitWebManifest(ctx);
  if (!started.ok()) return started.error();
  return printLine(cmd, "installed " + unit.Service.Label);
}

Error runWebInstall(const Context& ctx, cmdline::Command& cmd, const installValues& values,
                    const cli::Dependencies& deps, const machineView& machine) {
  if (values.port < 0 || values.port > 65535) return New("port must be between 0 and 65535");
  // runWebUninstall takes the same lock. It comes before the unit lookup, so the unit found cannot
  // be changed by the other command in between.
  auto lock = background::serverLock("web-control");
  if (!lock.ok()) return lock.error();
  auto unit = background::FindWebForControl(ctx, config::HomeDir());
  if (!unit.ok()) return unit.error();
  if (unit->Declared) return externalWebServiceError(unit.value());
  // The AppImage runtime sets this variable. Its mount goes away with the process, so a login
  // service could not be started later from a path inside it.
  if (const char* app = std::getenv("APPIMAGE"); app != nullptr && *app != '\0') {
    return New("install the packaged web gateway before registering a login service");
  }
  auto options = resolveInstallWebOptions(ctx, cmd, values, unit.value());
  if (!options.ok()) return options.error();
  const auto& [installed, requested] = options.value();
  const std::vector<std::string> args = serviceArgs(requested);
  // Registered arguments mark a service that is already installed: it is refreshed, not installed
  // a second time.
  if (unit->Args) {
    return refreshWebService(ctx, cmd, args, deps.ProjectRoot, unit.value(), installed, requested,
                             machine);
  }
  return installNewWebService(ctx, cmd, args, unit.value(), requested, machine);
}

// Repeating the command is harmless: without registered arguments nothing is removed and the same
// success line is printed. A unit declared by another tool is refused.
Error runWebUninstall(const Context& ctx, cmdline::Command& cmd) {
  auto lock = background::serverLock("web-control");
  if (!lock.ok()) return lock.error();
  auto unit = background::FindWebForControl(ctx, config::HomeDir());
  if (!unit.ok()) return unit.error();
  if (unit->Declared) return externalWebServiceError(unit.value());
  if (unit->Args) {
    if (Error err = removeUnit(ctx, unit->Service)) return err;
  }
  return printLine(cmd, "web login service is uninstalled");
}

// The service and the gateway are looked up separately, so a gateway started by hand shows as
// running beside a service that is not installed.
Error runWebStatus(const Context& ctx, cmdline::Command& cmd, bool asJSON) {
  webStatusRecord status;
  status.Service = "not installed";
  auto unit = background::FindWeb(config::HomeDir());
  if (!unit.ok()) {
    // A platform without login services is a status to report, not a failure, and the gateway is
    // still looked up below.
    if (!noServicePlatform(unit.error())) return unit.error();
    status.Service = "unavailable on this platform";
  } else {
    status.Unit = unit->Service.Label;
    if (unit->Args || unit->Declared) {
      status.Service = "installed";
      auto [state, err] = unitState(ctx, unit->Service);
      if (err) return err;
      status.State = state;
      // Set after the state was read, so an externally managed service still reports its state.
      if (unit->Declared) status.Service = "externally managed";
    }
  }
  auto m = webui::ReadManifest(webui::ManifestPath());
  if (!m.ok() && !sys::IsNotExist(m.error())) return m.error();
  // A manifest can outlive its gateway, so its PID and URL are used only after the alive test; a
  // leftover one reads as "not running".
  if (m.ok() && webui::ManifestAliveContext(Context::Background(), m.value())) {
    status.PID = m->PID;
    status.URL = m->URL;
  }
  if (asJSON) return cli::writeJSON(cmd.OutOrStdout(), status, false);
  std::string web =
      status.PID != 0 ? fmt::format("running, pid {}, {}", status.PID, status.URL) : "not running";
  std::string service = status.Service;
  if (!status.State.empty()) service += "; " + status.State;
  if (!status.Unit.empty()) {
    return sys::WriteString(cmd.OutOrStdout(),
                            fmt::format("web: {}\nservice: {} ({})\n", web, service, status.Unit));
  }
  return sys::WriteString(cmd.OutOrStdout(), fmt::format("web: {}\nservice: {}\n", web, service));
}

}  // namespace

// A trial run of the access setup: the plan goes into a scratch object and is dropped, and only
// its error is kept.
Error installServesAnAddress(const webui::Options& requested, const machineView& machine) {
  machineView offline = machine;
  // Reports no tailnet, so the request has to yield an address without one.
  offline.Tailnet = [](const Context&) { return std::make_pair(background::Tailnet{}, false); };
  background::Access scratch(std::vector<std::string>{"127.0.0.1", "localhost"});
  auto plan = configureWebAccess(Context::Background(), scratch, requested, offline);
  return plan.ok() ? Error() : plan.error();
}

// Without a live gateway there is nothing to restart, whatever changed. The allow lists are
// compared here as well because gatewayDiffers skips that comparison for some requests.
bool refreshRestarts(const webui::Options& requested, const webui::Options& installed,
                     const recordedState& rec, bool stale) {
  if (!rec.Alive) return false;
  return !requested.SameAllow(installed) || gatewayDiffers(requested, installed) ||
         (rec.ok() && gatewayDiffers(requested, rec.m())) || stale;
}

Error externalWebServiceError(const background::WebUnit& unit) {
  return Errorf("another tool manages {}. Change the service in that tool's configuration",
                unit.Service.Label);
}

// The order of arguments matters, because only the wanted side may leave things open. A wanted
// port of 0 accepts any actual port, say 53122, while a wanted 4317 differs from it.
bool gatewayDiffers(const webui::Options& wanted, const webui::Options& actual) {
  if (wanted.BindURL != actual.BindURL) return true;
  if (wanted.NoAuthOverride != actual.NoAuthOverride) return true;
  const int64_t port = listenPort(wanted);
  if (port != 0 && port != listenPort(actual)) return true;
  if (wanted.Local != actual.Local) return true;
  // An empty wanted list is compared only when the request is loopback only; otherwise it makes no
  // demand.
  if ((loopbackOnly(wanted) || !wanted.Allow.empty()) && !wanted.SameAllow(actual)) return true;
  return false;
}

// Finds the client directory the service will use, not the one this shell would use: the unit's
// own environment comes first.
std::string serviceWebDist(const std::string& projectRoot, const background::WebUnit& unit) {
  if (auto it = unit.Env.find("VELTRA_WEB_DIST"); it != unit.Env.end() && !it->second.empty()) {
    return absoluteDir(it->second);
  }
  // This process's variable counts only when it points into the Nix store. The prefix also makes
  // it absolute, so it is returned as it stands.
  if (const char* own = std::getenv("VELTRA_WEB_DIST");
      own != nullptr && std::string_view(own).starts_with("/nix/store/")) {
    return own;
  }
  std::string root = projectRoot;
  // The unit's root replaces the caller's: /opt/veltra gives /opt/veltra/web/dist.
  if (auto it = unit.Env.find("VELTRA_ROOT"); it != unit.Env.end() && !it->second.empty()) {
    root = it->second;
  }
  return absoluteDir(sys::JoinPath({root, "web/dist"}));
}

std::unique_ptr<cmdline::Command> webInstall(const cli::Dependencies& deps) {
  auto cmd = std::make_unique<cmdline::Command>();
  // The flags hold raw pointers into this object; the copy of the shared pointer in Run keeps it
  // alive after this function returns.
  auto values = std::make_shared<installValues>();
  cmd->Use = "install";
  cmd->Short = "install or refresh the web login service";
  cmd->Args = cmdline::NoArgs;
  addWebGatewayFlags(*cmd, &values->bindURL, &values->noAuth);
  auto& f = cmd->Flags();
  f.BoolVar(&values->local, "local", "", false, "serve loopback only");
  f.IntVar(&values->port, "port", "", 4317, "port to serve on; 0 picks a free one");
  f.StringArrayVar(&values->allow, "allow", "", {}, "allow a network; default is loopback only");
  // resolveInstallWebOptions tests local before allow and would ignore the list if both were
  // given.
  cmd->MarkFlagsMutuallyExclusive({"local", "allow"});
  cmd->Run = [deps, values](const Context& ctx, cmdline::Command& c,
                            const std::vector<std::string>&) {
    return runWebInstall(ctx, c, *values, deps, machineView{});
  };
  return cmd;
}

std::unique_ptr<cmdline::Command> webUninstall(const cli::Dependencies&) {
  auto cmd = std::make_unique<cmdline::Command>();
  cmd->Use = "uninstall";
  cmd->Short = "stop and remove the web login service";
  cmd->Args = cmdline::NoArgs;
  cmd->Run = [](const Context& ctx, cmdline::Command& c, const std::vector<std::string>&) {
    return runWebUninstall(ctx, c);
  };
  return cmd;
}

std::unique_ptr<cmdline::Command> webStatus(const cli::Dependencies&) {
  auto cmd = std::make_unique<cmdline::Command>();
  // Shared with Run for the same reason as the install values: the flag writes through a raw
  // pointer after this function has returned.
  auto asJSON = std::make_shared<bool>(false);
  cmd->Use = "status";
  cmd->Short = "show web server and login service status";
  cmd->Args = cmdline::NoArgs;
  cmd->Flags().BoolVar(asJSON.get(), "json", "", false, "print structured status");
  cmd->Run = [asJSON](const Context& ctx, cmdline::Command& c, const std::vector<std::string>&) {
    return runWebStatus(ctx, c, *asJSON);
  };
  return cmd;
}

}  // namespace veltra::gateway
