// What the session spine calls of the display and report builders that
// stand beside it: the final tool call update, the session's configuration
// options, and the session-wide events. Each is one function here, so the
// session does not depend on how they are built.
#pragma once

#include <string>

#include "acp/backend.hpp"
#include "daemon/stream_event.hpp"

namespace veltra::acp::detail {

class session;

// The final "tool_call_update" value (raw JSON) of a finished tool event,
// shortened to fit the update bound.
std::string finalToolUpdate(const daemon::StreamEvent& event);

// The "configOptions" array (raw JSON) of a session's settings, in the
// version 2 form when v2 is set.
std::string configOptionsJSON(const ACPSettings& settings, bool v2);

// With the session's lock held: tells the editor the session's title.
void publishTitle(session& s, const std::string& title);

// With the session's lock held: an "invalidate" event, which names a
// resource of the session to read again.
void observeSessionEvent(session& s, const daemon::StreamEvent& event);

}  // namespace veltra::acp::detail
