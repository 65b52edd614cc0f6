// Calls about the daemon as a whole that its server record leads to: the
// global extension inventory, and dismissing the server notices the record
// carries once they have been shown.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/connection.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "protocol/records_common.hpp"

namespace veltra::daemon {

// The daemon's extension inventory ("read global extensions"); empty when the
// daemon reports none.
Result<std::vector<protocol::GlobalExtension>> GlobalExtensions(const Context& ctx,
                                                                Connection* conn);

// Stores ids as the dismissed notices through the interface settings group,
// changed against uiETag. The list replaces the stored one as a whole: to add
// notices, pass the ones already dismissed as well. An empty list is sent as
// an empty list.
Error DismissServerNotices(const Context& ctx, Connection* conn, std::string_view uiETag,
                           std::vector<std::string> ids);

}  // namespace veltra::daemon
