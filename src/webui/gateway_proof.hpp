// The client half of the gateway identity proof: before acting on a recorded
// gateway, a process challenges the recorded address, and only the process
// that wrote the manifest (the one that knows its Secret) can answer. The
// secret itself never crosses the connection, and neither the challenge nor
// the proof is printed or stored.
#pragma once

#include <string_view>

#include "platform/context.hpp"
#include "webui/manifest.hpp"

namespace veltra::webui {

// The same path on every gateway and on the model proxy.
inline constexpr std::string_view kGatewayPath = "/.veltra/gateway";
inline constexpr std::string_view kChallengeHeader = "X-Veltra-Gateway-Challenge";
inline constexpr std::string_view kNonceHeader = "X-Veltra-Gateway-Nonce";

// Whether the gateway at the manifest's URL holds the manifest's Secret.
bool ProveGatewayContext(const Context& ctx, const Manifest& manifest);

}  // namespace veltra::webui
