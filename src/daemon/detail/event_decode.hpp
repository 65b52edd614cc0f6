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

#include "daemon/detail/history.hpp"
#include "daemon/stream_event.hpp"
#include "platform/error.hpp"
#include "platform/json/declare.hpp"

namespace veltra::daemon {

// One event on the wire.
struct sessionEventEnvelope {
  std::string Type;
  // Position in the session's event sequence; null or absent only for
  // "reset" and "failure".
  std::optional<int64_t> Sequence;
  json::RawValue Data;  // decoded by the type's decoder
};
template <typename R = sessionEventEnvelope>
constexpr auto JsonFields(const sessionEventEnvelope*) {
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
// Only the type of one raw event, read without presence checks.
Result<std::string> eventEnvelopeType(std::string_view raw);

// One envelope as an event: field error "event" for an empty type or absent
// or null data, "event sequence" for a missing or non-positive sequence on
// any type but "reset" and "failure". An unknown type yields no event and no
// error, as does an ignored one; any decoder error is returned unchanged.
// encodedSize is the encoded size of the whole event (the "tool_progress"
// limit counts it); reader, when given, fetches referenced content of
// "message" and "tool" events, and its failures come back as StreamErrors.
// The event's Sequence is the envelope's (0 when absent).
Result<std::optional<StreamEvent>> decodeChatEnvelope(std::string_view type,
                                                      std::optional<int64_t> sequence,
                                                      const json::RawValue& data,
                                                      size_t encodedSize,
                                                      const eventContentReader* reader);

// One raw event: decodeEventEnvelope, then decodeChatEnvelope without a
// content reader (the leading "reset" of a snapshot batch is read so).
Result<std::optional<StreamEvent>> decodeChatEvent(std::string_view raw);

}  // namespace veltra::daemon
