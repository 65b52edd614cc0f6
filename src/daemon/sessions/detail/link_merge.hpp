// The read behind link merges: one workspace's linked group with its
// validator.
#pragma once

#include <string>
#include <string_view>

#include "daemon/core/connection.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "protocol/records_extension.hpp"

namespace veltra::daemon {

struct linkConfiguration {
  protocol::LinkConfiguration Value;  // the first page of members only
  std::string ETag;                   // the group's validator
};

// "read linked workspace membership": the configuration view of the
// workspace's group. A reply without a workspace, a group or an ETag header
// fails on the field "link configuration".
Result<linkConfiguration> getLinkConfiguration(const Context& ctx, Connection* conn,
                                               std::string_view workspace);

}  // namespace veltra::daemon
