// One artifact with its versions, which the chat reads before it opens the
// artifact in the web gateway.
#pragma once

#include <string_view>

#include "daemon/core/connection.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "protocol/records_extension.hpp"

namespace veltra::daemon {

// GET /extensions/artifacts/items/{id} ("read artifact"), as decoded.
Result<protocol::ArtifactDetail> GetArtifact(const Context& ctx, Connection* conn,
                                             std::string_view artifactID);

}  // namespace veltra::daemon
