// The session event decoders: one table from event type to the decoder that
// checks the type's payload and fills a StreamEvent.
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daemon/core/rpc/decode.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "daemon/core/rpc/operation.hpp"
#include "daemon/core/rpc/page_values.hpp"
#include "daemon/core/rpc/receipts.hpp"
#include "daemon/core/rpc/run_status.hpp"
#include "daemon/stream/detail/event_decode.hpp"
#include "daemon/stream/detail/history.hpp"
#include "daemon/stream/detail/tool_trace.hpp"
#include "platform/json/codec.hpp"
#include "platform/json/reader.hpp"

namespace veltra::daemon {

namespace {

// ---- payload records ----------------------------------------------------------------------
// Each lists its members in the order the required names are looked for.
// Members that are only passed on or checked for presence are read as views
// into the event's document (jsonView), never copied out.

struct resetData {
  std::string Reason;
};
// The pointer parameter has no name and is never read: its type alone picks the overload for a
// record. The other records below follow the same pattern.
template <typename R = resetData>
constexpr auto JsonFields(const resetData*) {
  using namespace json;
  return Fields("daemon.resetData", Field(&R::Reason, "reason", Required));
}

struct inputData {
  protocol::Input Input;
};
template <typename R = inputData>
constexpr auto JsonFields(const inputData*) {
  using namespace json;
  return Fields("daemon.inputData", Field(&R::Input, "input", Required));
}

struct messageData {
  jsonView Entry;
  std::optional<std::vector<std::string>> ReplacesLiveIDs;
};
template <typename R = messageData>
constexpr auto JsonFields(const messageData*) {
  using namespace json;
  return Fields("daemon.messageData", Field(&R::Entry, "entry", Required),
                Field(&R::ReplacesLiveIDs, "replaces_live_ids", AbsentOrNull));
}

struct noteData {
  std::string EntryID;
  std::string Origin;
  std::string Text;
  // The decoder asks that this member be there, if only as null, and passes nothing of it on.
  jsonView Mail;
};
template <typename R = noteData>
constexpr auto JsonFields(const noteData*) {
  using namespace json;
  return Fields("daemon.noteData", Field(&R::EntryID, "entry_id", Required),
                Field(&R::Origin, "origin", Required), Field(&R::Text, "text", Required),
                Field(&R::Mail, "mail", MayBeNull));
}

struct shellCommandData {
  protocol::ShellCommand ShellCommand;
};
template <typename R = shellCommandData>
constexpr auto JsonFields(const shellCommandData*) {
  using namespace json;
  return Fields("daemon.shellCommandData", Field(&R::ShellCommand, "shell_command", Required));
}

struct sideQuestionData {
  protocol::SideQuestion SideQuestion;
};
template <typename R = sideQuestionData>
constexpr auto JsonFields(const sideQuestionData*) {
  using namespace json;
  return Fields("daemon.sideQuestionData", Field(&R::SideQuestion, "side_question", Required));
}

struct toolProgressData {
  jsonView Progress;
};
template <typename R = toolProgressData>
constexpr auto JsonFields(const toolProgressData*) {
  using namespace json;
  return Fields("daemon.toolProgressData", Field(&R::Progress, "progress", Required));
}

struct kernelData {
  protocol::Kernel Kernel;
};
template <typename R = kernelData>
constexpr auto JsonFields(const kernelData*) {
  using namespace json;
  return Fields("daemon.kernelData", Field(&R::Kernel, "kernel", Required));
}

struct glancesData {
  std::vector<protocol::Glance> Glances;
};
template <typename R = glancesData>
constexpr auto JsonFields(const glancesData*) {
  using namespace json;
  return Fields("daemon.glancesData", Field(&R::Glances, "glances", Required));
}

struct committedData {
  int64_t HighWater = 0;
  // Null gets through the table as no list, so that decodeCommittedEvent can refuse it with its
  // own field error; an empty list is a valid value.
  std::optional<std::vector<std::string>> ReplacesLiveIDs;
  bool ReplacesAllLive = false;
};
template <typename R = committedData>
constexpr auto JsonFields(const committedData*) {
  using namespace json;
  return Fields("daemon.committedData", Field(&R::HighWater, "high_water", Required),
                Field(&R::ReplacesLiveIDs, "replaces_live_ids", MayBeNull),
                Field(&R::ReplacesAllLive, "replaces_all_live", Required));
}

struct turnCompletedData {
  std::string RunID;
  std::string State;
  std::optional<std::vector<std::string>> InputIDs;
  // Read so that its presence and type are checked; like Truncated, it does not reach the event.
  int64_t InputCount = 0;
  bool Truncated = false;
};
template <typename R = turnCompletedData>
constexpr auto JsonFields(const turnCompletedData*) {
  using namespace json;
  return Fields("daemon.turnCompletedData", Field(&R::RunID, "run_id", Required),
                Field(&R::State, "state", Required), Field(&R::InputIDs, "input_ids", MayBeNull),
                Field(&R::InputCount, "input_count", Required),
                Field(&R::Truncated, "truncated", Required));
}

struct retryData {
  std::string RunID;
  int64_t Attempt = 0;
  protocol::SafeReason Reason;
  int64_t DelayMs = 0;
};
template <typename R = retryData>
constexpr auto JsonFields(const retryData*) {
  using namespace json;
  return Fields("daemon.retryData", Field(&R::RunID, "run_id", Required),
                Field(&R::Attempt, "attempt", Required), Field(&R::Reason, "reason", Required),
                Field(&R::DelayMs, "delay_ms", Required));
}

struct errorData {
  // Null for an error that names no run, which the event then shows as an empty TurnID.
  std::optional<std::string> RunID;
  std::string Code;
  std::string Message;
};
template <typename R = errorData>
constexpr auto JsonFields(const errorData*) {
  using namespace json;
  return Fields("daemon.errorData", Field(&R::RunID, "run_id", MayBeNull),
                Field(&R::Code, "code", Required), Field(&R::Message, "message", Required));
}

struct invalidateData {
  std::string Kind;
  std::string URL;
};
template <typename R = invalidateData>
constexpr auto JsonFields(const invalidateData*) {
  using namespace json;
  return Fields("daemon.invalidateData", Field(&R::Kind, "kind", Required),
                Field(&R::URL, "url", Required));
}

// ---- the decoders -------------------------------------------------------------------------

// What one decoder sees of an envelope.
struct eventInput {
  // Borrowed from the caller, as data is: both must outlive the decoder's call, and what the event
  // keeps has to be copied out of them.
  std::string_view type;
  // The decoders do not read it. decodeChatEnvelopeInto checks it before the decoder runs and
  // writes it to the event afterwards.
  std::optional<int64_t> sequence;
  json::Value data;  // in the document of the event
  // The size the caller measured, which only the tool progress decoder looks at. decodeChatEvent
  // passes the length of the whole envelope, not that of the payload.
  size_t encodedSize;
  const eventContentReader* reader;  // null: referenced content is not fetched
};

// A decoder fills the event it is given (a default one) in place; events are
// large, and a batch's are decoded straight into its list.
using eventDecoder = Error (*)(const eventInput& in, StreamEvent& ev);

// The payload must be an object with every named member (null counts).
template <typename T>
Error payload(const eventInput& in, T& out, std::initializer_list<std::string_view> required) {
  return decodeRequiredValue(in.data, out, required);
}

Error decodeResetEvent(const eventInput& in, StreamEvent& ev) {
  resetData d;
  VELTRA_RETURN_IF_ERROR(payload(in, d, {"reason"}));
  // The reasons are a closed set: any other text fails the event instead of being handed on as an
  // unknown reason.
  if (d.Reason != ResetInitial && d.Reason != ResetRecovery && d.Reason != ResetGenerationChanged &&
      d.Reason != ResetReplayUnavailable) {
    return newResponseFieldError("reset reason");
  }
  ev.Type = EventReset;
  ev.Reset = std::move(d.Reason);
  return {};
}

Error decodeStatusEvent(const eventInput& in, StreamEvent& ev) {
  protocol::SessionStatus status;
  VELTRA_RETURN_IF_ERROR(decodeRequiredValue(in.data, status));
  // The phase is checked on the wire record, before statusValue converts it, so an unknown phase
  // is reported as an error and never reaches the conversion.
  if (!KnownWirePhase(status.Phase)) return newResponseFieldError("status.phase");
  ev.Type = EventStatus;
  ev.Status = statusValue(status);
  return {};
}

Error decodeInputEvent(const eventInput& in, StreamEvent& ev) {
  inputData d;
  VELTRA_RETURN_IF_ERROR(payload(in, d, {"input"}));
  VELTRA_RETURN_IF_ERROR(validInput(d.Input));
  ev.Type = EventInput;
  ev.OperationID = d.Input.ID;
  // An input that already belongs to a turn is delivered as a membership of that turn, with the
  // input's ID as the single submission; the type set just above is then replaced. Without a turn
  // the event stays a plain input.
  if (d.Input.Turn) {
    ev.Type = EventTurnMembership;
    ev.TurnID = d.Input.Turn->ID;
    ev.SubmissionIDs = {d.Input.ID};
  }
  // Fills the Input part of a new receipt and leaves the rest of it at its defaults. It has to
  // come last, because the move empties the ID and turn that the lines above copy.
  static_cast<protocol::Input&>(ev.Receipt.emplace()) = std::move(d.Input);
  return {};
}
// Serves both "text" and "thinking", which differ only in the type taken from the envelope. It
// accepts what liveTextAsWritten declines, such as members with escaped keys, so the two must
// agree on the fields they fill.
Error decodeLiveTextEvent(const eventInput& in, StreamEvent& ev) {
  liveTextData d;
  d.Text.swap(ev.Text);  // the room ev may bring
  VELTRA_RETURN_IF_ERROR(payload(in, d, {"run_id", "message_id", "text"}));
  // Both identities must have content, but the text itself may be empty.
  if (d.RunID.empty() || d.MessageID.empty()) return newResponseFieldError("message identity");
  ev.Type = in.type;
  ev.Text = std::move(d.Text);
  ev.TurnID = std::move(d.RunID);
  ev.MessageID = std::move(d.MessageID);
  // Absent and null both leave the event's defaults, which is right only because a decoder is
  // given a default event. ElapsedObserved tells a measured 0 from no measurement; fillLiveText,
  // whose event may be reused, writes both fields each time.
  if (d.ElapsedMs) {
    ev.ElapsedMs = *d.ElapsedMs;
    ev.ElapsedObserved = true;
  }
  return {};
}

// Takes the entry through the history conversions: wire record, history entry, fetched content
// when there is a reader, then event. Sending a list of one lets it use the same functions as a
// page of history.
Error decodeMessageEvent(const eventInput& in, StreamEvent& ev) {
  messageData d;
  VELTRA_RETURN_IF_ERROR(payload(in, d, {"entry"}));
  const json::Value entry = d.Entry.value;
  protocol::HistoryEntry wire;
  VELTRA_RETURN_IF_ERROR(json::DecodeValue(entry, wire, {json::DecodeMode::Plain}));
  // Content that is missing or null is no content, which the wire record's
  // list cannot tell from an empty one.
  std::optional<json::Value> content = entry.IsObject() ? entry.Find("content") : std::nullopt;
  const bool absent = !content || content->IsNull();
  std::vector<protocol::HistoryEntry> one;
  one.push_back(std::move(wire));
  VELTRA_ASSIGN_OR_RETURN(std::vector<historyEntry> entries, decodeHistoryEntries(std::move(one)));
  // Done before hydrateHistory, so that it too sees an entry without content and not one with an
  // empty list.
  if (absent) entries.front().parts.reset();
  if (in.reader) {
    Result<std::vector<historyEntry>> hydrated =
        hydrateHistory(in.reader->ctx, in.reader->conn, in.reader->session, entries);
    if (!hydrated.ok()) {
      return classifyStreamFailure(MakeError<HistoryReadError>(hydrated.error()));
    }
    entries = std::move(*hydrated);
  }
  // This assigns the whole event, so whatever ev held is gone. Members that come from the payload
  // and not from the entry, such as the replaced live IDs, must be set after it.
  VELTRA_ASSIGN_OR_RETURN(ev, historyEntryEvent(entries.front()));
  // A tool call waits for its result; a continuation carries nothing.
  if (ev.Type.empty()) return errIgnoredEvent();
  if (d.ReplacesLiveIDs) ev.ReplacesLiveIDs = std::move(*d.ReplacesLiveIDs);
  return {};
}

Error decodeNoteEvent(const eventInput& in, StreamEvent& ev) {
  noteData d;
  VELTRA_RETURN_IF_ERROR(payload(in, d, {"entry_id", "origin", "text", "mail"}));
  ev.Type = EventNote;
  ev.Text = std::move(d.Text);
  ev.Origin = std::move(d.Origin);
  return {};
}

Error decodeShellCommandEvent(const eventInput& in, StreamEvent& ev) {
  shellCommandData d;
  VELTRA_RETURN_IF_ERROR(payload(in, d, {"shell_command"}));
  // Checked while the record is still the decoder's own, so a refused command leaves the event
  // untouched.
  VELTRA_RETURN_IF_ERROR(validShellCommand(d.ShellCommand));
  ev.Type = EventShellCommand;
  ev.ShellCommand = std::move(d.ShellCommand);
  return {};
}

Error decodeSideQuestionEvent(const eventInput& in, StreamEvent& ev) {
  sideQuestionData d;
  VELTRA_RETURN_IF_ERROR(payload(in, d, {"side_question"}));
  VELTRA_RETURN_IF_ERROR(validSideQuestion(d.SideQuestion));
  ev.Type = EventSideQuestion;
  ev.SideQuestion = std::move(d.SideQuestion);
  return {};
}

Error decodeToolProgressEvent(const eventInput& in, StreamEvent& ev) {
  // Tested before the payload is decoded: 8192 bytes pass, 8193 do not. decodeToolProgress then
  // applies the same limit to the bytes of the progress value alone, with an error text of its
  // own.
  if (in.encodedSize > kMaxToolProgressBytes) return New("tool_progress exceeds 8 KiB");
  toolProgressData d;
  VELTRA_RETURN_IF_ERROR(payload(in, d, {"progress"}));
  VELTRA_ASSIGN_OR_RETURN(ev.Progress, decodeToolProgress(d.Progress.value));
  ev.Type = EventToolProgress;
  return {};
}

// The tool payload by the table: the texts into the event, the arguments,
// result and trace handed back as views. True when content fetched by
// reference has already completed the event instead.
Result<bool> decodeToolEventByTable(const eventInput& in, StreamEvent& ev, json::Value& arguments,
                                    json::Value& result, json::Value& trace) {
  basicToolEventData<jsonView> d;
  VELTRA_RETURN_IF_ERROR(payload(in, d,
                                 {"tool_call_id", "progress_call_id", "name", "arguments", "result",
                                  "trace", "content_complete", "reference"}));
  // The call, its progress and its name must each be non-empty; toolPayloadAsWritten keeps the
  // same rule through identityString.
  if (d.ToolCallID.empty() || d.ProgressCallID.empty() || d.Name.empty()) {
    return newResponseFieldError("tool identity");
  }
  ev.Type = EventTool;
  ev.ToolName = std::move(d.Name);
  ev.ProgressCallID = std::move(d.ProgressCallID);
  ev.ToolStatus = d.Status.value_or("");
  ev.ToolTitle = d.Title.value_or("");
  // Either sign is enough: a reference, or content marked incomplete. Without a reader nothing is
  // fetched and the members are delivered as they came, even when they are incomplete.
  if (in.reader && (d.Reference || !d.ContentComplete)) {
    // Content fetched by reference replaces members of the payload, so the
    // payload becomes a record of its own, and the members are read from
    // their texts.
    toolEventData owned;
    // Only the content, its completeness and the reference go into this record. The name, status
    // and title were already taken from the payload above, and fetching does not change them in
    // the event.
    owned.Arguments.text = d.Arguments.value.Raw();
    owned.Result.text = d.Result.value.Raw();
    owned.Trace.text = d.Trace.value.Raw();
    owned.ContentComplete = d.ContentComplete;
    owned.Reference = std::move(d.Reference);
    if (Error err = in.reader->hydrateTool(owned)) return classifyStreamFailure(err);
    // A null trace is no trace, as an absent one is.
    if (owned.Trace.text != "null") ev.ToolTrace = ParseToolTrace(owned.Trace.text);
    // Arguments that cannot be read, or that are not an object, are no error: the event simply has
    // no ToolArgs.
    if (Result<DynamicValue> args = dynamicValue(owned.Arguments.text);
        args.ok() && args->kind == DynamicValue::Kind::Object) {
      ev.ToolArgs = std::move(args->Object);
    }
    // Decode's result is true on failure. A result that is a JSON string is delivered as its text,
    // so "ok" in quotes becomes the two letters; one that does not decode as a string, such as
    // {"a":1}, is delivered as its own JSON.
    if (json::Decode(owned.Result.text, ev.ToolResult))
      ev.ToolResult = std::move(owned.Result.text);
    return true;
  }
  // These views point into the event's document, so the caller has to use them while that document
  // lives.
  arguments = d.Arguments.value;
  result = d.Result.value;
  trace = d.Trace.value;
  return false;
}

// A call's arguments into args, which may hold another call's: when they
// name the same members, in the map's order and without escapes, each value
// is written into the node already there.
void argumentsInto(json::Value object, std::map<std::string, DynamicValue>& args) {
  // Equal sizes are what keeps the iterator below from running past the map's end. They also rule
  // out duplicates: against a map of a and b, the object {"a":1,"a":2} has the right size but
  // fails at its second key.
  bool same = args.size() == object.size();
  if (same) {
    auto it = args.begin();
    for (const json::Member m : object.Members()) {
      const std::optional<std::string_view> key = m.key.StringView();
      // An escaped key has no plain view and counts as different, and so does a key out of the
      // map's order: {"b":1,"a":2} against a map of a and b is rebuilt, although the names are the
      // same.
      if (!key || !json::detail::sameKey(it->first, *key)) {
        same = false;
        break;
      }
      ++it;
    }
  }
  if (!same) {
    args.clear();
    dynamicMembersInto(object, args);
    return;
  }
  // A second pass, so that no value is overwritten until every key has matched. Keys and nodes now
  // pair up by position, and no lookup is needed.
  auto it = args.begin();
  for (const json::Member m : object.Members()) dynamicAssign(m.value, (it++)->second);
}

}  // namespace

// Shared by decodeToolEvent and fillTool. The latter may bring an event that still holds an
// earlier call, so each of the three members is either written or cleared on every path; a branch
// that left one alone would show the earlier call's content.
void toolContentInto(json::Value arguments, json::Value result, json::Value trace,
                     StreamEvent& ev) {
  if (trace.IsNull()) {
    ev.ToolTrace.reset();
  } else {
    ev.ToolTrace = ParseToolTrace(trace.Raw());
  }
  if (arguments.IsObject()) {
    // The map already there is handed over with its old members, which argumentsInto reuses or
    // clears.
    argumentsInto(arguments, ev.ToolArgs ? *ev.ToolArgs : ev.ToolArgs.emplace());
  } else {
    ev.ToolArgs.reset();
  }
  // A JSON string is taken as its text (decoded into the room the result
  // has), anything else as it was sent.
  if (result.IsString()) {
    result.AssignString(ev.ToolResult);
    return;
  }
  // Cleared first, so that nothing of an earlier result is left if decoding accepts the value
  // without writing to it.
  ev.ToolResult.clear();
  if (json::DecodeValue(result, ev.ToolResult)) ev.ToolResult = result.Raw();
}

namespace {

Error decodeToolEvent(const eventInput& in, StreamEvent& ev) {
  json::Value arguments, result, trace;
  VELTRA_ASSIGN_OR_RETURN(bool complete, decodeToolEventByTable(in, ev, arguments, result, trace));
  // When the content was fetched, the three views were never set and the event is finished, so
  // they must not be passed on.
  if (complete) return {};
  toolContentInto(arguments, result, trace, ev);
  return {};
}

Error decodeUsageEvent(const eventInput& in, StreamEvent& ev) {
  protocol::Usage usage;
  VELTRA_RETURN_IF_ERROR(decodeRequiredValue(in.data, usage));
  ev.Type = EventUsage;
  ev.Usage = usageValue(usage);
  return {};
}

Error decodeKernelEvent(const eventInput& in, StreamEvent& ev) {
  kernelData d;
  VELTRA_RETURN_IF_ERROR(payload(in, d, {"kernel"}));
  ev.Type = EventKernel;
  ev.Kernel = std::move(d.Kernel);
  return {};
}

constexpr size_t kMaxEventGlances = 16;

Error decodeGlancesEvent(const eventInput& in, StreamEvent& ev) {
  glancesData d;
  VELTRA_RETURN_IF_ERROR(payload(in, d, {"glances"}));
  // Exactly 16 glances are accepted; 17 fail the whole event, and the list is not cut short.
  if (d.Glances.size() > kMaxEventGlances) return newResponseFieldError("glances");
  ev.Type = EventGlances;
  ev.Glances = glancesValue(d.Glances);
  return {};
}

constexpr size_t kMaxLiveReplacements = 256;

Error decodeCommittedEvent(const eventInput& in, StreamEvent& ev) {
  committedData d;
  VELTRA_RETURN_IF_ERROR(payload(in, d, {"high_water", "replaces_live_ids", "replaces_all_live"}));
  // Zero is a valid high water; only negative values are refused.
  if (d.HighWater < 0) return newResponseFieldError("history high water");
  // The list must be there, with at most 256 identities. An empty list passes, while null is
  // refused here because the table let it through.
  if (!d.ReplacesLiveIDs || d.ReplacesLiveIDs->size() > kMaxLiveReplacements) {
    return newResponseFieldError("live replacement identities");
  }
  for (const std::string& id : *d.ReplacesLiveIDs) {
    if (id.empty()) return newResponseFieldError("live replacement identity");
  }
  ev.Type = EventCommitted;
  // Seq is the high water of the history. It is not the event's place in the stream, which is
  // Sequence and is set by decodeChatEnvelopeInto.
  ev.Seq = d.HighWater;
  ev.ReplacesLiveIDs = std::move(*d.ReplacesLiveIDs);
  ev.ReplacesAllLive = d.ReplacesAllLive;
  return {};
}

Error decodeTurnCompletedEvent(const eventInput& in, StreamEvent& ev) {
  turnCompletedData d;
  VELTRA_RETURN_IF_ERROR(
      payload(in, d, {"run_id", "state", "input_ids", "input_count", "truncated"}));
  // Null input IDs are refused, but an empty list is a turn completed without any.
  if (d.RunID.empty() || !d.InputIDs) return newResponseFieldError("turn completion");
  std::string_view outcome;
  if (d.State == "completed") {
    outcome = OutcomeCompleted;
  } else if (d.State == "failed" || d.State == "abandoned") {
    // Four wire states become three outcomes: an abandoned turn is shown to the client as failed.
    // A state outside these four is an error.
    outcome = OutcomeFailed;
  } else if (d.State == "interrupted") {
    outcome = OutcomeInterrupted;
  } else {
    return newResponseFieldError("turn state");
  }
  ev.Type = EventTurnCompleted;
  ev.TurnID = std::move(d.RunID);
  ev.SubmissionIDs = std::move(*d.InputIDs);
  ev.Outcome = outcome;
  return {};
}

Error decodeRetryEvent(const eventInput& in, StreamEvent& ev) {
  retryData d;
  VELTRA_RETURN_IF_ERROR(payload(in, d, {"run_id", "attempt", "reason", "delay_ms"}));
  ev.Type = EventRetry;
  ev.TurnID = std::move(d.RunID);
  // Of the retry, the event carries the run and the reason's detail; the attempt and the delay are
  // checked by decoding and go no further.
  ev.Text = std::move(d.Reason.Detail);
  return {};
}

Error decodeCompactedEvent(const eventInput& in, StreamEvent& ev) {
  protocol::CompactionObservation c;
  VELTRA_RETURN_IF_ERROR(json::DecodeValue(in.data, c, {json::DecodeMode::Plain}));
  ev.Type = EventCompacted;
  ev.Evicted = c.EvictedEntries;
  ev.Summary = std::move(c.Summary);
  ev.Strategy = c.Strategy.value_or("");
  return {};
}

Error decodeErrorEvent(const eventInput& in, StreamEvent& ev) {
  errorData d;
  VELTRA_RETURN_IF_ERROR(payload(in, d, {"run_id", "code", "message"}));
  // The daemon could not publish the turn's history: the stream starts over.
  if (d.Code == "history_publication_failed") {
    return MakeError<APIError>(503, d.Code, d.Message);
  }
  ev.Type = EventError;
  ev.Text = std::move(d.Message);
  ev.TurnID = d.RunID.value_or("");
  ev.Code = std::move(d.Code);
  return {};
}

Error decodeInvalidateEvent(const eventInput& in, StreamEvent& ev) {
  invalidateData d;
  VELTRA_RETURN_IF_ERROR(payload(in, d, {"kind", "url"}));
  ResourceInvalidation inv;
  // Each kind sets exactly one flag, and an unknown kind is an error, so an invalidation never
  // leaves here with no flag set.
  if (d.Kind == "session") {
    inv.Session = true;
  } else if (d.Kind == "settings") {
    inv.Settings = true;
  } else if (d.Kind == "catalog") {
    inv.Catalog = true;
  } else if (d.Kind == "context") {
    inv.Context = true;
  } else if (d.Kind == "extension") {
    inv.Extension = true;
  } else {
    return newResponseFieldError("invalidation kind");
  }
  if (!d.URL.starts_with('/') || d.URL.starts_with("//")) {
    return newResponseFieldError("invalidation URL");
  }
  inv.URL = std::move(d.URL);
  ev.Type = EventInvalidate;
  ev.Invalidation = std::move(inv);
  return {};
}

// The table lists this type so that a failure sent as an ordinary event is an error. Without the
// entry the lookup would find nothing and the event would be passed over as an unknown type.
Error decodeFailureEvent(const eventInput&, StreamEvent&) {
  return New("failure must be a terminal batch");
}

struct decoderEntry {
  std::string_view type;
  eventDecoder decode;
};

// Read-only and shared by every task. The kinds a running turn publishes
// most often come first: the lookup is a scan, and a type is compared only
// with names of its own length.
constexpr decoderEntry kChatEventDecoders[] = {
    {"text", decodeLiveTextEvent},
    {"thinking", decodeLiveTextEvent},
    {"tool_progress", decodeToolProgressEvent},
    {"tool", decodeToolEvent},
    {"status", decodeStatusEvent},
    {"usage", decodeUsageEvent},
    {"message", decodeMessageEvent},
    {"committed", decodeCommittedEvent},
    {"input", decodeInputEvent},
    {"reset", decodeResetEvent},
    {"note", decodeNoteEvent},
    {"shell_command", decodeShellCommandEvent},
    {"side_question", decodeSideQuestionEvent},
    {"kernel", decodeKernelEvent},
    {"glances", decodeGlancesEvent},
    {"turn_completed", decodeTurnCompletedEvent},
    {"retry", decodeRetryEvent},
    {"compacted", decodeCompactedEvent},
    {"error", decodeErrorEvent},
    {"invalidate", decodeInvalidateEvent},
    {"failure", decodeFailureEvent},
};

// Null for a type that the table does not list, which decodeChatEnvelopeInto reports as no event
// and not as an error.
eventDecoder chatEventDecoder(std::string_view type) {
  for (const decoderEntry& e : kChatEventDecoders) {
    if (json::detail::sameKey(e.type, type)) return e.decode;
  }
  return nullptr;
}

}  // namespace

// Takes a value of any kind, null included, and cannot fail. present is what later tells a member
// that was sent as null from one that was not sent.
bool JsonDecode(json::Value v, jsonView& out, json::DecodeContext&) {
  out.value = v;
  out.present = true;
  return true;
}

std::string JsonTypeName(const jsonView*) { return "json.RawMessage"; }

bool JsonDecode(json::Value v, jsonViewList& out, json::DecodeContext& ctx) {
  // Only the outer kind is checked here; the elements stay undecoded.
  if (!v.IsArray()) return ctx.FailWrongType(v, json::Kind::Array, JsonTypeName(&out));
  out.array = v;
  return true;
}

std::string JsonTypeName(const jsonViewList*) { return "[]json.RawMessage"; }

// One shared value, made on the first call, that a decoder returns to say the payload was sound
// but yields no event. decodeChatEnvelopeInto recognises it with Is and turns it into false, so
// callers of that function do not see it.
const Error& errIgnoredEvent() {
  static const Error err = New("ignored event");
  return err;
}

Result<sessionEventEnvelope> decodeEventEnvelope(std::string_view raw) {
  sessionEventEnvelope env;
  // The sequence is not among the required names because some types may come without one;
  // envelopeRules decides that once the type is known.
  VELTRA_RETURN_IF_ERROR(decodeRequired(raw, env, {"type", "data"}));
  return env;
}

// The counterpart of decodeEventEnvelope for an event already parsed. The data in out is a view,
// valid only as long as the event's document.
Error decodeEventEnvelopeValue(json::Value event, sessionEventView& out) {
  return decodeRequiredValue(event, out, {"type", "data"});
}

Result<std::string> eventEnvelopeType(std::string_view raw) {
  sessionEventEnvelope env;
  // Plain mode and no list of required names: this asks only for the type and does not judge the
  // envelope as decodeEventEnvelope does.
  VELTRA_RETURN_IF_ERROR(json::Decode(raw, env, {json::DecodeMode::Plain}));
  // The explicit move is needed, since a member of a local object is not moved from implicitly on
  // return.
  return std::move(env.Type);
}

Result<std::string> eventEnvelopeTypeValue(json::Value event) {
  sessionEventView env;
  VELTRA_RETURN_IF_ERROR(json::DecodeValue(event, env, {json::DecodeMode::Plain}));
  return std::move(env.Type);
}

namespace {

// The rules every envelope meets before its type's decoder runs.
Error envelopeRules(std::string_view type, std::optional<int64_t> sequence, bool noData) {
  if (type.empty() || noData) return newResponseFieldError("event");
  // Sequences start at 1, so 0 and negative values are refused along with a missing one. Only a
  // reset and a failure may go without.
  if (type != EventReset && type != EventFailure && (!sequence || *sequence <= 0)) {
    return newResponseFieldError("event sequence");
  }
  return {};
}

}  // namespace

// True when out holds an event, false when there is none to deliver. After false or an error out
// may be partly filled, since decoders write in place, so the caller must not use it then.
Result<bool> decodeChatEnvelopeInto(std::string_view type, std::optional<int64_t> sequence,
                                    const jsonView& data, size_t encodedSize,
                                    const eventContentReader* reader, StreamEvent& out) {
  // Checked before the type is looked up, so an unknown type without a sequence is an error, while
  // one with a valid envelope just gives false.
  VELTRA_RETURN_IF_ERROR(envelopeRules(type, sequence, !data.present || data.value.IsNull()));
  const eventDecoder decoder = chatEventDecoder(type);
  if (decoder == nullptr) return false;
  if (Error err = decoder(eventInput{type, sequence, data.value, encodedSize, reader}, out)) {
    if (Is(err, errIgnoredEvent())) return false;
    return err;
  }
  // Set after the decoder because decodeMessageEvent replaces the whole event. A reset without a
  // sequence gets 0.
  out.Sequence = sequence.value_or(0);
  return true;
}

Result<std::optional<StreamEvent>> decodeChatEnvelope(std::string_view type,
                                                      std::optional<int64_t> sequence,
                                                      const json::RawValue& data,
                                                      size_t encodedSize,
                                                      const eventContentReader* reader) {
  // The rules run again on the parsed value below, but here they make empty data an "event" field
  // error and not a parse error.
  VELTRA_RETURN_IF_ERROR(envelopeRules(type, sequence, data.text.empty() || data.text == "null"));
  // The document ends with this call, so the event may not keep any view into it.
  json::Document doc;
  VELTRA_RETURN_IF_ERROR(json::ParseInto(doc, data.text));
  // The event is built inside the optional and filled there, which spares a move of a large value;
  // it is dropped again when the decoder made none.
  std::optional<StreamEvent> out(std::in_place);
  VELTRA_ASSIGN_OR_RETURN(
      bool made, decodeChatEnvelopeInto(type, sequence, jsonView{doc.Root(), true}, encodedSize,
                                        reader, *out));
  if (!made) out.reset();
  return out;
}

Result<std::optional<StreamEvent>> decodeChatEvent(std::string_view raw) {
  VELTRA_ASSIGN_OR_RETURN(sessionEventEnvelope env, decodeEventEnvelope(raw));
  // The size is that of the whole envelope, and without a reader referenced content is left
  // unfetched.
  return decodeChatEnvelope(env.Type, env.Sequence, env.Data, raw.size(), nullptr);
}

}  // namespace veltra::daemon
