// What the session calls of the display and option builders beside it: the
// final tool call update and the session's configuration options, each one
// function here, so that the session does not depend on how they are built.
#pragma once

#include <string>

#include "acp/backend.hpp"
#include "daemon/stream_event.hpp"

namespace veltra::acp::detail {

// The final "tool_call_update" value (raw JSON) of a finished tool event,
// shortened to fit the update bound.
std::string finalToolUpdate(const daemon::StreamEvent& event);

// The "configOptions" array (raw JSON) of a session's settings.
std::string configOptionsJSON(const ACPSettings& settings);

}  // namespace veltra::acp::detail
