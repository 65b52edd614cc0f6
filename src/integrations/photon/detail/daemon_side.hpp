// The daemon side of `veltra photon setup`: turning the Dizivo extension on
// for the paired session (globally, and for the session when it turned the
// extension off), reloading the session, and waiting for the readiness.
#pragma once

#include <string>

#include "app/service.hpp"
#include "daemon/core/connection.hpp"
#include "integrations/common/wait_clock.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"

namespace veltra::integrations {

// open must hold the connection, the settings as read and the session.
Error enablePhoton(const Context& ctx, const app::PreparedOpen& open);
// Polls the readiness at once and every 500 ms for at most 30 s on clock,
// until the extension receives texts for session.
Error waitForPhoton(const Context& ctx, daemon::Connection* conn, const std::string& session,
                    const WaitClock& clock = WaitClock::Steady());

}  // namespace veltra::integrations
