// The live output of a running session that the history does not hold yet:
// the checks every full session record's active output passes before any
// caller sees it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "protocol/records_session.hpp"

namespace veltra::daemon {

inline constexpr size_t kMaxActiveOutputs = 256;
// For one output and for all of them together.
inline constexpr int64_t kMaxActiveOutputBytes = 64 << 20;
// The inline texts together, counted as JSON string bodies.
inline constexpr int64_t kMaxActiveOutputInlineBytes = 65536;

// Checks the active output of session sessionID: at most 256 outputs ("active
// output"), each with a sound descriptor ("active output descriptor"), within
// the size limits ("active output size", "active output inline size"), with
// an inline text of exactly its byte count ("active output text") or a
// reference to this session's active output ("active output reference").
Error validateActiveOutput(std::string_view sessionID,
                           const std::vector<protocol::ActiveOutput>& outputs);

}  // namespace veltra::daemon
