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
#include "platform/error.hpp"
#include "webui/manifest.hpp"

namespace veltra::webui {

// The same path on every gateway and on the model proxy.
inline constexpr std::string_view kGatewayPath = "/.veltra/gateway";
inline constexpr std::string_view kChallengeHeader = "X-Veltra-Gateway-Challenge";
inline constexpr std::string_view kNonceHeader = "X-Veltra-Gateway-Nonce";
inline constexpr std::string_view kStopHeader = "X-Veltra-Gateway-Stop";

// Whether the gateway at the manifest's URL holds the manifest's Secret.
bool ProveGatewayContext(const Context& ctx, const Manifest& manifest);

// What a challenge of one address found: whether the listener proved the
// manifest's identity, and the stop nonce it issued ("" when none).
struct Proof {
  bool Proven = false;
  std::string Nonce;
};

// Challenges the listener at url (instead of the manifest's URL) with the
// manifest's secret and process id, within the identity client's 2 s.
Proof ProveAt(std::string_view url, const Manifest& manifest);

// The proof a stop request carries for a nonce: HMAC-SHA256 keyed with the
// secret over the stop label, the nonce and the decimal process id, each
// separated by a zero byte.
std::string StopProof(std::string_view secret, std::string_view nonce, int64_t pid);

// "the listener did not prove it is the recorded gateway": the listener at
// the recorded URL is not the recorded server (or issued no stop nonce), and
// nothing was asked of it.
const Error& ErrGatewayNotProven();
// "the gateway did not answer the stop request": the proven listener could
// not be sent the stop request or gave no answer (it may be exiting already);
// the cause is wrapped after it.
const Error& ErrStopNotAnswered();

// Asks the server recorded in the manifest to stop: proves its identity,
// then sends the signed stop for the nonce it issued. Errors: the two above,
// or "the gateway refused the stop request (status %d)".
Error RequestStopContext(const Context& ctx, const Manifest& manifest);

}  // namespace veltra::webui
