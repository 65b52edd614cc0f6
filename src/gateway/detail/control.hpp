// The control side of the web command: the background form (a detached
// gateway, or one run by a login service), and the service commands
// install, uninstall and status. All of it runs under web-control.lock.
#pragma once

#include <optional>
#include <string>

#include "background/service_unit.hpp"
#include "cli/executor.hpp"
#include "gateway/options.hpp"
#include "gateway/replace.hpp"
#include "platform/cmdline/command.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "webui/manifest.hpp"

namespace veltra::gateway {

// The four switches of the background form.
struct backgroundSwitches {
  bool Save = false;
  bool Stop = false;
  bool NewLink = false;
  bool NoOpen = false;
};

// The web command without --foreground and --serve.
Error backgroundWeb(const Context& ctx, cmdline::Command& cmd, const backgroundSwitches& sw,
                    const cli::Dependencies& deps, webui::Options options);

// What web.json held when the command began.
struct recordedState {
  Result<webui::Manifest> Read = Error(New("web.json was not read"));
  bool Alive = false;
  bool ok() const { return Read.ok(); }
  const webui::Manifest& m() const { return Read.value(); }
};
recordedState readRecorded(const Context& ctx);

struct detachedPlan {
  webui::Options Options;
  gatewayLaunch Launch;  // empty: nothing to start
  bool Upgrade = false;
  bool Restore = false;
  bool StopLive = false;
};

Error stopDetachedWeb(const Context& ctx, cmdline::Command& cmd, const recordedState& rec);
Result<detachedPlan> planDetachedWeb(const Context& ctx, cmdline::Command& cmd,
                                     const std::string& projectRoot, const recordedState& rec,
                                     bool newLink, webui::Options options);
Result<webui::Manifest> applyDetachedWeb(const Context& ctx, cmdline::Command& cmd,
                                         const recordedState& rec, bool newLink,
                                         const detachedPlan& plan);
bool webOptionsConflict(cmdline::Command& cmd, const gatewaySelection& selected,
                        const webui::Options& requested, const webui::Options& recorded);
webui::Options relaunchOptions(cmdline::Command& cmd, const gatewaySelection& selected,
                               const webui::Manifest& m, const webui::Options& options);

// The login-service cases of the background form.
Error managedWeb(const Context& ctx, cmdline::Command& cmd, const backgroundSwitches& sw,
                 const cli::Dependencies& deps, const background::WebUnit& unit,
                 webui::Options options);
Error declaredWeb(const Context& ctx, cmdline::Command& cmd, const backgroundSwitches& sw,
                  const cli::Dependencies& deps, const background::WebUnit& unit);
// Saves the networks as the daemon's web_allow, against the ui group's ETag.
Error SaveWebAllow(const Context& ctx, daemon::Connection* conn, const std::string& etag,
                   const std::vector<std::string>& networks);

// "another tool manages %s. Change the service in that tool's configuration".
Error externalWebServiceError(const background::WebUnit& unit);
bool gatewayDiffers(const webui::Options& wanted, const webui::Options& actual);
std::string serviceWebDist(const std::string& projectRoot, const background::WebUnit& unit);

// Before install starts or restarts the gateway: the network part of
// configureWebAccess on the requested options (the networks, this machine's
// addresses in them; no tailnet is read), so that a gateway that would only
// exit with "the web listener has no address in %s" is refused before
// anything is written or restarted.
Error installServesAnAddress(const webui::Options& requested, const machineView& machine);
// Whether refreshing a registration restarts its live gateway.
bool refreshRestarts(const webui::Options& requested, const webui::Options& installed,
                     const recordedState& rec, bool stale);

// The sub-commands install, uninstall and status.
std::unique_ptr<cmdline::Command> webInstall(const cli::Dependencies& deps);
std::unique_ptr<cmdline::Command> webUninstall(const cli::Dependencies& deps);
std::unique_ptr<cmdline::Command> webStatus(const cli::Dependencies& deps);

// Whether the service lookup failed only because this platform has no
// supported service manager.
bool noServicePlatform(const Error& err);
// Writes a line on the command's standard error; the note only informs.
void noteError(cmdline::Command& cmd, const Error& err);

}  // namespace veltra::gateway
