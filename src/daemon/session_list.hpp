// Reading the daemon's session collection whole: every page of 200 rows
// followed, each row checked and turned into the client's Session, in the
// daemon's order. A failed page, a bad row or a page cursor the daemon gives
// twice fails the whole listing; nothing partial is returned.
#pragma once

#include <vector>

#include "daemon/connection.hpp"
#include "daemon/session.hpp"
#include "daemon/session_filter.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"

namespace veltra::daemon {

// The root sessions (those without a parent).
Result<std::vector<Session>> ListSessions(const Context& ctx, Connection* conn);
// Every session.
Result<std::vector<Session>> ListAllSessions(const Context& ctx, Connection* conn);

// The sessions under filter: all sessions when it requires child sessions,
// else the roots, with its five conditions sent to the daemon. With
// keepPinned and a filter that only hides (SessionFilter::KeepsPins), the
// pinned root sessions it hid follow the filtered list, each once.
Result<std::vector<Session>> ListSessionsUnder(const Context& ctx, Connection* conn,
                                               const SessionFilter& filter, bool keepPinned);

}  // namespace veltra::daemon
