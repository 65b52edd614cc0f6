/*
 * Fetches one artifact as a single idempotent read and hands back the decoded record with no
 * checks beyond those of decodeRequired.
 */
#include "daemon/sessions/artifacts.hpp"

#include <string>

#include "daemon/core/rpc/decode.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "daemon/core/rpc/operation.hpp"
#include "protocol/builders.hpp"

namespace veltra::daemon {

Result<protocol::ArtifactDetail> GetArtifact(const Context& ctx, Connection* conn,
                                             std::string_view artifactID) {
  // The identifier is copied into the request closure, so building the request does not depend on
  // the caller's view staying alive.
  operation op =
      endpointOperation("read artifact", retryIdempotent, protocol::kGetArtifact,
                        [artifact = std::string(artifactID)](std::string_view base, std::string) {
                          return protocol::NewGetArtifactRequest(base, artifact);
                        });
  protocol::ArtifactDetail out;
  Error err = executeRead(
      ctx, conn, [&](std::string_view body) { return decodeRequired(body, out); }, op);
  if (err) return err;
  return out;
}

}  // namespace veltra::daemon
