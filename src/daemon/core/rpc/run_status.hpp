// The conversion of the daemon's wire status into the client's AgentStatus.
#pragma once

#include <string_view>

#include "daemon/core/run_status.hpp"
#include "protocol/records_session.hpp"

namespace veltra::daemon {

// The client's name for a wire phase; empty for a phase the daemon may not
// report.
std::string_view clientPhase(std::string_view phase);

// The status of a wire status and kernel (an empty kernel when the caller has
// none). The phase must already be known (KnownWirePhase): every caller
// refuses other phases first. InputOrder is 0. Never fails.
AgentStatus statusValue(const protocol::SessionStatus& status, const protocol::Kernel& kernel);
// The same with an empty kernel, whose members it leaves as they start.
AgentStatus statusValue(const protocol::SessionStatus& status);

}  // namespace veltra::daemon
