// The chat's stream plumbing: the queue of 16 deliveries from the stream
// task to the UI loop, and the task itself, which subscribes to the
// session's event stream, reconnects with a growing delay and resets the
// stream position once after undecodable data.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "daemon/stream/stream_event.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/function_ref.hpp"
#include "terminalui/program.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chat/detail/record.hpp"

namespace veltra::chat::detail {

// A bounded queue with one writer that closes it and readers that wait.
// Nothing is buffered beyond its capacity: a writer waits for room.
class deliveryQueue {
 public:
  explicit deliveryQueue(size_t capacity) : capacity_(capacity) {}
  // Waits for room; false (the delivery dropped) when ctx ends first or the
  // queue is closed.
  bool put(const Context& ctx, streamDelivery d);
  // Waits for a delivery; none when ctx ends first or the queue is closed
  // and empty.
  std::optional<streamDelivery> take(const Context& ctx);
  void close();
  size_t size() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<streamDelivery> items_;
  size_t capacity_;
  bool closed_ = false;
};

// What the task subscribes through: the client's stream call with a tail,
// an event callback and a batch callback, and its position reset. Tests
// script it.
struct streamSource {
  std::function<Error(const Context& ctx, int64_t tail,
                      FunctionRef<Error(daemon::StreamEvent&)> onEvent,
                      FunctionRef<void()> onBatch)>
      subscribe;
  std::function<void()> reset;
};
streamSource clientSource(std::shared_ptr<daemon::ChatClient> client);

inline constexpr int64_t kStreamTail = 120;
inline constexpr size_t kQueueCapacity = 16;
inline constexpr auto kFirstDelay = std::chrono::milliseconds(500);
inline constexpr auto kMaxDelay = std::chrono::seconds(5);

// The task's body: runs until ctx ends, the stream is refused, or a second
// undecodable stream; always leaves the position reset and the queue closed.
void runStream(const Context& ctx, const streamSource& source, deliveryQueue& queue,
               const terminalui::TimeSource& time);

// The task's thread; destroying the last owner cancels and joins it.
class streamTask {
 public:
  streamTask(Context ctx, std::function<void()> cancel, streamSource source,
             std::shared_ptr<deliveryQueue> queue, const terminalui::TimeSource* time);
  ~streamTask();
  streamTask(const streamTask&) = delete;
  streamTask& operator=(const streamTask&) = delete;

 private:
  std::function<void()> cancel_;
  std::jthread thread_;
};

}  // namespace veltra::chat::detail
