// The session event decoders: one table from event type to the decoder that
// checks the type's payload and fills a StreamEvent.
#include <array>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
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

// ---- members as the daemon writes them ---------------------------------------------------
// The daemon writes each record with its own keys, each once, without
// escapes. Such objects are read in one pass over their members, which
// gives what strict decoding gives for them; anything else is left to the
// table's strict decoding, which is then the one to judge it.

// The index of key among keys, compared exactly; -1 when none is it. The
// daemon writes a record's members in its table's order, so the search
// starts at next, the key after the one found last, and wraps around.
template <size_t N>
int writtenKey(std::string_view key, const std::array<std::string_view, N>& keys, size_t& next) {
  size_t i = next;
  for (size_t n = 0; n < N; ++n) {
    if (json::detail::sameKey(keys[i], key)) {
      next = i + 1 == N ? 0 : i + 1;
      return static_cast<int>(i);
    }
    i = i + 1 == N ? 0 : i + 1;
  }
  return -1;
}

// An integer as GetInt64 reads one; false for anything else. Sequences and
// times are short, and up to 18 digits cannot overflow: those are summed
// here.
bool integerAsWritten(json::Value v, int64_t& out) {
  if (!v.IsIntegerText()) return false;
  const std::string_view text = v.Raw();
  if (text.size() > 18 || text.front() == '-') return json::ParseInt64(text, out);
  int64_t n = 0;
  for (const char c : text) n = n * 10 + (c - '0');
  out = n;
  return true;
}

// The members of an object as the daemon writes it: each under one of
// keys, without escapes, once, in any order. found[i] is the value of
// keys[i] where seen[i]; false for any other object, or for a value that is
// not one.
template <size_t N>
bool membersAsWritten(json::Value v, const std::array<std::string_view, N>& keys,
                      json::Value (&found)[N], bool (&seen)[N]) {
  if (!v.IsObject()) return false;
  size_t next = 0;
  for (const json::Member m : v.Members()) {
    const std::optional<std::string_view> key = m.key.StringView();
    const int i = key ? writtenKey(*key, keys, next) : -1;
    if (i < 0 || seen[i]) return false;
    seen[i] = true;
    found[i] = m.value;
  }
  return true;
}

// A member named as written without escapes: quoted is the name with its
// quotes, compared with the key's own bytes.
[[gnu::always_inline]] inline bool keyIs(const json::Member& m, std::string_view quoted) {
  return json::detail::sameKey(m.key.Raw(), quoted);
}

// An escape always stands for at least one byte, so only "" is empty.
bool emptyString(json::Value v) { return v.Raw().size() == 2; }

// A string that names something: not "", and (as any string value) read
// later with its escapes resolved.
bool identityString(json::Value v) { return v.IsString() && !emptyString(v); }

// A member that an optional text reads: a string, or null for none.
bool textOrNull(json::Value v) { return v.IsString() || v.IsNull(); }

template <typename T>
struct isOptional : std::false_type {};
template <typename T>
struct isOptional<std::optional<T>> : std::true_type {};

// One member of a record read from its value, for the kinds of member whose
// reading cannot differ from strict decoding: strings, booleans and
// integers, views, and optional strings and integers; any other optional
// only when null. False for a value of another kind, and for null where the
// table does not allow it.
template <typename M>
bool memberAsWritten(json::Value v, json::Presence presence, M& out) {
  if constexpr (std::is_same_v<M, jsonView>) {
    out = jsonView{v, true};
    return true;
  } else if constexpr (isOptional<M>::value) {
    if (v.IsNull()) {
      out.reset();
      return json::HasFlag(presence, json::MayBeNull);
    }
    using V = typename M::value_type;
    if constexpr (std::is_same_v<V, std::string> || std::is_same_v<V, int64_t>) {
      return memberAsWritten(v, json::Required, out.emplace());
    } else {
      return false;
    }
  } else if constexpr (std::is_same_v<M, std::string>) {
    if (!v.IsString()) return false;
    out.clear();
    v.AppendString(out);
    return true;
  } else if constexpr (std::is_same_v<M, bool>) {
    if (!v.IsBool()) return false;
    out = v.AsBool();
    return true;
  } else if constexpr (std::is_same_v<M, int64_t>) {
    return integerAsWritten(v, out);
  } else {
    return false;
  }
}

template <typename T, size_t... I>
bool fieldAsWritten(size_t i, json::Value v, T& out, std::index_sequence<I...>) {
  constexpr auto& fields = json::detail::RecordInfo<T>::desc.fields;
  bool ok = false;
  auto one = [&]<size_t K>(std::integral_constant<size_t, K>) {
    if (i == K)
      ok = memberAsWritten(v, std::get<K>(fields).presence, out.*(std::get<K>(fields).member));
  };
  (one(std::integral_constant<size_t, I>()), ...);
  return ok;
}

// T read from an object as the daemon writes it: its members exactly some
// of T's keys, each once, every key the table requires among them, each of
// a kind memberAsWritten reads. False for anything else, with out then a
// default T again, for the table to decode.
template <typename T>
bool recordAsWritten(json::Value v, T& out) {
  using Info = json::detail::RecordInfo<T>;
  bool seen[Info::N] = {};
  size_t next = 0;
  bool ok = v.IsObject();
  if (ok) {
    for (const json::Member m : v.Members()) {
      const std::optional<std::string_view> key = m.key.StringView();
      const int i = key ? writtenKey(*key, Info::keys, next) : -1;
      if (i < 0 || seen[i] ||
          !fieldAsWritten(static_cast<size_t>(i), m.value, out,
                          std::make_index_sequence<Info::N>())) {
        ok = false;
        break;
      }
      seen[i] = true;
    }
  }
  for (size_t i = 0; ok && i < Info::N; ++i) {
    ok = seen[i] || json::HasFlag(Info::presence[i], json::MayBeAbsent);
  }
  if (!ok) out = T();
  return ok;
}

