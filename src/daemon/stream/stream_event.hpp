// Everything the daemon publishes about a session reaches the clients as one
// record, StreamEvent, whether it arrives live on the session's event
// stream, inside a reset snapshot, or read back from history. Consumers
// branch on Type and read the fields that the type sets.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/page_values.hpp"
#include "daemon/core/receipts.hpp"
#include "daemon/core/run_status.hpp"
#include "daemon/core/session.hpp"
#include "daemon/core/submissions.hpp"
#include "daemon/stream/tool_trace.hpp"
#include "platform/heap_optional.hpp"
#include "platform/json/declare.hpp"
#include "protocol/records_session.hpp"

namespace veltra::daemon {

// The type of a StreamEvent.
using EventType = std::string;

// Decoded from the live stream.
inline constexpr std::string_view EventReset = "reset";
inline constexpr std::string_view EventStatus = "status";
inline constexpr std::string_view EventInput = "input";
inline constexpr std::string_view EventText = "text";
inline constexpr std::string_view EventThinking = "thinking";
inline constexpr std::string_view EventMessage = "message";
inline constexpr std::string_view EventNote = "note";
inline constexpr std::string_view EventShellCommand = "shell_command";
inline constexpr std::string_view EventSideQuestion = "side_question";
inline constexpr std::string_view EventToolProgress = "tool_progress";
inline constexpr std::string_view EventTool = "tool";
inline constexpr std::string_view EventUsage = "usage";
inline constexpr std::string_view EventKernel = "kernel";
inline constexpr std::string_view EventGlances = "glances";
inline constexpr std::string_view EventCommitted = "committed";
inline constexpr std::string_view EventTurnCompleted = "turn_completed";
inline constexpr std::string_view EventRetry = "retry";
inline constexpr std::string_view EventCompacted = "compacted";
inline constexpr std::string_view EventError = "error";
inline constexpr std::string_view EventInvalidate = "invalidate";
// An "input" whose input already belongs to a turn.
inline constexpr std::string_view EventTurnMembership = "turn_membership";
// A user's input read back from history.
inline constexpr std::string_view EventUser = "user";
// Looked at only by the stream's tool-progress bookkeeping.
inline constexpr std::string_view EventInterrupted = "interrupted";
// A type on the wire that only ends a stream; never a StreamEvent.
inline constexpr std::string_view EventFailure = "failure";

// Why a reset snapshot was sent.
using ResetReason = std::string;
inline constexpr std::string_view ResetInitial = "initial";
inline constexpr std::string_view ResetRecovery = "recovery";
inline constexpr std::string_view ResetGenerationChanged = "generation_changed";
inline constexpr std::string_view ResetReplayUnavailable = "replay_unavailable";

// How a turn ended.
using TurnOutcome = std::string;
inline constexpr std::string_view OutcomeCompleted = "completed";
inline constexpr std::string_view OutcomeFailed = "failed";
inline constexpr std::string_view OutcomeInterrupted = "interrupted";

// A daemon resource that the client should read again: its path on the
// daemon and exactly one flag saying what it is.
struct ResourceInvalidation {
  std::string URL;
  bool Session = false;
  bool Settings = false;
  bool Catalog = false;
  bool Context = false;
  bool Extension = false;

  friend bool operator==(const ResourceInvalidation&, const ResourceInvalidation&) = default;
};
// Written under the members' own names.
template <typename R = ResourceInvalidation>
constexpr auto JsonFields(const ResourceInvalidation*) {
  using namespace json;
  return Fields("daemon.ResourceInvalidation", Field(&R::URL, "URL", Required),
                Field(&R::Session, "Session", Required), Field(&R::Settings, "Settings", Required),
                Field(&R::Catalog, "Catalog", Required), Field(&R::Context, "Context", Required),
                Field(&R::Extension, "Extension", Required));
}

// A skill that a turn loaded.
struct SkillLoad {
  std::string Name;
  std::string Scope;
  std::string Source;

