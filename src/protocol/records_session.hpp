// Session records: a session whole and as a list item, its status, activity,
// kernel, usage, pending inputs and the configuration and creation records
// nested in it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "protocol/records_account.hpp"
#include "protocol/records_actions.hpp"
#include "protocol/records_input.hpp"

namespace veltra::protocol {

// The ACP attachment of a session driven by an editor.
struct ACPState {
  std::string Attachment{};
};
constexpr auto JsonFields(const ACPState*) {
  using namespace json;
  return Fields("protocol.ACPState", Field(&ACPState::Attachment, "attachment", Required));
}
VELTRA_JSON_DECLARE(ACPState)

// Live output of the current run that the history does not hold yet.
struct ActiveOutput {
  int64_t Bytes{};
  std::optional<int64_t> ElapsedMs{};
  std::string Kind{};
  std::string MessageID{};
  std::optional<ContentReference> Reference{};
  std::string RunID{};
  std::optional<std::string> Text{};
};
constexpr auto JsonFields(const ActiveOutput*) {
  using namespace json;
  return Fields("protocol.ActiveOutput", Field(&ActiveOutput::Bytes, "bytes", Required),
                Field(&ActiveOutput::ElapsedMs, "elapsed_ms", MayBeNull),
                Field(&ActiveOutput::Kind, "kind", Required),
                Field(&ActiveOutput::MessageID, "message_id", Required),
                Field(&ActiveOutput::Reference, "reference", MayBeNull),
                Field(&ActiveOutput::RunID, "run_id", Required),
                Field(&ActiveOutput::Text, "text", MayBeNull));
}
VELTRA_JSON_DECLARE(ActiveOutput)

// The request that an agent session is working on.
struct AgentRequest {
  std::string InputID{};
  std::string Text{};
};
constexpr auto JsonFields(const AgentRequest*) {
  using namespace json;
  return Fields("protocol.AgentRequest", Field(&AgentRequest::InputID, "input_id", Required),
                Field(&AgentRequest::Text, "text", Required));
}
VELTRA_JSON_DECLARE(AgentRequest)

struct ActivityLatestAnswer {
  int64_t Bytes{};
  std::string MessageID{};
};
constexpr auto JsonFields(const ActivityLatestAnswer*) {
  using namespace json;
  return Fields("protocol.ActivityLatestAnswer",
                Field(&ActivityLatestAnswer::Bytes, "bytes", Required),
                Field(&ActivityLatestAnswer::MessageID, "message_id", Required));
}

struct ActivityLatestInput {
  int64_t Bytes{};
  std::string InputID{};
  std::string Source{};
};
constexpr auto JsonFields(const ActivityLatestInput*) {
  using namespace json;
  return Fields("protocol.ActivityLatestInput",
                Field(&ActivityLatestInput::Bytes, "bytes", Required),
                Field(&ActivityLatestInput::InputID, "input_id", Required),
                Field(&ActivityLatestInput::Source, "source", Required));
}

struct ActivityLinesItem {
  std::string Kind{};
  std::string Text{};
};
constexpr auto JsonFields(const ActivityLinesItem*) {
  using namespace json;
  return Fields("protocol.ActivityLinesItem", Field(&ActivityLinesItem::Kind, "kind", Required),
                Field(&ActivityLinesItem::Text, "text", Required));
}

// A compact account of what the session is doing for lists and the agents graph.
struct Activity {
  std::optional<AgentRequest> CurrentRequest{};
  std::optional<ActivityLatestAnswer> LatestAnswer{};
  std::optional<ActivityLatestInput> LatestInput{};
  std::optional<std::string> LatestProgress{};
  std::vector<ActivityLinesItem> Lines{};
  std::string ObservedAt{};
  int64_t OutputScalars{};
  int64_t OutputUTF8Bytes{};
};
constexpr auto JsonFields(const Activity*) {
  using namespace json;
  return Fields("protocol.Activity",
                Field(&Activity::CurrentRequest, "current_request", AbsentOrNull | OmitEmpty),
                Field(&Activity::LatestAnswer, "latest_answer", MayBeNull),
                Field(&Activity::LatestInput, "latest_input", MayBeNull),
                Field(&Activity::LatestProgress, "latest_progress", AbsentOrNull | OmitEmpty),
                Field(&Activity::Lines, "lines", Required),
                Field(&Activity::ObservedAt, "observed_at", Required),
                Field(&Activity::OutputScalars, "output_scalars", Required),
                Field(&Activity::OutputUTF8Bytes, "output_utf8_bytes", Required));
}
VELTRA_JSON_DECLARE(Activity)

// One quarantined capability.
struct QuarantineDiagnostic {
  std::string ID{};
  SafeReason Reason{};
};
constexpr auto JsonFields(const QuarantineDiagnostic*) {
  using namespace json;
  return Fields("protocol.QuarantineDiagnostic", Field(&QuarantineDiagnostic::ID, "id", Required),
                Field(&QuarantineDiagnostic::Reason, "reason", Required));
}
VELTRA_JSON_DECLARE(QuarantineDiagnostic)

// How the session's capabilities are composed.
struct Composition {
  std::map<std::string, bool> Availability{};
  std::map<std::string, std::vector<std::string>> Dependencies{};
  std::string DesiredRevision{};
  std::optional<std::string> LoadedRevision{};
  bool NeedsReload{};
  std::vector<QuarantineDiagnostic> Quarantine{};
};
constexpr auto JsonFields(const Composition*) {
  using namespace json;
  return Fields("protocol.Composition", Field(&Composition::Availability, "availability", Required),
                Field(&Composition::Dependencies, "dependencies", Required),
                Field(&Composition::DesiredRevision, "desired_revision", Required),
                Field(&Composition::LoadedRevision, "loaded_revision", MayBeNull),
                Field(&Composition::NeedsReload, "needs_reload", Required),
                Field(&Composition::Quarantine, "quarantine", Required));
}
VELTRA_JSON_DECLARE(Composition)

struct SessionConfigurationPreferences {
  bool Archived{};
  std::optional<int64_t> PinOrder{};
  bool Pinned{};
};
constexpr auto JsonFields(const SessionConfigurationPreferences*) {
  using namespace json;
  return Fields("protocol.SessionConfigurationPreferences",
                Field(&SessionConfigurationPreferences::Archived, "archived", Required),
                Field(&SessionConfigurationPreferences::PinOrder, "pin_order", MayBeNull),
                Field(&SessionConfigurationPreferences::Pinned, "pinned", Required));
}

// One prompt source (a persona, instruction file or similar).
struct PromptSource {
  std::optional<std::string> ID{};
  std::string Name{};
  std::string Path{};
  std::optional<int64_t> Revision{};
  std::optional<std::string> Workspace{};
};
constexpr auto JsonFields(const PromptSource*) {
  using namespace json;
  return Fields("protocol.PromptSource", Field(&PromptSource::ID, "id", AbsentOrNull | OmitEmpty),
                Field(&PromptSource::Name, "name", Required),
                Field(&PromptSource::Path, "path", Required),
                Field(&PromptSource::Revision, "revision", AbsentOrNull | OmitEmpty),
                Field(&PromptSource::Workspace, "workspace", AbsentOrNull | OmitEmpty));
}
VELTRA_JSON_DECLARE(PromptSource)

// What the session's prompts are made of.
struct PromptMetadata {
  bool HasCompaction{};
  bool HasSystem{};
  std::vector<PromptSource> Sources{};
};
constexpr auto JsonFields(const PromptMetadata*) {
  using namespace json;
  return Fields("protocol.PromptMetadata",
                Field(&PromptMetadata::HasCompaction, "has_compaction", Required),
                Field(&PromptMetadata::HasSystem, "has_system", Required),
                Field(&PromptMetadata::Sources, "sources", Required));
}
VELTRA_JSON_DECLARE(PromptMetadata)

// A session's own capability choices per kind.
struct SelectionOverrides {
  std::map<std::string, std::optional<bool>> Extensions{};
  std::map<std::string, std::optional<bool>> Instructions{};
  std::map<std::string, std::optional<bool>> MCP{};
  std::map<std::string, std::optional<bool>> Skills{};
};
constexpr auto JsonFields(const SelectionOverrides*) {
  using namespace json;
  return Fields("protocol.SelectionOverrides",
                Field(&SelectionOverrides::Extensions, "extensions", Required),
                Field(&SelectionOverrides::Instructions, "instructions", Required),
                Field(&SelectionOverrides::MCP, "mcp", Required),
                Field(&SelectionOverrides::Skills, "skills", Required));
}
VELTRA_JSON_DECLARE(SelectionOverrides)

// A session's configuration.
struct SessionConfiguration {
  std::optional<std::string> AssistantName{};
  std::optional<int64_t> ContextWindow{};
  std::optional<std::string> CyberAccess{};
  std::optional<std::string> Effort{};
  bool Fast{};
  std::string ID{};
  std::optional<std::string> Model{};
  std::optional<std::string> Name{};
  SessionConfigurationPreferences Preferences{};
  std::optional<PromptMetadata> Prompts{};
  std::optional<std::string> ProviderProfile{};
  std::string Revision{};
  SelectionOverrides Selection{};
  std::string Workspace{};
};
constexpr auto JsonFields(const SessionConfiguration*) {
  using namespace json;
  return Fields(
      "protocol.SessionConfiguration",
      Field(&SessionConfiguration::AssistantName, "assistant_name", AbsentOrNull | OmitEmpty),
      Field(&SessionConfiguration::ContextWindow, "context_window", AbsentOrNull | OmitEmpty),
      Field(&SessionConfiguration::CyberAccess, "cyber_access", AbsentOrNull | OmitEmpty),
      Field(&SessionConfiguration::Effort, "effort", MayBeNull),
      Field(&SessionConfiguration::Fast, "fast", Required),
      Field(&SessionConfiguration::ID, "id", Required),
      Field(&SessionConfiguration::Model, "model", MayBeNull),
      Field(&SessionConfiguration::Name, "name", MayBeNull),
      Field(&SessionConfiguration::Preferences, "preferences", Required),
      Field(&SessionConfiguration::Prompts, "prompts", AbsentOrNull | OmitEmpty),
      Field(&SessionConfiguration::ProviderProfile, "provider_profile", MayBeNull),
      Field(&SessionConfiguration::Revision, "revision", Required),
      Field(&SessionConfiguration::Selection, "selection", Required),
      Field(&SessionConfiguration::Workspace, "workspace", Required));
}
VELTRA_JSON_DECLARE(SessionConfiguration)

// The configuration as a resource.
struct SessionConfigurationResource {
  std::string ETag{};
  std::string URL{};
  SessionConfiguration Value{};
};
constexpr auto JsonFields(const SessionConfigurationResource*) {
  using namespace json;
  return Fields("protocol.SessionConfigurationResource",
                Field(&SessionConfigurationResource::ETag, "etag", Required),
                Field(&SessionConfigurationResource::URL, "url", Required),
                Field(&SessionConfigurationResource::Value, "value", Required));
}
VELTRA_JSON_DECLARE(SessionConfigurationResource)

struct CreationResolved {
  std::optional<std::string> Effort{};
  std::optional<std::string> Model{};
  std::optional<std::string> ProviderProfile{};
  std::string Workspace{};
};
constexpr auto JsonFields(const CreationResolved*) {
  using namespace json;
  return Fields("protocol.CreationResolved", Field(&CreationResolved::Effort, "effort", MayBeNull),
                Field(&CreationResolved::Model, "model", MayBeNull),
                Field(&CreationResolved::ProviderProfile, "provider_profile", MayBeNull),
                Field(&CreationResolved::Workspace, "workspace", Required));
}

// How a session was created.
struct Creation {
  CreationResolved Resolved{};
  json::RawValue Submitted{};
};
constexpr auto JsonFields(const Creation*) {
  using namespace json;
  return Fields("protocol.Creation", Field(&Creation::Resolved, "resolved", Required),
                Field(&Creation::Submitted, "submitted", Required));
}
VELTRA_JSON_DECLARE(Creation)

// One running tool call.
struct ToolProgress {
  std::string CallID{};
  std::string Intent{};
  std::string Name{};
  std::string Phase{};
  std::optional<ProgressPreview> Preview{};
  std::optional<std::string> Title{};
  std::optional<std::string> ToolCallID{};
};
constexpr auto JsonFields(const ToolProgress*) {
  using namespace json;
  return Fields("protocol.ToolProgress", Field(&ToolProgress::CallID, "call_id", Required),
                Field(&ToolProgress::Intent, "intent", Required),
                Field(&ToolProgress::Name, "name", Required),
                Field(&ToolProgress::Phase, "phase", Required),
                Field(&ToolProgress::Preview, "preview", MayBeAbsent | OmitEmpty),
                Field(&ToolProgress::Title, "title", AbsentOrNull | OmitEmpty),
                Field(&ToolProgress::ToolCallID, "tool_call_id", MayBeNull));
}
VELTRA_JSON_DECLARE(ToolProgress)

// One background job of the kernel.
struct KernelJob {
  std::string Command{};
  std::string ID{};
  std::string Kind{};
  std::optional<std::string> ParentID{};
  std::optional<int64_t> Pid{};
  int64_t StartedAt{};
};
constexpr auto JsonFields(const KernelJob*) {
  using namespace json;
  return Fields("protocol.KernelJob", Field(&KernelJob::Command, "command", Required),
                Field(&KernelJob::ID, "id", Required), Field(&KernelJob::Kind, "kind", Required),
                Field(&KernelJob::ParentID, "parent_id", MayBeNull),
                Field(&KernelJob::Pid, "pid", MayBeNull),
                Field(&KernelJob::StartedAt, "started_at", Required));
}
VELTRA_JSON_DECLARE(KernelJob)

// The session's kernel.
struct Kernel {
  std::optional<std::string> Build{};
  std::optional<std::string> InstanceID{};
  std::optional<int64_t> LiveJobCount{};
  std::vector<KernelJob> RunningJobs{};
  std::optional<std::string> Stage{};
  bool Stale{};
  std::vector<SafeReason> StalenessReasons{};
  std::string State{};
};
constexpr auto JsonFields(const Kernel*) {
  using namespace json;
  return Fields("protocol.Kernel", Field(&Kernel::Build, "build", MayBeNull),
                Field(&Kernel::InstanceID, "instance_id", MayBeNull),
                Field(&Kernel::LiveJobCount, "live_job_count", MayBeNull),
                Field(&Kernel::RunningJobs, "running_jobs", MayBeNull),
                Field(&Kernel::Stage, "stage", MayBeNull), Field(&Kernel::Stale, "stale", Required),
                Field(&Kernel::StalenessReasons, "staleness_reasons", Required),
                Field(&Kernel::State, "state", Required));
}
VELTRA_JSON_DECLARE(Kernel)

// Where the session's workspace is.
struct SessionLocation {
  std::optional<std::string> Host{};
  std::optional<std::string> Label{};
  std::string Path{};
  std::optional<std::string> User{};
};
constexpr auto JsonFields(const SessionLocation*) {
  using namespace json;
  return Fields("protocol.SessionLocation", Field(&SessionLocation::Host, "host", MayBeNull),
                Field(&SessionLocation::Label, "label", MayBeNull),
                Field(&SessionLocation::Path, "path", Required),
                Field(&SessionLocation::User, "user", MayBeNull));
}
VELTRA_JSON_DECLARE(SessionLocation)

// A move of the session to another daemon that has begun.
struct SessionMovePending {
  std::string Host{};
  std::string TransferID{};
};
constexpr auto JsonFields(const SessionMovePending*) {
  using namespace json;
  return Fields("protocol.SessionMovePending", Field(&SessionMovePending::Host, "host", Required),
                Field(&SessionMovePending::TransferID, "transfer_id", Required));
}
VELTRA_JSON_DECLARE(SessionMovePending)

// A move that has completed.
struct SessionMoved {
  std::string At{};
  std::string Host{};
  std::string TransferID{};
  std::string Workspace{};
};
constexpr auto JsonFields(const SessionMoved*) {
  using namespace json;
  return Fields("protocol.SessionMoved", Field(&SessionMoved::At, "at", Required),
                Field(&SessionMoved::Host, "host", Required),
                Field(&SessionMoved::TransferID, "transfer_id", Required),
                Field(&SessionMoved::Workspace, "workspace", Required));
}
VELTRA_JSON_DECLARE(SessionMoved)

// An input that is accepted but not yet run.
struct PendingInput {
  int64_t AcceptanceOrder{};
  std::string AcceptedAt{};
  std::optional<SafeReason> BlockingReason{};
  std::string Delivery{};
  std::string ID{};
  std::string Kind{};
  protocol::Preview Preview{};
};
constexpr auto JsonFields(const PendingInput*) {
  using namespace json;
  return Fields(
      "protocol.PendingInput", Field(&PendingInput::AcceptanceOrder, "acceptance_order", Required),
      Field(&PendingInput::AcceptedAt, "accepted_at", Required),
      Field(&PendingInput::BlockingReason, "blocking_reason", MayBeNull),
      Field(&PendingInput::Delivery, "delivery", Required),
      Field(&PendingInput::ID, "id", Required), Field(&PendingInput::Kind, "kind", Required),
      Field(&PendingInput::Preview, "preview", Required));
}
VELTRA_JSON_DECLARE(PendingInput)

// The user's own marks on a session.
struct SessionPreferences {
  bool Archived{};
  int64_t Opens{};
  std::optional<int64_t> PinOrder{};
  bool Pinned{};
};
constexpr auto JsonFields(const SessionPreferences*) {
  using namespace json;
  return Fields("protocol.SessionPreferences",
                Field(&SessionPreferences::Archived, "archived", Required),
                Field(&SessionPreferences::Opens, "opens", Required),
                Field(&SessionPreferences::PinOrder, "pin_order", MayBeNull),
                Field(&SessionPreferences::Pinned, "pinned", Required));
}
VELTRA_JSON_DECLARE(SessionPreferences)

struct SessionSelectionEffective {
  std::map<std::string, bool> Extensions{};
  std::map<std::string, bool> Instructions{};
  std::map<std::string, bool> MCP{};
  std::map<std::string, bool> Skills{};
};
constexpr auto JsonFields(const SessionSelectionEffective*) {
  using namespace json;
  return Fields("protocol.SessionSelectionEffective",
                Field(&SessionSelectionEffective::Extensions, "extensions", Required),
                Field(&SessionSelectionEffective::Instructions, "instructions", Required),
                Field(&SessionSelectionEffective::MCP, "mcp", Required),
                Field(&SessionSelectionEffective::Skills, "skills", Required));
}

// Which capabilities the session uses.
struct SessionSelection {
  SessionSelectionEffective Effective{};
  SelectionOverrides Overrides{};
};
constexpr auto JsonFields(const SessionSelection*) {
  using namespace json;
  return Fields("protocol.SessionSelection",
                Field(&SessionSelection::Effective, "effective", Required),
                Field(&SessionSelection::Overrides, "overrides", Required));
}
VELTRA_JSON_DECLARE(SessionSelection)

// One shell command that the user ran in the session.
struct ShellCommand {
  std::string Command{};
  std::string Delivery{};
  std::optional<std::string> Error{};
  std::optional<int64_t> ExitCode{};
  std::optional<int64_t> HistorySeq{};
  std::string ID{};
  int64_t ModelTextBytes{};
  std::string Output{};
  int64_t OutputBytes{};
  std::string Status{};
  bool Truncated{};
};
constexpr auto JsonFields(const ShellCommand*) {
  using namespace json;
  return Fields("protocol.ShellCommand", Field(&ShellCommand::Command, "command", Required),
                Field(&ShellCommand::Delivery, "delivery", Required),
                Field(&ShellCommand::Error, "error", MayBeNull),
                Field(&ShellCommand::ExitCode, "exit_code", MayBeNull),
                Field(&ShellCommand::HistorySeq, "history_seq", MayBeNull),
                Field(&ShellCommand::ID, "id", Required),
                Field(&ShellCommand::ModelTextBytes, "model_text_bytes", Required),
                Field(&ShellCommand::Output, "output", Required),
                Field(&ShellCommand::OutputBytes, "output_bytes", Required),
                Field(&ShellCommand::Status, "status", Required),
                Field(&ShellCommand::Truncated, "truncated", Required));
}
VELTRA_JSON_DECLARE(ShellCommand)

// The session's side question.
struct SideQuestion {
  std::optional<std::string> Answer{};
  int64_t AskedAt{};
  std::optional<std::string> ContinuationSessionID{};
  bool Dismissed{};
  std::optional<std::string> Error{};
  std::string ID{};
  std::string Question{};
  std::string Status{};
};
constexpr auto JsonFields(const SideQuestion*) {
  using namespace json;
  return Fields("protocol.SideQuestion", Field(&SideQuestion::Answer, "answer", MayBeNull),
                Field(&SideQuestion::AskedAt, "asked_at", Required),
                Field(&SideQuestion::ContinuationSessionID, "continuation_session_id", MayBeNull),
                Field(&SideQuestion::Dismissed, "dismissed", Required),
                Field(&SideQuestion::Error, "error", MayBeNull),
                Field(&SideQuestion::ID, "id", Required),
                Field(&SideQuestion::Question, "question", Required),
                Field(&SideQuestion::Status, "status", Required));
}
VELTRA_JSON_DECLARE(SideQuestion)

// What the session is doing.
struct SessionStatus {
  std::optional<SafeReason> BlockingReason{};
  std::optional<CompactionProgress> Compaction{};
  bool InterruptRequested{};
  std::string Phase{};
  std::optional<std::string> RunID{};
};
constexpr auto JsonFields(const SessionStatus*) {
  using namespace json;
  return Fields("protocol.SessionStatus",
                Field(&SessionStatus::BlockingReason, "blocking_reason", MayBeNull),
                Field(&SessionStatus::Compaction, "compaction", AbsentOrNull | OmitEmpty),
                Field(&SessionStatus::InterruptRequested, "interrupt_requested", Required),
                Field(&SessionStatus::Phase, "phase", Required),
                Field(&SessionStatus::RunID, "run_id", MayBeNull));
}
VELTRA_JSON_DECLARE(SessionStatus)

struct UsageCacheFadeItem {
  std::string At{};
  std::optional<int64_t> CachedTokens{};
};
constexpr auto JsonFields(const UsageCacheFadeItem*) {
  using namespace json;
  return Fields("protocol.UsageCacheFadeItem", Field(&UsageCacheFadeItem::At, "at", Required),
                Field(&UsageCacheFadeItem::CachedTokens, "cached_tokens", MayBeNull));
}

// The session's token and cost accounting.
struct Usage {
  std::optional<int64_t> CacheDriftTokens{};
  std::vector<UsageCacheFadeItem> CacheFade{};
  std::optional<int64_t> CacheMissTokens{};
  std::optional<int64_t> CacheTTLSeconds{};
  std::optional<int64_t> CacheWriteTokens{};
  std::optional<int64_t> CachedPromptTokens{};
  std::optional<int64_t> CompletionTokens{};
  std::optional<int64_t> ContextWindowTokens{};
  std::optional<double> ElapsedMs{};
  std::optional<std::string> Model{};
  std::optional<std::string> ObservedAt{};
  std::optional<int64_t> PromptTokens{};
  std::optional<protocol::Size> Size{};
  std::optional<Cost> Spent{};
  std::optional<double> TokensPerSecond{};
  std::optional<int64_t> TotalTokens{};
};
constexpr auto JsonFields(const Usage*) {
  using namespace json;
  return Fields("protocol.Usage",
                Field(&Usage::CacheDriftTokens, "cache_drift_tokens", AbsentOrNull | OmitEmpty),
                Field(&Usage::CacheFade, "cache_fade", Required),
                Field(&Usage::CacheMissTokens, "cache_miss_tokens", AbsentOrNull | OmitEmpty),
                Field(&Usage::CacheTTLSeconds, "cache_ttl_seconds", MayBeNull),
                Field(&Usage::CacheWriteTokens, "cache_write_tokens", MayBeNull),
                Field(&Usage::CachedPromptTokens, "cached_prompt_tokens", MayBeNull),
                Field(&Usage::CompletionTokens, "completion_tokens", MayBeNull),
                Field(&Usage::ContextWindowTokens, "context_window_tokens", MayBeNull),
                Field(&Usage::ElapsedMs, "elapsed_ms", MayBeNull),
                Field(&Usage::Model, "model", MayBeNull),
                Field(&Usage::ObservedAt, "observed_at", MayBeNull),
                Field(&Usage::PromptTokens, "prompt_tokens", MayBeNull),
                Field(&Usage::Size, "size", AbsentOrNull | OmitEmpty),
                Field(&Usage::Spent, "spent", AbsentOrNull | OmitEmpty),
                Field(&Usage::TokensPerSecond, "tokens_per_second", MayBeNull),
                Field(&Usage::TotalTokens, "total_tokens", MayBeNull));
}
VELTRA_JSON_DECLARE(Usage)

// A change of the session's workspace that is under way.
struct WorkspaceChange {
  std::string Active{};
  std::string Desired{};
  std::string Revision{};
  std::string State{};
};
constexpr auto JsonFields(const WorkspaceChange*) {
  using namespace json;
  return Fields("protocol.WorkspaceChange", Field(&WorkspaceChange::Active, "active", Required),
                Field(&WorkspaceChange::Desired, "desired", Required),
                Field(&WorkspaceChange::Revision, "revision", Required),
                Field(&WorkspaceChange::State, "state", Required));
}
VELTRA_JSON_DECLARE(WorkspaceChange)

// One session in full.
struct Session {
  std::optional<ACPState> Acp{};
  std::vector<protocol::ActiveOutput> ActiveOutput{};
  protocol::Activity Activity{};
  std::optional<std::string> ActivityAt{};
  std::optional<std::string> Address{};
  std::optional<std::string> AssistantName{};
  std::string AutomaticName{};
  bool Closed{};
  protocol::Composition Composition{};
  std::optional<std::string> ConfigurationEtag{};
  SessionConfigurationResource ConfigurationResource{};
  std::optional<std::string> CreatedAt{};
  std::optional<protocol::Creation> Creation{};
  std::vector<ToolProgress> CurrentProgress{};
  std::optional<protocol::Cursor> Cursor{};
  std::optional<std::string> CyberAccess{};
  int64_t Depth{};
  std::optional<std::string> Effort{};
  std::string FamilyRevision{};
  bool Fast{};
  std::vector<Glance> Glances{};
  HistoryPage History{};
  std::string ID{};
  int64_t InputOrder{};
  protocol::Kernel Kernel{};
  SessionLocation Location{};
  std::optional<std::string> Model{};
  std::optional<SessionMovePending> MovePending{};
  std::optional<SessionMoved> Moved{};
  std::string Name{};
  std::optional<std::string> ParentID{};
  std::vector<PendingInput> PendingInputs{};
  SessionPreferences Preferences{};
  protocol::Preview Preview{};
  std::optional<PromptMetadata> Prompts{};
  std::optional<std::string> ProviderProfile{};
  std::string Revision{};
  std::string Role{};
  std::string RootID{};
  SessionSelection Selection{};
  std::vector<ShellCommand> ShellCommands{};
  std::optional<protocol::SideQuestion> SideQuestion{};
  std::optional<std::string> StartedBy{};
  SessionStatus Status{};
  protocol::Usage Usage{};
  std::string Workspace{};
  std::optional<protocol::WorkspaceChange> WorkspaceChange{};
};
constexpr auto JsonFields(const Session*) {
  using namespace json;
  return Fields(
      "protocol.Session", Field(&Session::Acp, "acp", MayBeAbsent | OmitEmpty),
      Field(&Session::ActiveOutput, "active_output", Required),
      Field(&Session::Activity, "activity", Required),
      Field(&Session::ActivityAt, "activity_at", MayBeNull),
      Field(&Session::Address, "address", MayBeNull),
      Field(&Session::AssistantName, "assistant_name", AbsentOrNull | OmitEmpty),
      Field(&Session::AutomaticName, "automatic_name", Required),
      Field(&Session::Closed, "closed", Required),
      Field(&Session::Composition, "composition", Required),
      Field(&Session::ConfigurationEtag, "configuration_etag", MayBeAbsent | OmitEmpty),
      Field(&Session::ConfigurationResource, "configuration_resource", Required),
      Field(&Session::CreatedAt, "created_at", MayBeNull),
      Field(&Session::Creation, "creation", MayBeNull),
      Field(&Session::CurrentProgress, "current_progress", Required),
      Field(&Session::Cursor, "cursor", MayBeNull),
      Field(&Session::CyberAccess, "cyber_access", AbsentOrNull | OmitEmpty),
      Field(&Session::Depth, "depth", Required), Field(&Session::Effort, "effort", MayBeNull),
      Field(&Session::FamilyRevision, "family_revision", Required),
      Field(&Session::Fast, "fast", Required), Field(&Session::Glances, "glances", Required),
      Field(&Session::History, "history", Required), Field(&Session::ID, "id", Required),
      Field(&Session::InputOrder, "input_order", Required),
      Field(&Session::Kernel, "kernel", Required), Field(&Session::Location, "location", Required),
      Field(&Session::Model, "model", MayBeNull),
      Field(&Session::MovePending, "move_pending", AbsentOrNull | OmitEmpty),
      Field(&Session::Moved, "moved", AbsentOrNull | OmitEmpty),
      Field(&Session::Name, "name", Required), Field(&Session::ParentID, "parent_id", MayBeNull),
      Field(&Session::PendingInputs, "pending_inputs", Required),
      Field(&Session::Preferences, "preferences", Required),
      Field(&Session::Preview, "preview", Required),
      Field(&Session::Prompts, "prompts", AbsentOrNull | OmitEmpty),
      Field(&Session::ProviderProfile, "provider_profile", MayBeNull),
      Field(&Session::Revision, "revision", Required), Field(&Session::Role, "role", Required),
      Field(&Session::RootID, "root_id", Required),
      Field(&Session::Selection, "selection", Required),
      Field(&Session::ShellCommands, "shell_commands", Required),
      Field(&Session::SideQuestion, "side_question", AbsentOrNull | OmitEmpty),
      Field(&Session::StartedBy, "started_by", MayBeNull),
      Field(&Session::Status, "status", Required), Field(&Session::Usage, "usage", Required),
      Field(&Session::Workspace, "workspace", Required),
      Field(&Session::WorkspaceChange, "workspace_change", MayBeNull));
}
VELTRA_JSON_DECLARE(Session)

// One session as a list shows it.
struct SessionSummary {
  std::optional<ACPState> Acp{};
  protocol::Activity Activity{};
  std::optional<std::string> ActivityAt{};
  std::optional<std::string> Address{};
  std::optional<std::string> AssistantName{};
  std::string AutomaticName{};
  bool Closed{};
  std::optional<std::string> ConfigurationEtag{};
  std::optional<std::string> CreatedAt{};
  std::vector<ToolProgress> CurrentProgress{};
  std::optional<protocol::Cursor> Cursor{};
  std::optional<std::string> CyberAccess{};
  int64_t Depth{};
  std::optional<std::string> Effort{};
  bool Fast{};
  std::string ID{};
  SessionLocation Location{};
  std::optional<std::string> Model{};
  std::optional<SessionMovePending> MovePending{};
  std::optional<SessionMoved> Moved{};
  std::string Name{};
  std::optional<std::string> ParentID{};
  SessionPreferences Preferences{};
  protocol::Preview Preview{};
  std::optional<PromptMetadata> Prompts{};
  std::optional<std::string> ProviderProfile{};
  std::string Role{};
  std::string RootID{};
  std::optional<std::string> StartedBy{};
  SessionStatus Status{};
  std::string Workspace{};
};
constexpr auto JsonFields(const SessionSummary*) {
  using namespace json;
  return Fields(
      "protocol.SessionSummary", Field(&SessionSummary::Acp, "acp", MayBeAbsent | OmitEmpty),
      Field(&SessionSummary::Activity, "activity", Required),
      Field(&SessionSummary::ActivityAt, "activity_at", MayBeNull),
      Field(&SessionSummary::Address, "address", MayBeNull),
      Field(&SessionSummary::AssistantName, "assistant_name", AbsentOrNull | OmitEmpty),
      Field(&SessionSummary::AutomaticName, "automatic_name", Required),
      Field(&SessionSummary::Closed, "closed", Required),
      Field(&SessionSummary::ConfigurationEtag, "configuration_etag", MayBeAbsent | OmitEmpty),
      Field(&SessionSummary::CreatedAt, "created_at", MayBeNull),
      Field(&SessionSummary::CurrentProgress, "current_progress", Required),
      Field(&SessionSummary::Cursor, "cursor", MayBeNull),
      Field(&SessionSummary::CyberAccess, "cyber_access", AbsentOrNull | OmitEmpty),
      Field(&SessionSummary::Depth, "depth", Required),
      Field(&SessionSummary::Effort, "effort", MayBeNull),
      Field(&SessionSummary::Fast, "fast", Required), Field(&SessionSummary::ID, "id", Required),
      Field(&SessionSummary::Location, "location", Required),
      Field(&SessionSummary::Model, "model", MayBeNull),
      Field(&SessionSummary::MovePending, "move_pending", AbsentOrNull | OmitEmpty),
      Field(&SessionSummary::Moved, "moved", AbsentOrNull | OmitEmpty),
      Field(&SessionSummary::Name, "name", Required),
      Field(&SessionSummary::ParentID, "parent_id", MayBeNull),
      Field(&SessionSummary::Preferences, "preferences", Required),
      Field(&SessionSummary::Preview, "preview", Required),
      Field(&SessionSummary::Prompts, "prompts", AbsentOrNull | OmitEmpty),
      Field(&SessionSummary::ProviderProfile, "provider_profile", MayBeNull),
      Field(&SessionSummary::Role, "role", Required),
      Field(&SessionSummary::RootID, "root_id", Required),
      Field(&SessionSummary::StartedBy, "started_by", MayBeNull),
      Field(&SessionSummary::Status, "status", Required),
      Field(&SessionSummary::Workspace, "workspace", Required));
}
VELTRA_JSON_DECLARE(SessionSummary)

struct SessionPageFamily {
  std::string Revision{};
  std::string RootID{};
};
constexpr auto JsonFields(const SessionPageFamily*) {
  using namespace json;
  return Fields("protocol.SessionPageFamily",
                Field(&SessionPageFamily::Revision, "revision", Required),
                Field(&SessionPageFamily::RootID, "root_id", Required));
}

// A page of session summaries.
struct SessionPage {
  std::optional<SessionPageFamily> Family{};
  std::vector<SessionSummary> Items{};
  std::optional<std::string> Next{};
};
constexpr auto JsonFields(const SessionPage*) {
  using namespace json;
  return Fields(
      "protocol.SessionPage", Field(&SessionPage::Family, "family", MayBeAbsent | OmitEmpty),
      Field(&SessionPage::Items, "items", Required), Field(&SessionPage::Next, "next", MayBeNull));
}
VELTRA_JSON_DECLARE(SessionPage)

// The reply of GET /sessions/{session_id}/status.
struct SessionStatusRead {
  protocol::Cursor Cursor{};
  std::vector<Glance> Glances{};
  std::string ID{};
  protocol::Kernel Kernel{};
  SessionStatus Status{};
  protocol::Usage Usage{};
};
constexpr auto JsonFields(const SessionStatusRead*) {
  using namespace json;
  return Fields("protocol.SessionStatusRead", Field(&SessionStatusRead::Cursor, "cursor", Required),
                Field(&SessionStatusRead::Glances, "glances", Required),
                Field(&SessionStatusRead::ID, "id", Required),
                Field(&SessionStatusRead::Kernel, "kernel", Required),
                Field(&SessionStatusRead::Status, "status", Required),
                Field(&SessionStatusRead::Usage, "usage", Required));
}
VELTRA_JSON_DECLARE(SessionStatusRead)

struct SessionChangeMove {
  int64_t AppliedCount{};
  std::vector<std::string> AppliedIDs{};
  int64_t DeferredCount{};
  std::vector<std::string> DeferredIDs{};
  bool Truncated{};
  std::vector<SafeReason> Warnings{};
};
constexpr auto JsonFields(const SessionChangeMove*) {
  using namespace json;
  return Fields("protocol.SessionChangeMove",
                Field(&SessionChangeMove::AppliedCount, "applied_count", Required),
                Field(&SessionChangeMove::AppliedIDs, "applied_ids", Required),
                Field(&SessionChangeMove::DeferredCount, "deferred_count", Required),
                Field(&SessionChangeMove::DeferredIDs, "deferred_ids", Required),
                Field(&SessionChangeMove::Truncated, "truncated", Required),
                Field(&SessionChangeMove::Warnings, "warnings", Required));
}

// The reply of POST /sessions/{session_id}/workspace.
struct SessionChange {
  std::optional<SessionChangeMove> Move{};
  protocol::Session Session{};
};
constexpr auto JsonFields(const SessionChange*) {
  using namespace json;
  return Fields("protocol.SessionChange", Field(&SessionChange::Move, "move", MayBeNull),
                Field(&SessionChange::Session, "session", Required));
}
VELTRA_JSON_DECLARE(SessionChange)

// The reply to starting or reading a shell command.
struct ShellCommandResponse {
  protocol::ShellCommand ShellCommand{};
};
constexpr auto JsonFields(const ShellCommandResponse*) {
  using namespace json;
  return Fields("protocol.ShellCommandResponse",
                Field(&ShellCommandResponse::ShellCommand, "shell_command", Required));
}
VELTRA_JSON_DECLARE(ShellCommandResponse)

// The reply to asking or cancelling a side question.
struct SideQuestionEnvelope {
  protocol::SideQuestion SideQuestion{};
};
constexpr auto JsonFields(const SideQuestionEnvelope*) {
  using namespace json;
  return Fields("protocol.SideQuestionEnvelope",
                Field(&SideQuestionEnvelope::SideQuestion, "side_question", Required));
}
VELTRA_JSON_DECLARE(SideQuestionEnvelope)

}  // namespace veltra::protocol
