/*
 * Turns calls on Discord bots, guild channels and direct messages into daemon requests and hands
 * back converted replies. Each call builds an operation from a name, a retry class, an endpoint
 * and a builder lambda, then runs it through executeRead or executeMutation with a callback that
 * decodes the reply and refuses one that does not fit. Reads are marked retryIdempotent and writes
 * retryNone. Builder lambdas hold their own copies of the arguments, while reply callbacks borrow
 * from the calling function and must not outlive it. Nothing is kept between calls: the ETag
 * inside a bot is what a later edit or deletion presents.
 */
#include "daemon/settings/discord.hpp"

#include <array>
#include <utility>

#include "daemon/core/rpc/decode.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "daemon/core/rpc/operation.hpp"
#include "daemon/core/settings.hpp"
#include "daemon/settings/detail/discord.hpp"
#include "platform/json/reader.hpp"
#include "protocol/builders.hpp"
#include "protocol/endpoints.hpp"
#include "protocol/records_extension.hpp"

namespace veltra::daemon {

namespace {

// Sent as the content type of a bot edit. In a JSON merge patch a member left out stays as it is
// and a null removes it.
constexpr std::string_view kDiscordMergePatch = "application/merge-patch+json";
// The closed set that discordBot accepts. A state missing here makes its bot invalid, and through
// ListDiscordBots the whole list, so a new state has to be added here as well as in the header.
constexpr std::string_view kBotStates[] = {DiscordBotDisabled, DiscordBotConnecting,
                                           DiscordBotOnline, DiscordBotReconnecting,
                                           DiscordBotFailed};

// An exact, case-sensitive match: "off" passes, "Off" and the empty text do not. It is applied to
// replies; the delivery in a DiscordChannelChange goes out as the caller gave it.
bool validDelivery(std::string_view d) {
  return d == DiscordDeliveryOff || d == DiscordDeliveryTurn || d == DiscordDeliveryTool;
}

// A bot write (create, edit) accepting one status, its reply converted.
Result<DiscordBot> botChange(const Context& ctx, Connection* conn, int accepted,
                             const operation& op) {
  // Creation passes 201 and editing 200, so the list is built for each call instead of being a
  // static constant as in discordDeletion.
  const std::array<int, 1> statuses = {accepted};
  DiscordBot out;
  // The callback fills out by reference, and out is returned only when executeMutation reports no
  // error, so a refused reply never reaches the caller as a half-filled bot.
  VELTRA_RETURN_IF_ERROR(executeMutation(
      ctx, conn, statuses,
      [&out](std::string_view body, int) -> Error {
        protocol::DiscordBot wire;
        VELTRA_RETURN_IF_ERROR(decodeRequired(body, wire));
        // A reply that decodes can still be refused here, because discordBot also wants
        // identifiers, an ETag and a known state.
        VELTRA_ASSIGN_OR_RETURN(out, discordBot(wire));
        return {};
      },
      op));
  return out;
}

// A deletion whose reply names what was removed.
Error discordDeletion(const Context& ctx, Connection* conn, std::string name,
                      std::string_view expected, const protocol::Endpoint& endpoint,
                      requestBuilder build) {
  // Both the name and the builder are moved into the operation, so neither parameter may be used
  // after this line.
  operation op = endpointOperation(std::move(name), retryNone, endpoint, std::move(build));
  static constexpr std::array<int, 1> kAccepted = {200};
  return executeMutation(
      ctx, conn, kAccepted,
      [expected](std::string_view body, int) -> Error {
        protocol::DiscordUserDeletion deletion;
        VELTRA_RETURN_IF_ERROR(decodeRequired(body, deletion));
        // Status 200 alone is not enough: when "b1" was to be deleted and the reply names "b2",
        // the call fails. The expected name is a view of the caller's argument, not a copy.
        if (deletion.Deleted != expected) return newResponseFieldError("deleted");
        return {};
      },
      op);
}

}  // namespace

// Shared by the list, create and edit calls, so all three hold a bot to the same conditions. Every
// failed condition is reported under the one field name "discord bot".
Result<DiscordBot> discordBot(const protocol::DiscordBot& wire) {
  bool known = false;
  for (std::string_view s : kBotStates) known = known || s == wire.State;
  // The ETag is required because EditDiscordBot and DeleteDiscordBot refuse an empty one, which
  // would leave the bot unchangeable. Name, OwnerID and the counts are passed on without a check.
  if (wire.ID.empty() || wire.SessionID.empty() || wire.ETag.empty() || !known) {
    return newResponseFieldError("discord bot");
  }
  DiscordBot b;
  b.ID = wire.ID;
  b.SessionID = wire.SessionID;
  b.Name = wire.Name;
  b.OwnerID = wire.OwnerID;
  b.State = wire.State;
  b.Detail = wire.Detail.value_or("");
  // Without a user in the reply, UserID and Username both stay empty.
  if (wire.User) {
    b.UserID = wire.User->ID;
    b.Username = wire.User->Username;
  }
  b.ApplicationID = wire.ApplicationID.value_or("");
  b.Invite = wire.InviteURL.value_or("");
  b.ETag = wire.ETag;
  b.Channels = wire.Channels;
  b.Allowed = wire.Allowed;
  b.Requests = wire.Requests;
  b.Enabled = wire.Enabled;
  return b;
}

// ---- bots --------------------------------------------------------------------------------------

Result<std::vector<DiscordBot>> ListDiscordBots(const Context& ctx, Connection* conn) {
  operation op = endpointOperation("list discord bots", retryIdempotent, protocol::kListDiscordBots,
                                   [](std::string_view baseURL, std::string) {
                                     return protocol::NewListDiscordBotsRequest(baseURL);
                                   });
  // Each item is checked on its own, so that a bad one is reported as the
  // list's "items" with the item's own failure as the cause.
  std::vector<std::string> items;
  // The callback only splits the reply into the raw text of its items; decoding and conversion
  // wait until the read has succeeded.
  VELTRA_RETURN_IF_ERROR(executeRead(
      ctx, conn,
      [&items](std::string_view body) -> Error {
        VELTRA_ASSIGN_OR_RETURN(json::Document doc, json::Parse(body));
        if (!doc.Root().IsObject()) return newResponseFieldError("object");
        auto list = doc.Root().Find("items");
        // A missing list and one of another type give the same error, while an empty array is
        // valid and ends in an empty result.
        if (!list || !list->IsArray()) return newResponseFieldError("items");
        // The raw texts are copied into strings because doc is destroyed when the callback
        // returns, and the loop below still needs them.
        for (const json::Value item : list->Elements()) items.emplace_back(item.Raw());
        return {};
      },
      op));
  std::vector<DiscordBot> out;
  out.reserve(items.size());
  for (const std::string& raw : items) {
    protocol::DiscordBot wire;
    Error err = decodeRequired(raw, wire);
    // Folds a decoding failure and a conversion failure into one Result, so that both are wrapped
    // the same way below.
    Result<DiscordBot> bot = err ? Result<DiscordBot>(err) : discordBot(wire);
    if (!bot.ok()) {
      // The first bad item ends the call and drops the bots converted before it: with three items
      // of which the second has an unknown state, the caller gets the error and not the first bot.
      return MakeError<ProtocolError>(bot.error(), CodeInvalidResponse, op.Name, "items");
    }
    out.push_back(std::move(bot).value());
  }
  return out;
}

Result<DiscordBot> CreateDiscordBot(const Context& ctx, Connection* conn, std::string_view name,
                                    std::string_view ownerID, std::string_view sessionID,
                                    std::string_view token) {
  // The views are copied into body, which then moves into the builder lambda, so the request does
  // not depend on the caller's strings staying alive.
  protocol::DiscordBotCreate body;
  body.Name = std::string(name);
  body.OwnerID = std::string(ownerID);
  body.SessionID = std::string(sessionID);
  body.Token = std::string(token);
  // The body is encoded by the builder itself; the operation hands it nothing.
  operation op = endpointOperation("create discord bot", retryNone, protocol::kCreateDiscordBot,
                                   [body = std::move(body)](std::string_view baseURL, std::string) {
                                     return protocol::NewCreateDiscordBotRequest(baseURL, body);
                                   });
  // Only 201 is accepted; a 200 does not count as a creation.
  return botChange(ctx, conn, 201, op);
}

Result<DiscordBot> EditDiscordBot(const Context& ctx, Connection* conn, std::string_view botID,
                                  std::string_view etag, const protocol::DiscordBotPatch& patch) {
  // If-Match ties the edit to the version of the bot the caller last saw, so that a change made in
  // between is not overwritten. An empty ETag could not do that, hence the return before an
  // operation exists.
  if (etag.empty()) return ErrObservedETagRequired();
  operation op =
      endpointOperation("edit discord bot", retryNone, protocol::kPatchDiscordBot,
                        [id = std::string(botID), tag = std::string(etag)](std::string_view baseURL,
                                                                           std::string payload) {
                          // A local handed over by address: the builder has to be done with it
                          // when it returns.
                          protocol::PatchDiscordBotParams params;
                          params.IfMatch = tag;
                          return protocol::NewPatchDiscordBotRequestWithBody(
                              baseURL, id, &params, kDiscordMergePatch, std::move(payload));
                        });
  // Here the operation encodes the body and the builder receives it as payload, the reverse of
  // CreateDiscordBot, where the builder encodes and ignores that argument.
  op.Body = operationBody::JSON(patch);
  // The bot returned carries the ETag from the reply, which is the one to present with the next
  // change.
  return botChange(ctx, conn, 200, op);
}

Error DeleteDiscordBot(const Context& ctx, Connection* conn, std::string_view botID,
                       std::string_view etag) {
  // The same condition as in EditDiscordBot, tested before anything is built.
  if (etag.empty()) return ErrObservedETagRequired();
  // The botID serves twice: copied into the request address, and as the name the reply must give
  // back.
  return discordDeletion(
      ctx, conn, "delete discord bot", botID, protocol::kDeleteDiscordBot,
      [id = std::string(botID), tag = std::string(etag)](std::string_view baseURL, std::string) {
        protocol::DeleteDiscordBotParams params;
        params.IfMatch = tag;
        return protocol::NewDeleteDiscordBotRequest(baseURL, id, &params);
      });
}

// ---- guilds and channels -----------------------------------------------------------------------

Result<std::vector<DiscordGuild>> ListDiscordGuilds(const Context& ctx, Connection* conn,
                                                    std::string_view botID) {
  operation op =
      endpointOperation("list discord channels", retryIdempotent, protocol::kListDiscordGuilds,
                        [id = std::string(botID)](std::string_view baseURL, std::string) {
                          return protocol::NewListDiscordGuildsRequest(baseURL, id);
                        });
  protocol::DiscordGuildList wire;
  // Deliveries are checked inside the read, before any conversion, so one unknown value in one
  // channel fails the whole call and the loops below need no error path.
  VELTRA_RETURN_IF_ERROR(executeRead(
      ctx, conn,
      [&wire](std::string_view body) -> Error {
        VELTRA_RETURN_IF_ERROR(decodeRequired(body, wire));
        for (const protocol::DiscordGuild& g : wire.Guilds) {
          for (const protocol::DiscordChannel& c : g.Channels) {
            if (!validDelivery(c.Delivery)) return newResponseFieldError("delivery");
          }
        }
        return {};
      },
      op));
  std::vector<DiscordGuild> out;
  out.reserve(wire.Guilds.size());
  // The loops take wire by mutable reference and move its strings out, so wire must not be read
  // afterwards. Guilds and channels keep the order of the reply.
  for (protocol::DiscordGuild& g : wire.Guilds) {
    DiscordGuild guild{std::move(g.ID), std::move(g.Name), {}};
    guild.Channels.reserve(g.Channels.size());
    for (protocol::DiscordChannel& c : g.Channels) {
      // The values are matched by position to the members of DiscordChannel. Type and Position
      // have the same type, as do the texts, so a swap here or a reordering of the struct would
      // still compile.
      guild.Channels.push_back(DiscordChannel{std::move(c.ID), std::move(c.Name),
                                              c.ParentID.value_or(""), std::move(c.Delivery),
                                              c.Type, c.Position, c.MentionsOnly});
    }
    out.push_back(std::move(guild));
  }
  return out;
}

namespace {
// Only a text of length zero becomes no value; a single blank is kept and sent.
std::optional<std::string> unlessEmpty(const std::string& s) {
  return s.empty() ? std::nullopt : std::optional<std::string>(s);
}
}  // namespace

Result<DiscordChannel> SetDiscordChannel(const Context& ctx, Connection* conn,
                                         std::string_view botID,
                                         const DiscordChannelChange& change) {
  protocol::DiscordChannelSetting body;
  // Empty names and guild identifiers are left out rather than sent empty.
  body.ChannelName = unlessEmpty(change.ChannelName);
  // Delivery and MentionsOnly are set on every request, so a change cannot leave one of them
  // alone: a MentionsOnly the caller did not touch goes out as false.
  body.Delivery = change.Delivery;
  body.GuildID = unlessEmpty(change.GuildID);
  body.GuildName = unlessEmpty(change.GuildName);
  body.MentionsOnly = change.MentionsOnly;
  operation op =
      endpointOperation("set discord channel", retryNone, protocol::kPutDiscordChannel,
                        [id = std::string(botID), channel = change.ChannelID,
                         body = std::move(body)](std::string_view baseURL, std::string) {
                          // The channel's identifier travels in the address, not in the body.
                          return protocol::NewPutDiscordChannelRequest(baseURL, id, channel, body);
                        });
  static constexpr std::array<int, 1> kAccepted = {200};
  DiscordChannel out;
  VELTRA_RETURN_IF_ERROR(executeMutation(
      ctx, conn, kAccepted,
      [&](std::string_view reply, int) -> Error {
        protocol::DiscordChannelState state;
        VELTRA_RETURN_IF_ERROR(decodeRequired(reply, state));
        // The reply must speak of the channel that was asked for, but its delivery need only be a
        // known one. If "tool" was requested and the reply says "turn", the call succeeds and
        // returns "turn".
        if (state.ChannelID != change.ChannelID || !validDelivery(state.Delivery)) {
          return newResponseFieldError("channel");
        }
        out.ID = std::move(state.ChannelID);
        // The name is the caller's, since it is not taken from the reply. ParentID, Type and
        // Position keep their defaults, so the result must not replace a whole entry from
        // ListDiscordGuilds.
        out.Name = change.ChannelName;
        out.Delivery = std::move(state.Delivery);
        out.MentionsOnly = state.MentionsOnly;
        return {};
      },
      op));
  return out;
}

// ---- direct messages ---------------------------------------------------------------------------

Result<DiscordDMs> GetDiscordDMs(const Context& ctx, Connection* conn, std::string_view botID) {
  operation op =
      endpointOperation("read discord dms", retryIdempotent, protocol::kGetDiscordDMs,
                        [id = std::string(botID)](std::string_view baseURL, std::string) {
                          return protocol::NewGetDiscordDMsRequest(baseURL, id);
                        });
  protocol::DiscordDMs wire;
  VELTRA_RETURN_IF_ERROR(executeRead(
      ctx, conn,
      [&wire](std::string_view body) -> Error {
        VELTRA_RETURN_IF_ERROR(decodeRequired(body, wire));
        // An owner without an identifier makes the reply invalid; empty lists of allowed people or
        // requests do not.
        if (wire.Owner.UserID.empty()) return newResponseFieldError("owner");
        return {};
      },
      op));
  // Conversion starts only after the read succeeded and moves the strings out of wire. Both lists
  // keep the reply's order, and their times are copied without a change of unit.
  DiscordDMs out;
  out.Owner = DiscordPerson{std::move(wire.Owner.UserID), wire.Owner.Name.value_or(""), 0};
  out.Allowed.reserve(wire.Allowed.size());
  for (protocol::DiscordAllowed& a : wire.Allowed) {
    out.Allowed.push_back(DiscordPerson{std::move(a.UserID), a.Name.value_or(""), a.AddedAt});
  }
  out.Requests.reserve(wire.Requests.size());
  for (protocol::DiscordRequest& r : wire.Requests) {
    out.Requests.push_back(DiscordRequest{std::move(r.UserID), std::move(r.Username),
                                          std::move(r.Preview), r.LastAt, r.Count});
  }
  return out;
}

Result<DiscordPerson> AllowDiscordDM(const Context& ctx, Connection* conn, std::string_view botID,
                                     std::string_view userID, std::string_view name) {
  protocol::DiscordAllow body;
  // Left unset for an empty name, so the builder can tell a missing name from a given one.
  if (!name.empty()) body.Name = std::string(name);
  operation op =
      endpointOperation("allow discord dm", retryNone, protocol::kPutDiscordDM,
                        [id = std::string(botID), user = std::string(userID),
                         body = std::move(body)](std::string_view baseURL, std::string) {
                          return protocol::NewPutDiscordDMRequest(baseURL, id, user, body);
                        });
  static constexpr std::array<int, 1> kAccepted = {200};
  DiscordPerson out;
  VELTRA_RETURN_IF_ERROR(executeMutation(
      ctx, conn, kAccepted,
      [&](std::string_view reply, int) -> Error {
        protocol::DiscordAllowed allowed;
        VELTRA_RETURN_IF_ERROR(decodeRequired(reply, allowed));
        // Guards against a reply about somebody else. The name is not compared: the person
        // returned has the name and time from the reply, even if another name was sent.
        if (allowed.UserID != userID) return newResponseFieldError("user_id");
        out = DiscordPerson{std::move(allowed.UserID), allowed.Name.value_or(""), allowed.AddedAt};
        return {};
      },
      op));
  return out;
}

Error RemoveDiscordDM(const Context& ctx, Connection* conn, std::string_view botID,
                      std::string_view userID) {
  // No ETag is involved, unlike in DeleteDiscordBot. The userID is both part of the address and
  // the name the reply must confirm.
  return discordDeletion(
      ctx, conn, "remove discord dm", userID, protocol::kDeleteDiscordDM,
      [id = std::string(botID), user = std::string(userID)](std::string_view baseURL, std::string) {
        return protocol::NewDeleteDiscordDMRequest(baseURL, id, user);
      });
}

Error DismissDiscordRequest(const Context& ctx, Connection* conn, std::string_view botID,
                            std::string_view userID) {
  // Goes to the requests endpoint, not the one AllowDiscordDM and RemoveDiscordDM use. Success
  // again depends on the reply naming userID.
  return discordDeletion(
      ctx, conn, "dismiss discord dm request", userID, protocol::kDeleteDiscordRequest,
      [id = std::string(botID), user = std::string(userID)](std::string_view baseURL, std::string) {
        return protocol::NewDeleteDiscordRequestRequest(baseURL, id, user);
      });
}

}  // namespace veltra::daemon
