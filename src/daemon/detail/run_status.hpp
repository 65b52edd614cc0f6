// The conversion of the daemon's wire status into the client's AgentStatus.
#pragma once

#include "daemon/run_status.hpp"
#include "protocol/records_session.hpp"

namespace veltra::daemon {

// The status of a wire status and kernel (an empty kernel when the caller has
// none). The phase must already be known (KnownWirePhase): every caller
// refuses other phases first. InputOrder is 0. Never fails.
AgentStatus statusValue(const protocol::SessionStatus& status, const protocol::Kernel& kernel);

}  // namespace veltra::daemon
