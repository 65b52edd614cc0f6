// Encoders and decoders of the persona, Iroh and Photon records, compiled
// once here.
#include "protocol/records_extension.hpp"

#include "platform/json/codec.hpp"

namespace veltra::protocol {

VELTRA_JSON_DEFINE(PersonaMetadata)
VELTRA_JSON_DEFINE(PersonaPage)
VELTRA_JSON_DEFINE(PersonaDefinition)
VELTRA_JSON_DEFINE(PersonaWrite)
VELTRA_JSON_DEFINE(PersonaImport)
VELTRA_JSON_DEFINE(PersonaExport)
VELTRA_JSON_DEFINE(IrohAddresses)
VELTRA_JSON_DEFINE(IrohBrowser)
VELTRA_JSON_DEFINE(IrohBrowsers)
VELTRA_JSON_DEFINE(IrohInviteRequest)
VELTRA_JSON_DEFINE(IrohInvitation)
VELTRA_JSON_DEFINE(IrohRenameRequest)
VELTRA_JSON_DEFINE(PhotonStatus)
VELTRA_JSON_DEFINE(PersonaReloadRequest)
VELTRA_JSON_DEFINE(PersonaReloadConflict)
VELTRA_JSON_DEFINE(PersonaReloadError)
VELTRA_JSON_DEFINE(PersonaReloadResult)

}  // namespace veltra::protocol
