/*
 * Keeps a set of bots in memory and serves their settings, channels and direct-message lists over
 * HTTP, with no connection to Discord itself. Tests plant what would come from outside through
 * SetGuilds and AddRequest, and read back through the getters what the routes stored. Each bot
 * lives in bots_ under its id, while order_ holds the ids in creation order, and create and remove
 * keep the two in step. Everything is guarded by mu_, and handlers that take a body parse it
 * before locking.
 */
#include "testdaemon/discord.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "testdaemon/family_json.hpp"
#include "testdaemon/registry.hpp"

namespace veltra::testdaemon {

using http::ServerRequest;
using http::ServerResponse;

// The family registers itself with every test daemon (registry.hpp).
namespace {
const RegisterFamily<Discord> kDiscordRegistered("discord");
}  // namespace

namespace {

// One fixed value for each added_at and last_at, which keeps the replies independent of the clock.
constexpr int64_t kAddedAt = 1767225600000;

ServerResponse noBot() {
  return ServerResponse::Problem(404, "bot_not_found", "no Discord bot with this id");
}

// Writes people, channels and requests as counts only; their contents come from other routes or
// getters. The token is left out, so a test that wants to check it has to call Token.
void writeBot(json::Writer& w, const Discord::bot& b) {
  w.BeginObject();
  w.Key("allowed");
  w.Int(static_cast<int64_t>(b.allowed.size()));
  w.Key("application_id");
  w.String("app-" + b.id);
  w.Key("channels");
  w.Int(static_cast<int64_t>(b.channels.size()));
  w.Key("detail");
  w.Null();
  w.Key("enabled");
  w.Bool(b.enabled);
  w.Key("etag");
  w.String(b.etag());
  w.Key("id");
  w.String(b.id);
  w.Key("invite_url");
  w.String("https://discord.example/invite/" + b.id);
  w.Key("name");
  w.String(b.name);
  w.Key("owner_id");
  w.String(b.owner_id);
  w.Key("requests");
  w.Int(static_cast<int64_t>(b.requests.size()));
  w.Key("session_id");
  w.String(b.session_id);
  w.Key("state");
  // An enabled bot stays at "connecting", as nothing here ever connects it.
  w.String(b.enabled ? "connecting" : "disabled");
  w.Key("user");
  w.Null();
  w.EndObject();
}

ServerResponse botReply(int status, const Discord::bot& b) {
  std::string out;
  json::Writer w(out);
  writeBot(w, b);
  return ServerResponse::Json(status, std::move(out));
}

// The shared reply of the three DELETE routes; id is a bot's or a user's, as in
// {"deleted":"bot-2"}.
ServerResponse deleted(std::string_view id) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("deleted");
  w.String(id);
  w.EndObject();
  return ServerResponse::Json(200, std::move(out));
}

void writePerson(json::Writer& w, const Discord::person& p) {
  w.BeginObject();
  w.Key("added_at");
  w.Int(p.added_at);
  w.Key("name");
  if (p.name) {
    w.String(*p.name);
  } else {
    w.Null();
  }
  w.Key("user_id");
  w.String(p.user_id);
  w.EndObject();
}

bool validDelivery(std::string_view d) { return d == "off" || d == "turn" || d == "tool"; }

}  // namespace

// The double quotes are part of the value, as an HTTP entity tag needs them: bot-3 at version 2
// gives "bot-3-2". Only patch raises the version, so changes to channels, guilds, allowed users or
// requests leave a tag valid.
std::string Discord::bot::etag() const { return fmt::format("\"{}-{}\"", id, version); }

// The caller must hold mu_, and may use the pointer only while it does, since remove can erase the
// bot afterwards. Null means there is no such bot.
Discord::bot* Discord::findLocked(std::string_view id) {
  auto it = bots_.find(id);
  return it == bots_.end() ? nullptr : &it->second;
}

const Discord::bot* Discord::findLocked(std::string_view id) const {
  auto it = bots_.find(id);
  return it == bots_.end() ? nullptr : &it->second;
}

// The text is not parsed here and later goes into the guilds reply unchanged, so it must be a
// complete JSON value, such as [].
Error Discord::SetGuilds(const std::string& botID, std::string guilds) {
  std::scoped_lock lock(mu_);
  bot* b = findLocked(botID);
  if (!b) return Errorf("no bot {}", botID);
  b->guilds = std::move(guilds);
  return {};
}

