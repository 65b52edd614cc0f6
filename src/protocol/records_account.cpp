// Encoders and decoders of the account records, compiled once here.
#include "protocol/records_account.hpp"

#include "platform/json/codec.hpp"

namespace veltra::protocol {

// Emits the JSON encoder and decoder of each account record listed, so that other sources link to
// this one copy. The macros take only the record's name, so a change to a record's fields belongs
// in its header, not here.
VELTRA_JSON_DEFINE(PageRow)
VELTRA_JSON_DEFINE(Glance)
VELTRA_JSON_DEFINE(Account)
VELTRA_JSON_DEFINE(FormField)
VELTRA_JSON_DEFINE(LoginTerms)
VELTRA_JSON_DEFINE(LoginProvider)
VELTRA_JSON_DEFINE(Auth)
VELTRA_JSON_DEFINE(LoginRequest)
VELTRA_JSON_DEFINE(Login)
VELTRA_JSON_DEFINE(KeyAccountRequest)
VELTRA_JSON_DEFINE(Model)
VELTRA_JSON_DEFINE(ModelPage)
VELTRA_JSON_DEFINE(ExtensionMetadata)
VELTRA_JSON_DEFINE(CatalogCandidate)
VELTRA_JSON_DEFINE(ActionOperation)
VELTRA_JSON_DEFINE(PageAction)
VELTRA_JSON_DEFINE(PageDescriptor)
VELTRA_JSON_DEFINE(Catalog)
VELTRA_JSON_DEFINE(HTTPCommand)
VELTRA_JSON_DEFINE(InputCommand)

}  // namespace veltra::protocol
