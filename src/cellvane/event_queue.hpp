// A bounded, thread-safe queue that hands values from a producer task (the
// terminal reader) to the consumer (the UI loop). A producer waits while the
// queue is full, so a consumer that stops taking values stops the producer.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/context.hpp"

namespace veltra::cellvane {

template <typename T>
class BlockingQueue {
 public:
  explicit BlockingQueue(size_t capacity = 64) : capacity_(capacity == 0 ? 1 : capacity) {}

  // Adds v, waiting while the queue is full. Room that is free is used even
  // when ctx has already ended; a wait for room ends with ctx's error.
  Error Push(const Context& ctx, T v) {
    DoneRegistration reg;  // released after the lock below
    std::unique_lock lock(mu_);
    if (items_.size() >= capacity_) {
      // Registered without the lock: OnDone runs the wake-up at once when ctx
      // has already ended.
      lock.unlock();
      reg = wakeOnDone(ctx);
      lock.lock();
      cv_.wait(lock, [&] { return items_.size() < capacity_ || ctx.Done(); });
      if (items_.size() >= capacity_) return ctx.Err();
    }
    items_.push_back(std::move(v));
    cv_.notify_all();
    return {};
  }

  // Takes the oldest value, waiting until there is one; ctx's error when it
  // ends first.
  Result<T> Pop(const Context& ctx) {
    DoneRegistration reg;  // released after the lock below
    std::unique_lock lock(mu_);
    if (items_.empty()) {
      lock.unlock();
      reg = wakeOnDone(ctx);
      lock.lock();
      cv_.wait(lock, [&] { return !items_.empty() || ctx.Done(); });
      if (items_.empty()) return ctx.Err();
    }
    T v = std::move(items_.front());
    items_.pop_front();
    cv_.notify_all();
    return v;
  }

  // The oldest value, if any, without waiting.
  std::optional<T> TryPop() {
    std::scoped_lock lock(mu_);
    if (items_.empty()) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    cv_.notify_all();
    return v;
  }

  size_t Size() const {
    std::scoped_lock lock(mu_);
    return items_.size();
  }

 private:
  DoneRegistration wakeOnDone(const Context& ctx) {
    return ctx.OnDone([this] {
      std::scoped_lock wake(mu_);
      cv_.notify_all();
    });
  }

  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> items_;
};

}  // namespace veltra::cellvane
