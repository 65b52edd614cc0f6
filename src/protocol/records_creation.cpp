// Encoders and decoders of the creation records, compiled once here.
#include "protocol/records_creation.hpp"

#include "platform/json/codec.hpp"

namespace veltra::protocol {

// Expands one VELTRA_JSON_DEFINE line for each record that the creation header names in a
// VELTRA_JSON_DECLARE line. The element types SessionDeletionRemainingItem and ACPPlanItemsItem
// have neither line and are reached through the tables of SessionDeletion and ACPPlan. A new
// record with a declare line needs its define line here.
VELTRA_JSON_DEFINE(PromptSet)
VELTRA_JSON_DEFINE(NewSessionRequest)
VELTRA_JSON_DEFINE(ForkSessionRequest)
VELTRA_JSON_DEFINE(ChildSessionRequest)
VELTRA_JSON_DEFINE(SideQuestionSessionRequest)
VELTRA_JSON_DEFINE(CreationDecision)
VELTRA_JSON_DEFINE(ConfigurationApplication)
VELTRA_JSON_DEFINE(SessionConfigurationChange)
VELTRA_JSON_DEFINE(WorkspaceMoveRequest)
VELTRA_JSON_DEFINE(SessionDeletion)
VELTRA_JSON_DEFINE(Checkpoint)
VELTRA_JSON_DEFINE(CheckpointPage)
VELTRA_JSON_DEFINE(Visit)
VELTRA_JSON_DEFINE(ACPEnvVariable)
VELTRA_JSON_DEFINE(ACPHTTPHeader)
VELTRA_JSON_DEFINE(ACPMCPServer)
VELTRA_JSON_DEFINE(ACPSessionRequest)
VELTRA_JSON_DEFINE(ACPAttachRequest)
VELTRA_JSON_DEFINE(ACPActiveTurn)
VELTRA_JSON_DEFINE(ACPLease)
VELTRA_JSON_DEFINE(ACPOutputBoundary)
VELTRA_JSON_DEFINE(ACPAttachment)
VELTRA_JSON_DEFINE(ACPPlan)
VELTRA_JSON_DEFINE(ACPPromptInputRequest)

}  // namespace veltra::protocol
