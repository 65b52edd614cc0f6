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

// Each field table is a template over its own record (R) so that its rows are
// only instantiated in the files that encode, decode or check that record.

// The prompts of a session.
struct PromptSet {
  // AbsentOrNull takes a missing key and a null alike, and both end as nullopt. Code that reads
  // the struct therefore cannot learn which of the two the client sent.
  std::optional<PersonaCompactionPolicy> Compaction{};
  // A plain vector whose flag allows a missing key but, unlike the two rows beside it, not a null.
  // A missing list and an empty one look the same in the struct.
  std::vector<PromptSource> Sources{};
  std::optional<std::string> System{};
};
// No row is Required, so {} satisfies this table. An engaged but blank PromptSet is still not the
// same as the nullopt that a request holds when it has no prompts key.
template <typename R = PromptSet>
constexpr auto JsonFields(const PromptSet*) {
  using namespace json;
  return Fields("protocol.PromptSet", Field(&R::Compaction, "compaction", AbsentOrNull | OmitEmpty),
                Field(&R::Sources, "sources", MayBeAbsent | OmitEmpty),
                Field(&R::System, "system", AbsentOrNull | OmitEmpty));
}
VELTRA_JSON_DECLARE(PromptSet)

// The body that creates a new session in a workspace.
struct NewSessionRequest {
  std::optional<std::string> AssistantName{};
  // Test with has_value() and look at the number separately, because an engaged 0 counts as
  // present. The row states no range, so limits have to be checked where the value is used.
  std::optional<int64_t> ContextWindow{};
  std::optional<std::string> CyberAccess{};
  std::optional<std::string> Effort{};
  // The creation bodies in this header carry a kind under the same key. It is free text that
  // starts empty, so whoever builds a request has to set it.
  std::string Kind{};
  std::optional<std::string> Model{};
  std::optional<std::string> Name{};
  std::optional<PromptSet> Prompts{};
  std::optional<std::string> ProviderProfile{};
  std::string Workspace{};
};
template <typename R = NewSessionRequest>
constexpr auto JsonFields(const NewSessionRequest*) {
  using namespace json;
  // Only kind and workspace are Required, so the smallest body has two keys. The other eight
  // members are optional and are left out of the output while unset.
  return Fields("protocol.NewSessionRequest",
                Field(&R::AssistantName, "assistant_name", AbsentOrNull | OmitEmpty),
                Field(&R::ContextWindow, "context_window", AbsentOrNull | OmitEmpty),
                Field(&R::CyberAccess, "cyber_access", AbsentOrNull | OmitEmpty),
                Field(&R::Effort, "effort", AbsentOrNull | OmitEmpty),
                Field(&R::Kind, "kind", Required),
                Field(&R::Model, "model", AbsentOrNull | OmitEmpty),
                Field(&R::Name, "name", AbsentOrNull | OmitEmpty),
                Field(&R::Prompts, "prompts", AbsentOrNull | OmitEmpty),
                Field(&R::ProviderProfile, "provider_profile", AbsentOrNull | OmitEmpty),
                Field(&R::Workspace, "workspace", Required));
}
VELTRA_JSON_DECLARE(NewSessionRequest)

// The body that creates a fork of an existing session at one of its checkpoints.
struct ForkSessionRequest {
  // The checkpoint is named together with its session, as both rows are Required. There is no
  // workspace key in this body.
  std::string CheckpointID{};
  std::string Kind{};
  std::optional<std::string> Name{};
  std::string SourceSessionID{};
};
template <typename R = ForkSessionRequest>
constexpr auto JsonFields(const ForkSessionRequest*) {
  using namespace json;
  return Fields("protocol.ForkSessionRequest", Field(&R::CheckpointID, "checkpoint_id", Required),
                Field(&R::Kind, "kind", Required),
                Field(&R::Name, "name", AbsentOrNull | OmitEmpty),
                Field(&R::SourceSessionID, "source_session_id", Required));
}
VELTRA_JSON_DECLARE(ForkSessionRequest)

