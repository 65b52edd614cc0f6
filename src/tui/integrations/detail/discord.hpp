// What the Discord page keeps to itself: its messages, its clock-driven
// refresh tick and the rows it draws.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "daemon/core/session.hpp"
#include "daemon/settings/discord.hpp"
#include "platform/error.hpp"
#include "tui/client/list_view.hpp"
#include "tui/integrations/discord_page.hpp"

namespace veltra::tuiintegrations {

inline constexpr std::chrono::seconds kDiscordRefresh{3};

struct discordLoadedMsg {
  Error Err{};
  Error GuildsErr{};
  std::optional<daemon::DiscordDMs> DMs{};
  std::optional<std::vector<daemon::Session>> Sessions{};
  std::optional<std::vector<daemon::DiscordBot>> Bots{};
  std::optional<std::vector<daemon::DiscordGuild>> Guilds{};
  int64_t Gen = 0;
  int64_t Seq = 0;
  bool Quiet = false;
  bool Mounted = true;
  bool SessionOff = false;
  bool Missing = false;
};

struct discordSavedMsg {
  Error Err{};
  std::optional<daemon::DiscordBot> Bot{};
  std::optional<discordForm> Form{};
  std::string Notice{};
  int64_t Gen = 0;
  bool Reload = false;
};

struct discordTickMsg {
  int64_t ticker = 0;
};

// "1 channel", "2 channels".
std::string discordCount(int64_t n, std::string_view noun);
// The state's marker (styled) and words.
std::pair<std::string, std::string> discordBotState(const daemon::DiscordBot& bot);
terminalclient::ListEntry discordBotEntry(const daemon::DiscordBot& bot, const std::string& label);
std::vector<terminalclient::ListEntry> discordChannelEntries(
    const std::vector<daemon::DiscordGuild>& guilds);
std::vector<terminalclient::ListEntry> discordDMEntries(
    const daemon::DiscordDMs& dms, std::function<std::chrono::system_clock::time_point()> now);
// "a while ago" for a time of 0 or less, else the span to now and " ago".
std::string discordAgo(std::chrono::system_clock::time_point now, int64_t unixMillis);

}  // namespace veltra::tuiintegrations
