// The clock a command's bounded waits read and sleep on: the steady clock in
// the program; tests give a manual one, so that a limit of seconds passes at
// once and every poll can be counted.
#pragma once

#include <functional>

#include "platform/context.hpp"
#include "platform/error.hpp"

namespace veltra::integrations {

struct WaitClock {
  std::function<Context::Clock::time_point()> now;
  // Sleeps for the duration or until the context ends: the context's error.
  std::function<Error(const Context&, Context::Clock::duration)> sleep;

  static const WaitClock& Steady();
};

// A wait bounded twice: by the clock, which decides when the wait is over,
// and by a context with the same limit, which also ends a read still in
// flight when it passes (released when the wait goes).
class WaitLimit {
 public:
  WaitLimit(const Context& parent, const WaitClock& clock, Context::Clock::duration limit);
  ~WaitLimit();
  WaitLimit(const WaitLimit&) = delete;
  WaitLimit& operator=(const WaitLimit&) = delete;

  // The context that the wait's reads and sleeps run under.
  const Context& Ctx() const { return limited_; }
  // Whether the limit has passed or the context has ended.
  bool Expired() const { return limited_.Done() || clock_.now() >= deadline_; }

 private:
  const WaitClock& clock_;
  Context::Clock::time_point deadline_;
  Context limited_;
  std::function<void()> release_;
};

}  // namespace veltra::integrations