// The body that creates a child session.
struct ChildSessionRequest {
  std::string Address{};
  std::optional<std::string> AssistantName{};
  std::optional<std::string> Effort{};
  // The caller supplies this identifier with the request, so it is known to the caller before any
  // reply arrives.
  std::string InitialInputID{};
  std::string Kind{};
  std::optional<std::string> Model{};
  // Plain and Required here, whereas the new, fork and side-question bodies hold an optional name.
  // Code shared between them has to cope with both types.
  std::string Name{};
  std::string ParentID{};
  std::optional<PromptSet> Prompts{};
  std::string Task{};
};
template <typename R = ChildSessionRequest>
constexpr auto JsonFields(const ChildSessionRequest*) {
  using namespace json;
  // Six of the ten rows are Required. The body names a parent and a task where NewSessionRequest
  // names a workspace, and it has no context window, cyber access or provider profile.
  return Fields(
      "protocol.ChildSessionRequest", Field(&R::Address, "address", Required),
      Field(&R::AssistantName, "assistant_name", AbsentOrNull | OmitEmpty),
      Field(&R::Effort, "effort", AbsentOrNull | OmitEmpty),
      Field(&R::InitialInputID, "initial_input_id", Required), Field(&R::Kind, "kind", Required),
      Field(&R::Model, "model", AbsentOrNull | OmitEmpty), Field(&R::Name, "name", Required),
      Field(&R::ParentID, "parent_id", Required),
      Field(&R::Prompts, "prompts", AbsentOrNull | OmitEmpty), Field(&R::Task, "task", Required));
}
VELTRA_JSON_DECLARE(ChildSessionRequest)

// The body that turns a side question into a session of its own.
struct SideQuestionSessionRequest {
  std::string Kind{};
  std::optional<std::string> Name{};
  // The body has the shape of ForkSessionRequest with the side question in place of the
  // checkpoint. The source session has to be given as well.
  std::string SideQuestionID{};
  std::string SourceSessionID{};
};
template <typename R = SideQuestionSessionRequest>
constexpr auto JsonFields(const SideQuestionSessionRequest*) {
  using namespace json;
  return Fields("protocol.SideQuestionSessionRequest", Field(&R::Kind, "kind", Required),
                Field(&R::Name, "name", AbsentOrNull | OmitEmpty),
                Field(&R::SideQuestionID, "side_question_id", Required),
                Field(&R::SourceSessionID, "source_session_id", Required));
}
VELTRA_JSON_DECLARE(SideQuestionSessionRequest)

// What the daemon decided about a creation, carried in the "decision" member of a problem reply to
// GET /sessions/{session_id}.
struct CreationDecision {
  std::string Admission{};
  // Qualified because the member has the name of its type. The record may be null, so test it
  // before reading into it.
  std::optional<protocol::Creation> Creation{};
  // The two times are nullable independently of each other. A decision with a DeletedAt does not
  // have to carry a DecidedAt as far as this table goes.
  std::optional<std::string> DecidedAt{};
  std::optional<std::string> DeletedAt{};
  // The status is repeated inside the decision as a number, for example 404, so code that holds
  // only the decoded decision still knows it.
  int64_t HTTPStatus{};
  std::string Kind{};
  std::string SessionID{};
};
template <typename R = CreationDecision>
constexpr auto JsonFields(const CreationDecision*) {
  using namespace json;
  return Fields(
      "protocol.CreationDecision", Field(&R::Admission, "admission", Required),
      Field(&R::Creation, "creation", MayBeNull), Field(&R::DecidedAt, "decided_at", MayBeNull),
      Field(&R::DeletedAt, "deleted_at", MayBeNull), Field(&R::HTTPStatus, "http_status", Required),
      Field(&R::Kind, "kind", Required), Field(&R::SessionID, "session_id", Required));
}
VELTRA_JSON_DECLARE(CreationDecision)

