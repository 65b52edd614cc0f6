// A chat client's session event stream: following it from the client's
// resume cursor, batch by batch, and forgetting that cursor.
#pragma once

#include <cstdint>

#include "daemon/core/chat.hpp"
#include "daemon/stream/stream_event.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/function_ref.hpp"

namespace veltra::daemon {

// Each call follows the stream of chat's session until the daemon closes it
// at a frame boundary (nothing is returned), a failure ends it (a
// StreamError: StreamTransient, reconnect with the same cursor;
// StreamRejected, do not retry; StreamMalformed, call ResetStream and
// reconnect once) or the context ends (the cursor is then forgotten). A
// reconnect resumes right after the last batch that was delivered
// completely. The handler runs on the calling task, one event at a time in
// stream order; its error ends the stream as StreamRejected. Each event is
// the handler's own: the stream does not look at it again, so the handler
// may move from it.
using StreamHandler = FunctionRef<Error(StreamEvent& event)>;

// tail: the history window a reset snapshot carries, clamped to 0..200.
Error Stream(const Context& ctx, ChatClient& chat, int64_t tail, StreamHandler handler);
// As Stream; progress runs after every batch delivered completely.
Error StreamWithProgress(const Context& ctx, ChatClient& chat, int64_t tail, StreamHandler handler,
                         FunctionRef<void()> progress);
// Tail 0; subscribed runs once the daemon has accepted the stream, before
// the first frame is read.
Error StreamSubscribed(const Context& ctx, ChatClient& chat, StreamHandler handler,
                       FunctionRef<void()> subscribed);
// Tail 0; ready runs once, after the first batch delivered completely.
Error StreamReady(const Context& ctx, ChatClient& chat, StreamHandler handler,
                  FunctionRef<void()> ready);
// Forgets the cursor and the active progress calls: the next stream opens
// with a reset. Safe from any task at any time.
void ResetStream(ChatClient& chat);

}  // namespace veltra::daemon
