// Opening an event stream and reading it as frames; apart from the frame
// reader itself so that the reader compiles without the HTTP client.
#include "daemon/stream/detail/sse_frames.hpp"

namespace veltra::daemon {

Error scanSSEFrames(const Context& ctx, Connection* conn, const operation& op, size_t errorLimit,
                    sseFrameHandler onFrame, const std::function<void()>& subscribed,
                    sseData data) {
  sseFrameScanner frames(ctx, onFrame, data);
  if (subscribed) {
    frames.onOpen = [&subscribed]() -> Error {
      subscribed();
      return {};
    };
  }
  return scanEventStream(ctx, conn, /*checkContentType=*/true, http::kMaxEventStreamLine,
                         errorLimit, frames, op);
}

}  // namespace veltra::daemon
