#include "daemon/integrations/photon_status.hpp"

#include "daemon/core/rpc/decode.hpp"
#include "daemon/core/rpc/operation.hpp"
#include "platform/json/codec.hpp"

namespace veltra::daemon {

VELTRA_JSON_DEFINE(PhotonStatus)

Result<PhotonStatus> GetPhotonStatus(const Context& ctx, Connection* conn) {
  operation op;
  op.Name = "read Dizivo readiness";
  op.Policy = retryIdempotent;
  op.Method = "GET";
  op.Path = "/extensions/photon/status";
  PhotonStatus out;
  VELTRA_RETURN_IF_ERROR(executeRead(
      ctx, conn, [&out](std::string_view body) { return decodeRequired(body, out); }, op));
  return out;
}

}  // namespace veltra::daemon
