#include "integrations/common/wait_clock.hpp"

namespace veltra::integrations {

const WaitClock& WaitClock::Steady() {
  static const WaitClock clock{
      [] { return Context::Clock::now(); },
      [](const Context& ctx, Context::Clock::duration d) { return ctx.SleepFor(d); }};
  return clock;
}

}  // namespace veltra::integrations
