// A session as the lists show it: its title made safe for the terminal, and
// the compact age of a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "daemon/core/session.hpp"

namespace veltra::tuishared {

// The session's title with escapes removed and other controls turned into
// spaces, trimmed; "Untitled session" when that is empty or "new session".
std::string sessionTitle(const daemon::Session& session);

// "—" without a time; "now" under a minute (also for a time in the future);
// then "%dm", "%dh", "%dd" (under 14 days), "%dw" (under 60 days), "%dmo".
std::string svCompactAge(std::optional<int64_t> at, int64_t now);

}  // namespace veltra::tuishared
