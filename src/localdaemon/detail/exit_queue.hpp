// The one-slot queue on which a launch learns how its daemon process ended:
// from the task that waits for a started process, or from a standby runtime
// that reports the exit of the daemon it became.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "platform/context.hpp"
#include "platform/error.hpp"

namespace veltra::localdaemon {

// The exit a standby runtime reported for its daemon; status is negative when
// the standby closed the hand-over connection without a report.
class standbyExitError final : public ErrorNode {
 public:
  explicit standbyExitError(int status) : status(status) {}
  std::string Message() const override;
  int status;
};

// Capacity 1: Post never blocks, and only the first post is kept. The exit
// is an error, or empty for exit status 0.
class exitQueue {
 public:
  void Post(Error exit);
  // Waits at most d for the exit, returning early when ctx ends; nullopt
  // when nothing was delivered.
  std::optional<Error> WaitFor(const Context& ctx, std::chrono::nanoseconds d);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Error> exit_;
};

}  // namespace veltra::localdaemon
