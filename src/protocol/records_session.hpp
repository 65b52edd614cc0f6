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

// Each field table is a template over its own record (R) so that its rows are
// only instantiated in the files that encode, decode or check that record.

// The ACP attachment of a session driven by an editor.
struct ACPState {
  // The string is not optional, because a session without an attachment is expressed one level up:
  // Session::Acp and SessionSummary::Acp are optionals of the whole record. Test those for
  // presence rather than comparing this string with an empty one.
  std::string Attachment{};
};
// The pointer parameter has no name and is never read; its type alone selects the overload for
// this record, so a null pointer of the right type is enough. R cannot be deduced from that
// argument and therefore takes its default, the record itself. Going through R makes
// &R::Attachment a dependent expression, which delays the row until the function is instantiated.
// Writing &ACPState::Attachment instead would lose that delay.
template <typename R = ACPState>
constexpr auto JsonFields(const ACPState*) {
  using namespace json;
  // The key is spelled out by hand and is independent of the C++ name, so renaming a member leaves
  // the JSON alone, while editing the string changes the format that peers see. In this header the
  // rows follow the order of the members, and the keys run alphabetically.
  return Fields("protocol.ACPState", Field(&R::Attachment, "attachment", Required));
}
VELTRA_JSON_DECLARE(ACPState)

// Live output of the current run that the history does not hold yet.
struct ActiveOutput {
  // A plain count that is there whether or not the text is: Text and Reference may both be unset
  // while Bytes is not zero. Do not derive it from Text.
  int64_t Bytes{};
  // Unset and zero are different states. Testing the optional itself asks whether a time is known,
  // so a value of 0 still counts as known.
  std::optional<int64_t> ElapsedMs{};
  std::string Kind{};
  std::string MessageID{};
  // ContentReference comes from one of the included record headers. It must be a complete type at
  // this point, since std::optional stores its value inside the record.
  std::optional<ContentReference> Reference{};
  std::string RunID{};
  std::optional<std::string> Text{};
};
template <typename R = ActiveOutput>
constexpr auto JsonFields(const ActiveOutput*) {
  using namespace json;
  // The three optional members are marked MayBeNull without OmitEmpty, unlike the optionals of
  // PromptSource, whose rows add OmitEmpty. The choice belongs to the format: switching a row from
  // one form to the other changes whether a peer may count on finding the key.
  return Fields("protocol.ActiveOutput", Field(&R::Bytes, "bytes", Required),
                Field(&R::ElapsedMs, "elapsed_ms", MayBeNull), Field(&R::Kind, "kind", Required),
                Field(&R::MessageID, "message_id", Required),
                Field(&R::Reference, "reference", MayBeNull), Field(&R::RunID, "run_id", Required),
                Field(&R::Text, "text", MayBeNull));
}
VELTRA_JSON_DECLARE(ActiveOutput)

// The request that an agent session is working on.
struct AgentRequest {
  std::string InputID{};
  std::string Text{};
};
template <typename R = AgentRequest>
constexpr auto JsonFields(const AgentRequest*) {
  using namespace json;
  return Fields("protocol.AgentRequest", Field(&R::InputID, "input_id", Required),
                Field(&R::Text, "text", Required));
}
VELTRA_JSON_DECLARE(AgentRequest)

struct ActivityLatestAnswer {
  int64_t Bytes{};
  std::string MessageID{};
};
// This record is used here only as a member of Activity. It needs a field table like the others,
// but it has no VELTRA_JSON_DECLARE line of its own.
template <typename R = ActivityLatestAnswer>
constexpr auto JsonFields(const ActivityLatestAnswer*) {
  using namespace json;
  return Fields("protocol.ActivityLatestAnswer", Field(&R::Bytes, "bytes", Required),
                Field(&R::MessageID, "message_id", Required));
}

// Differs from ActivityLatestAnswer in what it identifies: an input ID plus a source instead of a
// message ID. The IDs are all plain strings, so the compiler will not notice when one kind is
// passed for the other.
struct ActivityLatestInput {
  int64_t Bytes{};
  std::string InputID{};
  std::string Source{};
};
template <typename R = ActivityLatestInput>
constexpr auto JsonFields(const ActivityLatestInput*) {
  using namespace json;
  return Fields("protocol.ActivityLatestInput", Field(&R::Bytes, "bytes", Required),
                Field(&R::InputID, "input_id", Required), Field(&R::Source, "source", Required));
}

// One line of Activity::Lines. The kind travels as a free string with no enumeration behind it, so
// code that switches on it needs a branch for values it does not know.
struct ActivityLinesItem {
  std::string Kind{};
  std::string Text{};
};
template <typename R = ActivityLinesItem>
constexpr auto JsonFields(const ActivityLinesItem*) {
  using namespace json;
  return Fields("protocol.ActivityLinesItem", Field(&R::Kind, "kind", Required),
                Field(&R::Text, "text", Required));
}

// A compact account of what the session is doing for lists and the agents graph.
struct Activity {
  // The nested records have to be defined above this one, because an optional member needs its
  // type complete. Moving Activity ahead of AgentRequest or the two ActivityLatest records would
  // not compile.
  std::optional<AgentRequest> CurrentRequest{};
  std::optional<ActivityLatestAnswer> LatestAnswer{};
  std::optional<ActivityLatestInput> LatestInput{};
  std::optional<std::string> LatestProgress{};
  std::vector<ActivityLinesItem> Lines{};
  std::string ObservedAt{};
  // Kept apart from OutputUTF8Bytes because a Unicode scalar takes one to four bytes in UTF-8. For
  // the text "né" the scalar count is 2 and the byte count is 3, so neither number can stand in
  // for the other when slicing or limiting text.
  int64_t OutputScalars{};
  int64_t OutputUTF8Bytes{};
};
template <typename R = Activity>
constexpr auto JsonFields(const Activity*) {
  using namespace json;
  // Two conventions for optional members meet in this table. The current request and the latest
  // progress are marked AbsentOrNull | OmitEmpty, while the latest answer and the latest input are
  // marked MayBeNull. A new optional row has to choose one of them deliberately.
  return Fields("protocol.Activity",
                Field(&R::CurrentRequest, "current_request", AbsentOrNull | OmitEmpty),
                Field(&R::LatestAnswer, "latest_answer", MayBeNull),
                Field(&R::LatestInput, "latest_input", MayBeNull),
                Field(&R::LatestProgress, "latest_progress", AbsentOrNull | OmitEmpty),
                Field(&R::Lines, "lines", Required), Field(&R::ObservedAt, "observed_at", Required),
                Field(&R::OutputScalars, "output_scalars", Required),
                Field(&R::OutputUTF8Bytes, "output_utf8_bytes", Required));
}
VELTRA_JSON_DECLARE(Activity)

