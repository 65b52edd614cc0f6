// The test daemon's Discord extension, in memory: bots made by POST (each a
// new bot: the daemon cannot tell a repeat from a second bot), changed and
// deleted under If-Match (428 without, 412 when stale), the guild channels a
// bot sees (seeded by tests) with their delivery settings, and who may write
// to a bot directly. Tokens are kept but never shown.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "testdaemon/family.hpp"

namespace veltra::testdaemon {

class Discord {
 public:
  std::vector<FamilyRoute> Routes();

  // The guilds a bot sees: a JSON array of guilds as GET .../guilds shows
  // them ("[]" at first).
  Error SetGuilds(const std::string& botID, std::string guilds);
  // Someone who wrote to the bot without being allowed.
  Error AddRequest(const std::string& botID, const std::string& userID, const std::string& username,
                   const std::string& preview);

  // What tests look at.
  size_t BotCount() const;
  std::vector<std::string> BotIDs() const;  // in creation order
  std::optional<std::string> Token(const std::string& botID) const;
  std::optional<std::string> ETag(const std::string& botID) const;
  // The last channel setting body of a bot's channel.
  std::optional<std::string> ChannelSetting(const std::string& botID,
                                            const std::string& channelID) const;

  struct person {
    std::string user_id;
    std::optional<std::string> name;
    int64_t added_at = 0;
  };
  struct dmRequest {
    std::string user_id;
    std::string username;
    std::string preview;
  };
  struct bot {
    std::string id;
    std::string session_id;
    std::string name;
    std::string owner_id;
    std::string token;
    bool enabled = true;
    int64_t version = 1;
    std::string guilds = "[]";
    std::map<std::string, std::string> channels;  // channel id to the setting's body
    std::vector<person> allowed;
    std::vector<dmRequest> requests;

    std::string etag() const;
  };

 private:
  http::ServerResponse list() const;
  http::ServerResponse create(const http::ServerRequest& request);
  http::ServerResponse patch(const http::ServerRequest& request);
  http::ServerResponse remove(const http::ServerRequest& request);
  http::ServerResponse guilds(const http::ServerRequest& request) const;
  http::ServerResponse putChannel(const http::ServerRequest& request);
  http::ServerResponse dms(const http::ServerRequest& request) const;
  http::ServerResponse allow(const http::ServerRequest& request);
  http::ServerResponse removeAllowed(const http::ServerRequest& request);
  http::ServerResponse dismissRequest(const http::ServerRequest& request);

  bot* findLocked(std::string_view id);
  const bot* findLocked(std::string_view id) const;

  mutable std::mutex mu_;
  std::map<std::string, bot, std::less<>> bots_;
  std::vector<std::string> order_;
  int64_t next_ = 1;
};

}  // namespace veltra::testdaemon