// Whether a configuration change is already in effect.
struct ConfigurationApplication {
  std::string DesiredRevision{};
  // Null when there is no loaded revision to report, while the desired one is Required. Comparing
  // the optional with the string is well defined: nullopt is unequal to any revision.
  std::optional<std::string> LoadedRevision{};
  // Sent as a value of its own and not computed from the two revisions here, so the producer has
  // to set all three consistently.
  bool NeedsReload{};
};
template <typename R = ConfigurationApplication>
constexpr auto JsonFields(const ConfigurationApplication*) {
  using namespace json;
  return Fields("protocol.ConfigurationApplication",
                Field(&R::DesiredRevision, "desired_revision", Required),
                Field(&R::LoadedRevision, "loaded_revision", MayBeNull),
                Field(&R::NeedsReload, "needs_reload", Required));
}
VELTRA_JSON_DECLARE(ConfigurationApplication)

// The reply to a configuration patch.
struct SessionConfigurationChange {
  // Neither member is optional, so the reply holds both the state of the application and the full
  // resource, even when a reload is still needed.
  ConfigurationApplication Application{};
  SessionConfigurationResource Resource{};
};
template <typename R = SessionConfigurationChange>
constexpr auto JsonFields(const SessionConfigurationChange*) {
  using namespace json;
  return Fields("protocol.SessionConfigurationChange",
                Field(&R::Application, "application", Required),
                Field(&R::Resource, "resource", Required));
}
VELTRA_JSON_DECLARE(SessionConfigurationChange)

// The body of POST /sessions/{session_id}/workspace.
struct WorkspaceMoveRequest {
  // Required beside the target, so a move cannot be expressed without naming a revision of the
  // family.
  std::string FamilyRevision{};
  std::string Workspace{};
};
template <typename R = WorkspaceMoveRequest>
constexpr auto JsonFields(const WorkspaceMoveRequest*) {
  using namespace json;
  return Fields("protocol.WorkspaceMoveRequest",
                Field(&R::FamilyRevision, "family_revision", Required),
                Field(&R::Workspace, "workspace", Required));
}
VELTRA_JSON_DECLARE(WorkspaceMoveRequest)

struct SessionDeletionRemainingItem {
  std::string ID{};
  // Not optional, so each session that is left over has to come with its reason.
  SafeReason Reason{};
};
// There is no VELTRA_JSON_DECLARE line for this element type. Its table is used through the
// remaining row of SessionDeletion, below which it must not be moved.
template <typename R = SessionDeletionRemainingItem>
constexpr auto JsonFields(const SessionDeletionRemainingItem*) {
  using namespace json;
  return Fields("protocol.SessionDeletionRemainingItem", Field(&R::ID, "id", Required),
                Field(&R::Reason, "reason", Required));
}

// The reply of DELETE /sessions/{session_id}.
struct SessionDeletion {
  // Kept apart from DeletedIDs because Truncated allows for lists that are not whole. If 100 of
  // 500 identifiers are listed, DeletedIDs.size() gives 100 and this member 500.
  int64_t DeletedCount{};
  std::vector<std::string> DeletedIDs{};
  std::vector<SessionDeletionRemainingItem> Remaining{};
  // The same split as for the deleted sessions: take the total from here and the details from
  // Remaining.
  int64_t RemainingCount{};
  std::string State{};
  bool Truncated{};
};
template <typename R = SessionDeletion>
constexpr auto JsonFields(const SessionDeletion*) {
  using namespace json;
  return Fields("protocol.SessionDeletion", Field(&R::DeletedCount, "deleted_count", Required),
                Field(&R::DeletedIDs, "deleted_ids", Required),
                Field(&R::Remaining, "remaining", Required),
                Field(&R::RemainingCount, "remaining_count", Required),
                Field(&R::State, "state", Required), Field(&R::Truncated, "truncated", Required));
}
VELTRA_JSON_DECLARE(SessionDeletion)