Error Discord::AddRequest(const std::string& botID, const std::string& userID,
                          const std::string& username, const std::string& preview) {
  std::scoped_lock lock(mu_);
  bot* b = findLocked(botID);
  if (!b) return Errorf("no bot {}", botID);
  // Duplicates are kept: two calls for one user make two entries, which a later allow or
  // dismissRequest removes together.
  b->requests.push_back(dmRequest{userID, username, preview});
  return {};
}

size_t Discord::BotCount() const {
  std::scoped_lock lock(mu_);
  return bots_.size();
}

std::vector<std::string> Discord::BotIDs() const {
  std::scoped_lock lock(mu_);
  // A copy in creation order, without the ids of removed bots.
  return order_;
}

std::optional<std::string> Discord::Token(const std::string& botID) const {
  std::scoped_lock lock(mu_);
  const bot* b = findLocked(botID);
  if (!b) return std::nullopt;
  return b->token;
}

std::optional<std::string> Discord::ETag(const std::string& botID) const {
  std::scoped_lock lock(mu_);
  const bot* b = findLocked(botID);
  if (!b) return std::nullopt;
  return b->etag();
}

std::optional<std::string> Discord::ChannelSetting(const std::string& botID,
                                                   const std::string& channelID) const {
  std::scoped_lock lock(mu_);
  const bot* b = findLocked(botID);
  if (!b) return std::nullopt;
  // Nothing is returned for an unknown bot and for a channel never set alike. A found value is the
  // body of the last PUT exactly as sent, not the reply that putChannel built from it.
  auto it = b->channels.find(channelID);
  if (it == b->channels.end()) return std::nullopt;
  return it->second;
}

// ---- bots --------------------------------------------------------------------------------------

ServerResponse Discord::list() const {
  std::string out;
  json::Writer w(out);
  std::scoped_lock lock(mu_);
  w.BeginObject();
  w.Key("items");
  w.BeginArray();
  // Goes by order_ because the map does not keep the order of creation.
  for (const std::string& id : order_) {
    if (const bot* b = findLocked(id)) writeBot(w, *b);
  }
  w.EndArray();
  w.EndObject();
  return ServerResponse::Json(200, std::move(out));
}

ServerResponse Discord::create(const ServerRequest& request) {
  auto doc = json::Parse(request.body);
  if (!doc.ok() || !doc->Root().IsObject()) {
    return ServerResponse::Problem(400, "invalid_request", "a bot is an object");
  }
  const json::Value root = doc->Root();
  auto name = StringMember(root, "name");
  auto owner = StringMember(root, "owner_id");
  auto session = StringMember(root, "session_id");
  auto token = StringMember(root, "token");
  // Of the four members only the token must also be non-empty. The session id is taken as given,
  // with no check that such a session exists.
  if (!name || !owner || !session || !token || token->empty()) {
    return ServerResponse::Problem(422, "invalid_request",
                                   "a bot needs a name, an owner, a session and a token");
  }
  std::scoped_lock lock(mu_);
  bot b;
  // next_ only goes up, so the id of a removed bot is not handed out again.
  b.id = fmt::format("bot-{}", next_++);
  b.session_id = *session;
  b.name = *name;
  b.owner_id = *owner;
  b.token = *token;
  // Has to come before the next line, which moves b away. Within that line the map's pair builds
  // its key before its value, so b.id is copied while still intact.
  order_.push_back(b.id);
  auto it = bots_.emplace(b.id, std::move(b)).first;
  return botReply(201, it->second);
}

ServerResponse Discord::patch(const ServerRequest& request) {
  auto doc = json::Parse(request.body);
  if (!doc.ok() || !doc->Root().IsObject()) {
    return ServerResponse::Problem(400, "invalid_request", "a bot change is an object");
  }
  const json::Value root = doc->Root();
  std::scoped_lock lock(mu_);
  bot* b = findLocked(request.Param("bot_id"));
  if (!b) return noBot();
  // Checked before the first assignment, so a refused request leaves the bot as it was.
  if (auto refused = CheckIfMatch(request, b->etag())) return *refused;
  // Each member is optional, and one that yields no value keeps the bot's current setting.
  if (auto v = BoolMember(root, "enabled")) b->enabled = *v;
  if (auto v = StringMember(root, "name")) b->name = *v;
  if (auto v = StringMember(root, "owner_id")) b->owner_id = *v;
  if (auto v = StringMember(root, "token")) b->token = *v;
  // Moves even when the body changed nothing: after a PATCH with {}, bot-1 goes from version 4 to
  // 5 and its tag from "bot-1-4" to "bot-1-5".
  ++b->version;
  return botReply(200, *b);
}

