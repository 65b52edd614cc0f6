// The client half of the gateway identity proof: before acting on a recorded
// gateway, a process challenges the recorded address, and only the process
// that wrote the manifest (the one that knows its Secret) can answer. The
// secret itself never crosses the connection, and neither the challenge nor
// the proof is printed or stored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/context.hpp"
#include "webui/manifest.hpp"

namespace veltra::webui {

// The same path on every gateway and on the model proxy.
inline constexpr std::string_view kGatewayPath = "/.veltra/gateway";
inline constexpr std::string_view kChallengeHeader = "X-Veltra-Gateway-Challenge";
inline constexpr std::string_view kNonceHeader = "X-Veltra-Gateway-Nonce";

// HMAC-SHA256 keyed with the secret over text, a zero byte and the decimal
// process id, as 64 lower-case hex characters.
std::string gatewayProof(std::string_view secret, std::string_view text, int64_t pid);

// What a challenge found. URL and Nonce are set only when Proven.
struct GatewayChallenge {
  std::string URL;    // the gateway path on the base URL's scheme, host and port
  std::string Nonce;  // the gateway's stop nonce ("" when it sent none)
  bool Proven = false;
};

// Challenges the gateway path on baseURL's host with a fresh challenge and
// checks the reply against the manifest's Secret and PID. Sends nothing when
// the secret is empty, the PID is not positive or baseURL has no host. Every
// failure (connection, 2 s time-out, status, body) is "not proven".
GatewayChallenge challengeGateway(const Context& ctx, std::string_view baseURL,
                                  const Manifest& manifest);

// Whether the gateway at the manifest's URL holds the manifest's Secret.
bool ProveGatewayContext(const Context& ctx, const Manifest& manifest);

// 26 characters of the base32 alphabet (A-Z, 2-7) over 128 fresh random
// bits: a challenge, or a gateway's secret. Empty when the system's random
// source fails.
std::string randomBase32Token();

}  // namespace veltra::webui
