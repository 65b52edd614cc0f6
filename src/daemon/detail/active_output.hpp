// The check of a session's active output: the live text and thinking of the
// current run that the history does not hold yet, inline or behind a content
// reference to this session's active-output resource.
#pragma once

#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "protocol/records_session.hpp"

namespace veltra::daemon {

// At most 256 outputs of at most 64 MiB each and together, inline texts of at
// most 64 KiB together (counted as JSON string bodies), each output either
// inline (valid UTF-8 of exactly its size) or referenced (a relative URL of
// this session's active output with a snapshot, naming the output's kind and
// size). Fails with the field error "active output", "active output
// descriptor", "active output size", "active output inline size", "active
// output text" or "active output reference".
Error validateActiveOutput(std::string_view sessionID,
                           const std::vector<protocol::ActiveOutput>& outputs);

}  // namespace veltra::daemon
