// Reading the daemon's session collection whole: every page of 200 rows
// followed, each row checked and turned into the client's Session, in the
// daemon's order. A failed page, a bad row or a page cursor the daemon gives
// twice fails the whole listing; nothing partial is returned. And reading
// one session with the tail of its history as a short preview.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/connection.hpp"
#include "daemon/core/session.hpp"
#include "daemon/sessions/session_filter.hpp"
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

// One line of a session preview: the type of the event it shows ("tool",
// "message", "user", ...) and its text; a tool's is its name, ": " and its
// result.
struct PreviewItem {
  std::string Type;
  std::string Preview;
};

// A session as read for its preview.
struct SessionPreview {
  std::vector<PreviewItem> Items;  // in event order
  daemon::Session Session;
};

// GET /sessions/{sessionID} with tail = entries clamped to 0..200 ("read
// session preview"), decoded strictly and checked as a full session record
// (the identifier in the reply is not compared with sessionID). Its history
// entries, with the content they only reference fetched, become one item
// per event. A history that cannot be fetched or converted fails the call
// with that error, as it came.
Result<SessionPreview> GetSessionPreview(const Context& ctx, Connection* conn,
                                         std::string_view sessionID, int entries);

}  // namespace veltra::daemon
