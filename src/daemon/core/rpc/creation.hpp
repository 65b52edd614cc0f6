// How the daemon packages tell a creation of its own from another one that used the
// same session identifier: the request this client sent against the one the
// daemon recorded as submitted.
#pragma once

#include <memory>
#include <string_view>

#include "daemon/core/connection.hpp"
#include "daemon/core/operation_handle.hpp"
#include "daemon/core/session.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"

namespace veltra::daemon {

// Whether sent (the creation request this client encoded) and recorded (the
// "submitted" value the daemon kept) describe the same creation: both must
// be JSON objects, and after the members this client leaves out when empty
// are read as null on the sent side (for its kind; "cyber_access" is dropped
// from both sides of a "new" creation when null or absent), they must be
// deeply equal, numbers compared by value.
bool sameCreationIntent(std::string_view sent, std::string_view recorded);

// "the session ID belongs to another creation intent" (409, "creation_conflict").
Error creationConflict();

// Runs a creation handle through the resolve-and-replay loop: accepting 201,
// the reply decoded as the new session, an unknown outcome (or a 412: a
// session already under the identifier) settled by ResolveCreation. What the
// session services' creation call runs.
Result<Session> submitCreation(const Context& ctx, Connection* conn,
                               const std::shared_ptr<const OperationHandle>& handle);

}  // namespace veltra::daemon