  friend bool operator==(const SkillLoad&, const SkillLoad&) = default;
};
template <typename R = SkillLoad>
constexpr auto JsonFields(const SkillLoad*) {
  using namespace json;
  return Fields("daemon.SkillLoad", Field(&R::Name, "name", MayBeAbsent),
                Field(&R::Scope, "scope", MayBeAbsent), Field(&R::Source, "source", MayBeAbsent));
}

// One event of a session. "history" below means an event converted from a
// history entry (a page, a snapshot's history, or a live "message").
struct StreamEvent {
  // Every member has its own initializer; the constructor is spelled out so
  // that value-initialisation (StreamEvent{}, a list's emplace_back) does not
  // first zero the whole record. The large members that few types set are
  // held on the heap, so that an event made and reset for every one the
  // stream delivers stays small.
  StreamEvent() noexcept {}  // NOLINT(modernize-use-equals-default)

  std::optional<ResourceInvalidation> Invalidation;   // "invalidate"
  HeapOptional<AgentStatus> Status;                   // "status"
  HeapOptional<protocol::Kernel> Kernel;              // "kernel"
  HeapOptional<daemon::Session> Snapshot;             // the "reset" opening a snapshot
  HeapOptional<protocol::ShellCommand> ShellCommand;  // "shell_command"; history
  HeapOptional<protocol::SideQuestion> SideQuestion;  // "side_question"; the snapshot's "reset"
  HeapOptional<InputReceipt> Receipt;                 // "input", "turn_membership"
  HeapOptional<daemon::Usage> Usage;                  // "usage"
  std::optional<daemon::ToolTrace> ToolTrace;         // "tool"; history
  std::optional<SkillLoad> Skill;                     // history
  std::optional<int64_t> Timestamp;  // history: creation, milliseconds since the epoch
  std::optional<std::map<std::string, DynamicValue>> ToolArgs;  // "tool": the call's arguments
  std::optional<ToolProgress> Progress;                         // "tool_progress"
  std::string MessageID;        // "text", "thinking": the live message
  std::string EntryID;          // history: the transcript entry
  std::string TurnType;         // history: the kind of turn
  std::string Speaker;          // history: who spoke
  std::string MailKind;         // history
  std::string SenderSessionID;  // history: the session that sent a mail
  std::string OperationID;      // "input": the input's identifier; history: the entry's input
  // The run or turn: "text", "thinking", "turn_membership", "retry", "error",
  // "turn_completed"; history.
  std::string TurnID;
  EventType Type;
  // "text", "thinking", "note", "retry" (the reason's detail), "error" (the
  // message); history.
  std::string Text;
  InputSource Source;          // history: where a user input came from
  std::string Origin;          // "note"
  std::string Summary;         // "compacted"; history
  std::string Strategy;        // "compacted"
  std::string ToolName;        // "tool"; history
  std::string ToolResult;      // "tool"; history
  std::string ToolStatus;      // "tool"; history
  std::string ToolTitle;       // "tool"; history
  std::string ProgressCallID;  // "tool": the progress call this result ends; history
  ResetReason Reset;           // "reset"
  std::string Code;            // "error": the error code
  TurnOutcome Outcome;         // "turn_completed"
  // "message", "committed": live message identifiers that the committed text
  // replaces.
  std::vector<std::string> ReplacesLiveIDs;
  std::vector<PageGlance> Glances;                    // "glances"
  std::vector<protocol::ShellCommand> ShellCommands;  // the snapshot's "reset"
  std::vector<ImageMetadata> Images;                  // history
  std::vector<std::string> SubmissionIDs;             // "turn_membership", "turn_completed"
  int64_t Position = 0;                               // history: transcript position
  int64_t Evicted = 0;                                // "compacted": entries evicted
  int64_t ElapsedMs = 0;                              // "text", "thinking"; history thinking
  int64_t Seq = 0;                                    // "committed": the history high water
  int64_t Sequence = 0;                               // the envelope's sequence; 0 without one
  int64_t Before = 0;            // the snapshot's "reset": position of its first history entry
  bool ReplacesAllLive = false;  // "committed"
  bool ElapsedObserved = false;  // ElapsedMs holds a value
  bool More = false;             // the snapshot's "reset": older history exists
  // Rebuilt from history or from a snapshot's usage, not published live.
  bool Replayed = false;
  bool SnapshotOrigin = false;   // delivered as part of a reset snapshot
  bool EndsIdleHistory = false;  // the snapshot's "usage": the session was idle
};

// Every member is written under its own name, in declaration order, absent
// values as null (the command line prints session turns this way). The
// encoder is compiled once, in stream_event.cpp.
template <typename R = StreamEvent>
constexpr auto JsonFields(const StreamEvent*) {
  using namespace json;
  return Fields(
      "daemon.StreamEvent", Field(&R::Invalidation, "Invalidation", MayBeNull),
      Field(&R::Status, "Status", MayBeNull), Field(&R::Kernel, "Kernel", MayBeNull),
      Field(&R::Snapshot, "Snapshot", MayBeNull),
      Field(&R::ShellCommand, "ShellCommand", MayBeNull),
      Field(&R::SideQuestion, "SideQuestion", MayBeNull), Field(&R::Receipt, "Receipt", MayBeNull),
      Field(&R::Usage, "Usage", MayBeNull), Field(&R::ToolTrace, "ToolTrace", MayBeNull),
      Field(&R::Skill, "Skill", MayBeNull), Field(&R::Timestamp, "Timestamp", MayBeNull),
      Field(&R::ToolArgs, "ToolArgs", MayBeNull), Field(&R::Progress, "Progress", MayBeNull),
      Field(&R::MessageID, "MessageID", Required), Field(&R::EntryID, "EntryID", Required),
      Field(&R::TurnType, "TurnType", Required), Field(&R::Speaker, "Speaker", Required),
      Field(&R::MailKind, "MailKind", Required),
      Field(&R::SenderSessionID, "SenderSessionID", Required),
      Field(&R::OperationID, "OperationID", Required), Field(&R::TurnID, "TurnID", Required),
      Field(&R::Type, "Type", Required), Field(&R::Text, "Text", Required),
      Field(&R::Source, "Source", Required), Field(&R::Origin, "Origin", Required),
      Field(&R::Summary, "Summary", Required), Field(&R::Strategy, "Strategy", Required),
      Field(&R::ToolName, "ToolName", Required), Field(&R::ToolResult, "ToolResult", Required),
      Field(&R::ToolStatus, "ToolStatus", Required), Field(&R::ToolTitle, "ToolTitle", Required),
      Field(&R::ProgressCallID, "ProgressCallID", Required), Field(&R::Reset, "Reset", Required),
      Field(&R::Code, "Code", Required), Field(&R::Outcome, "Outcome", Required),
      Field(&R::ReplacesLiveIDs, "ReplacesLiveIDs", MayBeNull),
      Field(&R::Glances, "Glances", MayBeNull),
      Field(&R::ShellCommands, "ShellCommands", MayBeNull), Field(&R::Images, "Images", MayBeNull),
      Field(&R::SubmissionIDs, "SubmissionIDs", MayBeNull),
      Field(&R::Position, "Position", Required), Field(&R::Evicted, "Evicted", Required),
      Field(&R::ElapsedMs, "ElapsedMs", Required), Field(&R::Seq, "Seq", Required),
      Field(&R::Sequence, "Sequence", Required), Field(&R::Before, "Before", Required),
      Field(&R::ReplacesAllLive, "ReplacesAllLive", Required),
      Field(&R::ElapsedObserved, "ElapsedObserved", Required), Field(&R::More, "More", Required),
      Field(&R::Replayed, "Replayed", Required),
      Field(&R::SnapshotOrigin, "SnapshotOrigin", Required),
      Field(&R::EndsIdleHistory, "EndsIdleHistory", Required));
}
void JsonEncode(json::Writer& w, const StreamEvent& v);

}  // namespace veltra::daemon