ServerResponse Discord::remove(const ServerRequest& request) {
  std::scoped_lock lock(mu_);
  const std::string id(request.Param("bot_id"));
  bot* b = findLocked(id);
  if (!b) return noBot();
  if (auto refused = CheckIfMatch(request, b->etag())) return *refused;
  bots_.erase(id);
  // Both containers must lose the id, or BotIDs would still report it. After the erase above b
  // dangles, so the reply uses the copied id.
  std::erase(order_, id);
  return deleted(id);
}

// ---- guilds and channels -----------------------------------------------------------------------

ServerResponse Discord::guilds(const ServerRequest& request) const {
  std::scoped_lock lock(mu_);
  const bot* b = findLocked(request.Param("bot_id"));
  if (!b) return noBot();
  // Doubled braces are fmt's escape for single ones, so stored guilds of [] give {"guilds":[]}.
  return ServerResponse::Json(200, fmt::format(R"({{"guilds":{}}})", b->guilds));
}

ServerResponse Discord::putChannel(const ServerRequest& request) {
  auto doc = json::Parse(request.body);
  if (!doc.ok() || !doc->Root().IsObject()) {
    return ServerResponse::Problem(400, "invalid_request", "a channel setting is an object");
  }
  auto delivery = StringMember(doc->Root(), "delivery");
  auto mentions = BoolMember(doc->Root(), "mentions_only");
  // The body is judged before the bot is looked up, so a bad setting for an unknown bot gets 422
  // and not 404.
  if (!delivery || !validDelivery(*delivery) || !mentions) {
    return ServerResponse::Problem(422, "invalid_request",
                                   "a channel setting needs a delivery and mentions_only");
  }
  std::scoped_lock lock(mu_);
  bot* b = findLocked(request.Param("bot_id"));
  if (!b) return noBot();
  const std::string channel(request.Param("channel_id"));
  // Keeps the raw body, including members this route does not know, for ChannelSetting to return;
  // the reply below carries only the members checked above.
  b->channels[channel] = request.body;
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("channel_id");
  w.String(channel);
  w.Key("delivery");
  w.String(*delivery);
  w.Key("mentions_only");
  w.Bool(*mentions);
  w.EndObject();
  return ServerResponse::Json(200, std::move(out));
}

// ---- direct messages ---------------------------------------------------------------------------

