// Encoders and decoders of the cache policy, request record and usage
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

}  // namespace veltra::protocol
