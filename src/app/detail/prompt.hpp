// The prompt runner's pieces: waiting for one turn's reply on a chat
// client, the background stream task and its three channels, the tracker
// that decides after each event whether the turn has ended, the cancellation
// of a submission after a failure, and the two small writes of send and stop.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/detail/reply_channels.hpp"
#include "daemon/core/chat.hpp"
#include "daemon/core/connection.hpp"
#include "daemon/core/operation_handle.hpp"
#include "daemon/core/submissions.hpp"
#include "daemon/stream/stream_event.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"

namespace veltra::app::detail {

// Submits one prompt on the chat client and waits for its turn's reply.
Result<std::string> awaitReply(const Context& ctx, daemon::ChatClient& chat,
                               std::string_view prompt);

// The background stream task of one awaited turn and the channels it fills.
// The task follows chat's event stream on ctx until ctx ends, the stream
// fails or the handler gives up; whoever holds the value cancels ctx before
// it is destroyed (destruction joins the task).
struct replyStream {
  std::shared_ptr<replyChannels> channels;
  std::jthread task;
};
// Starts the task: history tail 0, the first reset closes the readiness
// signal, every event not replayed from history goes on the queue, and the
// stream's final result goes into the failure slot. chat must outlive the
// task.
replyStream startReplyStream(const Context& ctx, daemon::ChatClient& chat);

// What apply decided after one event.
struct trackerStep {
  bool done = false;
  std::string reply;  // when done without error
  Error err;          // when done with an error
};

// The state of one awaited turn, fed one event at a time.
class replyTracker {
 public:
  explicit replyTracker(std::shared_ptr<const daemon::OperationHandle> handle);
  trackerStep apply(const daemon::StreamEvent& event);

 private:
  std::shared_ptr<const daemon::OperationHandle> handle_;
  std::string submission_;  // the input's client-made identifier
  std::string turn_;        // empty until the daemon names the turn
  std::string reply_;
  std::optional<std::string> pending_;  // the pending failure's text
  bool opening_reset_ = true;
};

// Asks the daemon (within 5 s, whatever happened to ctx) to cancel the
// submission and adds what it answered to err.
Error cancelSubmittedTurn(const Context& ctx, daemon::ChatClient& chat,
                          std::string_view submissionID, const Error& err);

// A message input with a new identifier for the session, submitted.
Result<daemon::SendResult> Submit(const Context& ctx, daemon::Connection* conn,
                                  std::string_view sessionID, const daemon::InputSpec& request);
// Interrupts what the session had accepted when it was read: true when the
// daemon answers "requested".
Result<bool> InterruptSession(const Context& ctx, daemon::Connection* conn,
                              std::string_view sessionID);

}  // namespace veltra::app::detail
