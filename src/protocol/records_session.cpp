// Encoders and decoders of the session records, compiled once here.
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
VELTRA_JSON_DEFINE(Creation)
VELTRA_JSON_DEFINE(ToolProgress)
VELTRA_JSON_DEFINE(KernelJob)
VELTRA_JSON_DEFINE(Kernel)
VELTRA_JSON_DEFINE(SessionLocation)
VELTRA_JSON_DEFINE(SessionMovePending)
VELTRA_JSON_DEFINE(SessionMoved)
VELTRA_JSON_DEFINE(PendingInput)
VELTRA_JSON_DEFINE(SessionPreferences)
VELTRA_JSON_DEFINE(SessionSelection)
VELTRA_JSON_DEFINE(ShellCommand)
VELTRA_JSON_DEFINE(SideQuestion)
VELTRA_JSON_DEFINE(SessionStatus)
VELTRA_JSON_DEFINE(Usage)
VELTRA_JSON_DEFINE(WorkspaceChange)
VELTRA_JSON_DEFINE(Session)
VELTRA_JSON_DEFINE(SessionSummary)
VELTRA_JSON_DEFINE(SessionPage)
VELTRA_JSON_DEFINE(SessionStatusRead)
VELTRA_JSON_DEFINE(SessionChange)
VELTRA_JSON_DEFINE(ShellCommandResponse)
VELTRA_JSON_DEFINE(SideQuestionEnvelope)

}  // namespace veltra::protocol
