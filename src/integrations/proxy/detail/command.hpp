// What the proxy command's modes share: the parsed flags, the record a
// serving proxy keeps in proxy.json, the summary printed for the user, and
// the entries of the foreground and background modes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "background/access.hpp"
#include "background/tailscale.hpp"
#include "integrations/common/wait_clock.hpp"
#include "integrations/proxy/command.hpp"
#include "platform/cmdline/command.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/net/network.hpp"
#include "platform/sys/stream.hpp"
#include "webui/manifest.hpp"

namespace veltra::integrations {

struct proxyRunOptions {
  int64_t port = 4318;
  std::vector<std::string> allow;
  std::string publicURL;
  bool quiet = false;
  bool newKey = false;
  bool tailnetHTTPS = false;
  bool foreground = false;
  bool serve = false;
  bool stopServer = false;
  bool save = false;
  bool service = false;
};

// The record a serving proxy leaves in proxy.json: the gateway record's
// members, then the proxy's own.
struct proxyManifest {
  webui::Manifest Base;
  std::string Started;  // RFC 3339 in UTC
  bool Quiet = false;
  std::vector<ProxyProvider> Providers;
  std::vector<std::string> Unavailable;
};

std::string proxyManifestPath();
// The record as far as it decoded, with the read or decoding failure.
Result<proxyManifest> readProxyManifest();
Error writeProxyManifest(const proxyManifest& m);
Result<std::string> encodeProxyManifest(const proxyManifest& m);
// Removes proxy.json when it names this process.
void removeOwnProxyManifest();

void printProxySummary(sys::Writer& out, std::string_view key, const proxyManifest& m);

Result<std::vector<net::Network>> proxyNetworks(const std::vector<std::string>& allow);

// The start time as the user reads it, in local time relative to now.
std::string proxyStarted(std::chrono::system_clock::time_point started,
                         std::chrono::system_clock::time_point now);

// Removes the tailscale serve handler of the port; a failure is said on
// standard error.
void releaseTailnet(cmdline::Command& cmd, int64_t port);

// Where the served networks meet this machine and its tailnet.
struct boundNetworks {
  std::string host = "127.0.0.1";   // to listen on
  std::vector<std::string> shared;  // this machine's addresses in the networks
  std::vector<std::string> names;   // the tailnet's names, when a shared address is in it
  background::Tailnet tailnet;      // asked for with networks or tailnet HTTPS
};
using machineAddresses = std::function<Result<std::vector<std::string>>()>;
// Shares the networks on access ("this machine has no address in %s" when
// none of addresses lies in them) and serves the tailnet's names when a
// shared address is in the tailnet.
Result<boundNetworks> bindProxyNetworks(
    const Context& ctx, background::Access& access, const std::vector<std::string>& allow,
    const std::vector<net::Network>& networks, bool tailnetHTTPS,
    const machineAddresses& addresses = background::NetworkAddresses);

Error serveProxyForeground(const Context& ctx, cmdline::Command& cmd, const ProxyDeps& deps,
                           const proxyRunOptions& opts, std::vector<net::Network> networks,
                           std::string publicOrigin);

// The modes without --foreground and --serve: detached or login service.
Error backgroundProxy(const Context& ctx, cmdline::Command& cmd, const ProxyDeps& deps,
                      const proxyRunOptions& opts, const std::string& publicOrigin);

// Until proxy.json holds a live record (any process's): checked at once and
// every 25 ms for at most 30 s on clock; "proxy login service did not start
// (check %s): %w" with proxy.log's path and the reason after that.
Result<proxyManifest> waitForProxyManifest(const Context& ctx,
                                           const WaitClock& clock = WaitClock::Steady());

inline constexpr std::string_view kExtensionOff =
    "The proxy extension is off. Open /extensions in the terminal client and enable the proxy "
    "extension, then run veltra proxy again.\n";

}  // namespace veltra::integrations
