// The sessions group of veltra: the session table, sessions read and the
// second send.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/executor.hpp"
#include "daemon/core/session.hpp"
#include "daemon/stream/stream_event.hpp"
#include "platform/cmdline/command.hpp"

namespace veltra::cli {

// sessions with read and send added, in that order.
std::unique_ptr<cmdline::Command> newSessions(const Dependencies& deps);
std::unique_ptr<cmdline::Command> newSessionRead(const Dependencies& deps);

// The session table (no trailing line break), or "no sessions".
std::string sessionListing(const std::vector<daemon::Session>& sessions,
                           std::chrono::system_clock::time_point now);
// The plain-text transcript of SessionTurns' fields.
std::string renderTurns(std::string_view session, const std::vector<daemon::StreamEvent>& events,
                        bool running);

}  // namespace veltra::cli
