// What the page's files share: the list read its commands run, the poll
// timer, and the error of a page without a daemon connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "daemon/connection.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "terminalui/command.hpp"
#include "tui/accounts/accounts.hpp"

namespace veltra::accounts::detail {

// The pause between a sign-in poll's answer and the next poll.
inline constexpr std::chrono::milliseconds kPollInterval{300};

// "daemon connection unavailable": the answer of every call of a page built
// without a connection.
veltra::Error noConnection();

// The sign-in list and, on success, the settings' profiles.
signInsLoadedMsg listSignIns(const Context& ctx, daemon::Connection* conn, int64_t gen);

// After kPollInterval, a signInPollMsg with the id and generation.
terminalui::Cmd signInPollTickCmd(std::string id, int64_t gen);

}  // namespace veltra::accounts::detail
