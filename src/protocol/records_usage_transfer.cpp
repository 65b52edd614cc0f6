// Encoders and decoders of the version-control facts and the transfer and
// move records, compiled once here.
#include "protocol/records_usage.hpp"

#include "platform/json/codec.hpp"

namespace veltra::protocol {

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
