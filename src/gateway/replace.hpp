// Replacing a running gateway of another build: the build tests and the
// failed-upgrade mark, the detached replacement with its restore record,
// the restart of a service-run gateway, and the service-manager steps that
// the background command, the service commands and the replacement share.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "background/service_unit.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "webui/manifest.hpp"

namespace veltra::gateway {

// The path of this installation's veltra-web: this program when it is
// veltra-web, else the sibling beside the resolved executable ("cannot find
// veltra-web: %w" is the callers'). Replaceable in tests.
extern std::function<Result<std::string>()> webExecutable;
// The build identity of that program, computed on first use; "" when it
// cannot be found or read. Replaceable in tests.
extern std::function<std::string()> currentWebBuild;

// The mark that records an upgrade to build for the client directory dist.
std::string failedUpgradeMark(const std::string& build, const std::string& dist);

// The build tests against the current build.
bool outdated(const std::string& build, const std::string& dist, const webui::Manifest& m);
bool staleGateway(const std::string& build, const std::string& dist, const webui::Manifest& m);
bool stuckGateway(const std::string& build, const std::string& dist, const webui::Manifest& m);
// The same against currentWebBuild.
bool outdated(const std::string& dist, const webui::Manifest& m);
bool staleGateway(const std::string& dist, const webui::Manifest& m);
bool stuckGateway(const std::string& dist, const webui::Manifest& m);

// Fails, and records the failed upgrade in web.json, when m still runs
// another build after a restart or replacement.
Error checkUpgraded(const std::string& dist, const std::string& byHand, webui::Manifest m);

// The client directory a replacement serves: VELTRA_WEB_DIST, the recorded
// one, then web/dist under the project root; the first with an index.html.
Result<std::string> selectWebDist(const webui::Manifest* m, const std::string& projectRoot);

// Keeps a recorded no-auth override only for an exposure that already had
// it.
void limitRecordedNoAuth(webui::Options& options, const std::optional<bool>& selected,
                         const webui::Manifest& m);

// Whether this program may replace the live gateway m, and the error that
// tells the user to do it by hand.
Error detachedReplaceable(const webui::Manifest& m);
Error replaceByHand(const webui::Manifest& m);

// A detached gateway to start: program, arguments and client directory.
struct gatewayLaunch {
  std::string Executable;
  std::vector<std::string> Args;
  std::string Dist;
  bool empty() const { return Executable.empty(); }
};
Result<gatewayLaunch> prepareGateway(const webui::Manifest* m, const std::string& projectRoot,
                                     const webui::Options& options);
int64_t replacementPort(const webui::Manifest& m, const webui::Options& options);

// Stops the recorded gateway once it proved itself; the error when it was
// not stopped. A stop that needed a kill still counts; its error goes to
// killed when given.
Error stopRecordedWeb(const Context& ctx, const webui::Manifest& m, Error* killed = nullptr);

// Starts a detached gateway and waits until web.json names it live.
Error startWebReplacement(const Context& ctx, const gatewayLaunch& launch);
// Starts a replacement for old (already stopped); a start that fails keeps
// old's settings in web.json for a restore.
Result<webui::Manifest> startReplacement(const Context& ctx, const gatewayLaunch& launch,
                                         const webui::Manifest& old);
// Stops old through its proof, then startReplacement.
Result<webui::Manifest> replaceDetached(const Context& ctx, const gatewayLaunch& launch,
                                        const webui::Manifest& old);

// The registered arguments of a login service.
std::vector<std::string> serviceArgs(const webui::Options& options);

// The first live record in web.json within 30 s.
Result<webui::Manifest> waitWebManifest(const Context& ctx);

// The command line that restarts the web login service by hand.
std::string serviceByHand(const background::WebUnit& unit);

// Service-manager steps for a unit: systemctl --user, or launchctl where
// launchd is the service manager.
Error startUnit(const Context& ctx, const loginservice::Service& service);
Error stopUnit(const Context& ctx, const loginservice::Service& service);
Error removeUnit(const Context& ctx, const loginservice::Service& service);
std::pair<std::string, Error> unitState(const Context& ctx, const loginservice::Service& service);
// Rewrites the registration with the registered environment kept.
Error rewriteRegistration(const Context& ctx, const background::WebUnit& unit, bool start,
                          const std::vector<std::string>& args);

// Stop, start, then the restarted gateway's record.
Result<webui::Manifest> restartService(const Context& ctx, const background::WebUnit& unit);
Error prepareServiceRestart(const Context& ctx, const background::WebUnit& unit,
                            const webui::Manifest& m);
Error restartStaleService(const Context& ctx, const background::WebUnit& unit,
                          const webui::Manifest& m);

// Replaces a live gateway of another build after a daemon restart; false
// without an error when there is nothing to replace or another control
// operation is at work.
Result<bool> ReplaceStaleWeb(const Context& ctx, const std::string& projectRoot);

// HomeDir()/web.log.
std::string webLogPath();

}  // namespace veltra::gateway
