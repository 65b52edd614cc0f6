// The sessions collection stream's decoding and batch rules, and the checks
// of one family page; apart from the HTTP calls so that tests and fuzzing
// can feed them frames and pages directly.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/stream/agents.hpp"
#include "platform/error.hpp"
#include "platform/json/fields.hpp"
#include "protocol/records_session.hpp"

namespace veltra::daemon {

// At most this many events in one collection batch, and progress entries in
// one activity event.
inline constexpr size_t kMaxCollectionBatchEvents = 256;
inline constexpr size_t kMaxCollectionProgress = 32;

// One raw event: the decoded event and whether it is delivered (unknown
// types are not), or an error: the field error "collection event" for an
// empty type or absent or null data, "collection reset" for a reset whose
// reason is not "initial", the strict decoding errors of "mail" and
// "invalidate", decodeAgentActivityEvent's, and for "failure" a
// StreamRejected whose cause is an APIError with the event's code and detail
// (status 0).
struct decodedAgentEvent {
  AgentEvent event;
  bool delivered = false;
};
Result<decodedAgentEvent> decodeAgentEvent(std::string_view raw);

// Fills the "activity" members of event from the event's data: field errors
// "collection activity" (keys, session, cursor, progress count),
// "status.phase", validateActivity's, "duplicate collection progress" and
// "collection progress".
Error decodeAgentActivityEvent(const json::RawValue& data, AgentEvent& event);

// The limits of a wire activity record, checked in order: "activity
// request", "activity progress", "activity", "activity line", "activity
// kind".
Error validateActivity(const protocol::Activity& activity);

// The batch rules of one collection stream: the first batch must be exactly
// "ready" then "reset", later ones carry neither, and an "overflow" stands
// alone. One per stream call.
class collectionBatches {
 public:
  // Checks one frame and hands its delivered events to consume. Every error
  // is a StreamError; a lone "overflow" is delivered and then ends the
  // stream as StreamTransient.
  Error Handle(std::string_view frame, AgentBatchConsumer consume);

 private:
  bool awaitingReady_ = true;
};

}  // namespace veltra::daemon
