// The conversion of the daemon's bot record.
#pragma once

#include "daemon/settings/discord.hpp"
#include "platform/error.hpp"
#include "protocol/records_extension.hpp"

namespace veltra::daemon {

// The client's bot: an identity, a session, an ETag and one of the five
// states are required (field "discord bot"); null texts become empty.
Result<DiscordBot> discordBot(const protocol::DiscordBot& wire);

}  // namespace veltra::daemon
