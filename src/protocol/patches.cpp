// Encoders and decoders of the merge-patch records, compiled once here.
#include "protocol/patches.hpp"

namespace veltra::protocol {

// Each line here pairs with a VELTRA_JSON_DECLARE in the header, and the encoder and decoder are
// built from that record's JsonFields table. A record added to the header needs its line here too;
// nested records such as MCPSecretsPatch stand before the ones that hold them.
VELTRA_JSON_DEFINE(AccountPatch)
VELTRA_JSON_DEFINE(CapabilitySettingsPatch)
VELTRA_JSON_DEFINE(DeclaredSettingsPatch)
VELTRA_JSON_DEFINE(DiscordBotPatch)
VELTRA_JSON_DEFINE(ExtensionSettingsPatch)
VELTRA_JSON_DEFINE(HookPatch)
VELTRA_JSON_DEFINE(HookPermissionPatch)
VELTRA_JSON_DEFINE(LoginPatch)
VELTRA_JSON_DEFINE(MCPSecretsPatchOauthClient)
VELTRA_JSON_DEFINE(MCPSecretsPatch)
VELTRA_JSON_DEFINE(MCPDefinitionPatch)
VELTRA_JSON_DEFINE(MCPSettingsPatch)
VELTRA_JSON_DEFINE(PreferencePatch)
VELTRA_JSON_DEFINE(ProviderProfilePatch)
VELTRA_JSON_DEFINE(ProviderSettingsPatch)
VELTRA_JSON_DEFINE(SelectionPatch)
VELTRA_JSON_DEFINE(SessionPatch)
VELTRA_JSON_DEFINE(UISettingsPatch)
VELTRA_JSON_DEFINE(IrohAddressPatch)
VELTRA_JSON_DEFINE(UIPreferencesPatch)

}  // namespace veltra::protocol
