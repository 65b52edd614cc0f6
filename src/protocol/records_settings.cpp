// Encoders and decoders of the settings records, compiled once here.
#include "protocol/records_settings.hpp"

#include "platform/json/codec.hpp"

namespace veltra::protocol {

// Generates the JSON code for the settings records in this one translation unit, so that files
// which only use the records can include the header without codec.hpp. Each name listed here also
// stands in a VELTRA_JSON_DECLARE in the header, in the same order, and a new record needs both
// lines. SettingsGroupResources is on neither list, because it travels only as a member of
// Settings.
VELTRA_JSON_DEFINE(CapabilitySettings)
VELTRA_JSON_DEFINE(DeclaredSettingRow)
VELTRA_JSON_DEFINE(DeclaredSetting)
VELTRA_JSON_DEFINE(DeclaredSettingsSection)
VELTRA_JSON_DEFINE(DeclaredSettings)
VELTRA_JSON_DEFINE(ExtensionSettings)
VELTRA_JSON_DEFINE(MCPAuth)
VELTRA_JSON_DEFINE(ValueSource)
VELTRA_JSON_DEFINE(SecretPresence)
VELTRA_JSON_DEFINE(MCPDefinition)
VELTRA_JSON_DEFINE(MCPSettings)
VELTRA_JSON_DEFINE(CachePrior)
VELTRA_JSON_DEFINE(ModelSettings)
VELTRA_JSON_DEFINE(ProviderProfile)
VELTRA_JSON_DEFINE(ProviderSettings)
VELTRA_JSON_DEFINE(UISettings)
VELTRA_JSON_DEFINE(Settings)
VELTRA_JSON_DEFINE(SettingsApplication)
VELTRA_JSON_DEFINE(CapabilitySettingsResource)
VELTRA_JSON_DEFINE(CapabilitySettingsChange)
VELTRA_JSON_DEFINE(DeclaredSettingsResource)
VELTRA_JSON_DEFINE(DeclaredSettingsChange)
VELTRA_JSON_DEFINE(ExtensionSettingsResource)
VELTRA_JSON_DEFINE(ExtensionSettingsChange)
VELTRA_JSON_DEFINE(MCPSettingsResource)
VELTRA_JSON_DEFINE(MCPSettingsChange)
VELTRA_JSON_DEFINE(ModelSettingsResource)
VELTRA_JSON_DEFINE(ModelSettingsChange)
VELTRA_JSON_DEFINE(ProviderSettingsResource)
VELTRA_JSON_DEFINE(ProviderSettingsChange)
VELTRA_JSON_DEFINE(UISettingsResource)
VELTRA_JSON_DEFINE(UISettingsChange)

}  // namespace veltra::protocol