// One quarantined capability.
struct QuarantineDiagnostic {
  std::string ID{};
  // SafeReason is held by value and its row is Required, so an entry always carries a reason
  // object. Elsewhere, as in SessionStatus::BlockingReason, the same type is optional because
  // there may be nothing to explain.
  SafeReason Reason{};
};
template <typename R = QuarantineDiagnostic>
constexpr auto JsonFields(const QuarantineDiagnostic*) {
  using namespace json;
  return Fields("protocol.QuarantineDiagnostic", Field(&R::ID, "id", Required),
                Field(&R::Reason, "reason", Required));
}
VELTRA_JSON_DECLARE(QuarantineDiagnostic)

// How the session's capabilities are composed.
struct Composition {
  // Three answers are possible for a name: true, false and not listed. Look it up with find,
  // because operator[] inserts a missing name with the value false and so changes the record that
  // is about to be encoded.
  std::map<std::string, bool> Availability{};
  // One name maps to a list of names, and nothing in the type demands that a listed name is itself
  // a key here or in Availability. Code that follows the links must cope with names it cannot
  // find, and with cycles.
  std::map<std::string, std::vector<std::string>> Dependencies{};
  std::string DesiredRevision{};
  // Comparing this with DesiredRevision is well defined when it is unset: an empty optional is
  // unequal to every string, so a session with no loaded revision never looks up to date.
  // Dereferencing it without a check is undefined behaviour.
  std::optional<std::string> LoadedRevision{};
  // Sent as its own flag, so a reader does not have to work it out from the two revisions. Code
  // that fills the record has to set it explicitly, since the default is false whatever the
  // revisions are.
  bool NeedsReload{};
  std::vector<QuarantineDiagnostic> Quarantine{};
};
template <typename R = Composition>
constexpr auto JsonFields(const Composition*) {
  using namespace json;
  return Fields("protocol.Composition", Field(&R::Availability, "availability", Required),
                Field(&R::Dependencies, "dependencies", Required),
                Field(&R::DesiredRevision, "desired_revision", Required),
                Field(&R::LoadedRevision, "loaded_revision", MayBeNull),
                Field(&R::NeedsReload, "needs_reload", Required),
                Field(&R::Quarantine, "quarantine", Required));
}
VELTRA_JSON_DECLARE(Composition)

struct SessionConfigurationPreferences {
  // A smaller relative of SessionPreferences, which has the same three members and also counts
  // opens. The two types are unrelated in C++, so values are copied between them member by member.
  bool Archived{};
  // The type does not tie the order to Pinned: a record can hold Pinned as true with no order, or
  // an order with Pinned as false. Check both before sorting, and do not read an order of 0 as
  // unset.
  std::optional<int64_t> PinOrder{};
  bool Pinned{};
};
template <typename R = SessionConfigurationPreferences>
constexpr auto JsonFields(const SessionConfigurationPreferences*) {
  using namespace json;
  return Fields("protocol.SessionConfigurationPreferences",
                Field(&R::Archived, "archived", Required),
                Field(&R::PinOrder, "pin_order", MayBeNull), Field(&R::Pinned, "pinned", Required));
}

// One prompt source.
struct PromptSource {
  // A source may lack an ID, a revision and a workspace, but its name and path are plain strings
  // with Required rows. Code that needs a key for any source therefore cannot rely on ID alone.
  std::optional<std::string> ID{};
  std::string Name{};
  std::string Path{};
  std::optional<int64_t> Revision{};
  std::optional<std::string> Workspace{};
};
template <typename R = PromptSource>
constexpr auto JsonFields(const PromptSource*) {
  using namespace json;
  // The three optional rows combine AbsentOrNull with OmitEmpty, so the flags accept two spellings
  // of "no value" on input and ask for the shorter one on output. A source with just a name and a
  // path should come out as an object with two keys.
  return Fields("protocol.PromptSource", Field(&R::ID, "id", AbsentOrNull | OmitEmpty),
                Field(&R::Name, "name", Required), Field(&R::Path, "path", Required),
                Field(&R::Revision, "revision", AbsentOrNull | OmitEmpty),
                Field(&R::Workspace, "workspace", AbsentOrNull | OmitEmpty));
}
VELTRA_JSON_DECLARE(PromptSource)

// What the session's prompts are made of.
struct PromptMetadata {
  bool HasCompaction{};
  bool HasSystem{};
  std::vector<PromptSource> Sources{};
};
template <typename R = PromptMetadata>
constexpr auto JsonFields(const PromptMetadata*) {
  using namespace json;
  return Fields("protocol.PromptMetadata", Field(&R::HasCompaction, "has_compaction", Required),
                Field(&R::HasSystem, "has_system", Required),
                Field(&R::Sources, "sources", Required));
}
VELTRA_JSON_DECLARE(PromptMetadata)

