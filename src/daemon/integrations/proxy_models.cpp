#include "daemon/integrations/proxy_models.hpp"

#include "daemon/core/rpc/decode.hpp"
#include "daemon/core/rpc/operation.hpp"
#include "platform/json/codec.hpp"

namespace veltra::daemon {

VELTRA_JSON_DEFINE(ProxyModel)
VELTRA_JSON_DEFINE(ProxyModelError)
VELTRA_JSON_DEFINE(ProxyCatalog)

Result<ProxyCatalog> ListProxyModels(const Context& ctx, Connection* conn) {
  operation op;
  op.Name = "list proxy models";
  op.Policy = retryIdempotent;
  op.Method = "GET";
  op.Path = "/extensions/proxy/v1/models";
  ProxyCatalog out;
  VELTRA_RETURN_IF_ERROR(executeRead(
      ctx, conn, [&out](std::string_view body) { return decodeRequired(body, out); }, op));
  return out;
}

}  // namespace veltra::daemon
