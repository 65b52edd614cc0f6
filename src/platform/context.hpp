// Cancellation contexts: a tree of cancel/deadline scopes. Cancelling a parent
// ends all its children; blocking code registers OnDone to be woken up.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "platform/error.hpp"

namespace veltra {

namespace detail {
class ContextState;
}

// Sentinels: Err() returns exactly one of these once a context has ended.
// Messages are "context canceled" and "context deadline exceeded".
const Error& ContextCanceled();
const Error& DeadlineExceeded();

// A registration made by OnDone; destroying it (or calling Release) removes the
// callback. Release waits for a callback already running on another thread.
class DoneRegistration {
 public:
  DoneRegistration() = default;
  DoneRegistration(std::shared_ptr<detail::ContextState> state, uint64_t id)
      : state_(std::move(state)), id_(id) {}
  DoneRegistration(DoneRegistration&& other) noexcept { *this = std::move(other); }
  DoneRegistration& operator=(DoneRegistration&& other) noexcept;
  DoneRegistration(const DoneRegistration&) = delete;
  DoneRegistration& operator=(const DoneRegistration&) = delete;
  ~DoneRegistration() { Release(); }
  void Release();

 private:
  std::shared_ptr<detail::ContextState> state_;
  uint64_t id_ = 0;
};

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A copy of Background(): never ends.
  Context();

  static Context Background();

  // Empty while running; ContextCanceled() or DeadlineExceeded() after.
  Error Err() const;
  bool Done() const;
  // The earliest deadline of this context and its parents.
  std::optional<Clock::time_point> Deadline() const;

  // Calls fn once when the context ends (at once, on this thread, if it has
  // already ended). fn must be quick and must not block: it wakes things up.
  [[nodiscard]] DoneRegistration OnDone(std::function<void()> fn) const;

  // Sleeps for d or until the context ends; returns Err() (empty if the full
  // duration passed).
  Error SleepFor(Clock::duration d) const;

  // Blocks until the context ends.
  void Wait() const;

  const std::shared_ptr<detail::ContextState>& state() const { return state_; }

 private:
  explicit Context(std::shared_ptr<detail::ContextState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::ContextState> state_;

  friend std::pair<Context, std::function<void()>> WithCancel(const Context& parent);
  friend std::pair<Context, std::function<void()>> WithDeadline(
      const Context& parent, Context::Clock::time_point deadline);
};

// A child that ends when cancel() is called or the parent ends. cancel is
// idempotent and safe from any thread.
std::pair<Context, std::function<void()>> WithCancel(const Context& parent);
std::pair<Context, std::function<void()>> WithDeadline(const Context& parent,
                                                       Context::Clock::time_point deadline);
std::pair<Context, std::function<void()>> WithTimeout(const Context& parent,
                                                      Context::Clock::duration timeout);

// A child of parent that is also cancelled when SIGINT or SIGTERM arrives.
// The signals are blocked in the calling thread (call it early in main, before
// other threads start, so they inherit the mask) and taken with sigwait on a
// dedicated thread, shared by all live signal contexts; the thread starts when
// a context is first looked at (Err, Done, OnDone, SleepFor, Wait), and a
// signal that arrives before then waits for it. `received` records the
// first signal seen (0 until then). stop() ends the context, and once no
// signal context is left it ends the watcher thread, drops signals still
// pending and unblocks what NotifyContext blocked; call it on the thread that
// called NotifyContext. Later signals take their default action again.
struct SignalContext {
  Context ctx;
  std::function<void()> stop;
  std::shared_ptr<std::atomic<int>> received;
};
SignalContext NotifyContext(const Context& parent);

namespace detail {
// Callbacks (OnDone registrations and live children) a context still holds;
// for tests that check nothing accumulates.
size_t PendingCallbackCount(const Context& ctx);
}  // namespace detail

}  // namespace veltra