// A session's own capability choices per kind.
struct SelectionOverrides {
  // The inner optional gives a listed name a third state besides true and false. With {"a": true,
  // "b": false, "c": null}, a is forced on, b is forced off, and c is listed without a choice.
  // Test has_value() before the bool: a plain if on the optional is also true for b.
  std::map<std::string, std::optional<bool>> Extensions{};
  std::map<std::string, std::optional<bool>> Instructions{};
  std::map<std::string, std::optional<bool>> MCP{};
  std::map<std::string, std::optional<bool>> Skills{};
};
template <typename R = SelectionOverrides>
constexpr auto JsonFields(const SelectionOverrides*) {
  using namespace json;
  // The four maps are Required, so having no overrides is expressed by empty maps and not by
  // missing keys. A new kind of capability needs a member and a row here, and the same in
  // SessionSelectionEffective if both views are to show it.
  return Fields("protocol.SelectionOverrides", Field(&R::Extensions, "extensions", Required),
                Field(&R::Instructions, "instructions", Required), Field(&R::MCP, "mcp", Required),
                Field(&R::Skills, "skills", Required));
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
  // Held by value and Required, so the nested object is part of every configuration. A
  // default-built one means not archived, not pinned and without an order.
  SessionConfigurationPreferences Preferences{};
  std::optional<PromptMetadata> Prompts{};
  std::optional<std::string> ProviderProfile{};
  // A string, not a number, in contrast to PromptSource::Revision. Compare it for equality only:
  // as text, "10" sorts before "9".
  std::string Revision{};
  // These are the session's own choices and not the outcome. SessionSelection pairs the same type
  // with the effective values.
  SelectionOverrides Selection{};
  std::string Workspace{};
};
template <typename R = SessionConfiguration>
constexpr auto JsonFields(const SessionConfiguration*) {
  using namespace json;
  // Effort, Model, Name and ProviderProfile are marked MayBeNull, while AssistantName,
  // ContextWindow, CyberAccess and Prompts are marked AbsentOrNull | OmitEmpty. SessionSummary and
  // Session mark the fields they share with this table the same way, apart from Name, which is a
  // plain Required string there.
  return Fields("protocol.SessionConfiguration",
                Field(&R::AssistantName, "assistant_name", AbsentOrNull | OmitEmpty),
                Field(&R::ContextWindow, "context_window", AbsentOrNull | OmitEmpty),
                Field(&R::CyberAccess, "cyber_access", AbsentOrNull | OmitEmpty),
                Field(&R::Effort, "effort", MayBeNull), Field(&R::Fast, "fast", Required),
                Field(&R::ID, "id", Required), Field(&R::Model, "model", MayBeNull),
                Field(&R::Name, "name", MayBeNull), Field(&R::Preferences, "preferences", Required),
                Field(&R::Prompts, "prompts", AbsentOrNull | OmitEmpty),
                Field(&R::ProviderProfile, "provider_profile", MayBeNull),
                Field(&R::Revision, "revision", Required),
                Field(&R::Selection, "selection", Required),
                Field(&R::Workspace, "workspace", Required));
}
VELTRA_JSON_DECLARE(SessionConfiguration)

// The configuration as a resource.
struct SessionConfigurationResource {
  // Wrapped around the value and not stored inside it, so SessionConfiguration can be handled
  // without its tag. Anything that changes Value has to give the record a matching tag as well,
  // because nothing here computes it.
  std::string ETag{};
  std::string URL{};
  SessionConfiguration Value{};
};
template <typename R = SessionConfigurationResource>
constexpr auto JsonFields(const SessionConfigurationResource*) {
  using namespace json;
  return Fields("protocol.SessionConfigurationResource", Field(&R::ETag, "etag", Required),
                Field(&R::URL, "url", Required), Field(&R::Value, "value", Required));
}
VELTRA_JSON_DECLARE(SessionConfigurationResource)

struct CreationResolved {
  // Three of the resolved values may still be null, so resolving does not promise a model, an
  // effort or a profile. Only the workspace is a plain string.
  std::optional<std::string> Effort{};
  std::optional<std::string> Model{};
  std::optional<std::string> ProviderProfile{};
  std::string Workspace{};
};
template <typename R = CreationResolved>
constexpr auto JsonFields(const CreationResolved*) {
  using namespace json;
  return Fields("protocol.CreationResolved", Field(&R::Effort, "effort", MayBeNull),
                Field(&R::Model, "model", MayBeNull),
                Field(&R::ProviderProfile, "provider_profile", MayBeNull),
                Field(&R::Workspace, "workspace", Required));
}

// How a session was created.
struct Creation {
  CreationResolved Resolved{};
  // Kept as a raw JSON value next to the typed Resolved record, so no field table in this header
  // describes its members. Code that wants a value in a known shape should read Resolved.
  json::RawValue Submitted{};
};
template <typename R = Creation>
constexpr auto JsonFields(const Creation*) {
  using namespace json;
  return Fields("protocol.Creation", Field(&R::Resolved, "resolved", Required),
                Field(&R::Submitted, "submitted", Required));
}
VELTRA_JSON_DECLARE(Creation)

// One running tool call.
struct ToolProgress {
  std::string CallID{};
  std::string Intent{};
  std::string Name{};
  std::string Phase{};
  // The type name ProgressPreview differs from the member name, so it needs no qualification.
  // PendingInput::Preview does, because there the two names are the same.
  std::optional<ProgressPreview> Preview{};
  std::optional<std::string> Title{};
  std::optional<std::string> ToolCallID{};
};
template <typename R = ToolProgress>
constexpr auto JsonFields(const ToolProgress*) {
  using namespace json;
  // Three different treatments of optionals stand side by side here. Preview is marked MayBeAbsent
  // | OmitEmpty, Title AbsentOrNull | OmitEmpty and ToolCallID MayBeNull. The flags allow a null
  // title but not a null preview, so an encoder that wrote null for both would break the contract
  // of the second.
  return Fields("protocol.ToolProgress", Field(&R::CallID, "call_id", Required),
                Field(&R::Intent, "intent", Required), Field(&R::Name, "name", Required),
                Field(&R::Phase, "phase", Required),
                Field(&R::Preview, "preview", MayBeAbsent | OmitEmpty),
                Field(&R::Title, "title", AbsentOrNull | OmitEmpty),
                Field(&R::ToolCallID, "tool_call_id", MayBeNull));
}
VELTRA_JSON_DECLARE(ToolProgress)

