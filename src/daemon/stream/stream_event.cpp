/*
 * Instantiates the generic record encoder for StreamEvent in one place.
 */
#include "daemon/stream/stream_event.hpp"

#include "platform/json/codec.hpp"

namespace veltra::daemon {

void JsonEncode(json::Writer& w, const StreamEvent& v) { json::detail::EncodeRecord(w, v); }

}  // namespace veltra::daemon
