// Serving the gateway in this process (in a terminal, detached with --serve,
// or under a login service), recording it in web.json for the other
// programs, and printing its links and QR code.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cli/executor.hpp"
#include "gateway/options.hpp"
#include "platform/cmdline/command.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "webui/manifest.hpp"
#include "webui/origin.hpp"

namespace veltra::gateway {

struct serveRequest {
  std::string Dist;
  int64_t ReplacePort = 0;
  bool NoOpen = false;
  bool Serve = false;    // detached
  bool Service = false;  // under a login service
  webui::Options Options;
  machineView Machine;
};

// Serves until ctx ends (an interrupt, a proven stop); no error then.
Error serveWebForeground(const Context& ctx, cmdline::Command& cmd, const cli::Dependencies& deps,
                         serveRequest request);

// Writes web.json unless the record there proves to be a running gateway;
// the release removes it only while it names this process.
Result<std::function<void()>> publishWebManifest(const Context& ctx,
                                                 const webui::Manifest& manifest);

struct webDestination {
  webui::Origin Origin;
  std::string Kind;  // "main", "tailnet", "network"
  bool Reachable = false;
};
struct webLine {
  std::string Kind;
  std::string Link;
};
struct webLinkPlan {
  std::string Fallback;
  std::string Open;
  std::string QR;
  std::vector<webLine> Lines;
};

// The main URL and the ordered destinations of a manifest.
Result<std::pair<webui::Origin, std::vector<webDestination>>> webDestinations(
    const webui::Manifest& manifest);
// Which URLs answer as the manifest's gateway (one task per URL).
std::map<std::string, bool> proveDestinations(const std::vector<std::string>& urls,
                                              const webui::Manifest& manifest);
Result<webLinkPlan> planWebLinks(std::string_view key, const webui::Origin& main,
                                 const std::vector<webDestination>& destinations,
                                 const std::map<std::string, bool>& proven);
// Prints the lines, the fallback and (on a terminal) the QR code; opens the
// browser unless noOpen.
Error printWebLinks(cmdline::Command& cmd, std::string_view key, bool noOpen,
                    const cli::Dependencies& deps, const webui::Manifest& manifest);

// The links of a gateway that runs in another process: without a key when it
// runs without sign-in, else with web-key's content once it proved itself.
Error printRunningWebLinks(cmdline::Command& cmd, bool noOpen, const cli::Dependencies& deps,
                           const webui::Manifest& manifest);

// Removes web-key, so that the next gateway makes a new one (and browsers
// signed in with the old key are signed out); a missing file is no error.
Error removeStoredWebKey();

// Removes the tailscale serve handler of the local port, when it is ours; a
// failure is only reported on the command's standard error.
void releaseTailnet(cmdline::Command& cmd, int64_t port);

// 26 characters of base-32 text from the secure random source.
Result<std::string> newSecret();

}  // namespace veltra::gateway
