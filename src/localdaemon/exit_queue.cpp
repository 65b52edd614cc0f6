#include "localdaemon/detail/exit_queue.hpp"

#include <fmt/format.h>

namespace veltra::localdaemon {

std::string standbyExitError::Message() const {
  if (status < 0) return "daemon closed its handover connection";
  return fmt::format("exit status {}", status);
}

void exitQueue::Post(Error exit) {
  {
    std::scoped_lock lock(mu_);
    if (exit_) return;
    exit_ = std::move(exit);
  }
  cv_.notify_all();
}

std::optional<Error> exitQueue::WaitFor(const Context& ctx, std::chrono::nanoseconds d) {
  // Registered before the lock is taken and released after it is dropped: a
  // context that has already ended runs the wake-up at once, on this thread.
  DoneRegistration wake = ctx.OnDone([this] {
    std::scoped_lock inner(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, d, [&] { return exit_.has_value() || ctx.Done(); });
  return exit_;
}

}  // namespace veltra::localdaemon
