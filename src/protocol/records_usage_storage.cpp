// Encoders and decoders of the storage, host and workspace tree records,
// compiled once here.
#include "protocol/records_usage.hpp"

#include "platform/json/codec.hpp"

namespace veltra::protocol {

VELTRA_JSON_DEFINE(StorageFile)
VELTRA_JSON_DEFINE(StorageFilePage)
VELTRA_JSON_DEFINE(StorageSession)
VELTRA_JSON_DEFINE(StorageSessionPage)
VELTRA_JSON_DEFINE(StorageReport)
VELTRA_JSON_DEFINE(Host)
VELTRA_JSON_DEFINE(HostPage)
VELTRA_JSON_DEFINE(TreeChild)
VELTRA_JSON_DEFINE(TreeEntry)
VELTRA_JSON_DEFINE(WorkspacePreview)
VELTRA_JSON_DEFINE(WorkspaceDirectory)

}  // namespace veltra::protocol
