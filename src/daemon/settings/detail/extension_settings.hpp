// The conversions of declared extension settings from their wire form: the
// sections with their descriptors, and one raw value read for its kind.
#pragma once

#include <string_view>
#include <vector>

#include "daemon/settings/extension_settings.hpp"
#include "platform/error.hpp"
#include "protocol/records_settings.hpp"

namespace veltra::daemon {

// The typed sections, in the daemon's order. The first section with an
// unknown category ("<name>: category: …"), field with an unknown kind
// ("<key>: kind: …") or default or value that does not decode for its kind
// ("<key> default: …", "<key> value: …") fails the whole conversion.
Result<std::vector<ExtensionSettingsSection>> declaredSettings(
    const std::vector<protocol::DeclaredSettingsSection>& wire);

// One raw value read for kind; empty or null gives an unset value.
Result<SettingValue> declaredValue(std::string_view kind, std::string_view raw);

}  // namespace veltra::daemon