// One background job of the kernel.
struct KernelJob {
  std::string Command{};
  std::string ID{};
  std::string Kind{};
  // Unset for a job without a parent. The parent is named by ID and not by pointer or index, so
  // the order of Kernel::RunningJobs carries no ownership, and a parent need not be found in that
  // list.
  std::optional<std::string> ParentID{};
  std::optional<int64_t> Pid{};
  // An integer, whereas PendingInput::AcceptedAt and SessionMoved::At hold their times as strings.
  // The two forms cannot be compared without a conversion.
  int64_t StartedAt{};
};
template <typename R = KernelJob>
constexpr auto JsonFields(const KernelJob*) {
  using namespace json;
  return Fields("protocol.KernelJob", Field(&R::Command, "command", Required),
                Field(&R::ID, "id", Required), Field(&R::Kind, "kind", Required),
                Field(&R::ParentID, "parent_id", MayBeNull), Field(&R::Pid, "pid", MayBeNull),
                Field(&R::StartedAt, "started_at", Required));
}
VELTRA_JSON_DECLARE(KernelJob)

// The session's kernel.
struct Kernel {
  std::optional<std::string> Build{};
  std::optional<std::string> InstanceID{};
  // Separate from RunningJobs.size(), and able to be unset while the list exists. An unset count
  // means unknown and a count of 0 means none, so value_or(0) would merge two different answers.
  std::optional<int64_t> LiveJobCount{};
  // This is the one list in the header whose row is marked MayBeNull and not Required. A vector
  // has no null state besides being empty, so code reading the record cannot tell a null list from
  // an empty one and should not draw conclusions from emptiness alone.
  std::vector<KernelJob> RunningJobs{};
  std::optional<std::string> Stage{};
  // Goes with StalenessReasons, but the type does not link them. Code that fills one has to fill
  // the other: the defaults are false and an empty list.
  bool Stale{};
  std::vector<SafeReason> StalenessReasons{};
  std::string State{};
};
template <typename R = Kernel>
constexpr auto JsonFields(const Kernel*) {
  using namespace json;
  return Fields("protocol.Kernel", Field(&R::Build, "build", MayBeNull),
                Field(&R::InstanceID, "instance_id", MayBeNull),
                Field(&R::LiveJobCount, "live_job_count", MayBeNull),
                Field(&R::RunningJobs, "running_jobs", MayBeNull),
                Field(&R::Stage, "stage", MayBeNull), Field(&R::Stale, "stale", Required),
                Field(&R::StalenessReasons, "staleness_reasons", Required),
                Field(&R::State, "state", Required));
}
VELTRA_JSON_DECLARE(Kernel)

// Where the session's workspace is.
struct SessionLocation {
  // Host, label and user can each be missing on their own, so a display string has to be built
  // from the parts that are set. Path is the one part that is a plain string.
  std::optional<std::string> Host{};
  std::optional<std::string> Label{};
  std::string Path{};
  std::optional<std::string> User{};
};
template <typename R = SessionLocation>
constexpr auto JsonFields(const SessionLocation*) {
  using namespace json;
  return Fields("protocol.SessionLocation", Field(&R::Host, "host", MayBeNull),
                Field(&R::Label, "label", MayBeNull), Field(&R::Path, "path", Required),
                Field(&R::User, "user", MayBeNull));
}
VELTRA_JSON_DECLARE(SessionLocation)

// A move of the session to another daemon that has begun.
struct SessionMovePending {
  // TransferID appears here and again in SessionMoved, which lets a finished move be matched with
  // the one that was pending. The host alone would not tell two moves to the same host apart.
  std::string Host{};
  std::string TransferID{};
};
template <typename R = SessionMovePending>
constexpr auto JsonFields(const SessionMovePending*) {
  using namespace json;
  return Fields("protocol.SessionMovePending", Field(&R::Host, "host", Required),
                Field(&R::TransferID, "transfer_id", Required));
}
VELTRA_JSON_DECLARE(SessionMovePending)

// A move that has completed.
struct SessionMoved {
  // SessionMoved adds a time and a workspace to what SessionMovePending holds. Session keeps the
  // two as separate optionals, so a reader must not assume that setting one clears the other.
  std::string At{};
  std::string Host{};
  std::string TransferID{};
  std::string Workspace{};
};
template <typename R = SessionMoved>
constexpr auto JsonFields(const SessionMoved*) {
  using namespace json;
  return Fields("protocol.SessionMoved", Field(&R::At, "at", Required),
                Field(&R::Host, "host", Required), Field(&R::TransferID, "transfer_id", Required),
                Field(&R::Workspace, "workspace", Required));
}
VELTRA_JSON_DECLARE(SessionMoved)

// An input that is accepted but not yet run.
struct PendingInput {
  // An explicit order, so a reader can sort by it and need not parse AcceptedAt. Two inputs may
  // carry the same time string, which would leave their order open.
  int64_t AcceptanceOrder{};
  std::string AcceptedAt{};
  std::optional<SafeReason> BlockingReason{};
  std::string Delivery{};
  std::string ID{};
  std::string Kind{};
  // The qualification is needed. The member has the same name as its type, and inside the class
  // the unqualified name would change its meaning from type to member, which C++ does not permit.
  // The same applies to the other members written with protocol:: in this header.
  protocol::Preview Preview{};
};
template <typename R = PendingInput>
constexpr auto JsonFields(const PendingInput*) {
  using namespace json;
  return Fields("protocol.PendingInput", Field(&R::AcceptanceOrder, "acceptance_order", Required),
                Field(&R::AcceptedAt, "accepted_at", Required),
                Field(&R::BlockingReason, "blocking_reason", MayBeNull),
                Field(&R::Delivery, "delivery", Required), Field(&R::ID, "id", Required),
                Field(&R::Kind, "kind", Required), Field(&R::Preview, "preview", Required));
}
VELTRA_JSON_DECLARE(PendingInput)

