// Linking two workspaces' groups so that they share memory and work. The
// merge is never sent from here: PrepareLinkMerge reads both groups and
// builds a confirmation page whose one action, run like any page action
// (ExecutePageAction, page_actions.hpp), performs the merge with both
// groups' validators, so the daemon refuses it when either group changed
// since the page was shown.
#pragma once

#include <string_view>

#include "daemon/core/connection.hpp"
#include "daemon/core/page_values.hpp"
#include "daemon/core/session.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"

namespace veltra::daemon {

// The page "Link workspace groups" for the group of the session's workspace
// and that of otherWorkspace: one row per group (current first), and the
// confirmed action "merge" whose operation carries both workspaces and both
// validators as literal bindings. The page cannot be refreshed. Fails with
// "these workspaces already share a linked group" when both are in one
// group, and with the reads' failures.
Result<PageDocument> PrepareLinkMerge(const Context& ctx, Connection* conn,
                                      std::string_view otherWorkspace, const Session& session);

}  // namespace veltra::daemon