// ---- payload records ----------------------------------------------------------------------
// Each lists its members in the order the required names are looked for.
// Members that are only passed on or checked for presence are read as views
// into the event's document (jsonView), never copied out.

struct resetData {
  std::string Reason;
};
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
  std::string_view type;
  std::optional<int64_t> sequence;
  json::Value data;  // in the document of the event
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
  if (d.Reason != ResetInitial && d.Reason != ResetRecovery && d.Reason != ResetGenerationChanged &&
      d.Reason != ResetReplayUnavailable) {
    return newResponseFieldError("reset reason");
  }
  ev.Type = EventReset;
  ev.Reset = std::move(d.Reason);
  return {};
}

// A status as the daemon writes it: the wire record's members each once, in
// any order, without a blocking reason or a compaction, with a phase the
// daemon may report and without escapes. It gives what the table's decoding
// and statusValue give, the client's phase and the run (a string, or null
// for none) taken where they stand; false for anything else, which the
// table then reads.
bool statusAsWritten(json::Value data, statusView& out) {
  using Info = json::detail::RecordInfo<protocol::SessionStatus>;
  static_assert(Info::N == 5 && Info::keys[0] == "blocking_reason" &&
                    Info::keys[1] == "compaction" && Info::keys[2] == "interrupt_requested" &&
                    Info::keys[3] == "phase" && Info::keys[4] == "run_id",
                "the one-pass reading follows SessionStatus's table");
  json::Value found[Info::N];
  bool seen[Info::N] = {};
  if (!membersAsWritten(data, Info::keys, found, seen)) return false;
  if (!seen[0] || !seen[2] || !seen[3] || !seen[4]) return false;  // all but the compaction
  if (!found[0].IsNull() || (seen[1] && !found[1].IsNull()) || !found[2].IsBool() ||
      !textOrNull(found[4])) {
    return false;
  }
  const std::optional<std::string_view> wire = found[3].StringView();
  const std::string_view phase = wire ? clientPhase(*wire) : std::string_view();
  if (phase.empty()) return false;
  out.phase = phase;
  out.runID = found[4];
  return true;
}

// The status such a reading gives, into status (a default one).
void statusFromView(const statusView& view, AgentStatus& status) {
  status.Phase.emplace(view.phase);
  status.Idle = view.phase == PhaseIdle;
  status.Running = !status.Idle;
  if (!view.runID.IsNull()) view.runID.AssignString(status.RunID.emplace());
}

Error decodeStatusEvent(const eventInput& in, StreamEvent& ev) {
  if (statusView view; statusAsWritten(in.data, view)) {
    statusFromView(view, ev.Status.emplace());
    ev.Type = EventStatus;
    return {};
  }
  protocol::SessionStatus status;
  VELTRA_RETURN_IF_ERROR(decodeRequiredValue(in.data, status));
  if (!KnownWirePhase(status.Phase)) return newResponseFieldError("status.phase");
  ev.Type = EventStatus;
  static const protocol::Kernel kNoKernel;
  ev.Status = statusValue(status, kNoKernel);
  return {};
}

Error decodeInputEvent(const eventInput& in, StreamEvent& ev) {
  inputData d;
  VELTRA_RETURN_IF_ERROR(payload(in, d, {"input"}));
  VELTRA_RETURN_IF_ERROR(validInput(d.Input));
  ev.Type = EventInput;
  ev.OperationID = d.Input.ID;
  if (d.Input.Turn) {
    ev.Type = EventTurnMembership;
    ev.TurnID = d.Input.Turn->ID;
    ev.SubmissionIDs = {d.Input.ID};
  }
  static_cast<protocol::Input&>(ev.Receipt.emplace()) = std::move(d.Input);
  return {};
}

// A live text's payload as the daemon writes it: exactly run_id, message_id
// and text (strings) and elapsed_ms (an integer or null) when there is one,
// each once, in any order. Its members are taken where they stand, which
// gives what strict decoding of liveTextData gives; false, with out
// untouched, for anything else, which is then decoded by the table.
bool liveTextAsWritten(json::Value data, liveTextView& out) {
  using Info = json::detail::RecordInfo<liveTextData>;
  static_assert(Info::N == 4 && Info::keys[0] == "run_id" && Info::keys[1] == "message_id" &&
                    Info::keys[2] == "text" && Info::keys[3] == "elapsed_ms",
                "the one-pass reading follows liveTextData's table");
  json::Value found[Info::N];
  bool seen[Info::N] = {};
  if (!membersAsWritten(data, Info::keys, found, seen)) return false;
  for (size_t i = 0; i < 3; ++i) {
    if (!seen[i] || !found[i].IsString()) return false;
  }
  out.elapsedMs.reset();
  if (seen[3] && !found[3].IsNull()) {
    if (!integerAsWritten(found[3], out.elapsedMs.emplace())) return false;
  }
  out.runID = found[0].Text();
  out.messageID = found[1].Text();
  out.text = found[2].Text();
  return true;
}

