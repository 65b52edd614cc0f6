// Encoders and decoders of a session's activity, prompt and configuration
// records, compiled once here.
#include "protocol/records_session.hpp"

#include "platform/json/codec.hpp"

namespace veltra::protocol {

VELTRA_JSON_DEFINE(ACPState)
VELTRA_JSON_DEFINE(ActiveOutput)
VELTRA_JSON_DEFINE(AgentRequest)
VELTRA_JSON_DEFINE(Activity)
VELTRA_JSON_DEFINE(QuarantineDiagnostic)
VELTRA_JSON_DEFINE(Composition)
VELTRA_JSON_DEFINE(PromptSource)
VELTRA_JSON_DEFINE(PromptMetadata)
VELTRA_JSON_DEFINE(SelectionOverrides)
VELTRA_JSON_DEFINE(SessionConfiguration)
VELTRA_JSON_DEFINE(SessionConfigurationResource)

}  // namespace veltra::protocol
