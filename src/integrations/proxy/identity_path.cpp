/*
 * Answers requests for the identity path and leaves all others to the caller; the challenge header
 * is screened before the identity sees the request.
 */
#include "integrations/proxy/detail/identity_path.hpp"

#include "webui/gateway_proof.hpp"

namespace veltra::integrations {

std::optional<http::ServerResponse> identityAnswer(background::Identity& identity,
                                                   const http::ServerRequest& request) {
  if (request.path != webui::kGatewayPath) return std::nullopt;
  // Unsigned, so that bytes from 0x80 up do not turn negative and count as below 0x20.
  for (unsigned char c : request.Header(webui::kChallengeHeader)) {
    if (c < 0x20 || c == 0x7f) {
      http::ServerResponse refused = http::ServerResponse::PlainError(403, "forbidden");
      refused.SetHeader("Cache-Control", "no-store");
      return refused;
    }
  }
  return identity.ServeHTTP(request);
}

}  // namespace veltra::integrations