Error decodeLiveTextEvent(const eventInput& in, StreamEvent& ev) {
  if (liveTextView text; liveTextAsWritten(in.data, text)) {
    if (text.runID.empty() || text.messageID.empty()) {
      return newResponseFieldError("message identity");
    }
    text.type = in.type;
    text.sequence = in.sequence.value_or(0);
    fillLiveText(text, ev);
    return {};
  }
  liveTextData d;
  d.Text.swap(ev.Text);  // the room ev may bring
  VELTRA_RETURN_IF_ERROR(payload(in, d, {"run_id", "message_id", "text"}));
  if (d.RunID.empty() || d.MessageID.empty()) return newResponseFieldError("message identity");
  ev.Type = in.type;
  ev.Text = std::move(d.Text);
  ev.TurnID = std::move(d.RunID);
  ev.MessageID = std::move(d.MessageID);
  if (d.ElapsedMs) {
    ev.ElapsedMs = *d.ElapsedMs;
    ev.ElapsedObserved = true;
  }
  return {};
}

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
  if (absent) entries.front().parts.reset();
  if (in.reader) {
    Result<std::vector<historyEntry>> hydrated =
        hydrateHistory(in.reader->ctx, in.reader->conn, in.reader->session, entries);
    if (!hydrated.ok()) {
      return classifyStreamFailure(MakeError<HistoryReadError>(hydrated.error()));
    }
    entries = std::move(*hydrated);
  }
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

// A progress record as the daemon writes it, read straight into out (a
// default value): the wire record's members each once, in any order,
// without a preview, within the limits validateToolProgress checks. It
// gives what the table's decoding and validateToolProgress give; false for
// anything else, out then unspecified.
using progressInfo = json::detail::RecordInfo<protocol::ToolProgress>;
static_assert(progressInfo::N == 7 && progressInfo::keys[0] == "call_id" &&
                  progressInfo::keys[1] == "intent" && progressInfo::keys[2] == "name" &&
                  progressInfo::keys[3] == "phase" && progressInfo::keys[4] == "preview" &&
                  progressInfo::keys[5] == "title" && progressInfo::keys[6] == "tool_call_id",
              "the one-pass reading follows ToolProgress's table");

// The members of a progress record as the daemon writes it, each once, in
// any order, without a preview: found[i] the value of ToolProgress's key i
// where seen[i]. The limits are not checked.
bool progressMembersAsWritten(json::Value v, json::Value (&found)[progressInfo::N],
                              bool (&seen)[progressInfo::N]) {
  if (v.Raw().size() > kMaxToolProgressBytes ||
      !membersAsWritten(v, progressInfo::keys, found, seen)) {
    return false;
  }
  for (size_t i = 0; i < 4; ++i) {
    if (!seen[i] || !found[i].IsString()) return false;
  }
  return !seen[4] && (!seen[5] || textOrNull(found[5])) && seen[6] && textOrNull(found[6]);
}

bool progressAsWritten(json::Value v, ToolProgress& out) {
  json::Value found[progressInfo::N];
  bool seen[progressInfo::N] = {};
  if (!progressMembersAsWritten(v, found, seen)) return false;
  found[0].AssignString(out.CallID);
  found[2].AssignString(out.Name);
  found[3].AssignString(out.Phase);
  if (seen[5]) found[5].AssignString(out.Title);  // null leaves it empty
  found[6].AssignString(out.ToolCallID);
  return progressWithinLimits(out);
}

Error decodeToolProgressEvent(const eventInput& in, StreamEvent& ev) {
  if (in.encodedSize > kMaxToolProgressBytes) return New("tool_progress exceeds 8 KiB");
  // The payload as the daemon writes it: the progress, its one member.
  if (in.data.IsObject() && in.data.size() == 1) {
    const json::Member m = *in.data.Members().begin();
    if (keyIs(m, R"("progress")") && progressAsWritten(m.value, ev.Progress.emplace())) {
      ev.Type = EventToolProgress;
      return {};
    }
    ev.Progress.reset();
  }
  toolProgressData d;
  if (!recordAsWritten(in.data, d)) VELTRA_RETURN_IF_ERROR(payload(in, d, {"progress"}));
  protocol::ToolProgress wire;
  if (d.Progress.value.IsObject() && d.Progress.value.Raw().size() <= kMaxToolProgressBytes &&
      recordAsWritten(d.Progress.value, wire)) {
    VELTRA_ASSIGN_OR_RETURN(ev.Progress, validateToolProgress(wire));
  } else {
    VELTRA_ASSIGN_OR_RETURN(ev.Progress, decodeToolProgress(d.Progress.value));
  }
  ev.Type = EventToolProgress;
  return {};
}

