// Encoders and decoders of a session list's rows and pages, compiled once
// here.
#include "protocol/records_session.hpp"

#include "platform/json/codec.hpp"

namespace veltra::protocol {

VELTRA_JSON_DEFINE(SessionSummary)
VELTRA_JSON_DEFINE(SessionPage)

}  // namespace veltra::protocol
