// The pieces of the gateway identity proof that only this package uses: the
// proof text, the challenge of one address, and fresh random tokens.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/context.hpp"
#include "webui/manifest.hpp"

namespace veltra::webui::detail {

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

// 26 characters of the base32 alphabet (A-Z, 2-7) over 128 fresh random
// bits: a challenge, or a gateway's secret. Empty when the system's random
// source fails.
std::string randomBase32Token();

}  // namespace veltra::webui::detail
