// The session event decoders.
#include "daemon/detail/event_decode.hpp"

#include "platform/json/codec.hpp"

namespace veltra::daemon {

namespace {
Error notImplemented() { return New("not implemented"); }
}  // namespace

const Error& errIgnoredEvent() {
  static const Error err = New("ignored event");
  return err;
}

Result<sessionEventEnvelope> decodeEventEnvelope(std::string_view) { return notImplemented(); }

Result<std::string> eventEnvelopeType(std::string_view) { return notImplemented(); }

Result<std::optional<StreamEvent>> decodeChatEnvelope(std::string_view, std::optional<int64_t>,
                                                      const json::RawValue&, size_t,
                                                      const eventContentReader*) {
  return notImplemented();
}

Result<std::optional<StreamEvent>> decodeChatEvent(std::string_view) { return notImplemented(); }

}  // namespace veltra::daemon