// The user's own marks on a session.
struct SessionPreferences {
  bool Archived{};
  // A plain counter that starts at 0, with no unset state. SessionConfigurationPreferences has no
  // such member, so copying preferences from a configuration leaves the count to be filled from
  // elsewhere.
  int64_t Opens{};
  std::optional<int64_t> PinOrder{};
  bool Pinned{};
};
template <typename R = SessionPreferences>
constexpr auto JsonFields(const SessionPreferences*) {
  using namespace json;
  return Fields("protocol.SessionPreferences", Field(&R::Archived, "archived", Required),
                Field(&R::Opens, "opens", Required), Field(&R::PinOrder, "pin_order", MayBeNull),
                Field(&R::Pinned, "pinned", Required));
}
VELTRA_JSON_DECLARE(SessionPreferences)

struct SessionSelectionEffective {
  // Holds plain bools, unlike SelectionOverrides, whose values may be unset: an effective answer
  // is on or off. An override of null for a name therefore has to be settled to true or false
  // before it can be stored here.
  std::map<std::string, bool> Extensions{};
  std::map<std::string, bool> Instructions{};
  std::map<std::string, bool> MCP{};
  std::map<std::string, bool> Skills{};
};
template <typename R = SessionSelectionEffective>
constexpr auto JsonFields(const SessionSelectionEffective*) {
  using namespace json;
  return Fields("protocol.SessionSelectionEffective", Field(&R::Extensions, "extensions", Required),
                Field(&R::Instructions, "instructions", Required), Field(&R::MCP, "mcp", Required),
                Field(&R::Skills, "skills", Required));
}

// Which capabilities the session uses.
struct SessionSelection {
  // Both views travel together, so a client can show what applies and also whether the session
  // itself chose it. For example, Effective.MCP may hold "x" as true while Overrides.MCP does not
  // list "x" at all.
  SessionSelectionEffective Effective{};
  SelectionOverrides Overrides{};
};
template <typename R = SessionSelection>
constexpr auto JsonFields(const SessionSelection*) {
  using namespace json;
  return Fields("protocol.SessionSelection", Field(&R::Effective, "effective", Required),
                Field(&R::Overrides, "overrides", Required));
}
VELTRA_JSON_DECLARE(SessionSelection)

// One shell command that the user ran in the session.
struct ShellCommand {
  std::string Command{};
  std::string Delivery{};
  std::optional<std::string> Error{};
  // Testing the optional asks whether there is a code, not whether the command failed: if
  // (ExitCode) is true for an exit code of 0. Check that it is set, then compare the value.
  std::optional<int64_t> ExitCode{};
  std::optional<int64_t> HistorySeq{};
  std::string ID{};
  int64_t ModelTextBytes{};
  std::string Output{};
  // Counted apart from Output, with Truncated beside it, so Output.size() should not be taken as
  // the amount the command produced. ModelTextBytes is a further count of its own.
  int64_t OutputBytes{};
  std::string Status{};
  bool Truncated{};
};
template <typename R = ShellCommand>
constexpr auto JsonFields(const ShellCommand*) {
  using namespace json;
  return Fields(
      "protocol.ShellCommand", Field(&R::Command, "command", Required),
      Field(&R::Delivery, "delivery", Required), Field(&R::Error, "error", MayBeNull),
      Field(&R::ExitCode, "exit_code", MayBeNull), Field(&R::HistorySeq, "history_seq", MayBeNull),
      Field(&R::ID, "id", Required), Field(&R::ModelTextBytes, "model_text_bytes", Required),
      Field(&R::Output, "output", Required), Field(&R::OutputBytes, "output_bytes", Required),
      Field(&R::Status, "status", Required), Field(&R::Truncated, "truncated", Required));
}
VELTRA_JSON_DECLARE(ShellCommand)

// The session's side question.
struct SideQuestion {
  // Answer and Error are independent optionals, and the type allows both, either or neither to be
  // set. Read Status as well before deciding that a question without an answer is still open.
  std::optional<std::string> Answer{};
  // An integer time, like KernelJob::StartedAt. The default of 0 is a value like any other here,
  // because the member has no unset state.
  int64_t AskedAt{};
  std::optional<std::string> ContinuationSessionID{};
  bool Dismissed{};
  std::optional<std::string> Error{};
  std::string ID{};
  std::string Question{};
  std::string Status{};
};
template <typename R = SideQuestion>
constexpr auto JsonFields(const SideQuestion*) {
  using namespace json;
  return Fields("protocol.SideQuestion", Field(&R::Answer, "answer", MayBeNull),
                Field(&R::AskedAt, "asked_at", Required),
                Field(&R::ContinuationSessionID, "continuation_session_id", MayBeNull),
                Field(&R::Dismissed, "dismissed", Required), Field(&R::Error, "error", MayBeNull),
                Field(&R::ID, "id", Required), Field(&R::Question, "question", Required),
                Field(&R::Status, "status", Required));
}
VELTRA_JSON_DECLARE(SideQuestion)

