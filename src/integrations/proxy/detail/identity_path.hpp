// The proxy's answer on the identity path "/.veltra/gateway", taken ahead of
// every check of the proxy's own (host, network, origin, key, method): the
// proofs guard it, as they do on the gateway.
#pragma once

#include <optional>

#include "background/identity.hpp"
#include "platform/http/server.hpp"

namespace veltra::integrations {

// The identity's answer for a request to webui::kGatewayPath, whatever its
// method (what the identity does not serve gets its plain 404); nullopt for
// any other path. A challenge holding a control character is refused with
// 403: with a zero byte in it, the text its proof signs could read as a
// stop proof's.
std::optional<http::ServerResponse> identityAnswer(background::Identity& identity,
                                                   const http::ServerRequest& request);

}  // namespace veltra::integrations
