// Encoders and decoders of the webhook, extension deletion and link
// records, compiled once here.
#include "protocol/records_extension.hpp"

#include "platform/json/codec.hpp"

namespace veltra::protocol {

VELTRA_JSON_DEFINE(HookConfiguration)
VELTRA_JSON_DEFINE(HookConfigurationResource)
VELTRA_JSON_DEFINE(Hook)
VELTRA_JSON_DEFINE(HookPage)
VELTRA_JSON_DEFINE(HookCreate)
VELTRA_JSON_DEFINE(HookChange)
VELTRA_JSON_DEFINE(HookSecretRequest)
VELTRA_JSON_DEFINE(HookPermission)
VELTRA_JSON_DEFINE(HookPermissionResource)
VELTRA_JSON_DEFINE(HookPermissionChange)
VELTRA_JSON_DEFINE(ExtensionDeletion)
VELTRA_JSON_DEFINE(LinkConfiguration)
VELTRA_JSON_DEFINE(LinkConfigurationResource)
VELTRA_JSON_DEFINE(LinkChange)

}  // namespace veltra::protocol
