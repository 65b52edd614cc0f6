// Encoders and decoders of the common records, compiled once here.
#include "protocol/records_common.hpp"

#include "platform/json/codec.hpp"

namespace veltra::protocol {

VELTRA_JSON_DEFINE(SafeReason)
VELTRA_JSON_DEFINE(ResourceValidator)
VELTRA_JSON_DEFINE(Cursor)
VELTRA_JSON_DEFINE(Preview)
VELTRA_JSON_DEFINE(ProgressPreview)
VELTRA_JSON_DEFINE(Notification)
VELTRA_JSON_DEFINE(TargetNotification)
VELTRA_JSON_DEFINE(Cost)
VELTRA_JSON_DEFINE(GlobalExtension)
VELTRA_JSON_DEFINE(QuotaObservation)
VELTRA_JSON_DEFINE(QuotaPage)
VELTRA_JSON_DEFINE(Server)
VELTRA_JSON_DEFINE(PersonaCompactionPolicy)

}  // namespace veltra::protocol
