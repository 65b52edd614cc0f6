// Keeping an attachment's lease alive: renewals at the heartbeat period, and
// when a failed renewal means the attachment is lost. The clock is passed
// in, so that tests drive the heartbeat without waiting for it.
#pragma once

#include <chrono>

#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/function_ref.hpp"
#include "protocol/records_creation.hpp"

namespace veltra::acp::detail {

// Where the heartbeat reads the time and waits.
class leaseClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~leaseClock() = default;
  virtual time_point now() = 0;
  // Waits until t or the end of ctx: the context's error when it ended first.
  virtual Error sleepUntil(const Context& ctx, time_point t) = 0;
};

// The steady clock, waiting on the context.
leaseClock& steadyLeaseClock();

// The period between renewals: heartbeat_ms, or 5 s when that is 0 or less.
std::chrono::milliseconds heartbeatPeriod(const protocol::ACPLease& lease);

// The heartbeat: at every tick, while wanted() holds, renew(). A failure
// with the code "attachment_lost", or any failure once lease_ms have passed
// since the last successful renewal (or since the start), loses the
// attachment; other failures are tried again at the next tick. True when
// the attachment was lost; false when ctx ended or wanted() said no (no
// renewal is sent then).
bool keepLease(const Context& ctx, const protocol::ACPLease& lease, leaseClock& clock,
               FunctionRef<bool()> wanted, FunctionRef<Error()> renew);

}  // namespace veltra::acp::detail