// A tool payload as the daemon writes it: the record's members each once,
// in any order, the identities not empty, without a reference, and complete
// or read without fetching. The members the event takes as texts are read
// straight into it, the arguments, result and trace handed back where they
// stand. It gives what the table's decoding gives; false, the event
// untouched, for anything else.
// The payload's members as toolAsWritten takes them, into out (but its
// sequence); fetching: incomplete content would be fetched, so only complete
// content is taken.
bool toolPayloadAsWritten(json::Value data, bool fetching, toolView& out) {
  using Info = json::detail::RecordInfo<toolEventData>;
  static_assert(
      Info::N == 10 && Info::keys[0] == "tool_call_id" && Info::keys[1] == "progress_call_id" &&
          Info::keys[2] == "name" && Info::keys[3] == "arguments" && Info::keys[4] == "result" &&
          Info::keys[5] == "trace" && Info::keys[6] == "content_complete" &&
          Info::keys[7] == "reference" && Info::keys[8] == "status" && Info::keys[9] == "title",
      "the one-pass reading follows the tool payload's table");
  json::Value found[Info::N];
  bool seen[Info::N] = {};
  if (!membersAsWritten(data, Info::keys, found, seen)) return false;
  for (size_t i = 0; i < 8; ++i) {
    if (!seen[i]) return false;
  }
  if (!identityString(found[0]) || !identityString(found[1]) || !identityString(found[2]) ||
      !found[6].IsBool() || !found[7].IsNull() || (fetching && !found[6].AsBool()) ||
      (seen[8] && !textOrNull(found[8])) || (seen[9] && !textOrNull(found[9]))) {
    return false;
  }
  out.name = found[2];
  out.progressCallID = found[1];
  out.hasStatus = seen[8];
  out.hasTitle = seen[9];
  if (seen[8]) out.status = found[8];
  if (seen[9]) out.title = found[9];
  out.arguments = found[3];
  out.result = found[4];
  out.trace = found[5];
  return true;
}

bool toolAsWritten(const eventInput& in, StreamEvent& ev, json::Value& arguments,
                   json::Value& result, json::Value& trace) {
  toolView view;
  if (!toolPayloadAsWritten(in.data, in.reader != nullptr, view)) return false;
  ev.Type = EventTool;
  view.name.AssignString(ev.ToolName);
  view.progressCallID.AssignString(ev.ProgressCallID);
  if (view.hasStatus) view.status.AssignString(ev.ToolStatus);  // null leaves it empty
  if (view.hasTitle) view.title.AssignString(ev.ToolTitle);
  arguments = view.arguments;
  result = view.result;
  trace = view.trace;
  return true;
}

// The tool payload by the table: the texts into the event, the arguments,
// result and trace handed back as views. True when content fetched by
// reference has already completed the event instead.
Result<bool> decodeToolEventByTable(const eventInput& in, StreamEvent& ev, json::Value& arguments,
                                    json::Value& result, json::Value& trace) {
  basicToolEventData<jsonView> d;
  if (!recordAsWritten(in.data, d)) {
    VELTRA_RETURN_IF_ERROR(payload(in, d,
                                   {"tool_call_id", "progress_call_id", "name", "arguments",
                                    "result", "trace", "content_complete", "reference"}));
  }
  if (d.ToolCallID.empty() || d.ProgressCallID.empty() || d.Name.empty()) {
    return newResponseFieldError("tool identity");
  }
  ev.Type = EventTool;
  ev.ToolName = std::move(d.Name);
  ev.ProgressCallID = std::move(d.ProgressCallID);
  ev.ToolStatus = d.Status.value_or("");
  ev.ToolTitle = d.Title.value_or("");
  if (in.reader && (d.Reference || !d.ContentComplete)) {
    // Content fetched by reference replaces members of the payload, so the
    // payload becomes a record of its own, and the members are read from
    // their texts.
    toolEventData owned;
    owned.Arguments.text = d.Arguments.value.Raw();
    owned.Result.text = d.Result.value.Raw();
    owned.Trace.text = d.Trace.value.Raw();
    owned.ContentComplete = d.ContentComplete;
    owned.Reference = std::move(d.Reference);
    if (Error err = in.reader->hydrateTool(owned)) return classifyStreamFailure(err);
    // A null trace is no trace, as an absent one is.
    if (owned.Trace.text != "null") ev.ToolTrace = ParseToolTrace(owned.Trace.text);
    if (Result<DynamicValue> args = dynamicValue(owned.Arguments.text);
        args.ok() && args->kind == DynamicValue::Kind::Object) {
      ev.ToolArgs = std::move(args->Object);
    }
    if (json::Decode(owned.Result.text, ev.ToolResult))
      ev.ToolResult = std::move(owned.Result.text);
    return true;
  }
  arguments = d.Arguments.value;
  result = d.Result.value;
  trace = d.Trace.value;
  return false;
}

