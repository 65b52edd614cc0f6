/*
 * Reads the extension inventory out of the server record, and replaces the dismissed notices
 * through the shared settings write path. The read goes through executeRead with a retryable
 * operation; the write depends on the ETag the caller passes in.
 */
#include "daemon/core/server_extensions.hpp"

#include <utility>

#include "daemon/core/detail/server_extensions.hpp"
#include "daemon/core/rpc/decode.hpp"
#include "daemon/core/rpc/settings.hpp"
#include "protocol/builders.hpp"
#include "protocol/endpoints.hpp"
#include "protocol/patches.hpp"

namespace veltra::daemon {

operation globalExtensionsOperation() {
  operation op = endpointOperation("read global extensions", retryIdempotent, protocol::kGetServer,
                                   [](std::string_view baseURL, std::string) {
                                     protocol::GetServerParams params;
                                     params.Include = "extensions";
                                     return protocol::NewGetServerRequest(baseURL, &params);
                                   });
  return op;
}

Result<std::vector<protocol::GlobalExtension>> GlobalExtensions(const Context& ctx,
                                                                Connection* conn) {
  // The record is only read for its inventory: the identity checks belong to
  // attaching.
  protocol::Server server;
  // The decoder fills the local record by reference, and a failed read or decode returns here,
  // before the inventory is taken from it.
  VELTRA_RETURN_IF_ERROR(executeRead(
      ctx, conn, [&server](std::string_view body) { return decodeRequired(body, server); },
      globalExtensionsOperation()));
  return std::move(server.ExtensionInventory);
}

Error DismissServerNotices(const Context& ctx, Connection* conn, std::string_view uiETag,
                           std::vector<std::string> ids) {
  protocol::UISettingsPatch patch;
  patch.DismissedNotices = json::SetPatch(std::move(ids));
  protocol::UISettingsChange change;
  // The reply's new ETag ends up in the local change and is dropped, so a caller must read the
  // group again to get the ETag for its next change.
  return patchSettingsGroup(ctx, conn, SettingsGroupUI, uiETag, patch, change);
}

}  // namespace veltra::daemon
