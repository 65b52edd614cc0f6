// The one paged read of the session collection that every listing runs,
// and the turning of a session's history entries into preview items.
#pragma once

#include <string_view>
#include <vector>

#include "daemon/core/connection.hpp"
#include "daemon/core/session.hpp"
#include "daemon/sessions/session_list.hpp"
#include "daemon/stream/stream_event.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "protocol/params.hpp"
#include "protocol/records_input.hpp"
#include "protocol/records_session.hpp"

namespace veltra::daemon {

// The largest page this client asks for, and the size of every page it asks
// for.
inline constexpr int64_t kSessionPageLimit = 200;

// GET /sessions with query ("list sessions"; its Limit and Next are the
// walk's own), page after page until one has no next cursor. A page without
// an items list fails on "items", a row without id or root id, or with a
// cursor whose generation is not 22 URL-safe characters or whose sequence
// is negative, on "session ID"; a cursor given twice ends the walk with the
// field error "repeated session page".
Result<std::vector<Session>> listSessions(const Context& ctx, Connection* conn,
                                          protocol::ListSessionsParams query);

// The checks of one row (field "session ID").
Error validSessionRow(const protocol::SessionSummary& row);

// A preview asks for at most this many history entries.
inline constexpr int64_t kMaxPreviewEntries = 200;

// The preview items of a session's history entries: decodeHistoryEntries,
// hydrateHistory (the content of sessionID that they reference) and
// historyEvents, then one item per event, in order. The first failure is
// returned as it came.
Result<std::vector<PreviewItem>> previewItems(const Context& ctx, Connection* conn,
                                              std::string_view sessionID,
                                              std::vector<protocol::HistoryEntry> entries);

// One event as a preview line: its type and text, a tool's name, ": " and
// its result instead.
PreviewItem previewItem(const StreamEvent& event);

}  // namespace veltra::daemon