// One point of a session's history to which it can be rewound or from which it can be forked.
struct Checkpoint {
  std::string CheckpointID{};
  int64_t Position{};
  // Qualified because the member has the name of its type. Preview itself reaches this header
  // through records_session.hpp, the one project header included here.
  protocol::Preview Preview{};
  std::string Title{};
  std::string TurnType{};
};
template <typename R = Checkpoint>
constexpr auto JsonFields(const Checkpoint*) {
  using namespace json;
  return Fields("protocol.Checkpoint", Field(&R::CheckpointID, "checkpoint_id", Required),
                Field(&R::Position, "position", Required), Field(&R::Preview, "preview", Required),
                Field(&R::Title, "title", Required), Field(&R::TurnType, "turn_type", Required));
}
VELTRA_JSON_DECLARE(Checkpoint)

// A page of checkpoints.
struct CheckpointPage {
  int64_t HighWater{};
  std::vector<Checkpoint> Items{};
  // Newer and Older lead in opposite directions and are nullable separately, so test the one for
  // the direction wanted. A null Older says nothing about Newer.
  std::optional<std::string> Newer{};
  std::optional<std::string> Older{};
};
template <typename R = CheckpointPage>
constexpr auto JsonFields(const CheckpointPage*) {
  using namespace json;
  return Fields("protocol.CheckpointPage", Field(&R::HighWater, "high_water", Required),
                Field(&R::Items, "items", Required), Field(&R::Newer, "newer", MayBeNull),
                Field(&R::Older, "older", MayBeNull));
}
VELTRA_JSON_DECLARE(CheckpointPage)

// The reply of PUT /sessions/{session_id}/visits/{visit_id}, which records that the user opened
// the session.
struct Visit {
  int64_t Opens{};
  // Both identifiers of the request path come back in the reply, so a client can match it to the
  // visit it sent.
  std::string SessionID{};
  std::string VisitID{};
};
template <typename R = Visit>
constexpr auto JsonFields(const Visit*) {
  using namespace json;
  return Fields("protocol.Visit", Field(&R::Opens, "opens", Required),
                Field(&R::SessionID, "session_id", Required),
                Field(&R::VisitID, "visit_id", Required));
}
VELTRA_JSON_DECLARE(Visit)

// One environment variable of an editor's MCP server.
struct ACPEnvVariable {
  // Variables travel as a list of pairs and not as a map, so their order is kept and the same name
  // can occur twice. Code that fills a map from them has to decide which one wins.
  std::string Name{};
  std::string Value{};
};
template <typename R = ACPEnvVariable>
constexpr auto JsonFields(const ACPEnvVariable*) {
  using namespace json;
  return Fields("protocol.ACPEnvVariable", Field(&R::Name, "name", Required),
                Field(&R::Value, "value", Required));
}
VELTRA_JSON_DECLARE(ACPEnvVariable)

// One HTTP header of an editor's MCP server.
struct ACPHTTPHeader {
  // HTTP ignores case in header names while == on std::string does not: "Accept" and "accept" are
  // one header but two different strings.
  std::string Name{};
  std::string Value{};
};
template <typename R = ACPHTTPHeader>
constexpr auto JsonFields(const ACPHTTPHeader*) {
  using namespace json;
  return Fields("protocol.ACPHTTPHeader", Field(&R::Name, "name", Required),
                Field(&R::Value, "value", Required));
}
VELTRA_JSON_DECLARE(ACPHTTPHeader)

