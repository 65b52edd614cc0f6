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

// An envelope as the daemon writes it, its members where they stand in the
// event's document: exactly "type" (a string), "sequence" (an integer or
// null) when there is one, and "data", each once, in any order. Reading
// them so gives what strict decoding gives; anything else is left to it.
struct envelopeParts {
  json::Value type;  // a string
  std::optional<int64_t> sequence;
  json::Value data;
};
bool envelopeAsWritten(json::Value event, envelopeParts& out);

// A live "text" or "thinking" event checked where it stands in its batch's
// document, made into its StreamEvent only when it is delivered.
struct liveTextView {
  std::string_view type;  // EventText or EventThinking
  int64_t sequence = 0;
  // The identities (not empty) and the text as they stand in the batch:
  // delivery reads them without going back to the document's tape.
  json::StringText runID, messageID, text;
  std::optional<int64_t> elapsedMs;
};
// True when the envelope is a live text whose payload the daemon wrote as
// it writes them (its members exactly run_id, message_id, text and
// elapsed_ms, the last an integer or null and optional) and which meets
// every rule decodeChatEnvelopeInto checks; false for any other envelope,
// which decodeChatEnvelopeInto then decodes and refuses as it would.
bool liveTextInPlace(std::string_view type, std::optional<int64_t> sequence, const jsonView& data,
                     liveTextView& out);
// The sequence a batch's next envelope must carry, with its decimal text:
// each event is checked against the text as the daemon writes the number,
// which a step to the next sequence keeps without converting.
class expectedSequence {
 public:
  // value must be positive.
  explicit expectedSequence(int64_t value) { set(value); }
  void set(int64_t value);
  // To value() + 1; after the largest value, to an empty text no number matches.
  void step();
  int64_t value() const { return value_; }
  std::string_view text() const { return {digits_ + first_, sizeof digits_ - first_}; }

 private:
  int64_t value_ = 0;
  size_t first_ = 0;
  char digits_[20] = {};
};

// An envelope as the daemon writes it, members in its order: "type" (a
// string without escapes), "sequence" (sequence, which must be positive)
// and "data". True gives what envelopeAsWritten gives for it; false says
// nothing, and the envelope is then read by envelopeAsWritten.
bool envelopeInOrder(json::Value event, int64_t sequence, envelopeParts& out);
bool envelopeInOrder(json::Value event, const expectedSequence& sequence, envelopeParts& out);
// The data of such an envelope as the daemon writes a live text, members in
// its order: run_id, message_id, text and elapsed_ms when there is one, the
// type "text" or "thinking". True gives what liveTextInPlace gives for it;
// false says nothing, and the envelope is then read by liveTextInPlace.
bool liveTextDataInOrder(const envelopeParts& envelope, liveTextView& out);
// Both over a whole envelope.
bool liveTextEnvelopeInOrder(json::Value event, int64_t sequence, liveTextView& out);
// The same for an envelope written as the daemon writes it without any
// space: `{"type":"text","sequence":` (or "thinking"), the sequence, then
// `,"data":{"run_id":`, `,"message_id":`, `,"text":` and `,"elapsed_ms":`
// when there is one, each after the value before it. True gives what
// liveTextEnvelopeInOrder gives for it; false says nothing, and the
// envelope is then read by envelopeInOrder.
bool liveTextCompact(json::Value event, const expectedSequence& sequence, liveTextView& out);
// The digits of a JSON integer as the daemon writes a count: no sign, no
// leading zero, at most 18 digits (which cannot overflow), from p. Returns
// the byte after them, or null.
const char* writtenCount(const char* p, const char* end, int64_t& out);
// The same envelope read from its bytes alone, before any parse: p at its
// opening brace, end the end of the bytes it may take. Its strings are
// checked as a parse checks them, its numbers as the daemon writes them
// (the sequence positive, the elapsed time null or an integer of at most 18
// digits). Returns the byte after the envelope, out filled and its sequence
// in out.sequence; null for any other bytes, which must then be parsed.
const char* liveTextWritten(const char* p, const char* end, liveTextView& out);
// Fills ev with what decodeChatEnvelopeInto makes of the same envelope. ev
// is a default event (its Text may hold room), or one this filled before
// whose other members are default: the members it writes (Type, TurnID,
// MessageID, Text, ElapsedMs, ElapsedObserved and Sequence) are written
// whatever they held.
void fillLiveText(const liveTextView& text, StreamEvent& ev);