// What the session is doing.
struct SessionStatus {
  // An optional reason, so an unblocked session needs no placeholder object. PendingInput has a
  // reason of the same type for a single input, and the two are set independently.
  std::optional<SafeReason> BlockingReason{};
  std::optional<CompactionProgress> Compaction{};
  bool InterruptRequested{};
  std::string Phase{};
  std::optional<std::string> RunID{};
};
template <typename R = SessionStatus>
constexpr auto JsonFields(const SessionStatus*) {
  using namespace json;
  // Compaction is marked AbsentOrNull | OmitEmpty, while the blocking reason and the run ID are
  // marked MayBeNull. A client may look for "run_id" in every status, but has to be ready for an
  // object without "compaction".
  return Fields("protocol.SessionStatus", Field(&R::BlockingReason, "blocking_reason", MayBeNull),
                Field(&R::Compaction, "compaction", AbsentOrNull | OmitEmpty),
                Field(&R::InterruptRequested, "interrupt_requested", Required),
                Field(&R::Phase, "phase", Required), Field(&R::RunID, "run_id", MayBeNull));
}
VELTRA_JSON_DECLARE(SessionStatus)

struct UsageCacheFadeItem {
  std::string At{};
  // An entry can record a time without a count. When plotting or summing the entries of
  // Usage::CacheFade, skip the unset ones; treating them as 0 would look like a total loss of the
  // cache.
  std::optional<int64_t> CachedTokens{};
};
template <typename R = UsageCacheFadeItem>
constexpr auto JsonFields(const UsageCacheFadeItem*) {
  using namespace json;
  return Fields("protocol.UsageCacheFadeItem", Field(&R::At, "at", Required),
                Field(&R::CachedTokens, "cached_tokens", MayBeNull));
}

// The session's token and cost accounting.
struct Usage {
  std::optional<int64_t> CacheDriftTokens{};
  // The one member of this record that is not optional. Having no entries is an empty list and the
  // key is Required, so a loop over it needs no check first.
  std::vector<UsageCacheFadeItem> CacheFade{};
  std::optional<int64_t> CacheMissTokens{};
  std::optional<int64_t> CacheTTLSeconds{};
  std::optional<int64_t> CacheWriteTokens{};
  std::optional<int64_t> CachedPromptTokens{};
  std::optional<int64_t> CompletionTokens{};
  std::optional<int64_t> ContextWindowTokens{};
  // A double here but an int64_t in ActiveOutput::ElapsedMs. Assigning this one to the other drops
  // the fraction: 12.7 becomes 12.
  std::optional<double> ElapsedMs{};
  std::optional<std::string> Model{};
  std::optional<std::string> ObservedAt{};
  std::optional<int64_t> PromptTokens{};
  std::optional<protocol::Size> Size{};
  std::optional<Cost> Spent{};
  std::optional<double> TokensPerSecond{};
  // Optional like the prompt and completion counts, and not computed from them here. A sum of
  // optionals needs a check on each part: with 900 prompt tokens and an unset completion count,
  // 900 is a partial figure and not the total.
  std::optional<int64_t> TotalTokens{};
};
template <typename R = Usage>
constexpr auto JsonFields(const Usage*) {
  using namespace json;
  // Five rows accept a missing key: cache drift, cache miss, size and spent are among those marked
  // AbsentOrNull | OmitEmpty, and the remaining optional rows are marked MayBeNull. An unset
  // number is thus kept distinct from a measured 0 in either form.
  return Fields("protocol.Usage",
                Field(&R::CacheDriftTokens, "cache_drift_tokens", AbsentOrNull | OmitEmpty),
                Field(&R::CacheFade, "cache_fade", Required),
                Field(&R::CacheMissTokens, "cache_miss_tokens", AbsentOrNull | OmitEmpty),
                Field(&R::CacheTTLSeconds, "cache_ttl_seconds", MayBeNull),
                Field(&R::CacheWriteTokens, "cache_write_tokens", MayBeNull),
                Field(&R::CachedPromptTokens, "cached_prompt_tokens", MayBeNull),
                Field(&R::CompletionTokens, "completion_tokens", MayBeNull),
                Field(&R::ContextWindowTokens, "context_window_tokens", MayBeNull),
                Field(&R::ElapsedMs, "elapsed_ms", MayBeNull), Field(&R::Model, "model", MayBeNull),
                Field(&R::ObservedAt, "observed_at", MayBeNull),
                Field(&R::PromptTokens, "prompt_tokens", MayBeNull),
                Field(&R::Size, "size", AbsentOrNull | OmitEmpty),
                Field(&R::Spent, "spent", AbsentOrNull | OmitEmpty),
                Field(&R::TokensPerSecond, "tokens_per_second", MayBeNull),
                Field(&R::TotalTokens, "total_tokens", MayBeNull));
}
VELTRA_JSON_DECLARE(Usage)

// A change of the session's workspace that is under way.
struct WorkspaceChange {
  // Active and Desired are both plain strings, so both ends of the change are present for as long
  // as the record exists. That no change is under way is expressed by Session::WorkspaceChange
  // being unset.
  std::string Active{};
  std::string Desired{};
  std::string Revision{};
  std::string State{};
};
template <typename R = WorkspaceChange>
constexpr auto JsonFields(const WorkspaceChange*) {
  using namespace json;
  return Fields("protocol.WorkspaceChange", Field(&R::Active, "active", Required),
                Field(&R::Desired, "desired", Required), Field(&R::Revision, "revision", Required),
                Field(&R::State, "state", Required));
}
// The matching VELTRA_JSON_DEFINE stands in records_session.cpp. A DEFINE line belongs in a source
// file and not in a header, where it would be repeated in each file that includes it.
VELTRA_JSON_DECLARE(WorkspaceChange)

