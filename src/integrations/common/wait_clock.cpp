/*
 * Supplies the real clock for bounded waits and sets up and releases the context that limits them.
 */
#include "integrations/common/wait_clock.hpp"

#include <utility>

namespace veltra::integrations {

const WaitClock& WaitClock::Steady() {
  static const WaitClock clock{
      [] { return Context::Clock::now(); },
      [](const Context& ctx, Context::Clock::duration d) { return ctx.SleepFor(d); }};
  return clock;
}

// The clock is kept by reference and must outlive the wait; Steady's static one does.
WaitLimit::WaitLimit(const Context& parent, const WaitClock& clock, Context::Clock::duration limit)
    : clock_(clock), deadline_(clock.now() + limit) {
  auto [limited, release] = WithTimeout(parent, limit);
  limited_ = std::move(limited);
  release_ = std::move(release);
}

WaitLimit::~WaitLimit() { release_(); }

}  // namespace veltra::integrations
