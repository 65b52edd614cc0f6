// The session event decoders: one table from event type to the decoder that
// checks the type's payload and fills a StreamEvent.
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daemon/detail/decode.hpp"
#include "daemon/detail/errors.hpp"
#include "daemon/detail/event_decode.hpp"
#include "daemon/detail/history.hpp"
#include "daemon/detail/operation.hpp"
#include "daemon/detail/page_values.hpp"
#include "daemon/detail/receipts.hpp"
#include "daemon/detail/run_status.hpp"
#include "daemon/detail/tool_trace.hpp"
#include "platform/json/codec.hpp"
#include "platform/json/reader.hpp"

namespace veltra::daemon {

namespace {

// ---- payload records ----------------------------------------------------------------------
// Each lists its members in the order the required names are looked for.

struct resetData {
  // Must be one of the four reset reasons that decodeResetEvent compares against; other text fails
  // the event there, not at this field.
  std::string Reason;
};
// The unnamed pointer parameter only selects the overload by record type, so its value plays no
// part. The same shape repeats for the records below.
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

struct liveTextData {
  std::string RunID;
  std::string MessageID;
  std::string Text;
  // Optional so that a missing time stays distinct from a measured 0: decodeLiveTextEvent sets
  // ElapsedObserved only when a value came.
  std::optional<int64_t> ElapsedMs;
};
template <typename R = liveTextData>
constexpr auto JsonFields(const liveTextData*) {
  using namespace json;
  return Fields("daemon.liveTextData", Field(&R::RunID, "run_id", Required),
                Field(&R::MessageID, "message_id", Required), Field(&R::Text, "text", Required),
                Field(&R::ElapsedMs, "elapsed_ms", AbsentOrNull));
}

struct messageData {
  // Kept as raw JSON because decodeMessageEvent reads it twice: once into the wire record and once
  // as a document, to see whether "content" was there at all.
  json::RawValue Entry;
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
  // Looked for but not used: decodeNoteEvent requires the member to be present, accepts null, and
  // does not copy it into the event.
  json::RawValue Mail;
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
  // Left undecoded here; decodeToolProgress gets the raw text and does its own reading.
  json::RawValue Progress;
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
  // The field table lets null through, but decodeCommittedEvent then refuses it with its own field
  // error. An empty list is accepted.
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
  // Null passes the field table and is refused by decodeTurnCompletedEvent, while an empty list is
  // a valid completion without inputs.
  std::optional<std::vector<std::string>> InputIDs;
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
  // Null when the error belongs to no run; the event's TurnID is then empty.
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
  // The type is a view and the data a reference into the caller's envelope, good only while the
  // decoder runs. A decoder must copy whatever the event keeps, as typed does with the type.
  std::string_view type;
  // No decoder reads this; decodeChatEnvelope checks it beforehand and stamps it on the finished
  // event.
  std::optional<int64_t> sequence;
  const json::RawValue& data;
  // Size of the encoded event as the caller gives it; decodeChatEvent passes the length of the
  // whole envelope, not just of the data. Only the tool progress decoder looks at it.
  size_t encodedSize;
  const eventContentReader* reader;  // null: referenced content is not fetched
};

using eventDecoder = Result<StreamEvent> (*)(const eventInput& in);

// The payload must be an object with every named member (null counts).
template <typename T>
Result<T> payload(const eventInput& in, std::initializer_list<std::string_view> required) {
  // Value-initialised, so members that are optional and missing from the payload hold empty or
  // zero values instead of garbage.
  T out{};
  VELTRA_RETURN_IF_ERROR(decodeRequired(in.data.text, out, required));
  return out;
}

// Starts an event with nothing but its type set, so a field that a decoder does not fill keeps its
// StreamEvent default.
StreamEvent typed(std::string_view type) {
  StreamEvent ev;
  ev.Type = std::string(type);
  return ev;
}

Result<StreamEvent> decodeResetEvent(const eventInput& in) {
  VELTRA_ASSIGN_OR_RETURN(resetData d, payload<resetData>(in, {"reason"}));
  if (d.Reason != ResetInitial && d.Reason != ResetRecovery && d.Reason != ResetGenerationChanged &&
      d.Reason != ResetReplayUnavailable) {
    return newResponseFieldError("reset reason");
  }
  StreamEvent ev = typed(EventReset);
  ev.Reset = std::move(d.Reason);
  return ev;
}

Result<StreamEvent> decodeStatusEvent(const eventInput& in) {
  protocol::SessionStatus status;
  VELTRA_RETURN_IF_ERROR(decodeRequired(in.data.text, status));
  // Has to come before statusValue, whose precondition is a known phase.
  if (!KnownWirePhase(status.Phase)) return newResponseFieldError("status.phase");
  StreamEvent ev = typed(EventStatus);
  // No kernel is at hand in this decoder, so it passes the empty one that statusValue accepts for
  // such callers.
  ev.Status = statusValue(status, protocol::Kernel{});
  return ev;
}

Result<StreamEvent> decodeInputEvent(const eventInput& in) {
  VELTRA_ASSIGN_OR_RETURN(inputData d, payload<inputData>(in, {"input"}));
  VELTRA_RETURN_IF_ERROR(validInput(d.Input));
  StreamEvent ev = typed(EventInput);
  ev.OperationID = d.Input.ID;
  // An input already assigned to a turn is reported as turn membership instead. Input "i1" in turn
  // "t1" gives OperationID "i1", TurnID "t1" and SubmissionIDs {"i1"}; without a turn only
  // OperationID is set and the type stays EventInput.
  if (d.Input.Turn) {
    ev.Type = std::string(EventTurnMembership);
    ev.TurnID = d.Input.Turn->ID;
    ev.SubmissionIDs = {d.Input.ID};
  }
  // InputReceipt extends the wire input, so assigning through the base reference fills that part
  // and leaves the receipt's own members at their defaults. This moves d.Input away, so the
  // identifiers above must be copied first.
  InputReceipt receipt;
  static_cast<protocol::Input&>(receipt) = std::move(d.Input);
  ev.Receipt = std::move(receipt);
  return ev;
}

// Serves both "text" and "thinking", which share one payload; the event's type is therefore taken
// from the envelope rather than from a constant.
Result<StreamEvent> decodeLiveTextEvent(const eventInput& in) {
  VELTRA_ASSIGN_OR_RETURN(liveTextData d,
                          payload<liveTextData>(in, {"run_id", "message_id", "text"}));
  // The required list proves only that the members are present, so empty strings are refused
  // separately.
  if (d.RunID.empty() || d.MessageID.empty()) return newResponseFieldError("message identity");
  StreamEvent ev = typed(in.type);
  ev.Text = std::move(d.Text);
  ev.TurnID = std::move(d.RunID);
  ev.MessageID = std::move(d.MessageID);
  if (d.ElapsedMs) {
    ev.ElapsedMs = *d.ElapsedMs;
    ev.ElapsedObserved = true;
  }
  return ev;
}

Result<StreamEvent> decodeMessageEvent(const eventInput& in) {
  VELTRA_ASSIGN_OR_RETURN(messageData d, payload<messageData>(in, {"entry"}));
  // A second parse of the same text, needed only to look at "content" as it was sent. The document
  // must stay alive while the value found in it is in use.
  VELTRA_ASSIGN_OR_RETURN(json::Document doc, json::Parse(d.Entry.text));
  protocol::HistoryEntry wire;
  VELTRA_RETURN_IF_ERROR(json::DecodeValue(doc.Root(), wire, {json::DecodeMode::Plain}));
  // Content that is missing or null is no content, which the wire record's
  // list cannot tell from an empty one.
  std::optional<json::Value> content =
      doc.Root().IsObject() ? doc.Root().Find("content") : std::nullopt;
  const bool absent = !content || content->IsNull();
  std::vector<protocol::HistoryEntry> one;
  one.push_back(std::move(wire));
  VELTRA_ASSIGN_OR_RETURN(std::vector<historyEntry> entries, decodeHistoryEntries(std::move(one)));
  // Restores the difference between no content and an empty list. It runs before hydration, so
  // that step already sees the entry without parts, and it needs at least one entry in the list.
  if (absent) entries.front().parts.reset();
  // Without a reader the references stay unexpanded. With one, a failed fetch goes through
  // classifyStreamFailure, so the caller gets the stream's kind of error instead of the raw one.
  if (in.reader) {
    Result<std::vector<historyEntry>> hydrated =
        hydrateHistory(in.reader->ctx, in.reader->conn, in.reader->session, entries);
    if (!hydrated.ok()) return classifyStreamFailure(hydrated.error());
    entries = std::move(*hydrated);
  }
  VELTRA_ASSIGN_OR_RETURN(StreamEvent ev, historyEntryEvent(entries.front()));
  // A tool call waits for its result; a continuation carries nothing.
  if (ev.Type.empty()) return errIgnoredEvent();
  if (d.ReplacesLiveIDs) ev.ReplacesLiveIDs = std::move(*d.ReplacesLiveIDs);
  return ev;
}

// Passes on text and origin only. The entry id and mail must be present in the payload, yet
// neither is carried into the event.
Result<StreamEvent> decodeNoteEvent(const eventInput& in) {
  VELTRA_ASSIGN_OR_RETURN(noteData d,
                          payload<noteData>(in, {"entry_id", "origin", "text", "mail"}));
  StreamEvent ev = typed(EventNote);
  ev.Text = std::move(d.Text);
  ev.Origin = std::move(d.Origin);
  return ev;
}

Result<StreamEvent> decodeShellCommandEvent(const eventInput& in) {
  VELTRA_ASSIGN_OR_RETURN(shellCommandData d, payload<shellCommandData>(in, {"shell_command"}));
  VELTRA_RETURN_IF_ERROR(validShellCommand(d.ShellCommand));
  StreamEvent ev = typed(EventShellCommand);
  ev.ShellCommand = std::move(d.ShellCommand);
  return ev;
}

Result<StreamEvent> decodeSideQuestionEvent(const eventInput& in) {
  VELTRA_ASSIGN_OR_RETURN(sideQuestionData d, payload<sideQuestionData>(in, {"side_question"}));
  VELTRA_RETURN_IF_ERROR(validSideQuestion(d.SideQuestion));
  StreamEvent ev = typed(EventSideQuestion);
  ev.SideQuestion = std::move(d.SideQuestion);
  return ev;
}

Result<StreamEvent> decodeToolProgressEvent(const eventInput& in) {
  // Checked before the payload is decoded, so an oversized event costs no parsing. An event of
  // exactly the limit still passes.
  if (in.encodedSize > kMaxToolProgressBytes) return New("tool_progress exceeds 8 KiB");
  VELTRA_ASSIGN_OR_RETURN(toolProgressData d, payload<toolProgressData>(in, {"progress"}));
  VELTRA_ASSIGN_OR_RETURN(std::optional<ToolProgress> progress,
                          decodeToolProgress(d.Progress.text));
  StreamEvent ev = typed(EventToolProgress);
  ev.Progress = std::move(progress);
  return ev;
}

Result<StreamEvent> decodeToolEvent(const eventInput& in) {
  VELTRA_ASSIGN_OR_RETURN(
      toolEventData d,
      payload<toolEventData>(in, {"tool_call_id", "progress_call_id", "name", "arguments", "result",
                                  "trace", "content_complete", "reference"}));
  // Both call ids and the name must be non-empty, since presence alone would let "" through.
  if (d.ToolCallID.empty() || d.ProgressCallID.empty() || d.Name.empty()) {
    return newResponseFieldError("tool identity");
  }
  // Must run before the moves below, because hydrateTool works on the whole record and may change
  // it.
  if (in.reader) {
    if (Error err = in.reader->hydrateTool(d)) return classifyStreamFailure(err);
  }
  StreamEvent ev = typed(EventTool);
  ev.ToolName = std::move(d.Name);
  ev.ProgressCallID = std::move(d.ProgressCallID);
  ev.ToolStatus = d.Status.value_or("");
  ev.ToolTitle = d.Title.value_or("");
  // A null trace is no trace, as an absent one is.
  if (d.Trace.text != "null") ev.ToolTrace = ParseToolTrace(d.Trace.text);
  // Arguments that fail to parse, or that are not a JSON object, do not fail the event: ToolArgs
  // just keeps its default.
  if (Result<DynamicValue> args = dynamicValue(d.Arguments.text);
      args.ok() && args->kind == DynamicValue::Kind::Object) {
    ev.ToolArgs = std::move(args->Object);
  }
  std::string result;
  // Decode returns an error, so the negation means success. A result that is a JSON string is
  // shown as its text, and other JSON is kept as written: "done" in quotes becomes done, while
  // {"n":1} stays {"n":1}.
  if (!json::Decode(d.Result.text, result)) {
    ev.ToolResult = std::move(result);
  } else {
    ev.ToolResult = std::move(d.Result.text);
  }
  return ev;
}

Result<StreamEvent> decodeUsageEvent(const eventInput& in) {
  protocol::Usage usage;
  VELTRA_RETURN_IF_ERROR(decodeRequired(in.data.text, usage));
  StreamEvent ev = typed(EventUsage);
  ev.Usage = usageValue(usage);
  return ev;
}

Result<StreamEvent> decodeKernelEvent(const eventInput& in) {
  VELTRA_ASSIGN_OR_RETURN(kernelData d, payload<kernelData>(in, {"kernel"}));
  StreamEvent ev = typed(EventKernel);
  ev.Kernel = std::move(d.Kernel);
  return ev;
}

// Inclusive limit: 16 glances are accepted, and a 17th fails the whole event instead of being cut
// off.
constexpr size_t kMaxEventGlances = 16;

Result<StreamEvent> decodeGlancesEvent(const eventInput& in) {
  VELTRA_ASSIGN_OR_RETURN(glancesData d, payload<glancesData>(in, {"glances"}));
  if (d.Glances.size() > kMaxEventGlances) return newResponseFieldError("glances");
  StreamEvent ev = typed(EventGlances);
  ev.Glances = glancesValue(d.Glances);
  return ev;
}

// Inclusive limit on the replaced identities of one commit: 256 pass, 257 are refused.
constexpr size_t kMaxLiveReplacements = 256;

Result<StreamEvent> decodeCommittedEvent(const eventInput& in) {
  VELTRA_ASSIGN_OR_RETURN(
      committedData d,
      payload<committedData>(in, {"high_water", "replaces_live_ids", "replaces_all_live"}));
  // Zero is a valid high water; only negative values are refused.
  if (d.HighWater < 0) return newResponseFieldError("history high water");
  if (!d.ReplacesLiveIDs || d.ReplacesLiveIDs->size() > kMaxLiveReplacements) {
    return newResponseFieldError("live replacement identities");
  }
  // One empty identity refuses the entire event, so no partial replacement list gets out.
  for (const std::string& id : *d.ReplacesLiveIDs) {
    if (id.empty()) return newResponseFieldError("live replacement identity");
  }
  StreamEvent ev = typed(EventCommitted);
  // Seq holds the history high water from the payload. It is not the event's own Sequence, which
  // decodeChatEnvelope sets afterwards.
  ev.Seq = d.HighWater;
  ev.ReplacesLiveIDs = std::move(*d.ReplacesLiveIDs);
  ev.ReplacesAllLive = d.ReplacesAllLive;
  return ev;
}

// Requires the input count and the truncated flag to be present but does not pass them on; the
// event carries the run, its input ids and the outcome.
Result<StreamEvent> decodeTurnCompletedEvent(const eventInput& in) {
  VELTRA_ASSIGN_OR_RETURN(
      turnCompletedData d,
      payload<turnCompletedData>(in, {"run_id", "state", "input_ids", "input_count", "truncated"}));
  if (d.RunID.empty() || !d.InputIDs) return newResponseFieldError("turn completion");
  TurnOutcome outcome;
  if (d.State == "completed") {
    outcome = OutcomeCompleted;
  } else if (d.State == "failed" || d.State == "abandoned") {
    outcome = OutcomeFailed;
  } else if (d.State == "interrupted") {
    outcome = OutcomeInterrupted;
  } else {
    return newResponseFieldError("turn state");
  }
  StreamEvent ev = typed(EventTurnCompleted);
  ev.TurnID = std::move(d.RunID);
  ev.SubmissionIDs = std::move(*d.InputIDs);
  ev.Outcome = std::move(outcome);
  return ev;
}

// Only the run id and the detail of the reason reach the event; attempt and delay are required in
// the payload but are not forwarded.
Result<StreamEvent> decodeRetryEvent(const eventInput& in) {
  VELTRA_ASSIGN_OR_RETURN(retryData d,
                          payload<retryData>(in, {"run_id", "attempt", "reason", "delay_ms"}));
  StreamEvent ev = typed(EventRetry);
  ev.TurnID = std::move(d.RunID);
  ev.Text = std::move(d.Reason.Detail);
  return ev;
}

Result<StreamEvent> decodeCompactedEvent(const eventInput& in) {
  protocol::CompactionObservation c;
  // Decoded directly in plain mode, without the list of required names that payload takes. A
  // missing strategy becomes an empty string.
  VELTRA_RETURN_IF_ERROR(json::Decode(in.data.text, c, {json::DecodeMode::Plain}));
  StreamEvent ev = typed(EventCompacted);
  ev.Evicted = c.EvictedEntries;
  ev.Summary = std::move(c.Summary);
  ev.Strategy = c.Strategy.value_or("");
  return ev;
}

Result<StreamEvent> decodeErrorEvent(const eventInput& in) {
  VELTRA_ASSIGN_OR_RETURN(errorData d, payload<errorData>(in, {"run_id", "code", "message"}));
  // The daemon could not publish the turn's history: the stream starts over.
  if (d.Code == "history_publication_failed") {
    // Returned as a decoding failure, not as an event, so the caller handles it like a 503 answer
    // from the daemon. Other codes become ordinary error events below.
    return MakeError<APIError>(503, d.Code, d.Message);
  }
  StreamEvent ev = typed(EventError);
  ev.Text = std::move(d.Message);
  ev.TurnID = d.RunID.value_or("");
  ev.Code = std::move(d.Code);
  return ev;
}

Result<StreamEvent> decodeInvalidateEvent(const eventInput& in) {
  VELTRA_ASSIGN_OR_RETURN(invalidateData d, payload<invalidateData>(in, {"kind", "url"}));
  // Exactly one flag is set for a known kind. An unknown kind is an error, so no invalidation
  // leaves here without a target.
  ResourceInvalidation inv;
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
  // The URL must be a path with a single leading slash. "/sessions/1" passes; "", "sessions/1" and
  // "//host/x" are refused, the last because two slashes introduce a host name.
  if (!d.URL.starts_with('/') || d.URL.starts_with("//")) {
    return newResponseFieldError("invalidation URL");
  }
  inv.URL = std::move(d.URL);
  StreamEvent ev = typed(EventInvalidate);
  ev.Invalidation = std::move(inv);
  return ev;
}

// Listed in the table so that a failure arriving as a single event is an error. Without the entry,
// decodeChatEnvelope would skip it as an unknown type.
Result<StreamEvent> decodeFailureEvent(const eventInput&) {
  return New("failure must be a terminal batch");
}

// Built once; read-only afterwards and shared by every task.
const std::map<std::string, eventDecoder, std::less<>>& chatEventDecoders() {
  // The transparent comparator lets find take the string_view type without building a string for
  // each event.
  static const std::map<std::string, eventDecoder, std::less<>> table = {
      {"reset", decodeResetEvent},
      {"status", decodeStatusEvent},
      {"input", decodeInputEvent},
      {"text", decodeLiveTextEvent},
      {"thinking", decodeLiveTextEvent},
      {"message", decodeMessageEvent},
      {"note", decodeNoteEvent},
      {"shell_command", decodeShellCommandEvent},
      {"side_question", decodeSideQuestionEvent},
      {"tool_progress", decodeToolProgressEvent},
      {"tool", decodeToolEvent},
      {"usage", decodeUsageEvent},
      {"kernel", decodeKernelEvent},
      {"glances", decodeGlancesEvent},
      {"committed", decodeCommittedEvent},
      {"turn_completed", decodeTurnCompletedEvent},
      {"retry", decodeRetryEvent},
      {"compacted", decodeCompactedEvent},
      {"error", decodeErrorEvent},
      {"invalidate", decodeInvalidateEvent},
      {"failure", decodeFailureEvent},
  };
  return table;
}

}  // namespace

// One shared instance, returned by decodeMessageEvent and recognised with Is in
// decodeChatEnvelope. A new error with the same text should not be made in its place.
const Error& errIgnoredEvent() {
  static const Error err = New("ignored event");
  return err;
}

// Checks only that type and data are present; the sequence is judged in decodeChatEnvelope, where
// the type decides whether one is needed.
Result<sessionEventEnvelope> decodeEventEnvelope(std::string_view raw) {
  sessionEventEnvelope env;
  VELTRA_RETURN_IF_ERROR(decodeRequired(raw, env, {"type", "data"}));
  return env;
}

// Learns the type without looking for required members or running the type's decoder, so its
// success says nothing about whether the payload is valid.
Result<std::string> eventEnvelopeType(std::string_view raw) {
  sessionEventEnvelope env;
  VELTRA_RETURN_IF_ERROR(json::Decode(raw, env, {json::DecodeMode::Plain}));
  return std::move(env.Type);
}

// Has three outcomes: an event, an empty optional for something to skip, or an error. Callers must
// test the optional as well as the result.
Result<std::optional<StreamEvent>> decodeChatEnvelope(std::string_view type,
                                                      std::optional<int64_t> sequence,
                                                      const json::RawValue& data,
                                                      size_t encodedSize,
                                                      const eventContentReader* reader) {
  if (type.empty() || data.text.empty() || data.text == "null") {
    return newResponseFieldError("event");
  }
  // Reset and failure may come without a sequence; other types need one of at least 1, so 0 and -3
  // are refused. This precedes the lookup, so it also applies to unknown types.
  if (type != EventReset && type != EventFailure && (!sequence || *sequence <= 0)) {
    return newResponseFieldError("event sequence");
  }
  const auto& table = chatEventDecoders();
  auto decoder = table.find(type);
  // An unknown type is skipped, not refused, so event types this client does not know do not end
  // the stream.
  if (decoder == table.end()) return std::optional<StreamEvent>();
  Result<StreamEvent> ev = decoder->second(eventInput{type, sequence, data, encodedSize, reader});
  if (!ev.ok()) {
    if (Is(ev.error(), errIgnoredEvent())) return std::optional<StreamEvent>();
    return ev.error();
  }
  // Becomes 0 when no sequence was sent, which the check above allows only for a reset or a
  // failure.
  ev->Sequence = sequence.value_or(0);
  return std::optional<StreamEvent>(std::move(*ev));
}

Result<std::optional<StreamEvent>> decodeChatEvent(std::string_view raw) {
  VELTRA_ASSIGN_OR_RETURN(sessionEventEnvelope env, decodeEventEnvelope(raw));
  // The null reader means referenced content is not fetched, so this path needs no connection.
  return decodeChatEnvelope(env.Type, env.Sequence, env.Data, raw.size(), nullptr);
}

}  // namespace veltra::daemon
