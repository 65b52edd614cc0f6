// The session event stream's batch handling: the batch record one frame
// carries, and the rules a batch is checked by before any of its events is
// delivered (the failure batch, the active progress calls). The machine that
// applies them to a ChatClient's cursor is chatStream in event_stream.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/chat.hpp"
#include "daemon/stream/detail/event_decode.hpp"
#include "daemon/stream/stream_event.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/function_ref.hpp"
#include "platform/json/declare.hpp"
#include "platform/json/reader.hpp"
#include "protocol/records_session.hpp"

namespace veltra::daemon {

// At most this many events in one batch, and this many active progress
// calls after one.
inline constexpr size_t kMaxBatchEvents = 256;
inline constexpr size_t kMaxActiveProgressCalls = 32;
// The history window a stream asks for at most.
inline constexpr int64_t kMaxStreamTail = 200;

// The JSON object of one frame.
struct streamBatch {
  std::string Generation;  // 22 characters of A-Z a-z 0-9 "_" "-"
  // The sequence of the batch's last event; null is refused.
  std::optional<int64_t> Cursor;
  // The event envelopes, at most 256, as values in the frame's parse; null
  // is refused.
  std::optional<jsonViewList> Events;
  // Carried by a reset batch only: the session record. A null value counts
  // as carried (text "null"); absent leaves it empty.
  json::RawValue Snapshot;
};
template <typename R = streamBatch>
constexpr auto JsonFields(const streamBatch*) {
  using namespace json;
  return Fields("daemon.streamBatch", Field(&R::Generation, "generation", Required),
                Field(&R::Cursor, "cursor", MayBeNull), Field(&R::Events, "events", MayBeNull),
                Field(&R::Snapshot, "snapshot", AbsentOrNull | OmitEmpty));
}

// A frame as a batch: strict decoding (its error), then the batch rules
// (the field error "stream batch"). Neither is wrapped yet. The frame is
// parsed once, into doc, whose root's "events" the stream then reads its
// envelopes from without parsing them again.
Result<streamBatch> decodeStreamBatch(std::string_view frame, json::Document& doc);

// A failure batch ends the stream: exactly one event and no snapshot, else
// StreamMalformed "failure batch"; its data a reason with a non-empty code,
// else StreamMalformed "failure reason"; otherwise an APIError with that code
// and the detail as message (no status), StreamTransient for
// "daemon_stopping" and "daemon_unavailable", StreamRejected for the rest.
Error decodeFailureBatch(const streamBatch& batch);

// The active progress calls after a batch: from the snapshot's list in a
// reset batch ("duplicate progress call" when a call repeats), else from
// current; then the events not marked Replayed, in order. More than 32 calls
// after any event: "too many active progress calls".
Result<std::set<std::string>> nextProgressCallIDs(bool reset,
                                                  const std::vector<ToolProgress>& snapshot,
                                                  const std::set<std::string>& current,
                                                  const std::vector<StreamEvent>& events);
// The same over events held anywhere.
Result<std::set<std::string>> progressCallsAfter(bool reset,
                                                 const std::vector<ToolProgress>& snapshot,
                                                 const std::set<std::string>& current,
                                                 std::span<const StreamEvent> events);

// Applies a recorded stream body (frames as the daemon sends them) to
// client's cursor exactly as a live stream would, handing the events to
// handler; the result is classified as a stream's. For measurements and
// tests that replay what a daemon sent.
Error streamRecordedBody(ChatClient& client, const Context& ctx, std::string_view body,
                         FunctionRef<Error(StreamEvent& event)> handler);

}  // namespace veltra::daemon
