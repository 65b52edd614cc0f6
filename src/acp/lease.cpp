/*
 * Renews a lease on a fixed grid of ticks until it is no longer wanted, the context ends or the
 * lease must be taken as lost. The loop reads time through the leaseClock handed in, never from
 * the system directly.
 */
#include "acp/detail/lease.hpp"

#include "daemon/core/errors.hpp"

namespace veltra::acp::detail {

namespace {

class steadyClock final : public leaseClock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  Error sleepUntil(const Context& ctx, time_point t) override {
    const auto left = t - now();
    if (left <= std::chrono::steady_clock::duration::zero()) return ctx.Err();
    return ctx.SleepFor(left);
  }
};

}  // namespace

leaseClock& steadyLeaseClock() {
  static steadyClock clock;
  return clock;
}

std::chrono::milliseconds heartbeatPeriod(const protocol::ACPLease& lease) {
  return lease.HeartbeatMs > 0 ? std::chrono::milliseconds(lease.HeartbeatMs)
                               : std::chrono::milliseconds(5000);
}

// True means the lease is lost; false, that ctx ended or wanted() said no.
bool keepLease(const Context& ctx, const protocol::ACPLease& lease, leaseClock& clock,
               FunctionRef<bool()> wanted, FunctionRef<Error()> renew) {
  const auto period = heartbeatPeriod(lease);
  const auto leaseFor = std::chrono::milliseconds(lease.LeaseMs);
  auto last = clock.now();
  auto tick = last;
  while (true) {
    // Ticks keep to their grid. As with a ticker, a tick missed while a
    // renewal ran comes at once, and any further missed ones are dropped.
    const auto now = clock.now();
    // With a 5 s period, a renewal begun at 5 s and over at 17 s moves tick to 15 s, which is due
    // at once; the 10 s tick is dropped.
    do {
      tick += period;
    } while (tick <= now && tick + period <= now);
    if (clock.sleepUntil(ctx, tick)) return false;
    if (!wanted()) return false;
    Error err = renew();
    if (!err) {
      last = clock.now();
      continue;
    }
    const auto* api = As<daemon::APIError>(err);
    // Other errors are retried at the next tick until leaseFor has passed since the last success.
    if ((api != nullptr && api->Code == "attachment_lost") || clock.now() - last >= leaseFor) {
      return true;
    }
  }
}

}  // namespace veltra::acp::detail
