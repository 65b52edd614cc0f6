// Session creation requests, configuration changes, workspace moves, deletions,
// checkpoints, visits and the ACP attachment records of editor sessions.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "protocol/records_session.hpp"

namespace veltra::protocol {

// The prompts of a session.
struct PromptSet {
  std::optional<PersonaCompactionPolicy> Compaction{};
  std::vector<PromptSource> Sources{};
  std::optional<std::string> System{};
};
constexpr auto JsonFields(const PromptSet*) {
  using namespace json;
  return Fields("protocol.PromptSet",
                Field(&PromptSet::Compaction, "compaction", AbsentOrNull | OmitEmpty),
                Field(&PromptSet::Sources, "sources", MayBeAbsent | OmitEmpty),
                Field(&PromptSet::System, "system", AbsentOrNull | OmitEmpty));
}
VELTRA_JSON_DECLARE(PromptSet)

// The body that creates a new session in a workspace.
struct NewSessionRequest {
  std::optional<std::string> AssistantName{};
  std::optional<int64_t> ContextWindow{};
  std::optional<std::string> CyberAccess{};
  std::optional<std::string> Effort{};
  std::string Kind{};
  std::optional<std::string> Model{};
  std::optional<std::string> Name{};
  std::optional<PromptSet> Prompts{};
  std::optional<std::string> ProviderProfile{};
  std::string Workspace{};
};
constexpr auto JsonFields(const NewSessionRequest*) {
  using namespace json;
  return Fields(
      "protocol.NewSessionRequest",
      Field(&NewSessionRequest::AssistantName, "assistant_name", AbsentOrNull | OmitEmpty),
      Field(&NewSessionRequest::ContextWindow, "context_window", AbsentOrNull | OmitEmpty),
      Field(&NewSessionRequest::CyberAccess, "cyber_access", AbsentOrNull | OmitEmpty),
      Field(&NewSessionRequest::Effort, "effort", AbsentOrNull | OmitEmpty),
      Field(&NewSessionRequest::Kind, "kind", Required),
      Field(&NewSessionRequest::Model, "model", AbsentOrNull | OmitEmpty),
      Field(&NewSessionRequest::Name, "name", AbsentOrNull | OmitEmpty),
      Field(&NewSessionRequest::Prompts, "prompts", AbsentOrNull | OmitEmpty),
      Field(&NewSessionRequest::ProviderProfile, "provider_profile", AbsentOrNull | OmitEmpty),
      Field(&NewSessionRequest::Workspace, "workspace", Required));
}
VELTRA_JSON_DECLARE(NewSessionRequest)

// The body that creates a fork of an existing session at one of its checkpoints.
struct ForkSessionRequest {
  std::string CheckpointID{};
  std::string Kind{};
  std::optional<std::string> Name{};
  std::string SourceSessionID{};
};
constexpr auto JsonFields(const ForkSessionRequest*) {
  using namespace json;
  return Fields("protocol.ForkSessionRequest",
                Field(&ForkSessionRequest::CheckpointID, "checkpoint_id", Required),
                Field(&ForkSessionRequest::Kind, "kind", Required),
                Field(&ForkSessionRequest::Name, "name", AbsentOrNull | OmitEmpty),
                Field(&ForkSessionRequest::SourceSessionID, "source_session_id", Required));
}
VELTRA_JSON_DECLARE(ForkSessionRequest)

// The body that creates a child (agent) session.
struct ChildSessionRequest {
  std::string Address{};
  std::optional<std::string> AssistantName{};
  std::optional<std::string> Effort{};
  std::string InitialInputID{};
  std::string Kind{};
  std::optional<std::string> Model{};
  std::string Name{};
  std::string ParentID{};
  std::optional<PromptSet> Prompts{};
  std::string Task{};
};
constexpr auto JsonFields(const ChildSessionRequest*) {
  using namespace json;
  return Fields(
      "protocol.ChildSessionRequest", Field(&ChildSessionRequest::Address, "address", Required),
      Field(&ChildSessionRequest::AssistantName, "assistant_name", AbsentOrNull | OmitEmpty),
      Field(&ChildSessionRequest::Effort, "effort", AbsentOrNull | OmitEmpty),
      Field(&ChildSessionRequest::InitialInputID, "initial_input_id", Required),
      Field(&ChildSessionRequest::Kind, "kind", Required),
      Field(&ChildSessionRequest::Model, "model", AbsentOrNull | OmitEmpty),
      Field(&ChildSessionRequest::Name, "name", Required),
      Field(&ChildSessionRequest::ParentID, "parent_id", Required),
      Field(&ChildSessionRequest::Prompts, "prompts", AbsentOrNull | OmitEmpty),
      Field(&ChildSessionRequest::Task, "task", Required));
}
VELTRA_JSON_DECLARE(ChildSessionRequest)

// The body that turns a side question into a session of its own.
struct SideQuestionSessionRequest {
  std::string Kind{};
  std::optional<std::string> Name{};
  std::string SideQuestionID{};
  std::string SourceSessionID{};
};
constexpr auto JsonFields(const SideQuestionSessionRequest*) {
  using namespace json;
  return Fields("protocol.SideQuestionSessionRequest",
                Field(&SideQuestionSessionRequest::Kind, "kind", Required),
                Field(&SideQuestionSessionRequest::Name, "name", AbsentOrNull | OmitEmpty),
                Field(&SideQuestionSessionRequest::SideQuestionID, "side_question_id", Required),
                Field(&SideQuestionSessionRequest::SourceSessionID, "source_session_id", Required));
}
VELTRA_JSON_DECLARE(SideQuestionSessionRequest)

// What the daemon decided about a creation, carried in the "decision" member of a problem reply to
// GET /sessions/{session_id}.
struct CreationDecision {
  std::string Admission{};
  std::optional<protocol::Creation> Creation{};
  std::optional<std::string> DecidedAt{};
  std::optional<std::string> DeletedAt{};
  int64_t HTTPStatus{};
  std::string Kind{};
  std::string SessionID{};
};
constexpr auto JsonFields(const CreationDecision*) {
  using namespace json;
  return Fields("protocol.CreationDecision",
                Field(&CreationDecision::Admission, "admission", Required),
                Field(&CreationDecision::Creation, "creation", MayBeNull),
                Field(&CreationDecision::DecidedAt, "decided_at", MayBeNull),
                Field(&CreationDecision::DeletedAt, "deleted_at", MayBeNull),
                Field(&CreationDecision::HTTPStatus, "http_status", Required),
                Field(&CreationDecision::Kind, "kind", Required),
                Field(&CreationDecision::SessionID, "session_id", Required));
}
VELTRA_JSON_DECLARE(CreationDecision)

// Whether a configuration change is already in effect.
struct ConfigurationApplication {
  std::string DesiredRevision{};
  std::optional<std::string> LoadedRevision{};
  bool NeedsReload{};
};
constexpr auto JsonFields(const ConfigurationApplication*) {
  using namespace json;
  return Fields("protocol.ConfigurationApplication",
                Field(&ConfigurationApplication::DesiredRevision, "desired_revision", Required),
                Field(&ConfigurationApplication::LoadedRevision, "loaded_revision", MayBeNull),
                Field(&ConfigurationApplication::NeedsReload, "needs_reload", Required));
}
VELTRA_JSON_DECLARE(ConfigurationApplication)

// The reply to a configuration patch.
struct SessionConfigurationChange {
  ConfigurationApplication Application{};
  SessionConfigurationResource Resource{};
};
constexpr auto JsonFields(const SessionConfigurationChange*) {
  using namespace json;
  return Fields("protocol.SessionConfigurationChange",
                Field(&SessionConfigurationChange::Application, "application", Required),
                Field(&SessionConfigurationChange::Resource, "resource", Required));
}
VELTRA_JSON_DECLARE(SessionConfigurationChange)

// The body of POST /sessions/{session_id}/workspace.
struct WorkspaceMoveRequest {
  std::string FamilyRevision{};
  std::string Workspace{};
};
constexpr auto JsonFields(const WorkspaceMoveRequest*) {
  using namespace json;
  return Fields("protocol.WorkspaceMoveRequest",
                Field(&WorkspaceMoveRequest::FamilyRevision, "family_revision", Required),
                Field(&WorkspaceMoveRequest::Workspace, "workspace", Required));
}
VELTRA_JSON_DECLARE(WorkspaceMoveRequest)

struct SessionDeletionRemainingItem {
  std::string ID{};
  SafeReason Reason{};
};
constexpr auto JsonFields(const SessionDeletionRemainingItem*) {
  using namespace json;
  return Fields("protocol.SessionDeletionRemainingItem",
                Field(&SessionDeletionRemainingItem::ID, "id", Required),
                Field(&SessionDeletionRemainingItem::Reason, "reason", Required));
}

// The reply of DELETE /sessions/{session_id}.
struct SessionDeletion {
  int64_t DeletedCount{};
  std::vector<std::string> DeletedIDs{};
  std::vector<SessionDeletionRemainingItem> Remaining{};
  int64_t RemainingCount{};
  std::string State{};
  bool Truncated{};
};
constexpr auto JsonFields(const SessionDeletion*) {
  using namespace json;
  return Fields("protocol.SessionDeletion",
                Field(&SessionDeletion::DeletedCount, "deleted_count", Required),
                Field(&SessionDeletion::DeletedIDs, "deleted_ids", Required),
                Field(&SessionDeletion::Remaining, "remaining", Required),
                Field(&SessionDeletion::RemainingCount, "remaining_count", Required),
                Field(&SessionDeletion::State, "state", Required),
                Field(&SessionDeletion::Truncated, "truncated", Required));
}
VELTRA_JSON_DECLARE(SessionDeletion)

// One point of a session's history to which it can be rewound or from which it can be forked.
struct Checkpoint {
  std::string CheckpointID{};
  int64_t Position{};
  protocol::Preview Preview{};
  std::string Title{};
  std::string TurnType{};
};
constexpr auto JsonFields(const Checkpoint*) {
  using namespace json;
  return Fields("protocol.Checkpoint", Field(&Checkpoint::CheckpointID, "checkpoint_id", Required),
                Field(&Checkpoint::Position, "position", Required),
                Field(&Checkpoint::Preview, "preview", Required),
                Field(&Checkpoint::Title, "title", Required),
                Field(&Checkpoint::TurnType, "turn_type", Required));
}
VELTRA_JSON_DECLARE(Checkpoint)

// A page of checkpoints (the reply of GET /sessions/{session_id}/history with the view
// "checkpoints").
struct CheckpointPage {
  int64_t HighWater{};
  std::vector<Checkpoint> Items{};
  std::optional<std::string> Newer{};
  std::optional<std::string> Older{};
};
constexpr auto JsonFields(const CheckpointPage*) {
  using namespace json;
  return Fields("protocol.CheckpointPage",
                Field(&CheckpointPage::HighWater, "high_water", Required),
                Field(&CheckpointPage::Items, "items", Required),
                Field(&CheckpointPage::Newer, "newer", MayBeNull),
                Field(&CheckpointPage::Older, "older", MayBeNull));
}
VELTRA_JSON_DECLARE(CheckpointPage)

// The reply of PUT /sessions/{session_id}/visits/{visit_id}, which records that the user opened
// the session (the body is the empty object {}).
struct Visit {
  int64_t Opens{};
  std::string SessionID{};
  std::string VisitID{};
};
constexpr auto JsonFields(const Visit*) {
  using namespace json;
  return Fields("protocol.Visit", Field(&Visit::Opens, "opens", Required),
                Field(&Visit::SessionID, "session_id", Required),
                Field(&Visit::VisitID, "visit_id", Required));
}
VELTRA_JSON_DECLARE(Visit)

// One environment variable of an editor's MCP server.
struct ACPEnvVariable {
  std::string Name{};
  std::string Value{};
};
constexpr auto JsonFields(const ACPEnvVariable*) {
  using namespace json;
  return Fields("protocol.ACPEnvVariable", Field(&ACPEnvVariable::Name, "name", Required),
                Field(&ACPEnvVariable::Value, "value", Required));
}
VELTRA_JSON_DECLARE(ACPEnvVariable)

// One HTTP header of an editor's MCP server.
struct ACPHTTPHeader {
  std::string Name{};
  std::string Value{};
};
constexpr auto JsonFields(const ACPHTTPHeader*) {
  using namespace json;
  return Fields("protocol.ACPHTTPHeader", Field(&ACPHTTPHeader::Name, "name", Required),
                Field(&ACPHTTPHeader::Value, "value", Required));
}
VELTRA_JSON_DECLARE(ACPHTTPHeader)

// One MCP server that the editor offers.
struct ACPMCPServer {
  std::optional<std::vector<std::string>> Args{};
  std::string Command{};
  std::optional<std::vector<ACPEnvVariable>> Env{};
  std::optional<std::vector<ACPHTTPHeader>> Headers{};
  std::string Name{};
  std::string Type{};
  std::string URL{};
};
constexpr auto JsonFields(const ACPMCPServer*) {
  using namespace json;
  return Fields("protocol.ACPMCPServer", Field(&ACPMCPServer::Args, "args", Required | OmitEmpty),
                Field(&ACPMCPServer::Command, "command", MayBeAbsent | OmitEmpty),
                Field(&ACPMCPServer::Env, "env", Required | OmitEmpty),
                Field(&ACPMCPServer::Headers, "headers", Required | OmitEmpty),
                Field(&ACPMCPServer::Name, "name", Required),
                Field(&ACPMCPServer::Type, "type", MayBeAbsent | OmitEmpty),
                Field(&ACPMCPServer::URL, "url", MayBeAbsent | OmitEmpty));
}
VELTRA_JSON_DECLARE(ACPMCPServer)

// The body that creates a session for an editor.
struct ACPSessionRequest {
  std::string Kind{};
  std::vector<ACPMCPServer> MCPServers{};
  std::string Workspace{};
};
constexpr auto JsonFields(const ACPSessionRequest*) {
  using namespace json;
  return Fields("protocol.ACPSessionRequest", Field(&ACPSessionRequest::Kind, "kind", Required),
                Field(&ACPSessionRequest::MCPServers, "mcp_servers", Required),
                Field(&ACPSessionRequest::Workspace, "workspace", Required));
}
VELTRA_JSON_DECLARE(ACPSessionRequest)

// The body of PUT /sessions/{session_id}/acp-attachment.
struct ACPAttachRequest {
  std::vector<ACPMCPServer> MCPServers{};
  std::string Workspace{};
};
constexpr auto JsonFields(const ACPAttachRequest*) {
  using namespace json;
  return Fields("protocol.ACPAttachRequest",
                Field(&ACPAttachRequest::MCPServers, "mcp_servers", Required),
                Field(&ACPAttachRequest::Workspace, "workspace", Required));
}
VELTRA_JSON_DECLARE(ACPAttachRequest)

// The turn that is running.
struct ACPActiveTurn {
  std::optional<std::string> AcpInputID{};
  std::string TurnID{};
};
constexpr auto JsonFields(const ACPActiveTurn*) {
  using namespace json;
  return Fields("protocol.ACPActiveTurn",
                Field(&ACPActiveTurn::AcpInputID, "acp_input_id", MayBeNull),
                Field(&ACPActiveTurn::TurnID, "turn_id", Required));
}
VELTRA_JSON_DECLARE(ACPActiveTurn)

// The attachment's lease.
struct ACPLease {
  int64_t HeartbeatMs{};
  int64_t LeaseMs{};
};
constexpr auto JsonFields(const ACPLease*) {
  using namespace json;
  return Fields("protocol.ACPLease", Field(&ACPLease::HeartbeatMs, "heartbeat_ms", Required),
                Field(&ACPLease::LeaseMs, "lease_ms", Required));
}
VELTRA_JSON_DECLARE(ACPLease)

// How much of a live message the editor already has.
struct ACPOutputBoundary {
  std::string LiveID{};
  int64_t UTF8Bytes{};
};
constexpr auto JsonFields(const ACPOutputBoundary*) {
  using namespace json;
  return Fields("protocol.ACPOutputBoundary",
                Field(&ACPOutputBoundary::LiveID, "live_id", Required),
                Field(&ACPOutputBoundary::UTF8Bytes, "utf8_bytes", Required));
}
VELTRA_JSON_DECLARE(ACPOutputBoundary)

// The reply to attaching or renewing.
struct ACPAttachment {
  std::optional<ACPActiveTurn> ActiveTurn{};
  protocol::Cursor Cursor{};
  int64_t HistoryCutoff{};
  ACPLease Lease{};
  std::vector<ACPOutputBoundary> OutputBoundaries{};
  std::vector<std::string> PendingInputIDs{};
  std::string SessionID{};
};
constexpr auto JsonFields(const ACPAttachment*) {
  using namespace json;
  return Fields("protocol.ACPAttachment",
                Field(&ACPAttachment::ActiveTurn, "active_turn", MayBeNull),
                Field(&ACPAttachment::Cursor, "cursor", Required),
                Field(&ACPAttachment::HistoryCutoff, "history_cutoff", Required),
                Field(&ACPAttachment::Lease, "lease", Required),
                Field(&ACPAttachment::OutputBoundaries, "output_boundaries", Required),
                Field(&ACPAttachment::PendingInputIDs, "pending_input_ids", Required),
                Field(&ACPAttachment::SessionID, "session_id", Required));
}
VELTRA_JSON_DECLARE(ACPAttachment)

struct ACPPlanItemsItem {
  std::string CreatedAt{};
  bool Done{};
  int64_t ID{};
  std::string Text{};
};
constexpr auto JsonFields(const ACPPlanItemsItem*) {
  using namespace json;
  return Fields("protocol.ACPPlanItemsItem",
                Field(&ACPPlanItemsItem::CreatedAt, "created_at", Required),
                Field(&ACPPlanItemsItem::Done, "done", Required),
                Field(&ACPPlanItemsItem::ID, "id", Required),
                Field(&ACPPlanItemsItem::Text, "text", Required));
}

// The reply of GET /sessions/{session_id}/acp-plan.
struct ACPPlan {
  std::vector<ACPPlanItemsItem> Items{};
};
constexpr auto JsonFields(const ACPPlan*) {
  using namespace json;
  return Fields("protocol.ACPPlan", Field(&ACPPlan::Items, "items", Required));
}
VELTRA_JSON_DECLARE(ACPPlan)

// The body of an editor's prompt input (kind "acp_prompt").
struct ACPPromptInputRequest {
  std::vector<json::RawValue> Blocks{};
  std::string Kind{};
};
constexpr auto JsonFields(const ACPPromptInputRequest*) {
  using namespace json;
  return Fields("protocol.ACPPromptInputRequest",
                Field(&ACPPromptInputRequest::Blocks, "blocks", Required),
                Field(&ACPPromptInputRequest::Kind, "kind", Required));
}
VELTRA_JSON_DECLARE(ACPPromptInputRequest)

}  // namespace veltra::protocol