// One session in full.
struct Session {
  std::optional<ACPState> Acp{};
  // A list, so several outputs can be live at once, and their order is kept. The entries carry
  // their own run and message IDs for matching against History.
  std::vector<protocol::ActiveOutput> ActiveOutput{};
  protocol::Activity Activity{};
  std::optional<std::string> ActivityAt{};
  std::optional<std::string> Address{};
  std::optional<std::string> AssistantName{};
  std::string AutomaticName{};
  bool Closed{};
  protocol::Composition Composition{};
  // There is a second tag in ConfigurationResource.ETag. This one is optional and is also part of
  // SessionSummary, which does not hold the resource. Nothing in the types keeps the two equal, so
  // code that sets one has to consider the other.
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
  // The history is a page held by value, so copying a Session copies the page, the lists and the
  // strings with it. Pass the record by const reference or move it where a copy is not needed.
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
  // Optional, yet its row is marked MayBeNull, whereas SideQuestion and the two move records are
  // marked AbsentOrNull | OmitEmpty. The key "workspace_change" is therefore part of the regular
  // shape of a session.
  std::optional<protocol::WorkspaceChange> WorkspaceChange{};
};
template <typename R = Session>
constexpr auto JsonFields(const Session*) {
  using namespace json;
  // Thirty-one of these rows occur again in the table of SessionSummary with the same keys and
  // flags. A change to a shared field has to be made in both tables, or a client will see the same
  // session in two shapes depending on which reply it reads.
  return Fields(
      "protocol.Session", Field(&R::Acp, "acp", MayBeAbsent | OmitEmpty),
      Field(&R::ActiveOutput, "active_output", Required), Field(&R::Activity, "activity", Required),
      Field(&R::ActivityAt, "activity_at", MayBeNull), Field(&R::Address, "address", MayBeNull),
      Field(&R::AssistantName, "assistant_name", AbsentOrNull | OmitEmpty),
      Field(&R::AutomaticName, "automatic_name", Required), Field(&R::Closed, "closed", Required),
      Field(&R::Composition, "composition", Required),
      Field(&R::ConfigurationEtag, "configuration_etag", MayBeAbsent | OmitEmpty),
      Field(&R::ConfigurationResource, "configuration_resource", Required),
      Field(&R::CreatedAt, "created_at", MayBeNull), Field(&R::Creation, "creation", MayBeNull),
      Field(&R::CurrentProgress, "current_progress", Required),
      Field(&R::Cursor, "cursor", MayBeNull),
      Field(&R::CyberAccess, "cyber_access", AbsentOrNull | OmitEmpty),
      Field(&R::Depth, "depth", Required), Field(&R::Effort, "effort", MayBeNull),
      Field(&R::FamilyRevision, "family_revision", Required), Field(&R::Fast, "fast", Required),
      Field(&R::Glances, "glances", Required), Field(&R::History, "history", Required),
      Field(&R::ID, "id", Required), Field(&R::InputOrder, "input_order", Required),
      Field(&R::Kernel, "kernel", Required), Field(&R::Location, "location", Required),
      Field(&R::Model, "model", MayBeNull),
      Field(&R::MovePending, "move_pending", AbsentOrNull | OmitEmpty),
      Field(&R::Moved, "moved", AbsentOrNull | OmitEmpty), Field(&R::Name, "name", Required),
      Field(&R::ParentID, "parent_id", MayBeNull),
      Field(&R::PendingInputs, "pending_inputs", Required),
      Field(&R::Preferences, "preferences", Required), Field(&R::Preview, "preview", Required),
      Field(&R::Prompts, "prompts", AbsentOrNull | OmitEmpty),
      Field(&R::ProviderProfile, "provider_profile", MayBeNull),
      Field(&R::Revision, "revision", Required), Field(&R::Role, "role", Required),
      Field(&R::RootID, "root_id", Required), Field(&R::Selection, "selection", Required),
      Field(&R::ShellCommands, "shell_commands", Required),
      Field(&R::SideQuestion, "side_question", AbsentOrNull | OmitEmpty),
      Field(&R::StartedBy, "started_by", MayBeNull), Field(&R::Status, "status", Required),
      Field(&R::Usage, "usage", Required), Field(&R::Workspace, "workspace", Required),
      Field(&R::WorkspaceChange, "workspace_change", MayBeNull));
}
VELTRA_JSON_DECLARE(Session)

