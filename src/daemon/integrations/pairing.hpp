// The daemon's pairing service (its /server/iroh endpoints): one-time
// invitations for a separate app, the list of paired apps, renaming and
// revoking one pairing, turning pairing off, and the saved web address and
// relay. The daemon does the pairing itself; these are its client calls.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "daemon/core/connection.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/json/fields.hpp"
#include "protocol/records_extension.hpp"

namespace veltra::daemon {

// "invite a browser" (35 s): name and webURL are sent only when given.
Result<protocol::IrohInvitation> InviteBrowser(const Context& ctx, Connection* conn,
                                               std::optional<std::string> name,
                                               std::optional<std::string> webURL);

// "list paired apps", with the ETag a later change must carry.
struct PairedBrowsers {
  std::string ETag;
  protocol::IrohBrowsers Browsers;
};
Result<PairedBrowsers> ListPairedBrowsers(const Context& ctx, Connection* conn);

// "rename a pairing", "remove a paired browser", "disable pairing" (204).
Error RenameBrowser(const Context& ctx, Connection* conn, std::string_view id,
                    std::string_view name);
Error RevokeBrowser(const Context& ctx, Connection* conn, std::string_view id);
Error DisablePairing(const Context& ctx, Connection* conn);

// "change the pairing addresses" under If-Match etag. An empty etag is
// refused before anything is sent: an empty If-Match is a malformed
// precondition, not "no precondition".
Result<protocol::IrohAddresses> ConfigurePairing(const Context& ctx, Connection* conn,
                                                 std::string_view etag,
                                                 json::NullablePatchField<std::string> relay,
                                                 json::NullablePatchField<std::string> webURL);

// The API digest the daemon reported on attach against the one built into
// this client: an APIMismatchError when they differ; nothing when the
// daemon reported none. Sends no request.
Error CheckAPI(const Connection* conn);

}  // namespace veltra::daemon