// A call's arguments into args, which may hold another call's: when they
// name the same members, in the map's order and without escapes, each value
// is written into the node already there.
void argumentsInto(json::Value object, std::map<std::string, DynamicValue>& args) {
  bool same = args.size() == object.size();
  if (same) {
    auto it = args.begin();
    for (const json::Member m : object.Members()) {
      const std::optional<std::string_view> key = m.key.StringView();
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
  auto it = args.begin();
  for (const json::Member m : object.Members()) dynamicAssign(m.value, (it++)->second);
}

// A tool's arguments, result and trace read where they are, as the same
// texts would read, into ev's members, which may hold another tool's.
void toolContentInto(json::Value arguments, json::Value result, json::Value trace,
                     StreamEvent& ev) {
  if (trace.IsNull()) {
    ev.ToolTrace.reset();
  } else {
    ev.ToolTrace = ParseToolTrace(trace.Raw());
  }
  if (arguments.IsObject()) {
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
  ev.ToolResult.clear();
  if (json::DecodeValue(result, ev.ToolResult)) ev.ToolResult = result.Raw();
}

Error decodeToolEvent(const eventInput& in, StreamEvent& ev) {
  json::Value arguments, result, trace;
  if (!toolAsWritten(in, ev, arguments, result, trace)) {
    VELTRA_ASSIGN_OR_RETURN(bool complete,
                            decodeToolEventByTable(in, ev, arguments, result, trace));
    if (complete) return {};
  }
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
  if (d.Glances.size() > kMaxEventGlances) return newResponseFieldError("glances");
  ev.Type = EventGlances;
  ev.Glances = glancesValue(d.Glances);
  return {};
}

constexpr size_t kMaxLiveReplacements = 256;

Error decodeCommittedEvent(const eventInput& in, StreamEvent& ev) {
  committedData d;
  VELTRA_RETURN_IF_ERROR(payload(in, d, {"high_water", "replaces_live_ids", "replaces_all_live"}));
  if (d.HighWater < 0) return newResponseFieldError("history high water");
  if (!d.ReplacesLiveIDs || d.ReplacesLiveIDs->size() > kMaxLiveReplacements) {
    return newResponseFieldError("live replacement identities");
  }
  for (const std::string& id : *d.ReplacesLiveIDs) {
    if (id.empty()) return newResponseFieldError("live replacement identity");
  }
  ev.Type = EventCommitted;
  ev.Seq = d.HighWater;
  ev.ReplacesLiveIDs = std::move(*d.ReplacesLiveIDs);
  ev.ReplacesAllLive = d.ReplacesAllLive;
  return {};
}

Error decodeTurnCompletedEvent(const eventInput& in, StreamEvent& ev) {
  turnCompletedData d;
  VELTRA_RETURN_IF_ERROR(
      payload(in, d, {"run_id", "state", "input_ids", "input_count", "truncated"}));
  if (d.RunID.empty() || !d.InputIDs) return newResponseFieldError("turn completion");
  std::string_view outcome;
  if (d.State == "completed") {
    outcome = OutcomeCompleted;
  } else if (d.State == "failed" || d.State == "abandoned") {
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

eventDecoder chatEventDecoder(std::string_view type) {
  for (const decoderEntry& e : kChatEventDecoders) {
    if (json::detail::sameKey(e.type, type)) return e.decode;
  }
  return nullptr;
}

}  // namespace

bool JsonDecode(json::Value v, jsonView& out, json::DecodeContext&) {
  out.value = v;
  out.present = true;
  return true;
}

std::string JsonTypeName(const jsonView*) { return "json.RawMessage"; }

bool JsonDecode(json::Value v, jsonViewList& out, json::DecodeContext& ctx) {
  if (!v.IsArray()) return ctx.FailWrongType(v, json::Kind::Array, JsonTypeName(&out));
  out.array = v;
  return true;
}

std::string JsonTypeName(const jsonViewList*) { return "[]json.RawMessage"; }

const Error& errIgnoredEvent() {
  static const Error err = New("ignored event");
  return err;
}

Result<sessionEventEnvelope> decodeEventEnvelope(std::string_view raw) {
  sessionEventEnvelope env;
  VELTRA_RETURN_IF_ERROR(decodeRequired(raw, env, {"type", "data"}));
  return env;
}

bool envelopeAsWritten(json::Value event, envelopeParts& out) {
  static constexpr std::array<std::string_view, 3> kKeys = {"type", "sequence", "data"};
  json::Value found[3];
  bool seen[3] = {};
  if (!membersAsWritten(event, kKeys, found, seen)) return false;
  if (!seen[0] || !seen[2] || !found[0].IsString()) return false;
  out.sequence.reset();
  if (seen[1] && !found[1].IsNull() && !integerAsWritten(found[1], out.sequence.emplace())) {
    return false;
  }
  out.type = found[0];
  out.data = found[2];
  return true;
}

Error decodeEventEnvelopeValue(json::Value event, sessionEventView& out) {
  if (envelopeParts parts; envelopeAsWritten(event, parts)) {
    out.Type.clear();
    parts.type.AppendString(out.Type);
    out.Sequence = parts.sequence;
    out.Data = jsonView{parts.data, true};
    return Error();
  }
  return decodeRequiredValue(event, out, {"type", "data"});
}

Result<std::string> eventEnvelopeType(std::string_view raw) {
  sessionEventEnvelope env;
  VELTRA_RETURN_IF_ERROR(json::Decode(raw, env, {json::DecodeMode::Plain}));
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
  if (type != EventReset && type != EventFailure && (!sequence || *sequence <= 0)) {
    return newResponseFieldError("event sequence");
  }
  return {};
}

}  // namespace

Result<bool> decodeChatEnvelopeInto(std::string_view type, std::optional<int64_t> sequence,
                                    const jsonView& data, size_t encodedSize,
                                    const eventContentReader* reader, StreamEvent& out) {
  VELTRA_RETURN_IF_ERROR(envelopeRules(type, sequence, !data.present || data.value.IsNull()));
  const eventDecoder decoder = chatEventDecoder(type);
  if (decoder == nullptr) return false;
  if (Error err = decoder(eventInput{type, sequence, data.value, encodedSize, reader}, out)) {
    if (Is(err, errIgnoredEvent())) return false;
    return err;
  }
  out.Sequence = sequence.value_or(0);
  return true;
}

bool liveTextInPlace(std::string_view type, std::optional<int64_t> sequence, const jsonView& data,
                     liveTextView& out) {
  if (type != EventText && type != EventThinking) return false;
  if (!data.present || envelopeRules(type, sequence, data.value.IsNull())) return false;
  if (!liveTextAsWritten(data.value, out)) return false;
  if (out.runID.empty() || out.messageID.empty()) return false;
  out.type = type == EventText ? EventText : EventThinking;
  out.sequence = *sequence;
  return true;
}

void expectedSequence::set(int64_t value) {
  value_ = value;
  first_ = sizeof digits_;
  uint64_t v = static_cast<uint64_t>(value);
  do {
    digits_[--first_] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
}

void expectedSequence::step() {
  // No sequence follows the largest: nothing then matches the empty text.
  if (value_ == std::numeric_limits<int64_t>::max()) {
    first_ = sizeof digits_;
    return;
  }
  ++value_;
  for (size_t i = sizeof digits_; i-- > first_;) {
    if (digits_[i] != '9') {
      ++digits_[i];
      return;
    }
    digits_[i] = '0';
  }
  digits_[--first_] = '1';  // 9…9 became 10…0
}

bool envelopeInOrder(json::Value event, int64_t sequence, envelopeParts& out) {
  return sequence > 0 && envelopeInOrder(event, expectedSequence(sequence), out);
}

// Flattened, as the live text's reading below: it runs for every event.
[[gnu::flatten]] bool envelopeInOrder(json::Value event, const expectedSequence& sequence,
                                      envelopeParts& out) {
  if (!event.IsObject() || event.size() != 3) return false;
  auto m = event.Members().begin();
  const json::Member type = *m;
  const json::Member seq = *++m;
  const json::Member data = *++m;
  // A number's text is its digits exactly as written: the sequence's own
  // decimal text matches only the integer it names (JSON has no leading
  // zeros or plus signs), and no string, whose text has quotes.
  if (!keyIs(type, R"("type")") || !keyIs(seq, R"("sequence")") || !keyIs(data, R"("data")") ||
      !type.value.IsString() || type.value.HasEscapes() ||
      !json::detail::sameKey(seq.value.Raw(), sequence.text())) {
    return false;
  }
  out.type = type.value;
  out.sequence = sequence.value();
  out.data = data.value;
  return true;
}

// Flattened: it runs for most events, and its few checks are worth taking in
// line rather than as calls.
[[gnu::flatten]] bool liveTextDataInOrder(const envelopeParts& envelope, liveTextView& out) {
  const std::string_view typeText = envelope.type.Raw();
  std::string_view kind;
  if (json::detail::sameKey(typeText, R"("text")")) {
    kind = EventText;
  } else if (json::detail::sameKey(typeText, R"("thinking")")) {
    kind = EventThinking;
  } else {
    return false;
  }
  const json::Value d = envelope.data;
  if (!d.IsObject() || (d.size() != 3 && d.size() != 4)) return false;
  auto f = d.Members().begin();
  const json::Member run = *f;
  const json::Member message = *++f;
  const json::Member text = *++f;
  if (!keyIs(run, R"("run_id")") || !keyIs(message, R"("message_id")") ||
      !keyIs(text, R"("text")") || !identityString(run.value) || !identityString(message.value) ||
      !text.value.IsString()) {
    return false;
  }
  out.elapsedMs.reset();
  if (d.size() == 4) {
    const json::Member elapsed = *++f;
    if (!keyIs(elapsed, R"("elapsed_ms")")) return false;
    if (!elapsed.value.IsNull() && !integerAsWritten(elapsed.value, out.elapsedMs.emplace())) {
      return false;
    }
  }
  out.type = kind;
  out.sequence = envelope.sequence.value_or(0);
  out.runID = run.value.Text();
  out.messageID = message.value.Text();
  out.text = text.value.Text();
  return true;
}

namespace {

// Whether the bytes at p are those of lit (a literal of at least 8 bytes,
// its terminating zero left out), compared a word at a time without a
// branch between the words.
template <size_t N>
[[gnu::always_inline]] inline bool bytesAre(const char* p, const char (&lit)[N]) {
  constexpr size_t n = N - 1;
  static_assert(n >= 8);
  auto word = [](const char* q) {
    uint64_t w;
    std::memcpy(&w, q, sizeof w);
    return w;
  };
  uint64_t diff = 0;
  for (size_t i = 0; i + 8 < n; i += 8) diff |= word(p + i) ^ word(lit + i);
  return (diff | (word(p + n - 8) ^ word(lit + n - 8))) == 0;
}

// The opening of a live text as the daemon writes it (its type, then the
// key of its sequence) at p, where at least 30 bytes can be read: its kind
// and the byte after it; null for any other opening.
[[gnu::always_inline]] inline const char* liveTextOpening(const char* p, std::string_view& kind) {
  if (bytesAre(p, R"({"type":"text","sequence":)")) {
    kind = EventText;
    return p + 26;
  }
  if (bytesAre(p, R"({"type":"thinking","sequence":)")) {
    kind = EventThinking;
    return p + 30;
  }
  return nullptr;
}

// The end of a value's text.
const char* textEnd(json::Value v) {
  const std::string_view raw = v.Raw();
  return raw.data() + raw.size();
}

}  // namespace

// The envelope's own bytes say how its members stand: in a document that
// parsed, `{"type":"text","sequence":` can only open an object whose first
// two members are those, each key and the type as written, and so on for
// each key that follows a value. The tape then gives the values.
[[gnu::flatten]] bool liveTextCompact(json::Value event, const expectedSequence& sequence,
                                      liveTextView& out) {
  if (!event.IsObject() || event.size() != 3) return false;
  const std::string_view raw = event.Raw();
  const char* const end = raw.data() + raw.size();
  const char* p = raw.data();
  std::string_view kind;
  // Either opening is read whole; the shortest such envelope is longer.
  if (raw.size() < 30 || (p = liveTextOpening(p, kind)) == nullptr) return false;
  // The digits, then what follows a number and opens the data: a number
  // ends where its digits do.
  const std::string_view digits = sequence.text();
  if (static_cast<size_t>(end - p) < digits.size() + 19 ||
      !json::detail::sameKey(std::string_view(p, digits.size()), digits) ||
      !bytesAre(p + digits.size(), R"(,"data":{"run_id":")")) {
    return false;
  }
  auto m = event.Members().begin();
  ++m;
  const json::Value d = (*++m).value;
  const size_t members = d.size();
  if (members != 3 && members != 4) return false;
  auto f = d.Members().begin();
  const json::Value run = (*f).value;
  const json::Value message = (*++f).value;
  const json::Value text = (*++f).value;
  // Each value opens with a quote, so each is a string; the identities
  // must not be empty.
  const char* const afterRun = textEnd(run);
  if (run.Raw().size() == 2 || end - afterRun < 15 || !bytesAre(afterRun, R"(,"message_id":")")) {
    return false;
  }
  const char* const afterMessage = textEnd(message);
  if (message.Raw().size() == 2 || end - afterMessage < 9 ||
      !bytesAre(afterMessage, R"(,"text":")")) {
    return false;
  }
  out.elapsedMs.reset();
  if (members == 4) {
    const char* const afterText = textEnd(text);
    if (end - afterText < 14 || !bytesAre(afterText, R"(,"elapsed_ms":)")) return false;
    const json::Value elapsed = (*++f).value;
    if (!elapsed.IsNull() && !integerAsWritten(elapsed, out.elapsedMs.emplace())) return false;
  }
  out.type = kind;
  out.sequence = sequence.value();
  out.runID = run.Text();
  out.messageID = message.Text();
  out.text = text.Text();
  return true;
}

const char* writtenCount(const char* p, const char* end, int64_t& out) {
  if (p == end || static_cast<unsigned char>(*p - '0') > 9) return nullptr;
  const char* const first = p;
  int64_t n = 0;
  while (p < end && static_cast<unsigned char>(*p - '0') <= 9) n = n * 10 + (*p++ - '0');
  if (p - first > 18 || (*first == '0' && p - first > 1)) return nullptr;
  out = n;
  return p;
}

namespace {

// A string's contents at p (after its opening quote), checked: its text and
// the byte after its closing quote; null when they are not a string's.
const char* writtenString(const char* p, const char* end, json::StringText& out) {
  bool escaped = false;
  const char* const quote = json::ScanStringContents(p, end, escaped);
  if (quote == nullptr) return nullptr;
  out = {p, static_cast<uint32_t>(quote - p), escaped};
  return quote + 1;
}

}  // namespace

const char* liveTextWritten(const char* p, const char* end, liveTextView& out) {
  // The opening and every run of bytes between the values are read whole;
  // the shortest such envelope is longer than any of them.
  if (end - p < 30 || (p = liveTextOpening(p, out.type)) == nullptr) return nullptr;
  p = writtenCount(p, end, out.sequence);
  if (p == nullptr || out.sequence == 0 || end - p < 19 || !bytesAre(p, R"(,"data":{"run_id":")")) {
    return nullptr;
  }
  p = writtenString(p + 19, end, out.runID);
  if (p == nullptr || out.runID.empty() || end - p < 15 || !bytesAre(p, R"(,"message_id":")")) {
    return nullptr;
  }
  p = writtenString(p + 15, end, out.messageID);
  if (p == nullptr || out.messageID.empty() || end - p < 9 || !bytesAre(p, R"(,"text":")")) {
    return nullptr;
  }
  p = writtenString(p + 9, end, out.text);
  if (p == nullptr || end - p < 2) return nullptr;
  out.elapsedMs.reset();
  if (end - p >= 14 && bytesAre(p, R"(,"elapsed_ms":)")) {
    p += 14;
    if (end - p >= 4 && std::memcmp(p, "null", 4) == 0) {
      p += 4;
    } else {
      const bool negative = p < end && *p == '-';
      p = writtenCount(p + (negative ? 1 : 0), end, out.elapsedMs.emplace());
      if (p == nullptr) return nullptr;
      if (negative) *out.elapsedMs = -*out.elapsedMs;
    }
    if (end - p < 2) return nullptr;
  }
  if (p[0] != '}' || p[1] != '}') return nullptr;
  return p + 2;
}

bool liveTextEnvelopeInOrder(json::Value event, int64_t sequence, liveTextView& out) {
  envelopeParts parts;
  return envelopeInOrder(event, sequence, parts) && liveTextDataInOrder(parts, out);
}

namespace {
// The envelope is of this type (its name as written, quotes included) and
// carries a positive sequence, as every event read in place must.
bool envelopeOfType(const envelopeParts& envelope, std::string_view quotedType) {
  return json::detail::sameKey(envelope.type.Raw(), quotedType) && envelope.sequence &&
         *envelope.sequence > 0;
}
}  // namespace

bool statusInPlace(const envelopeParts& envelope, statusView& out) {
  if (!envelopeOfType(envelope, R"("status")") || !statusAsWritten(envelope.data, out)) {
    return false;
  }
  out.sequence = *envelope.sequence;
  return true;
}

void fillStatus(const statusView& view, StreamEvent& ev) {
  if (!json::detail::sameKey(ev.Type, EventStatus)) ev.Type = EventStatus;
  if (ev.Status) {
    // The room of the status delivered before, whatever its handler left in it.
    *ev.Status = AgentStatus();
    statusFromView(view, *ev.Status);
  } else {
    statusFromView(view, ev.Status.emplace());
  }
  ev.Sequence = view.sequence;
}

bool progressInPlace(const envelopeParts& envelope, size_t encodedSize, progressView& out) {
  if (!envelopeOfType(envelope, R"("tool_progress")") || encodedSize > kMaxToolProgressBytes) {
    return false;
  }
  const json::Value d = envelope.data;
  if (!d.IsObject() || d.size() != 1) return false;
  const json::Member m = *d.Members().begin();
  json::Value found[progressInfo::N];
  bool seen[progressInfo::N] = {};
  if (!keyIs(m, R"("progress")") || !progressMembersAsWritten(m.value, found, seen)) return false;
  // The members the limits count are taken where they stand: escaped ones
  // are left to the decoder.
  const std::optional<std::string_view> callID = found[0].StringView(),
                                        name = found[2].StringView(), phase = found[3].StringView();
  std::optional<std::string_view> title = std::string_view();
  if (seen[5] && !found[5].IsNull()) title = found[5].StringView();
  if (!callID || !name || !phase || !title ||
      !progressWithinLimits(*callID, *name, *phase, *title)) {
    return false;
  }
  out.sequence = *envelope.sequence;
  out.callID = *callID;
  out.name = *name;
  out.phase = *phase;
  out.title = *title;
  out.toolCallID = found[6];
  return true;
}

void fillProgress(const progressView& view, StreamEvent& ev) {
  if (!json::detail::sameKey(ev.Type, EventToolProgress)) ev.Type = EventToolProgress;
  // The room of the progress delivered before, whatever its handler left in it.
  ToolProgress& p = ev.Progress ? *ev.Progress : ev.Progress.emplace();
  p.Code.reset();
  p.CallID.assign(view.callID);
  p.Name.assign(view.name);
  p.Phase.assign(view.phase);
  p.Title.assign(view.title);
  view.toolCallID.AssignString(p.ToolCallID);  // null: none
  ev.Sequence = view.sequence;
}

bool toolInPlace(const envelopeParts& envelope, toolView& out) {
  if (!envelopeOfType(envelope, R"("tool")") || !toolPayloadAsWritten(envelope.data, true, out)) {
    return false;
  }
  out.sequence = *envelope.sequence;
  return true;
}

void fillTool(const toolView& view, StreamEvent& ev) {
  if (!json::detail::sameKey(ev.Type, EventTool)) ev.Type = EventTool;
  view.name.AssignString(ev.ToolName);
  view.progressCallID.AssignString(ev.ProgressCallID);
  // Absent or null: none.
  if (view.hasStatus) {
    view.status.AssignString(ev.ToolStatus);
  } else {
    ev.ToolStatus.clear();
  }
  if (view.hasTitle) {
    view.title.AssignString(ev.ToolTitle);
  } else {
    ev.ToolTitle.clear();
  }
  toolContentInto(view.arguments, view.result, view.trace, ev);
  ev.Sequence = view.sequence;
}

namespace {

// Sets s to the string v. A run's and a message's identities mostly repeat
// from one live text to the next, so bytes already there are kept: taken in
// line, the comparison is all a repeated one costs.
[[gnu::always_inline]] inline void assignIdentity(const json::StringText& v, std::string& s) {
  if (!v.escaped) {
    if (!json::detail::sameKey(s, v.Contents())) s.assign(v.Contents());
    return;
  }
  v.AssignTo(s);
}

}  // namespace

void fillLiveText(const liveTextView& text, StreamEvent& ev) {
  if (!json::detail::sameKey(ev.Type, text.type)) ev.Type = text.type;
  assignIdentity(text.runID, ev.TurnID);
  assignIdentity(text.messageID, ev.MessageID);
  text.text.AssignTo(ev.Text);  // in the room ev may bring
  ev.ElapsedMs = text.elapsedMs.value_or(0);
  ev.ElapsedObserved = text.elapsedMs.has_value();
  ev.Sequence = text.sequence;
}

Result<std::optional<StreamEvent>> decodeChatEnvelope(std::string_view type,
                                                      std::optional<int64_t> sequence,
                                                      const json::RawValue& data,
                                                      size_t encodedSize,
                                                      const eventContentReader* reader) {
  VELTRA_RETURN_IF_ERROR(envelopeRules(type, sequence, data.text.empty() || data.text == "null"));
  json::Document doc;
  VELTRA_RETURN_IF_ERROR(json::ParseInto(doc, data.text));
  std::optional<StreamEvent> out(std::in_place);
  VELTRA_ASSIGN_OR_RETURN(
      bool made, decodeChatEnvelopeInto(type, sequence, jsonView{doc.Root(), true}, encodedSize,
                                        reader, *out));
  if (!made) out.reset();
  return out;
}

Result<std::optional<StreamEvent>> decodeChatEvent(std::string_view raw) {
  VELTRA_ASSIGN_OR_RETURN(sessionEventEnvelope env, decodeEventEnvelope(raw));
  return decodeChatEnvelope(env.Type, env.Sequence, env.Data, raw.size(), nullptr);
}

}  // namespace veltra::daemon
