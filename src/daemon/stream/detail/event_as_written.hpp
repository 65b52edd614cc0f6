// The session events as the daemon writes them, read where they stand.
//
// The table decoders (event_decode.hpp) are the only judges of an event:
// every reading here either gives exactly what they give for the same bytes
// or declines, and a declined event goes to them. The readings exist because
// the stream's events are by far the most numerous records the client reads
// (a running turn publishes thousands a second, most of them live texts), and
// the table's strict decoding of each, with its presence checks and its copies,
// costs more than the parse; each is kept for the share of the stream it takes:
//   - liveTextWritten: a live text in a batch written as the daemon writes
//     one, read from its bytes before any parse. Most events take it.
//   - envelopeInOrder: an envelope in the daemon's member order, its sequence
//     compared as the expected one's decimal text; the live-text, status,
//     progress and tool readings below start from it.
//   - liveTextCompact, liveTextDataInOrder: a live text in a batch parsed
//     whole (a reset, a new generation, a batch that does not continue the
//     cursor), from its envelope's bytes and tape, or from the tape in order.
//   - statusInPlace, progressInPlace, toolInPlace: the other kinds a running
//     turn publishes, delivered through one reused event of each kind
//     (fillStatus, fillProgress, fillTool) rather than decoded into a slot.
//   - envelopeAsWritten, liveTextInPlace: an envelope and a live text with
//     the daemon's keys in another order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "daemon/stream/detail/event_decode.hpp"
#include "daemon/stream/stream_event.hpp"
#include "platform/json/reader.hpp"

namespace veltra::daemon {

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

}  // namespace veltra::daemon
