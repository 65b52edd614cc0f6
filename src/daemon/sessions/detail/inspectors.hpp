// The built-in inspector pages "/ttl" (the cache-policy table) and
// "/requests" (a session's provider requests), built as page documents so
// that the page loader serves them like any declared page.
#pragma once

#include <memory>
#include <string_view>

#include "daemon/core/connection.hpp"
#include "daemon/core/page_values.hpp"
#include "daemon/core/session.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"

namespace veltra::daemon {

// Reads every page of the inspector at path ("/ttl" or "/requests"; anything
// else is "unknown platform inspector <path>") into one page document for
// session. "/requests" reads that session's records, and needs it. A read
// failure, or a cursor already followed ("inspector page cursor"), gives no
// page.
Result<PageDocument> loadPlatformInspector(const Context& ctx, Connection* conn,
                                           std::string_view path,
                                           std::shared_ptr<const Session> session);

}  // namespace veltra::daemon
