// What the prompt runner's stream task and its waiting caller share: a
// readiness signal closed once, when the subscription has delivered its
// first reset; a queue of at most 64 events that blocks the stream task
// while it is full; and a slot of one for the stream's final result. The
// three sit behind one lock so that a wait can take whichever source is
// ready first, and every wait also ends when its context does.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "daemon/stream/stream_event.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"

namespace veltra::app::detail {

class replyChannels {
 public:
  static constexpr size_t kQueueCapacity = 64;

  // ---- the stream task's side ----

  // Closes the readiness signal; later calls change nothing.
  void MarkReady();
  // Puts an event on the queue, waiting while the queue is full. Returns the
  // context's error when ctx ends during that wait (the event is dropped).
  Error Put(const Context& ctx, daemon::StreamEvent event);
  // Fills the failure slot with the stream's final result (empty for none).
  // Only the first result is kept.
  void Finish(Error result);

  // ---- the waiter's side ----

  enum class Source { kContext, kFailure, kReady, kEvent };
  struct Taken {
    Source source = Source::kContext;
    Error failure;                             // kFailure: the stream's result
    std::optional<daemon::StreamEvent> event;  // kEvent
  };
  // Waits for the first of: ctx ending, the failure slot, the readiness
  // signal. A context that has ended wins, then the failure, so that nothing
  // is submitted on a stream already known to be lost.
  Taken AwaitReady(const Context& ctx);
  // Waits for the first of: ctx ending, an event, the failure slot. Events
  // already queued are taken before the failure: the turn may have ended
  // before the stream did.
  Taken AwaitEvent(const Context& ctx);

  // For tests: events waiting in the queue.
  size_t Queued() const;

 private:
  template <typename Ready>
  Taken await(const Context& ctx, Ready&& ready);

  mutable std::mutex mu_;
  std::condition_variable changed_;
  bool ready_ = false;
  std::deque<daemon::StreamEvent> queue_;
  bool finished_ = false;
  Error result_;
};

}  // namespace veltra::app::detail