// A live "status" event checked where it stands in its batch's document,
// made into its StreamEvent only when it is delivered.
struct statusView {
  int64_t sequence = 0;
  std::string_view phase;  // the client's phase
  json::Value runID;       // a string, or null for none
};
// True when the envelope (read by envelopeAsWritten or envelopeInOrder) is
// a "status" with a positive sequence whose payload the daemon wrote as it
// writes them: its members exactly blocking_reason (null), compaction (null)
// when there is one, interrupt_requested (a boolean), phase (a phase the
// daemon reports, without escapes) and run_id (a string or null), each
// once, in any order. False for any other envelope, which
// decodeChatEnvelopeInto then decodes and refuses as it would.
bool statusInPlace(const envelopeParts& envelope, statusView& out);
// Fills ev with what decodeChatEnvelopeInto makes of the same envelope. ev
// is a default event, or one this filled before whose other members are
// default: the members it writes (Type, Status and Sequence) are written
// whatever they held, the status's room kept.
void fillStatus(const statusView& status, StreamEvent& ev);
// A live "tool_progress" event checked where it stands in its batch's
// document, made into its StreamEvent only when it is delivered.
struct progressView {
  int64_t sequence = 0;
  // As written, without escapes; the title empty when null or absent.
  std::string_view callID, name, phase, title;
  json::Value toolCallID;  // a string, or null for none
};
// True when the envelope (read by envelopeAsWritten or envelopeInOrder) is
// a "tool_progress" with a positive sequence, of at most
// kMaxToolProgressBytes encoded (encodedSize, the whole event's), whose
// payload is exactly "progress", a record the daemon wrote as it writes
// them: call_id, intent, name and phase (strings), tool_call_id (a string or
// null) and title (a string or null) when there is one, each once, in any
// order, without a preview, within the limits validateToolProgress checks,
// and call_id, name, phase and title without escapes. False for any other
// envelope, which decodeChatEnvelopeInto then decodes and refuses as it
// would.
bool progressInPlace(const envelopeParts& envelope, size_t encodedSize, progressView& out);
// Fills ev with what decodeChatEnvelopeInto makes of the same envelope. ev
// is a default event, or one this filled before whose other members are
// default: the members it writes (Type, Progress and Sequence) are written
// whatever they held, the progress's room kept.
void fillProgress(const progressView& progress, StreamEvent& ev);

// A live "tool" event checked where it stands in its batch's document,
// made into its StreamEvent only when it is delivered.
struct toolView {
  int64_t sequence = 0;
  json::Value name, progressCallID;  // strings, not empty
  json::Value status, title;         // strings or null, where present
  bool hasStatus = false, hasTitle = false;
  json::Value arguments, result, trace;  // any values
};
// True when the envelope (read by envelopeAsWritten or envelopeInOrder) is
// a "tool" with a positive sequence whose payload the daemon wrote as it
// writes them: tool_call_id, progress_call_id and name (strings, not empty),
// arguments, result and trace (any values), content_complete (true),
// reference (null), and status and title (strings or null) when there are,
// each once, in any order. Nothing of such a payload is fetched, so it reads
// the same with a content reader or without. False for any other envelope,
// which decodeChatEnvelopeInto then decodes and refuses as it would.
bool toolInPlace(const envelopeParts& envelope, toolView& out);
// Fills ev with what decodeChatEnvelopeInto makes of the same envelope. ev
// is a default event, or one this filled before whose other members are
// default: the members it writes (Type, ToolName, ProgressCallID,
// ToolStatus, ToolTitle, ToolArgs, ToolResult, ToolTrace and Sequence) are
// written whatever they held, the arguments' map and the result's room
// kept.
void fillTool(const toolView& tool, StreamEvent& ev);

// One raw event: decodeEventEnvelope, then decodeChatEnvelope without a
// content reader (the leading "reset" of a snapshot batch is read so).
Result<std::optional<StreamEvent>> decodeChatEvent(std::string_view raw);

}  // namespace veltra::daemon
