// The one write path of every settings change (a merge-patch of one group
// sent with If-Match and the ETag the group was read with), and the
// conversions GetSettings makes from the wire record.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "daemon/core/rpc/decode.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "daemon/core/rpc/operation.hpp"
#include "daemon/core/settings.hpp"
#include "protocol/patches.hpp"
#include "protocol/records_settings.hpp"

namespace veltra::daemon {

// The change record of one of the seven groups: the only records a change
// reply may be decoded into.
template <typename T>
inline constexpr bool settingsChangeRecord =
    std::is_same_v<T, protocol::ProviderSettingsChange> ||
    std::is_same_v<T, protocol::MCPSettingsChange> ||
    std::is_same_v<T, protocol::ExtensionSettingsChange> ||
    std::is_same_v<T, protocol::DeclaredSettingsChange> ||
    std::is_same_v<T, protocol::CapabilitySettingsChange> ||
    std::is_same_v<T, protocol::ModelSettingsChange> ||
    std::is_same_v<T, protocol::UISettingsChange>;

// The checks of a decoded change reply: the group asked for, a new ETag, and
// the group's own resource URL ("settings resource" otherwise).
Error checkSettingsChange(std::string_view group, std::string_view replyGroup,
                          std::string_view etag, std::string_view url);

// Sends body as the merge-patch of group against etag and hands the 200
// reply to decode. Refuses an empty etag ("this change requires the
// resource's observed ETag; refresh it first") and a group outside the seven
// (field error "settings group") before anything is sent.
Error patchSettingsGroupBody(const Context& ctx, Connection* conn, std::string_view group,
                             std::string_view etag, operationBody body, mutationDecoder decode);

// Changes one settings group: the merge-patch record patch, sent with
// If-Match etag ("edit <group> settings", sent again only after an
// authentication failure that rediscovery answers with new credentials), its
// reply decoded strictly into change, whose Resource then holds the group's
// new ETag and value. A reply that fails decoding or the checks is an
// uncertain outcome: the change may have been applied.
template <typename Patch, typename Change>
Error patchSettingsGroup(const Context& ctx, Connection* conn, std::string_view group,
                         std::string_view etag, const Patch& patch, Change& change) {
  return patchSettingsGroupBody(
      ctx, conn, group, etag, operationBody::JSON(patch),
      [&change, group](std::string_view body, int) -> Error {
        if constexpr (!settingsChangeRecord<Change>) {
          (void)body;  // not a group's change record: nothing can be checked
          return newResponseFieldError("settings group");
        } else {
          VELTRA_RETURN_IF_ERROR(decodeRequired(body, change));
          return checkSettingsChange(group, change.Group, change.Resource.ETag,
                                     change.Resource.URL);
        }
      });
}

// The texts a change reply's application gives: "Saved settings; reload open
// sessions to apply them." when the composition changed, else "Saved
// settings."; the warnings' details joined by "; ".
SettingsNotice applicationResult(const protocol::SettingsApplication& application, Error err);

// An MCP server's sign-in state: the texts, empty when null, and the expiry
// read as an RFC 3339 time (the epoch when absent, empty or unparsable).
MCPAuth mcpAuth(const protocol::MCPAuth& wire);

// The client's snapshot of a GET /settings reply; the field error "settings
// group validator" when a group's ETag is empty.
Result<Settings> settingsValue(protocol::Settings wire);

}  // namespace veltra::daemon
