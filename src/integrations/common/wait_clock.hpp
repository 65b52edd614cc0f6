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

}  // namespace veltra::integrations
