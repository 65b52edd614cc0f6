#include "cli/daemon.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "cli/output.hpp"
#include "localdaemon/service.hpp"
#include "platform/sys/stream.hpp"

namespace veltra::cli {
namespace {

constexpr const char* kControlsUnavailable = "daemon service controls are unavailable";

// What `daemon status` says about the service, by class; the class names
// come from the service observation.
std::string serviceText(const localdaemon::ServiceStatus& s) {
  const bool launchd = s.Manager == "launchd";
  const std::string_view c = s.Class;
  if (c == localdaemon::ServiceIdle) return s.State == "failed" ? "failed" : "installed, stopped";
  if (c == localdaemon::ServiceManaged) {
    return launchd ? "running under launchd" : "running under systemd";
  }
  if (c == localdaemon::ServiceRetrying) return "retrying; launchd may restart the daemon";
  if (c == localdaemon::ServiceUnloaded) {
    return launchd ? "installed, not loaded by launchd" : "installed, not loaded by systemd";
  }
  if (c == localdaemon::ServiceStandalone) {
    return s.Unit.empty() ? "not available on this platform" : "not installed";
  }
  if (c == localdaemon::ServiceUnsupported)
    return "configuration or daemon identity is unsupported";
  if (c == localdaemon::ServiceTransitioning) return "starting or stopping";
  if (c == localdaemon::ServiceManagerUnavailable) {
    return launchd ? "launchd state is unsupported or unavailable"
                   : "systemd user manager is unavailable";
  }
  if (c == localdaemon::ServiceStandaloneBesideService) {
    return "installed. The daemon is running independently.";
  }
  return "";
}

std::string statusText(const localdaemon::ServiceStatus& s) {
  std::string out = s.Pid > 0 ? "daemon: running, pid " + std::to_string(s.Pid) + "\n"
                              : std::string("daemon: not running\n");
  out += "service: " + serviceText(s) + "\n";
  // A standalone daemon has no unit to name, even when the platform knows
  // the label a service would have.
  if (s.Class != localdaemon::ServiceStandalone && !s.Unit.empty()) {
    out += "unit: " + s.Unit + "\n";
  }
  if (!s.Note.empty()) out += s.Note + "\n";
  if (!s.Problem.empty()) out += s.Problem + "\n";
  return out;
}

Error runDaemon(const Context& ctx, cmdline::Command& cmd, const Dependencies& deps, bool stop,
                bool kernels, bool serve) {
  if (serve) {
    if (!stop && !kernels && deps.Lifecycle != nullptr) return deps.Lifecycle->Serve(ctx);
    return New("--serve requires the daemon service entry point without stop flags");
  }
  if (kernels && !stop) return New("--kernels goes with --stop");
  if (stop) {
    if (deps.Lifecycle != nullptr) return deps.Lifecycle->Stop(ctx, kernels);
    if (deps.Application == nullptr) return New("the application service is unavailable");
    return deps.Application->StopDaemon(ctx, kernels);
  }
  if (deps.Application == nullptr || !deps.Application->Connect) {
    return New("the application service is unavailable");
  }
  auto conn = deps.Application->Connect(ctx);
  if (!conn.ok()) return conn.error();
  if (*conn == nullptr) return New("no daemon connection");
  return sys::WriteString(cmd.OutOrStdout(),
                          "Daemon running at 127.0.0.1:" + std::to_string((*conn)->Port()) +
                              ". To stop it, run veltra daemon --stop.\n");
}

// install and uninstall: the lifecycle's message and a line break.
std::unique_ptr<cmdline::Command> newServiceChange(
    const Dependencies& deps, std::string use, std::string shortHelp, std::string longHelp,
    Result<std::string> (localdaemon::DaemonLifecycle::*change)(const Context&)) {
  auto cmd = std::make_unique<cmdline::Command>();
  cmd->Use = std::move(use);
  cmd->Short = std::move(shortHelp);
  cmd->Long = std::move(longHelp);
  cmd->Args = cmdline::NoArgs;
  cmd->Run = [deps, change](const Context& ctx, cmdline::Command& c,
                            const std::vector<std::string>&) -> Error {
    if (deps.Lifecycle == nullptr) return New(kControlsUnavailable);
    auto message = (deps.Lifecycle->*change)(ctx);
    if (!message.ok()) return message.error();
    return sys::WriteString(c.OutOrStdout(), *message + "\n");
  };
  return cmd;
}

}  // namespace

std::unique_ptr<cmdline::Command> newDaemon(const Dependencies& deps) {
  auto cmd = std::make_unique<cmdline::Command>();
  cmd->Use = "daemon";
  cmd->Short =
      "start the daemon if needed and print its address, stop it, or manage its user service";
  cmd->Args = cmdline::NoArgs;
  bool* stop =
      cmd->Flags().Bool("stop", "", false, "stop the running daemon and wait for it to exit");
  bool* kernels = cmd->Flags().Bool(
      "kernels", "", false,
      "with --stop, also shut down Python kernels and end their running jobs. Veltra saves "
      "variables it can restore when the kernels start again.");
  bool* serve = cmd->Flags().Bool("serve", "", false, "run the daemon in this process");
  (void)cmd->Flags().MarkHidden("serve");
  cmd->Run = [deps, stop, kernels, serve](const Context& ctx, cmdline::Command& c,
                                          const std::vector<std::string>&) {
    return runDaemon(ctx, c, deps, *stop, *kernels, *serve);
  };
  cmd->AddCommand(newServiceChange(
      deps, "install", "install or refresh the daemon user service",
      "Install or refresh the daemon's systemd user service on Linux or GUI LaunchAgent on "
      "macOS. A new installation can start the daemon. Refreshing a loaded service leaves it "
      "running or stopped. Set VELTRA_DAEMON to a packaged daemon. Checkout and AppImage "
      "launchers are unsupported.",
      &localdaemon::DaemonLifecycle::Install));
  cmd->AddCommand(newServiceChange(
      deps, "uninstall", "remove the daemon user service",
      "Remove the registered service. On macOS, unloading the service can also interrupt a "
      "replacement that starts under the same launchd label. Veltra refuses to remove "
      "externally managed service definitions and keeps saved disabled settings.",
      &localdaemon::DaemonLifecycle::Uninstall));
  cmd->AddCommand(newDaemonStatus(deps));
  return cmd;
}

std::unique_ptr<cmdline::Command> newDaemonStatus(const Dependencies& deps) {
  auto cmd = std::make_unique<cmdline::Command>();
  cmd->Use = "status";
  cmd->Short = "show the daemon and user service status";
  cmd->Args = cmdline::NoArgs;
  bool* asJSON = cmd->Flags().Bool("json", "", false, "print service status as JSON");
  cmd->Run = [deps, asJSON](const Context& ctx, cmdline::Command& c,
                            const std::vector<std::string>&) -> Error {
    if (deps.Lifecycle == nullptr) return New(kControlsUnavailable);
    auto status = deps.Lifecycle->Status(ctx);
    if (!status.ok()) return status.error();
    if (*asJSON) return writeJSON(c.OutOrStdout(), *status, false);
    return sys::WriteString(c.OutOrStdout(), statusText(*status));
  };
  return cmd;
}

}  // namespace veltra::cli
