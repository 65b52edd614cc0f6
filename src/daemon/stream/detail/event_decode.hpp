// The decoders that turn one envelope of the session event stream (a type,
// a sequence number and a payload) into a StreamEvent, after the checks that
// its type requires. The table behind them is built once and never changes;
// the stream machinery orders and delivers what they return.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/stream/detail/history.hpp"
#include "daemon/stream/stream_event.hpp"
#include "platform/error.hpp"
#include "platform/json/declare.hpp"
#include "platform/json/reader.hpp"

namespace veltra::daemon {

// A member taken as its value in the document being decoded rather than
// copied out: it accepts any JSON value, null included, as a json::RawValue
// member does, and stays valid as long as that document.
struct jsonView {
  json::Value value;
  bool present = false;  // a value was read
};
bool JsonDecode(json::Value v, jsonView& out, json::DecodeContext& ctx);
std::string JsonTypeName(const jsonView*);  // "json.RawMessage", as for RawValue

// A list of such values: an array of anything, refused otherwise with the
// type error a list of RawValue members gives.
struct jsonViewList {
  json::Value array;
  size_t size() const { return array.size(); }
};
bool JsonDecode(json::Value v, jsonViewList& out, json::DecodeContext& ctx);
std::string JsonTypeName(const jsonViewList*);  // "[]json.RawMessage"

// One event on the wire, its data held as D: json::RawValue for an
// envelope of its own (sessionEventEnvelope), jsonView for one read inside
// the document that holds it (sessionEventView, from a batch's parse).
template <typename D>
struct basicSessionEvent {
  std::string Type;
  // Position in the session's event sequence; null or absent only for
  // "reset" and "failure".
  std::optional<int64_t> Sequence;
  D Data;  // decoded by the type's decoder
};
using sessionEventEnvelope = basicSessionEvent<json::RawValue>;
using sessionEventView = basicSessionEvent<jsonView>;
template <typename D, typename R = basicSessionEvent<D>>
constexpr auto JsonFields(const basicSessionEvent<D>*) {
  using namespace json;
  return Fields("daemon.sessionEventEnvelope", Field(&R::Type, "type", Required),
                Field(&R::Sequence, "sequence", AbsentOrNull | OmitEmpty),
                Field(&R::Data, "data", Required));
}

// The decoders' internal signal for an event that is known but carries
// nothing for the client; decodeChatEnvelope turns it into no event. Its
// text is "ignored event".
const Error& errIgnoredEvent();

// The envelope of one raw event, decoded strictly with "type" and "data"
// required (null counts as present).
Result<sessionEventEnvelope> decodeEventEnvelope(std::string_view raw);
// The same over one event already parsed; out's data points into the
// event's document.
Error decodeEventEnvelopeValue(json::Value event, sessionEventView& out);
// Only the type of one raw event, read without presence checks.
Result<std::string> eventEnvelopeType(std::string_view raw);
// The same over one event already parsed.
Result<std::string> eventEnvelopeTypeValue(json::Value event);

// One envelope as an event: field error "event" for an empty type or absent
// or null data, "event sequence" for a missing or non-positive sequence on
// any type but "reset" and "failure". An unknown type yields no event and no
// error, as does an ignored one; any decoder error is returned unchanged.
// encodedSize is the encoded size of the whole event (the "tool_progress"
// limit counts it); reader, when given, fetches referenced content of
// "message" and "tool" events, and its failures come back as StreamErrors.
// The event's Sequence is the envelope's (0 when absent). The data must be
// exactly one JSON value.
Result<std::optional<StreamEvent>> decodeChatEnvelope(std::string_view type,
                                                      std::optional<int64_t> sequence,
                                                      const json::RawValue& data,
                                                      size_t encodedSize,
                                                      const eventContentReader* reader);

// decodeChatEnvelope over data already parsed (an envelope's data in its
// batch's document), filling out, which must be a default StreamEvent, in
// place (its Text may be empty but hold room, which a live text fills):
// true when that made an event, false for no event (out is then
// unspecified, as it is after an error).
Result<bool> decodeChatEnvelopeInto(std::string_view type, std::optional<int64_t> sequence,
                                    const jsonView& data, size_t encodedSize,
                                    const eventContentReader* reader, StreamEvent& out);

// A live text's payload, read by the table.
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

// A tool's arguments, result and trace, read where they stand in their
// document as their texts would read, into ev's members, which may hold
// another tool's: the arguments' map keeps its nodes when the call names
// the same arguments, and the result its room.
void toolContentInto(json::Value arguments, json::Value result, json::Value trace, StreamEvent& ev);

// One raw event: decodeEventEnvelope, then decodeChatEnvelope without a
// content reader (the leading "reset" of a snapshot batch is read so).
Result<std::optional<StreamEvent>> decodeChatEvent(std::string_view raw);

}  // namespace veltra::daemon
