// Encoders and decoders of the usage, storage, host, workspace and transfer
// records, compiled once here.
#include "protocol/records_usage.hpp"

#include "platform/json/codec.hpp"

namespace veltra::protocol {

VELTRA_JSON_DEFINE(CachePolicyEntry)
VELTRA_JSON_DEFINE(CachePolicyLayer)
VELTRA_JSON_DEFINE(CachePolicyPage)
VELTRA_JSON_DEFINE(TokenObservation)
VELTRA_JSON_DEFINE(ProviderRequestRecord)
VELTRA_JSON_DEFINE(RequestRecordPage)
VELTRA_JSON_DEFINE(UsageDay)
VELTRA_JSON_DEFINE(UsageLine)
VELTRA_JSON_DEFINE(UsageScope)
VELTRA_JSON_DEFINE(UsageSummary)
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
VELTRA_JSON_DEFINE(GitFacts)
VELTRA_JSON_DEFINE(JJFacts)
VELTRA_JSON_DEFINE(TransferRunsThere)
VELTRA_JSON_DEFINE(TransferTargetDaemon)
VELTRA_JSON_DEFINE(TransferPreflight)
VELTRA_JSON_DEFINE(MoveSessionToDaemonJSONRequestBody)
VELTRA_JSON_DEFINE(MoveBinding)
VELTRA_JSON_DEFINE(MoveError)
VELTRA_JSON_DEFINE(MoveProgress)
VELTRA_JSON_DEFINE(Move)

}  // namespace veltra::protocol