// One MCP server that the editor offers.
struct ACPMCPServer {
  // Args, Env and Headers are optional vectors with Required | OmitEmpty, a pairing that no other
  // row here uses. The optional keeps a list that was not given (nullopt) apart from one that was
  // given without entries (size 0). Ask if (Args) first, since Args->empty() on nullopt is
  // undefined behaviour.
  std::optional<std::vector<std::string>> Args{};
  // Command, Type and URL are plain strings that may be absent. A missing key and empty text look
  // the same in the struct, so test them with empty().
  std::string Command{};
  std::optional<std::vector<ACPEnvVariable>> Env{};
  // Nothing in the record ties headers to a URL or arguments to a command. Code that starts or
  // contacts the server has to choose the members that fit.
  std::optional<std::vector<ACPHTTPHeader>> Headers{};
  std::string Name{};
  std::string Type{};
  std::string URL{};
};
template <typename R = ACPMCPServer>
constexpr auto JsonFields(const ACPMCPServer*) {
  using namespace json;
  return Fields("protocol.ACPMCPServer", Field(&R::Args, "args", Required | OmitEmpty),
                Field(&R::Command, "command", MayBeAbsent | OmitEmpty),
                Field(&R::Env, "env", Required | OmitEmpty),
                Field(&R::Headers, "headers", Required | OmitEmpty),
                Field(&R::Name, "name", Required), Field(&R::Type, "type", MayBeAbsent | OmitEmpty),
                Field(&R::URL, "url", MayBeAbsent | OmitEmpty));
}
VELTRA_JSON_DECLARE(ACPMCPServer)

// The body that creates a session for an editor.
struct ACPSessionRequest {
  std::string Kind{};
  // The key is Required but the list may be empty, so an editor without servers sends [] and does
  // not drop the key.
  std::vector<ACPMCPServer> MCPServers{};
  std::string Workspace{};
};
template <typename R = ACPSessionRequest>
constexpr auto JsonFields(const ACPSessionRequest*) {
  using namespace json;
  return Fields("protocol.ACPSessionRequest", Field(&R::Kind, "kind", Required),
                Field(&R::MCPServers, "mcp_servers", Required),
                Field(&R::Workspace, "workspace", Required));
}
VELTRA_JSON_DECLARE(ACPSessionRequest)

// The body of PUT /sessions/{session_id}/acp-attachment.
struct ACPAttachRequest {
  // The body repeats the server list and the workspace of ACPSessionRequest but has no kind, so
  // the two records cannot stand in for each other.
  std::vector<ACPMCPServer> MCPServers{};
  std::string Workspace{};
};
template <typename R = ACPAttachRequest>
constexpr auto JsonFields(const ACPAttachRequest*) {
  using namespace json;
  return Fields("protocol.ACPAttachRequest", Field(&R::MCPServers, "mcp_servers", Required),
                Field(&R::Workspace, "workspace", Required));
}
VELTRA_JSON_DECLARE(ACPAttachRequest)

// The turn that is running.
struct ACPActiveTurn {
  // Null for a running turn that has no such input, so do not use it to test whether a turn runs;
  // that is what the optional ActiveTurn is for.
  std::optional<std::string> AcpInputID{};
  std::string TurnID{};
};
template <typename R = ACPActiveTurn>
constexpr auto JsonFields(const ACPActiveTurn*) {
  using namespace json;
  return Fields("protocol.ACPActiveTurn", Field(&R::AcpInputID, "acp_input_id", MayBeNull),
                Field(&R::TurnID, "turn_id", Required));
}
VELTRA_JSON_DECLARE(ACPActiveTurn)

// The attachment's lease.
struct ACPLease {
  // Both spans are milliseconds by their keys, so 15000 stands for 15 seconds. Convert before
  // mixing them with values in seconds.
  int64_t HeartbeatMs{};
  int64_t LeaseMs{};
};
template <typename R = ACPLease>
constexpr auto JsonFields(const ACPLease*) {
  using namespace json;
  return Fields("protocol.ACPLease", Field(&R::HeartbeatMs, "heartbeat_ms", Required),
                Field(&R::LeaseMs, "lease_ms", Required));
}
VELTRA_JSON_DECLARE(ACPLease)

