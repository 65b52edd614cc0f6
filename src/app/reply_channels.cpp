/*
 * Passes stream events from the stream task to the waiting caller through a bounded queue, with a
 * ready mark and a final result beside it. The task calls MarkReady, Put and Finish, while
 * awaitReply waits in AwaitReady and then takes events with AwaitEvent. One mutex guards the
 * state, and both sides sleep on one condition variable, hence notify_all.
 */
#include "app/detail/reply_channels.hpp"

#include <utility>

namespace veltra::app::detail {

void replyChannels::MarkReady() {
  {
    std::scoped_lock lock(mu_);
    if (ready_) return;
    ready_ = true;
  }
  changed_.notify_all();
}

Error replyChannels::Put(const Context& ctx, daemon::StreamEvent event) {
  // Registered before the lock is taken: a context that has already ended
  // runs the callback at once, on this thread.
  DoneRegistration wake = ctx.OnDone([this] {
    // Without the lock the wake-up could fall between a waiter's check of the context and its
    // sleep, and be lost.
    std::scoped_lock lock(mu_);
    changed_.notify_all();
  });
  {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return ctx.Done() || queue_.size() < kQueueCapacity; });
    // Room decides, not the context: an event that fits is queued even after ctx has ended.
    if (queue_.size() >= kQueueCapacity) return ctx.Err();
    queue_.push_back(std::move(event));
  }
  changed_.notify_all();
  return {};
}

void replyChannels::Finish(Error result) {
  {
    std::scoped_lock lock(mu_);
    // The first result stays.
    if (finished_) return;
    finished_ = true;
    result_ = std::move(result);
  }
  changed_.notify_all();
}

template <typename Ready>
replyChannels::Taken replyChannels::await(const Context& ctx, Ready&& ready) {
  DoneRegistration wake = ctx.OnDone([this] {
    std::scoped_lock lock(mu_);
    changed_.notify_all();
  });
  Taken taken;
  bool popped = false;
  {
    std::unique_lock lock(mu_);
    // The predicate also takes the event, under the lock; wait stops calling it once it returns
    // true.
    changed_.wait(lock, [&] {
      // Tested first, so an ended context wins over queued events.
      if (ctx.Done()) return true;  // taken stays the context's
      return ready(taken, popped);
    });
  }
  // Room in the queue again: the stream task may be waiting for it.
  if (popped) changed_.notify_all();
  return taken;
}

replyChannels::Taken replyChannels::AwaitReady(const Context& ctx) {
  return await(ctx, [this](Taken& taken, bool&) {
    // An end is reported even if the ready mark was set before it.
    if (finished_) {
      taken.source = Source::kFailure;
      taken.failure = result_;
      return true;
    }
    if (ready_) {
      taken.source = Source::kReady;
      return true;
    }
    return false;
  });
}

replyChannels::Taken replyChannels::AwaitEvent(const Context& ctx) {
  return await(ctx, [this](Taken& taken, bool& popped) {
    // The queue goes before the end: two events followed by Finish give two events, then the
    // failure.
    if (!queue_.empty()) {
      taken.source = Source::kEvent;
      taken.event.emplace(std::move(queue_.front()));
      queue_.pop_front();
      popped = true;
      return true;
    }
    if (finished_) {
      taken.source = Source::kFailure;
      taken.failure = result_;
      return true;
    }
    return false;
  });
}

size_t replyChannels::Queued() const {
  std::scoped_lock lock(mu_);
  return queue_.size();
}

}  // namespace veltra::app::detail
