// This machine's tailnet as the `tailscale` program reports it: its names
// and certificate domains, and the serve target of a local server. Every call
// runs the program anew, under a 5-second limit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/context.hpp"
#include "platform/error.hpp"
#include "webui/origin.hpp"

namespace veltra::background {

// 100.64.0.0/10.
inline constexpr std::string_view kTailnetRange = "100.64.0.0/10";

struct Tailnet {
  std::vector<std::string> Names;        // full name (lower case, no final dot), first label
  std::vector<std::string> CertDomains;  // as reported
};

// What the serve configuration holds for a server: its own handler ("host:443")
// when the configuration has it, else everything else it publishes, sorted.
struct serveRoot {
  std::string Handler;
  std::vector<std::string> Published;
};

// The local origin `tailscale serve` proxies to: http://127.0.0.1:<port>.
struct Serve {
  std::string Origin;

  // Makes `tailscale serve` publish Origin over https on port 443 (reusing a
  // handler of ours; refusing a configuration that holds anything else) and
  // returns the https origin.
  Result<webui::Origin> Claim(const Context& ctx) const;
  // Removes the handler when it is ours; leaves anything else alone.
  Error Release(const Context& ctx) const;
  Result<serveRoot> root(const Context& ctx) const;
};

// The decoding step of root: "tailscale serve status: %w" on a bad shape.
Result<serveRoot> parseServeRoot(std::string_view config, const Serve& serve);

// The tailnet and whether the machine is signed in to a running one; a
// missing program or any failure is "not on a tailnet".
std::pair<Tailnet, bool> CurrentTailnet(const Context& ctx);
// The decoding step of CurrentTailnet.
std::pair<Tailnet, bool> parseTailnet(std::string_view status);

// Whether a certificate for domain ("name" or "*.rest") is valid for name.
bool certificateCovers(std::string_view domain, std::string_view name);

// The serve target for port when the tailnet issues a certificate for the
// machine's full name.
Result<Serve> ServeHTTPS(const Tailnet& tailnet, int64_t port);
Serve NewServe(int64_t port);

// Runs tailscale with args: its standard output, or the failure followed by
// ": " and its trimmed standard error and output.
Result<std::string> runTailscale(const Context& ctx, const std::vector<std::string>& args);

}  // namespace veltra::background