ServerResponse Discord::dms(const ServerRequest& request) const {
  std::scoped_lock lock(mu_);
  const bot* b = findLocked(request.Param("bot_id"));
  if (!b) return noBot();
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("allowed");
  w.BeginArray();
  for (const person& p : b->allowed) writePerson(w, p);
  w.EndArray();
  w.Key("owner");
  w.BeginObject();
  w.Key("name");
  w.Null();
  w.Key("user_id");
  w.String(b->owner_id);
  w.EndObject();
  w.Key("requests");
  w.BeginArray();
  for (const dmRequest& r : b->requests) {
    w.BeginObject();
    w.Key("count");
    // Each entry stands for one AddRequest call and is not merged with others from the same user,
    // so its count is 1.
    w.Int(1);
    w.Key("last_at");
    w.Int(kAddedAt);
    w.Key("preview");
    w.String(r.preview);
    w.Key("user_id");
    w.String(r.user_id);
    w.Key("username");
    w.String(r.username);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return ServerResponse::Json(200, std::move(out));
}

ServerResponse Discord::allow(const ServerRequest& request) {
  auto doc = json::Parse(request.body);
  // Find tells an absent name from a null one: {} is refused, while {"name":null} allows the user
  // without a name. Malformed JSON also gets 422 here, where the other routes answer 400.
  if (!doc.ok() || !doc->Root().IsObject() || !doc->Root().Find("name")) {
    return ServerResponse::Problem(422, "invalid_request", "an allowance needs a name or null");
  }
  std::optional<std::string> name = StringMember(doc->Root(), "name");
  std::scoped_lock lock(mu_);
  bot* b = findLocked(request.Param("bot_id"));
  if (!b) return noBot();
  const std::string user(request.Param("user_id"));
  // Removing the old entry first makes a repeated PUT replace the person instead of listing them
  // twice; the new entry goes to the end.
  std::erase_if(b->allowed, [&](const person& p) { return p.user_id == user; });
  // Allowing a user also settles their pending requests, so they leave the requests list without a
  // separate dismissal.
  std::erase_if(b->requests, [&](const Discord::dmRequest& r) { return r.user_id == user; });
  b->allowed.push_back(person{user, std::move(name), kAddedAt});
  std::string out;
  json::Writer w(out);
  writePerson(w, b->allowed.back());
  return ServerResponse::Json(200, std::move(out));
}

ServerResponse Discord::removeAllowed(const ServerRequest& request) {
  std::scoped_lock lock(mu_);
  bot* b = findLocked(request.Param("bot_id"));
  if (!b) return noBot();
  const std::string user(request.Param("user_id"));
  // The number erased doubles as the existence test, so a second DELETE for the same user gets
  // 404. No If-Match is asked for, as this list is not covered by the bot's tag.
  if (std::erase_if(b->allowed, [&](const person& p) { return p.user_id == user; }) == 0) {
    return ServerResponse::Problem(404, "user_not_found", "the user is not allowed");
  }
  return deleted(user);
}

ServerResponse Discord::dismissRequest(const ServerRequest& request) {
  std::scoped_lock lock(mu_);
  bot* b = findLocked(request.Param("bot_id"));
  if (!b) return noBot();
  const std::string user(request.Param("user_id"));
  // Drops every request of this user at once but leaves the allowed list alone, and a later
  // AddRequest can list the user again.
  if (std::erase_if(b->requests, [&](const Discord::dmRequest& r) { return r.user_id == user; }) ==
      0) {
    return ServerResponse::Problem(404, "request_not_found", "no request from this user");
  }
  return deleted(user);
}

// --- the daemon's routes ---

std::vector<FamilyRoute> Discord::Routes() {
  // 65536, passed for the four routes whose handlers read a body; the others pass 0. The handlers
  // capture this, so the family has to outlive its routes.
  constexpr uint64_t kBody = 64 << 10;
  return {
      {"GET", "/extensions/discord/bots",
       [this](ServerRequest&, const FaultPlan&) { return list(); }, 0},
      {"POST", "/extensions/discord/bots",
       [this](ServerRequest& r, const FaultPlan&) { return create(r); }, kBody},
      {"PATCH", "/extensions/discord/bots/{bot_id}",
       [this](ServerRequest& r, const FaultPlan&) { return patch(r); }, kBody},
      {"DELETE", "/extensions/discord/bots/{bot_id}",
       [this](ServerRequest& r, const FaultPlan&) { return remove(r); }, 0},
      {"GET", "/extensions/discord/bots/{bot_id}/guilds",
       [this](ServerRequest& r, const FaultPlan&) { return guilds(r); }, 0},
      {"PUT", "/extensions/discord/bots/{bot_id}/channels/{channel_id}",
       [this](ServerRequest& r, const FaultPlan&) { return putChannel(r); }, kBody},
      {"GET", "/extensions/discord/bots/{bot_id}/dms",
       [this](ServerRequest& r, const FaultPlan&) { return dms(r); }, 0},
      {"PUT", "/extensions/discord/bots/{bot_id}/dms/{user_id}",
       [this](ServerRequest& r, const FaultPlan&) { return allow(r); }, kBody},
      {"DELETE", "/extensions/discord/bots/{bot_id}/dms/{user_id}",
       [this](ServerRequest& r, const FaultPlan&) { return removeAllowed(r); }, 0},
      {"DELETE", "/extensions/discord/bots/{bot_id}/requests/{user_id}",
       [this](ServerRequest& r, const FaultPlan&) { return dismissRequest(r); }, 0},
  };
}

}  // namespace veltra::testdaemon
