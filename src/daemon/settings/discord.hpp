// The Discord extension's client calls: bots that belong to one session and
// one owner, the delivery setting of each guild channel a bot can see, and
// who may write to a bot directly. The bot token is the user's secret: it
// travels only in request bodies and no reply carries it. A bot creation is a
// plain POST that is never sent twice; when its reply is lost the outcome is
// reported as uncertain.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/connection.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "protocol/patches.hpp"

namespace veltra::daemon {

// The states a bot reports.
inline constexpr std::string_view DiscordBotDisabled = "disabled";
inline constexpr std::string_view DiscordBotConnecting = "connecting";
inline constexpr std::string_view DiscordBotOnline = "online";
inline constexpr std::string_view DiscordBotReconnecting = "reconnecting";
inline constexpr std::string_view DiscordBotFailed = "failed";

// What a channel delivers to the session: nothing, whole turns, or tool
// activity too.
inline constexpr std::string_view DiscordDeliveryOff = "off";
inline constexpr std::string_view DiscordDeliveryTurn = "turn";
inline constexpr std::string_view DiscordDeliveryTool = "tool";

// One bot. Texts are empty where the daemon sent null.
struct DiscordBot {
  std::string ID;
  std::string SessionID;
  std::string Name;
  std::string OwnerID;
  std::string State;
  std::string Detail;
  std::string UserID;
  std::string Username;
  std::string ApplicationID;
  std::string Invite;  // the invitation address
  std::string ETag;
  int64_t Channels = 0;
  int64_t Allowed = 0;
  int64_t Requests = 0;
  bool Enabled = false;
};

struct DiscordChannel {
  std::string ID;
  std::string Name;
  std::string ParentID;
  std::string Delivery;
  int64_t Type = 0;
  int64_t Position = 0;
  bool MentionsOnly = false;
};

struct DiscordGuild {
  std::string ID;
  std::string Name;
  std::vector<DiscordChannel> Channels;  // in the daemon's order
};

// A requested change of one channel's delivery.
struct DiscordChannelChange {
  std::string GuildID;
  std::string GuildName;
  std::string ChannelID;
  std::string ChannelName;
  std::string Delivery;
  bool MentionsOnly = false;
};

struct DiscordPerson {
  std::string UserID;
  std::string Name;     // empty when the daemon has none
  int64_t AddedAt = 0;  // as sent; zero for the owner
};

// Someone who wrote to the bot without being allowed.
struct DiscordRequest {
  std::string UserID;
  std::string Username;
  std::string Preview;
  int64_t LastAt = 0;  // as sent
  int64_t Count = 0;
};

struct DiscordDMs {
  DiscordPerson Owner;
  std::vector<DiscordPerson> Allowed;
  std::vector<DiscordRequest> Requests;
};

// GET /extensions/discord/bots ("list discord bots"); one bad bot fails the
// whole list (field "items").
Result<std::vector<DiscordBot>> ListDiscordBots(const Context& ctx, Connection* conn);

// POST /extensions/discord/bots ("create discord bot"): never re-sent, 201
// only; any other outcome after sending is uncertain.
Result<DiscordBot> CreateDiscordBot(const Context& ctx, Connection* conn, std::string_view name,
                                    std::string_view ownerID, std::string_view sessionID,
                                    std::string_view token);

// PATCH /extensions/discord/bots/{botID} under If-Match etag ("edit discord
// bot"); refused before sending without an ETag.
Result<DiscordBot> EditDiscordBot(const Context& ctx, Connection* conn, std::string_view botID,
                                  std::string_view etag, const protocol::DiscordBotPatch& patch);

// DELETE /extensions/discord/bots/{botID} under If-Match etag ("delete discord
// bot"); refused before sending without an ETag.
Error DeleteDiscordBot(const Context& ctx, Connection* conn, std::string_view botID,
                       std::string_view etag);

// GET .../guilds ("list discord channels").
Result<std::vector<DiscordGuild>> ListDiscordGuilds(const Context& ctx, Connection* conn,
                                                    std::string_view botID);

// PUT .../channels/{change.ChannelID} ("set discord channel"). The result
// takes the reply's delivery and the change's name.
Result<DiscordChannel> SetDiscordChannel(const Context& ctx, Connection* conn,
                                         std::string_view botID,
                                         const DiscordChannelChange& change);

// GET .../dms ("read discord dms").
Result<DiscordDMs> GetDiscordDMs(const Context& ctx, Connection* conn, std::string_view botID);

// PUT .../dms/{userID} ("allow discord dm"); an empty name is sent as null.
Result<DiscordPerson> AllowDiscordDM(const Context& ctx, Connection* conn, std::string_view botID,
                                     std::string_view userID, std::string_view name);

// DELETE .../dms/{userID} ("remove discord dm").
Error RemoveDiscordDM(const Context& ctx, Connection* conn, std::string_view botID,
                      std::string_view userID);

// DELETE .../requests/{userID} ("dismiss discord dm request").
Error DismissDiscordRequest(const Context& ctx, Connection* conn, std::string_view botID,
                            std::string_view userID);

}  // namespace veltra::daemon
