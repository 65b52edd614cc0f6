// Encoders and decoders of the Discord records, compiled once here.
#include "protocol/records_extension.hpp"

#include "platform/json/codec.hpp"

namespace veltra::protocol {

// Generates the JSON encoding and decoding code of the Discord records, one macro line per record
// type from the included header, so that this code is built in a single place; each record is
// named here once.
VELTRA_JSON_DEFINE(DiscordBotUser)
VELTRA_JSON_DEFINE(DiscordBot)
VELTRA_JSON_DEFINE(DiscordBotPage)
VELTRA_JSON_DEFINE(DiscordBotCreate)
VELTRA_JSON_DEFINE(DiscordChannel)
VELTRA_JSON_DEFINE(DiscordGuild)
VELTRA_JSON_DEFINE(DiscordGuildList)
VELTRA_JSON_DEFINE(DiscordChannelSetting)
VELTRA_JSON_DEFINE(DiscordChannelState)
VELTRA_JSON_DEFINE(DiscordAllowed)
VELTRA_JSON_DEFINE(DiscordOwner)
VELTRA_JSON_DEFINE(DiscordRequest)
VELTRA_JSON_DEFINE(DiscordDMs)
VELTRA_JSON_DEFINE(DiscordAllow)
VELTRA_JSON_DEFINE(DiscordUserDeletion)

}  // namespace veltra::protocol