// One session as a list shows it.
struct SessionSummary {
  // Every member of this record also exists in Session with the same type. There is no common
  // base, so a summary is filled member by member, and a field added to both records stays at its
  // default until the code that copies it is extended too.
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
  // May be unset here and in Session, but not in SessionStatusRead, where the cursor is a plain
  // member. Code shared between the three has to handle the unset case.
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
template <typename R = SessionSummary>
constexpr auto JsonFields(const SessionSummary*) {
  using namespace json;
  // Leaves out the heavier parts of Session, among them the history, the kernel, the usage, the
  // pending inputs and the shell commands. Adding one of them here makes every item of a
  // SessionPage larger.
  return Fields(
      "protocol.SessionSummary", Field(&R::Acp, "acp", MayBeAbsent | OmitEmpty),
      Field(&R::Activity, "activity", Required), Field(&R::ActivityAt, "activity_at", MayBeNull),
      Field(&R::Address, "address", MayBeNull),
      Field(&R::AssistantName, "assistant_name", AbsentOrNull | OmitEmpty),
      Field(&R::AutomaticName, "automatic_name", Required), Field(&R::Closed, "closed", Required),
      Field(&R::ConfigurationEtag, "configuration_etag", MayBeAbsent | OmitEmpty),
      Field(&R::CreatedAt, "created_at", MayBeNull),
      Field(&R::CurrentProgress, "current_progress", Required),
      Field(&R::Cursor, "cursor", MayBeNull),
      Field(&R::CyberAccess, "cyber_access", AbsentOrNull | OmitEmpty),
      Field(&R::Depth, "depth", Required), Field(&R::Effort, "effort", MayBeNull),
      Field(&R::Fast, "fast", Required), Field(&R::ID, "id", Required),
      Field(&R::Location, "location", Required), Field(&R::Model, "model", MayBeNull),
      Field(&R::MovePending, "move_pending", AbsentOrNull | OmitEmpty),
      Field(&R::Moved, "moved", AbsentOrNull | OmitEmpty), Field(&R::Name, "name", Required),
      Field(&R::ParentID, "parent_id", MayBeNull), Field(&R::Preferences, "preferences", Required),
      Field(&R::Preview, "preview", Required),
      Field(&R::Prompts, "prompts", AbsentOrNull | OmitEmpty),
      Field(&R::ProviderProfile, "provider_profile", MayBeNull), Field(&R::Role, "role", Required),
      Field(&R::RootID, "root_id", Required), Field(&R::StartedBy, "started_by", MayBeNull),
      Field(&R::Status, "status", Required), Field(&R::Workspace, "workspace", Required));
}
VELTRA_JSON_DECLARE(SessionSummary)

struct SessionPageFamily {
  // The revision and root ID correspond by name to FamilyRevision and RootID in Session. They are
  // stated once for the page, while its items carry a root ID but no family revision.
  std::string Revision{};
  std::string RootID{};
};
template <typename R = SessionPageFamily>
constexpr auto JsonFields(const SessionPageFamily*) {
  using namespace json;
  return Fields("protocol.SessionPageFamily", Field(&R::Revision, "revision", Required),
                Field(&R::RootID, "root_id", Required));
}

// A page of session summaries.
struct SessionPage {
  std::optional<SessionPageFamily> Family{};
  std::vector<SessionSummary> Items{};
  // An opaque string as far as this record goes. Test the optional to decide whether to ask for
  // another page, not Items.empty(): the type allows an empty page that still has a successor.
  std::optional<std::string> Next{};
};
template <typename R = SessionPage>
constexpr auto JsonFields(const SessionPage*) {
  using namespace json;
  // The flags differ on purpose of format: "family" is marked MayBeAbsent | OmitEmpty and may be
  // missing, while "next" is marked MayBeNull, so the end of a listing is a null and not a missing
  // key.
  return Fields("protocol.SessionPage", Field(&R::Family, "family", MayBeAbsent | OmitEmpty),
                Field(&R::Items, "items", Required), Field(&R::Next, "next", MayBeNull));
}
VELTRA_JSON_DECLARE(SessionPage)

// The reply of GET /sessions/{session_id}/status.
struct SessionStatusRead {
  // A plain member with a Required row, so this reply has to be built with a cursor. When filling
  // it from a Session, whose cursor is optional, check that one before dereferencing it.
  protocol::Cursor Cursor{};
  std::vector<Glance> Glances{};
  std::string ID{};
  protocol::Kernel Kernel{};
  SessionStatus Status{};
  protocol::Usage Usage{};
};
template <typename R = SessionStatusRead>
constexpr auto JsonFields(const SessionStatusRead*) {
  using namespace json;
  // The keys shared with Session have the same names and nested types, so a client can lay this
  // smaller reply over a session it already holds. The cursor is the one whose marking differs,
  // Required here and MayBeNull there.
  return Fields("protocol.SessionStatusRead", Field(&R::Cursor, "cursor", Required),
                Field(&R::Glances, "glances", Required), Field(&R::ID, "id", Required),
                Field(&R::Kernel, "kernel", Required), Field(&R::Status, "status", Required),
                Field(&R::Usage, "usage", Required));
}
VELTRA_JSON_DECLARE(SessionStatusRead)

struct SessionChangeMove {
  // Sent beside AppliedIDs and not derived from its size. Since the record can be marked as
  // truncated, take totals from the counts and use the lists for the IDs they name.
  int64_t AppliedCount{};
  std::vector<std::string> AppliedIDs{};
  int64_t DeferredCount{};
  std::vector<std::string> DeferredIDs{};
  bool Truncated{};
  std::vector<SafeReason> Warnings{};
};
template <typename R = SessionChangeMove>
constexpr auto JsonFields(const SessionChangeMove*) {
  using namespace json;
  return Fields("protocol.SessionChangeMove", Field(&R::AppliedCount, "applied_count", Required),
                Field(&R::AppliedIDs, "applied_ids", Required),
                Field(&R::DeferredCount, "deferred_count", Required),
                Field(&R::DeferredIDs, "deferred_ids", Required),
                Field(&R::Truncated, "truncated", Required),
                Field(&R::Warnings, "warnings", Required));
}

// The reply of POST /sessions/{session_id}/workspace.
struct SessionChange {
  // Null when there is no move to report, which differs from a move that applied nothing: that one
  // is a record with both counts at 0.
  std::optional<SessionChangeMove> Move{};
  // The whole session, not a summary, so the caller can replace its copy without a second read.
  // Session must be complete here, which is why this record comes after it.
  protocol::Session Session{};
};
template <typename R = SessionChange>
constexpr auto JsonFields(const SessionChange*) {
  using namespace json;
  return Fields("protocol.SessionChange", Field(&R::Move, "move", MayBeNull),
                Field(&R::Session, "session", Required));
}
VELTRA_JSON_DECLARE(SessionChange)

// The reply to starting or reading a shell command.
struct ShellCommandResponse {
  protocol::ShellCommand ShellCommand{};
};
template <typename R = ShellCommandResponse>
constexpr auto JsonFields(const ShellCommandResponse*) {
  using namespace json;
  // The command sits under its own key instead of being the top-level object: the reply has the
  // form {"shell_command": {...}}. Further keys can then be added beside it without touching the
  // ShellCommand record, which Session also lists.
  return Fields("protocol.ShellCommandResponse",
                Field(&R::ShellCommand, "shell_command", Required));
}
VELTRA_JSON_DECLARE(ShellCommandResponse)

// The reply to asking or cancelling a side question.
struct SideQuestionEnvelope {
  // Not optional, in contrast to Session::SideQuestion: a reply about a question always has one to
  // show. A dismissed question is still a full record, with Dismissed set.
  protocol::SideQuestion SideQuestion{};
};
template <typename R = SideQuestionEnvelope>
constexpr auto JsonFields(const SideQuestionEnvelope*) {
  using namespace json;
  return Fields("protocol.SideQuestionEnvelope",
                Field(&R::SideQuestion, "side_question", Required));
}
VELTRA_JSON_DECLARE(SideQuestionEnvelope)

}  // namespace veltra::protocol
