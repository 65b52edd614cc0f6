// Encoders and decoders of the actions records, compiled once here.
#include "protocol/records_actions.hpp"

#include "platform/json/codec.hpp"

namespace veltra::protocol {

// Pairs each VELTRA_JSON_DECLARE in the header with one VELTRA_JSON_DEFINE, so a record newly
// declared there needs a line here too. Nested helpers such as RewindRequestSummary have neither,
// since the table of the record that holds them reaches them.
VELTRA_JSON_DEFINE(CompactionRequest)
VELTRA_JSON_DEFINE(CompactionObservation)
VELTRA_JSON_DEFINE(CompactionResult)
VELTRA_JSON_DEFINE(CompactionReceipt)
VELTRA_JSON_DEFINE(CompactionProgress)
VELTRA_JSON_DEFINE(InterruptRequest)
VELTRA_JSON_DEFINE(Interruption)
VELTRA_JSON_DEFINE(KernelRestartResult)
VELTRA_JSON_DEFINE(KernelUpgradeResult)
VELTRA_JSON_DEFINE(ReloadRequest)
VELTRA_JSON_DEFINE(CachePolicyReloadOutcome)
VELTRA_JSON_DEFINE(ModelReloadOutcome)
VELTRA_JSON_DEFINE(SessionReloadOutcome)
VELTRA_JSON_DEFINE(ReloadResult)
VELTRA_JSON_DEFINE(RewindRequest)
VELTRA_JSON_DEFINE(RewindResult)
VELTRA_JSON_DEFINE(ShutdownRequest)
VELTRA_JSON_DEFINE(Shutdown)

}  // namespace veltra::protocol
