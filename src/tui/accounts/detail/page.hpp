// What the page's files share: the list read its commands run, the poll
// timer, and the error of a page without a daemon connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "daemon/core/connection.hpp"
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

// The context of the page's writes (a sign-in's start, a key or profile
// save, the change a reload follows): the read context without its
// cancellation, so that closing the page never aborts a write already under
// way. Reads keep the read context itself; a cancel of a sign-in and an
// answer to one run on a context that never ends.
Context writeContext(const Context& read);

// The public model catalog the daemon's model list draws on, as the model
// step's notes name it.
inline constexpr std::string_view kCatalogName = "models.dev";

// The sign-in list and, on success, the settings' profiles.
signInsLoadedMsg listSignIns(const Context& ctx, daemon::Connection* conn, int64_t gen);

// After kPollInterval, a signInPollMsg with the id and generation.
terminalui::Cmd signInPollTickCmd(std::string id, int64_t gen);

}  // namespace veltra::accounts::detail