// How much of a live message the editor already has.
struct ACPOutputBoundary {
  std::string LiveID{};
  // Counted in UTF-8 bytes, as std::string::size() counts: an "n" followed by an "é" is 2
  // characters but 3 bytes. A character count used here would point into the wrong place of the
  // message.
  int64_t UTF8Bytes{};
};
template <typename R = ACPOutputBoundary>
constexpr auto JsonFields(const ACPOutputBoundary*) {
  using namespace json;
  return Fields("protocol.ACPOutputBoundary", Field(&R::LiveID, "live_id", Required),
                Field(&R::UTF8Bytes, "utf8_bytes", Required));
}
VELTRA_JSON_DECLARE(ACPOutputBoundary)

// The reply to attaching or renewing.
struct ACPAttachment {
  // Null when no turn is running, so an attachment without a turn is an ordinary reply. Test it
  // before reading TurnID.
  std::optional<ACPActiveTurn> ActiveTurn{};
  protocol::Cursor Cursor{};
  int64_t HistoryCutoff{};
  ACPLease Lease{};
  // One entry names one live message. As a vector it is not indexed by LiveID, so finding a
  // boundary means a search.
  std::vector<ACPOutputBoundary> OutputBoundaries{};
  std::vector<std::string> PendingInputIDs{};
  std::string SessionID{};
};
template <typename R = ACPAttachment>
constexpr auto JsonFields(const ACPAttachment*) {
  using namespace json;
  return Fields("protocol.ACPAttachment", Field(&R::ActiveTurn, "active_turn", MayBeNull),
                Field(&R::Cursor, "cursor", Required),
                Field(&R::HistoryCutoff, "history_cutoff", Required),
                Field(&R::Lease, "lease", Required),
                Field(&R::OutputBoundaries, "output_boundaries", Required),
                Field(&R::PendingInputIDs, "pending_input_ids", Required),
                Field(&R::SessionID, "session_id", Required));
}
VELTRA_JSON_DECLARE(ACPAttachment)

struct ACPPlanItemsItem {
  std::string CreatedAt{};
  bool Done{};
  int64_t ID{};
  std::string Text{};
};
// Used through the items row of ACPPlan, which is why this type has a table but no
// VELTRA_JSON_DECLARE line.
template <typename R = ACPPlanItemsItem>
constexpr auto JsonFields(const ACPPlanItemsItem*) {
  using namespace json;
  return Fields("protocol.ACPPlanItemsItem", Field(&R::CreatedAt, "created_at", Required),
                Field(&R::Done, "done", Required), Field(&R::ID, "id", Required),
                Field(&R::Text, "text", Required));
}

// The reply of GET /sessions/{session_id}/acp-plan.
struct ACPPlan {
  std::vector<ACPPlanItemsItem> Items{};
};
template <typename R = ACPPlan>
constexpr auto JsonFields(const ACPPlan*) {
  using namespace json;
  // The list is wrapped in an object and not sent as a bare array, so further keys can be added
  // without changing the type of the reply.
  return Fields("protocol.ACPPlan", Field(&R::Items, "items", Required));
}
VELTRA_JSON_DECLARE(ACPPlan)

// The body of an editor's prompt input.
struct ACPPromptInputRequest {
  // Each block stays a json::RawValue, so this table says nothing about what is inside it. The
  // code that reads a block has to check its structure.
  std::vector<json::RawValue> Blocks{};
  std::string Kind{};
};
template <typename R = ACPPromptInputRequest>
constexpr auto JsonFields(const ACPPromptInputRequest*) {
  using namespace json;
  return Fields("protocol.ACPPromptInputRequest", Field(&R::Blocks, "blocks", Required),
                Field(&R::Kind, "kind", Required));
}
VELTRA_JSON_DECLARE(ACPPromptInputRequest)

}  // namespace veltra::protocol
