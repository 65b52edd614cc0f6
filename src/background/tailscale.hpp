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

namespace veltra::background {

// 100.64.0.0/10.
inline constexpr std::string_view kTailnetRange = "100.64.0.0/10";

struct Tailnet {
  std::vector<std::string> Names;        // full name (lower case, no final dot), first label
  std::vector<std::string> CertDomains;  // as reported
};

// The local origin `tailscale serve` proxies to: http://127.0.0.1:<port>.
struct Serve {
  std::string Origin;
};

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
