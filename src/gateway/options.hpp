// The web command's listener settings: the flag values of one invocation,
// the bind URL and no-auth choice from the command line, the environment and
// web.toml (in that order of precedence), the refused combinations, the
// access plan and the listening sockets.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "background/access.hpp"
#include "background/service_unit.hpp"
#include "background/tailscale.hpp"
#include "platform/cmdline/command.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "webui/manifest.hpp"

namespace veltra::gateway {

// The flag values of one invocation.
struct webRunOptions {
  int64_t port = 4317;
  int64_t replacePort = 0;
  bool noOpen = false;
  bool save = false;
  bool local = false;
  bool foreground = false;
  bool serve = false;
  bool stop = false;
  bool newLink = false;
  bool tailnetHTTPS = false;
  bool service = false;
  std::vector<std::string> allow;
  std::string publicURL;
};

// The bind URL and no-auth choice selected for an invocation; absent when
// no flag, variable or web.toml key gave one.
struct gatewaySelection {
  std::optional<std::string> BindURL;
  std::optional<bool> NoAuth;
};

// Adds --bind-url and --no-auth to cmd.
void addWebGatewayFlags(cmdline::Command& cmd, std::string* bindURL, bool* noAuth);

// The selection from cmd's flags and, with readSettings, VELTRA_WEB_BIND_URL,
// VELTRA_WEB_NO_AUTH and HomeDir()/web.toml (not read when both flags were
// given). Errors: "read web gateway configuration: %w", "web.no_auth must be
// true or false".
Result<gatewaySelection> ReadWebGateway(cmdline::Command& cmd, bool readSettings);
// ReadWebGateway with a non-empty bind URL normalised by ParseBindURL.
Result<gatewaySelection> webGatewaySelection(cmdline::Command& cmd, bool readSettings);

// The arguments that reproduce port, bind URL and no-auth choice.
std::vector<std::string> webGatewayArgs(const webui::Options& options);
// The arguments of a detached gateway ("--serve" first).
std::vector<std::string> serveArgs(const webui::Options& options);
// The Options an installed login service runs the gateway with, read from
// its registered arguments: "read installed web gateway options: %w".
Result<webui::Options> installedWebOptions(const background::WebUnit& unit);

// Whether the command line gave any listener flag.
bool webListenerFlagsChanged(cmdline::Command& cmd);

bool webWithoutAuth(std::string_view listenerHost, const webui::Options& options);
bool loopbackOnly(const webui::Options& options);
bool sameExposure(const webui::Options& a, const webui::Options& b);
void limitInheritedNoAuth(webui::Options& next, const std::optional<std::string>& bindURL,
                          const std::optional<bool>& noAuth, const webui::Options& previous);
int64_t listenPort(const webui::Options& options);
// "--local requires a loopback web bind URL", "--tailnet-https requires a
// listener on 127.0.0.1 or 0.0.0.0".
Error validateWebListener(const webui::Options& options);

// What configureWebAccess works out.
struct listenerPlan {
  std::string Host;                    // IPv4 address, "127.0.0.1" or "0.0.0.0"
  std::vector<std::string> Addresses;  // served addresses
  std::vector<std::string> Names;      // tailnet names answered to
  background::Tailnet Tailnet;
  bool Filtered = false;  // only clients on allowed networks are served
};

// Where configureWebAccess learns about this machine (replaceable in tests).
struct machineView {
  std::function<std::pair<background::Tailnet, bool>(const Context&)> Tailnet =
      background::CurrentTailnet;
  std::function<Result<std::vector<std::string>>()> Addresses = background::NetworkAddresses;
};

// Fills access (which arrives with 127.0.0.1 and localhost) and returns the
// plan.
Result<listenerPlan> configureWebAccess(const Context& ctx, background::Access& access,
                                        const webui::Options& options,
                                        const machineView& machine = {});

// The bound sockets of a gateway: one HTTP server per address, all on one
// port.
struct webListener {
  std::vector<std::unique_ptr<http::Server>> Servers;
  int64_t Port = 0;
};

// Opens the listeners for the plan: the listener host when it is an address
// of its own; for "0.0.0.0", 127.0.0.1 and each served address (never the
// wildcard). With port 0 the first bind picks the port and the others take
// it. handler answers every request through route (made a stream_body
// route).
Result<webListener> listenWeb(
    const listenerPlan& plan, int64_t replacePort, const webui::Options& options,
    const http::ServerOptions& base,
    const std::function<http::ServerResponse(http::ServerRequest&)>& handler,
    const http::RouteOptions& route = {});

// The host and port of a normalised bind URL ("http://h[:p]"); port -1 when
// it names none. nullopt when the URL does not parse.
struct bindParts {
  std::string Host;
  int64_t Port = -1;
};
std::optional<bindParts> splitBindURL(std::string_view bindURL);

}  // namespace veltra::gateway
