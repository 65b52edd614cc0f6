// The sessions collection stream: frames read as batches of events about
// all sessions, each batch checked whole before its events are handed on.
#include "daemon/stream/agents.hpp"

#include <algorithm>
#include <memory>
#include <set>
#include <utility>

#include "daemon/core/errors.hpp"
#include "daemon/core/rpc/decode.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "daemon/core/rpc/run_status.hpp"
#include "daemon/core/rpc/session.hpp"
#include "daemon/stream/detail/agents.hpp"
#include "daemon/stream/detail/tool_trace.hpp"
#include "platform/json/codec.hpp"
#include "platform/rfc3339.hpp"

namespace veltra::daemon {

namespace {

constexpr size_t kMaxActivityTextChars = 512;
constexpr size_t kMaxActivityLines = 12;
// The two line limits meet: 256 characters of at most four UTF-8 bytes each come to 1024 bytes.
// Raising the character limit alone would make long lines of four-byte characters fail on bytes
// instead.
constexpr size_t kMaxActivityLineBytes = 1024;
constexpr size_t kMaxActivityLineChars = 256;
// Kept out of the public event types because no consumer receives such an event: decodeAgentEvent
// turns it into an error.
constexpr std::string_view kAgentFailure = "failure";

Error streamFailure(StreamFailureKind kind, Error cause) {
  return MakeError<StreamError>(kind, std::move(cause));
}

bool knownLineKind(std::string_view kind) {
  return kind == "note" || kind == "tool" || kind == "error" || kind == "input" ||
         kind == "thinking" || kind == "assistant";
}

// One frame of the stream.
struct collectionBatch {
  // Optional so that Handle can tell no list from an empty one. No list is refused; an empty list
  // after the opening batch passes, and the consumer is called with no events.
  std::optional<std::vector<json::RawValue>> Events;
};
template <typename R = collectionBatch>
constexpr auto JsonFields(const collectionBatch*) {
  using namespace json;
  return Fields("daemon.collectionBatch", Field(&R::Events, "events", MayBeNull));
}

// One event: its type and data, both checked by decodeAgentEvent.
struct collectionEnvelope {
  std::string Type;
  json::RawValue Data;
};
template <typename R = collectionEnvelope>
constexpr auto JsonFields(const collectionEnvelope*) {
  using namespace json;
  return Fields("daemon.collectionEnvelope", Field(&R::Type, "type", Required),
                Field(&R::Data, "data", Required));
}

struct collectionReset {
  std::string Reason;
};
template <typename R = collectionReset>
constexpr auto JsonFields(const collectionReset*) {
  using namespace json;
  return Fields("daemon.collectionReset", Field(&R::Reason, "reason", Required));
}

struct collectionInvalidate {
  json::RawValue URLs;  // required but not read
  std::vector<std::string> SessionIDs;
  bool ScopeDirty = false;
};
template <typename R = collectionInvalidate>
constexpr auto JsonFields(const collectionInvalidate*) {
  using namespace json;
  return Fields("daemon.collectionInvalidate", Field(&R::URLs, "urls", Required),
                Field(&R::SessionIDs, "session_ids", Required),
                Field(&R::ScopeDirty, "scope_dirty", Required));
}

// The data of an "activity" event; its parts are decoded one by one so that
// each gets its own check.
struct collectionActivity {
  std::string SessionID;
  json::RawValue Cursor;
  json::RawValue Status;
  std::optional<std::vector<json::RawValue>> CurrentProgress;
  json::RawValue Activity;
};
template <typename R = collectionActivity>
constexpr auto JsonFields(const collectionActivity*) {
  using namespace json;
  return Fields("daemon.collectionActivity", Field(&R::SessionID, "session_id", Required),
                Field(&R::Cursor, "cursor", Required), Field(&R::Status, "status", Required),
                Field(&R::CurrentProgress, "current_progress", MayBeNull),
                Field(&R::Activity, "activity", Required));
}

// Only the call identifier of a progress entry, read leniently so that a
// repeated call is named before the entry's own checks run.
struct progressCallID {
  std::string CallID;
};
template <typename R = progressCallID>
constexpr auto JsonFields(const progressCallID*) {
  using namespace json;
  return Fields("daemon.progressCallID", Field(&R::CallID, "call_id", MayBeAbsent));
}

bool present(const json::RawValue& v) { return !v.empty(); }

}  // namespace

// ---- events ------------------------------------------------------------------------------------

Error validateActivity(const protocol::Activity& a) {
  // The text limit counts characters, not bytes, so 512 four-byte characters pass although they
  // take 2048 bytes. A request without an input identifier is refused whatever its text.
  if (a.CurrentRequest && (a.CurrentRequest->InputID.empty() ||
                           characterCount(a.CurrentRequest->Text) > kMaxActivityTextChars)) {
    return newResponseFieldError("activity request");
  }
  if (a.LatestProgress && characterCount(*a.LatestProgress) > kMaxActivityTextChars) {
    return newResponseFieldError("activity progress");
  }
  // The record cannot hold absent or null lines: strict decoding refuses
  // them before this check.
  if (a.Lines.size() > kMaxActivityLines || a.OutputScalars < 0 || a.OutputUTF8Bytes < 0 ||
      !ParseRFC3339(a.ObservedAt).ok()) {
    return newResponseFieldError("activity");
  }
  for (const protocol::ActivityLinesItem& line : a.Lines) {
    // The byte test runs first, so characters are counted over at most 1024 bytes.
    if (line.Text.size() > kMaxActivityLineBytes ||
        characterCount(line.Text) > kMaxActivityLineChars) {
      return newResponseFieldError("activity line");
    }
    if (!knownLineKind(line.Kind)) return newResponseFieldError("activity kind");
  }
  return {};
}

Error decodeAgentActivityEvent(const json::RawValue& data, AgentEvent& event) {
  collectionActivity d;
  VELTRA_RETURN_IF_ERROR(decodeRequired(data.text, d));
  // A null progress list is refused here, while an empty one passes and means that no tool is
  // running. The count is checked before any entry is decoded, so 33 entries fail without work on
  // them.
  if (d.SessionID.empty() || !present(d.Cursor) || !present(d.Status) || !d.CurrentProgress ||
      !present(d.Activity) || d.CurrentProgress->size() > kMaxCollectionProgress) {
    return newResponseFieldError("collection activity");
  }
  protocol::Cursor cursor;
  // A cursor that fails to decode gets the same field error as one with a bad generation or a
  // negative sequence. Status and activity differ: their decoding errors are returned as they
  // come.
  if (decodeRequired(d.Cursor.text, cursor) || !validGeneration(cursor.Generation) ||
      cursor.Sequence < 0) {
    return newResponseFieldError("collection activity");
  }
  protocol::SessionStatus status;
  VELTRA_RETURN_IF_ERROR(decodeRequired(d.Status.text, status));
  if (!KnownWirePhase(status.Phase)) return newResponseFieldError("status.phase");
  protocol::Activity activity;
  VELTRA_RETURN_IF_ERROR(decodeRequired(d.Activity.text, activity));
  VELTRA_RETURN_IF_ERROR(validateActivity(activity));

  // The event is written only once cursor, status and activity have passed. The progress loop
  // below can still fail and leave it partly filled, so a caller must drop the event on error, as
  // decodeAgentEvent does.
  event.Session = std::move(d.SessionID);
  event.Cursor = std::move(cursor);
  event.Status = statusValue(status);
  event.Running = event.Status.Running;
  event.Activity = std::move(activity);
  // Entries are appended below, so an event that already held some would otherwise keep them.
  event.CurrentProgress.clear();
  std::set<std::string, std::less<>> seen;
  for (const json::RawValue& raw : *d.CurrentProgress) {
    progressCallID id;
    // A failed lenient read is not reported here; the full decoding below judges the entry. If
    // "c1" was accepted and a second "c1" entry is also invalid, the error names the duplicate,
    // because this test comes first.
    if (!json::Decode(raw.text, id, {json::DecodeMode::Plain}) && seen.contains(id.CallID)) {
      return newResponseFieldError("duplicate collection progress");
    }
    Result<std::optional<ToolProgress>> progress = decodeToolProgress(raw.text);
    // Decoding can succeed and still give no value, so both cases are tested before the double
    // dereference below.
    if (!progress.ok() || !progress->has_value()) {
      return newResponseFieldError("collection progress");
    }
    // The identifier is stored before the entry is moved on the next line, since the move may
    // empty its CallID.
    seen.insert((*progress)->CallID);
    event.CurrentProgress.push_back(std::move(**progress));
  }
  return {};
}

Result<decodedAgentEvent> decodeAgentEvent(std::string_view raw) {
  collectionEnvelope env;
  VELTRA_RETURN_IF_ERROR(decodeRequired(raw, env));
  // A null stays in the raw value as the text "null", so it needs its own test beside the one for
  // absence. The rule covers every type, even "ready", "overflow" and unknown ones, whose data is
  // not read further.
  if (env.Type.empty() || !present(env.Data) || env.Data.text == "null") {
    return newResponseFieldError("collection event");
  }
  decodedAgentEvent out;
  out.event.Type = env.Type;
  // Assumed for each known type; only the fall-through at the end takes it back.
  out.delivered = true;
  const std::string& type = env.Type;
  if (type == AgentReady || type == AgentOverflow) {
    return out;
  }
  if (type == AgentReset) {
    collectionReset reset;
    VELTRA_RETURN_IF_ERROR(decodeRequired(env.Data.text, reset, {"reason"}));
    if (reset.Reason != "initial") return newResponseFieldError("collection reset");
    return out;
  }
  if (type == AgentMail) {
    protocol::MailMetadata mail;
    VELTRA_RETURN_IF_ERROR(decodeRequired(env.Data.text, mail));
    out.event.MailID = std::move(mail.MailID);
    out.event.From = mail.SenderSessionID.value_or("");
    out.event.To = std::move(mail.ReceiverSessionID);
    out.event.FromName = mail.SenderLabel.value_or("");
    out.event.Kind = std::move(mail.Kind);
    out.event.Bytes = mail.Bytes;
    return out;
  }
  if (type == AgentActivity) {
    VELTRA_RETURN_IF_ERROR(decodeAgentActivityEvent(env.Data, out.event));
    return out;
  }
  if (type == AgentInvalidate) {
    collectionInvalidate inv;
    VELTRA_RETURN_IF_ERROR(
        decodeRequired(env.Data.text, inv, {"urls", "session_ids", "scope_dirty"}));
    out.event.SessionIDs = std::move(inv.SessionIDs);
    out.event.ScopeDirty = inv.ScopeDirty;
    return out;
  }
  if (type == kAgentFailure) {
    protocol::SafeReason reason;
    VELTRA_RETURN_IF_ERROR(decodeRequired(env.Data.text, reason));
    auto api = std::make_shared<APIError>();
    api->Code = std::move(reason.Code);
    api->Message = std::move(reason.Detail);
    return streamFailure(StreamRejected, Error(std::move(api)));
  }
  // An unknown type is no error, so new kinds of event do not end the stream. Its Type stays set
  // because Handle still counts it in the batch rules.
  out.delivered = false;
  return out;
}

// ---- batches -----------------------------------------------------------------------------------

Error collectionBatches::Handle(std::string_view frame, AgentBatchConsumer consume) {
  auto malformed = [](Error cause) { return streamFailure(StreamMalformed, std::move(cause)); };
  collectionBatch batch;
  if (Error err = decodeRequired(frame, batch, {"events"})) return malformed(std::move(err));
  if (!batch.Events || batch.Events->size() > kMaxCollectionBatchEvents) {
    return malformed(newResponseFieldError("collection batch"));
  }
  // One entry for each event on the wire, known or not, while delivery holds only those to hand
  // on. The batch rules below use types: "overflow" with an unknown event is refused as not alone,
  // although delivery would hold just one event.
  std::vector<std::string> types;
  std::vector<AgentEvent> delivery;
  types.reserve(batch.Events->size());
  for (const json::RawValue& raw : *batch.Events) {
    Result<decodedAgentEvent> decoded = decodeAgentEvent(raw.text);
    if (!decoded.ok()) return malformed(decoded.error());
    types.push_back(decoded->event.Type);
    if (decoded->delivered) delivery.push_back(std::move(decoded->event));
  }
  auto count = [&](std::string_view type) { return std::count(types.begin(), types.end(), type); };
  if (awaitingReady_) {
    // Count and order both matter: "reset" then "ready" is refused, and so is a correct pair
    // followed by a "mail". An "overflow" as the very first batch fails here too.
    if (types.size() != 2 || types[0] != AgentReady || types[1] != AgentReset) {
      return malformed(New("collection stream requires ready and reset before snapshots"));
    }
    awaitingReady_ = false;
  } else {
    // A second "ready" or "reset" on the same stream is malformed; a new connection starts with a
    // new object, whose flag is set again.
    if (count(AgentReady) > 0 || count(AgentReset) > 0) {
      return malformed(newResponseFieldError("collection readiness"));
    }
    if (types.size() > 1 && count(AgentOverflow) > 0) {
      return malformed(newResponseFieldError("terminal collection batch"));
    }
  }
  // Taken from types, since delivery is moved into the consumer on the next line.
  const bool overflow = types.size() == 1 && types[0] == AgentOverflow;
  // Nothing reaches the consumer until the whole batch has passed. Its error is returned before
  // the overflow is looked at, so a consumer that fails on an "overflow" ends the stream as
  // rejected, not transient.
  if (Error err = consume(std::move(delivery))) return streamFailure(StreamRejected, err);
  if (overflow) {
    return streamFailure(StreamTransient,
                         New("collection stream overflow; capture a fresh snapshot"));
  }
  return {};
}

}  // namespace veltra::daemon
