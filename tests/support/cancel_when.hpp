// A context that a watcher thread cancels as soon as a condition holds, for
// tests that must end a call at one precise step (while a reply is held back,
// say) rather than after a guessed time.
#pragma once

#include <chrono>
#include <functional>
#include <thread>
#include <utility>

#include "platform/context.hpp"

namespace veltra::testsupport {

class CancelWhen {
 public:
  explicit CancelWhen(std::function<bool()> condition) {
    auto [ctx, cancel] = WithCancel(Context::Background());
    ctx_ = std::move(ctx);
    watcher_ = std::jthread(
        [condition = std::move(condition), cancel = std::move(cancel)](std::stop_token stop) {
          while (!stop.stop_requested() && !condition()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
          cancel();
        });
  }

  const Context& ctx() const { return ctx_; }

 private:
  Context ctx_ = Context::Background();
  std::jthread watcher_;  // last: joined before the context goes
};

// Runs call(ctx) under a context that ends while the call is held at one
// step: cancelled as soon as `reached` holds, or, with cancel false, at a
// deadline of a few seconds (far beyond what the steps before take, and far
// short of the hold the test sets up).
template <typename Call>
auto EndedDuring(bool cancel, std::function<bool()> reached, Call call) {
  if (cancel) {
    CancelWhen watcher(std::move(reached));
    return call(watcher.ctx());
  }
  auto [timed, release] = WithTimeout(Context::Background(), std::chrono::seconds(3));
  auto result = call(timed);
  release();
  return result;
}

}  // namespace veltra::testsupport
