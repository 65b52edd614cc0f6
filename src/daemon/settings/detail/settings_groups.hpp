// The steps of the settings group changes that more than one page's calls
// share: a provider profile's merge-patch and write, and a capability choice
// stored globally or in the session's configuration.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "daemon/settings/settings_groups.hpp"
#include "protocol/patches.hpp"
#include "protocol/records_settings.hpp"

namespace veltra::daemon {

// The merge-patch of one provider profile: the model service, protocol and
// model always; the base URL, options and account list as values or null; the
// API, rotation and key only when not empty.
protocol::ProviderProfilePatch providerPatch(const config::Settings& profile);
// Writes the profile into the providers group, and makes it the default when
// makeDefault is set.
Error saveProvider(const Context& ctx, Connection* conn, std::string_view name,
                   std::string_view etag, bool makeDefault, const config::Settings& profile);

// The session configuration change that stores one capability choice of a
// session: {"selection": {kind: {key: value}}} (an absent value is null,
// which removes the session's own choice), with the catalog revision for the
// kinds "skills" and "instructions". A kind outside the four is the field
// error "selection kind".
Result<protocol::SessionPatch> selectionPatch(std::string_view kind, std::string_view key,
                                              std::string_view revision, std::optional<bool> value);

// Stores one capability choice: for the scope "global" in the capabilities
// group against etag (the kind is not looked at), else in the session's
// configuration against etag. The notice is returned with the write's error.
SettingsNotice setSelection(const Context& ctx, Connection* conn, std::string_view sessionID,
                            std::string_view kind, std::string_view key, std::string_view revision,
                            std::string_view scope, std::string_view etag,
                            std::optional<bool> value);

// The client's view of the ui group's value; the per-session fields stay
// empty.
UIPreferences uiPreferences(const protocol::UISettings& value, std::string etag);

}  // namespace veltra::daemon
