// The Discord page ("/discord"): sessions' own Discord bots, added, edited,
// switched on and off and deleted; per channel how messages reach the
// session; and who may DM the bot. The daemon's discord extension does the
// Discord work; the page reads and changes its state, refreshes it every
// 3 s while idle, and drops replies that a newer request replaced.
//
//   tuiintegrations::DiscordPageModel page = tuiintegrations::NewDiscordPageModel(conn, sessionID);
//   terminalui::Cmd start = page.Init();
//
// The page leaves through DiscordPageDoneMsg.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cellvane/events.hpp"
#include "daemon/core/connection.hpp"
#include "daemon/core/session.hpp"
#include "daemon/settings/discord.hpp"
#include "platform/context.hpp"
#include "terminalui/command.hpp"
#include "tui/chrome/confirm.hpp"
#include "tui/chrome/hints.hpp"
#include "tui/chrome/layout.hpp"
#include "tui/chrome/page_status.hpp"
#include "tui/client/list_view.hpp"
#include "tui/integrations/detail/discord_forms.hpp"

namespace veltra::tuiintegrations {

// The user left the Discord page.
struct DiscordPageDoneMsg {};

struct discordLoadedMsg;
struct discordSavedMsg;
struct discordTickMsg;

struct DiscordPageModel : chrome::PageStatus {
  terminalclient::ListView listView;
  std::shared_ptr<daemon::Connection> Conn;
  std::optional<discordForm> Form;
  std::optional<discordPersonForm> Person;
  std::function<std::chrono::system_clock::time_point()> now;
  std::function<Result<daemon::DiscordBot>(const Context&, daemon::Connection*, std::string_view,
                                           std::string_view, const protocol::DiscordBotPatch&)>
      editBot;
  std::string SessionID;
  std::string Open;
  std::string GuildsErr;
  std::string pollErr;
  daemon::DiscordDMs DMs;
  chrome::Confirm confirm;
  std::vector<daemon::Session> Sessions;
  std::vector<daemon::DiscordBot> Bots;
  std::optional<std::vector<daemon::DiscordGuild>> Guilds;
  terminalclient::ListView inner;
  int Tab = 0;  // 0 channels, 1 direct messages
  int64_t ticker = 0;
  bool Mounted = true;
  bool SessionOff = false;
  bool Loaded = false;
  bool Missing = false;
  int64_t seen = 0;

  void SetSize(int width, int height);
  bool Confirming() const { return confirm.Asking(); }
  terminalui::Cmd Init() const;
  terminalui::Cmd Update(const terminalui::Msg& msg);
  chrome::Page PageWithFooter(const chrome::FooterRenderer& footer) const;
  chrome::Page Page() const;
  std::string Keys(int width, const chrome::FooterRenderer& footer) const;

  terminalui::Cmd loadCmd(int64_t gen, int64_t seq, bool quiet, bool guilds) const;
  terminalui::Cmd reload();
  terminalui::Cmd tick() const;
  void loaded(const discordLoadedMsg& msg);
  void setBots(std::vector<daemon::DiscordBot> bots);
  void setInner();
  void apply(const daemon::DiscordBot& bot);
  const daemon::DiscordBot* current() const;
  struct free {
    std::string page, first;
    std::vector<daemon::Session> sessions;
  };
  free freeSessions() const;
  std::string label(std::string_view session) const;
  const daemon::DiscordBot* openBot() const;

 private:
  using operation =
      std::function<Result<std::optional<daemon::DiscordBot>>(const Context&, daemon::Connection*)>;
  terminalui::Cmd begin(operation op, std::string notice, bool reload);
  terminalui::Cmd handleKey(const cellvane::KeyPressEvent& key);
  terminalui::Cmd formKey(const cellvane::KeyPressEvent& key);
  terminalui::Cmd personKey(const cellvane::KeyPressEvent& key);
  terminalui::Cmd confirmKey(const cellvane::KeyPressEvent& key);
  terminalui::Cmd detailKey(const cellvane::KeyPressEvent& key);
  terminalui::Cmd browseKey(const cellvane::KeyPressEvent& key);
  terminalui::Cmd channelKey(const cellvane::KeyPressEvent& key);
  terminalui::Cmd dmKey(const cellvane::KeyPressEvent& key);
  terminalui::Cmd openBotCmd(const daemon::DiscordBot& bot);
  terminalui::Cmd toggleBot(const daemon::DiscordBot& bot);
  terminalui::Cmd copyInvite(const daemon::DiscordBot& bot);
  terminalui::Cmd onTick(const discordTickMsg& msg);
  terminalui::Cmd onSaved(const discordSavedMsg& msg);
  void followForm();
  void freshInner();
  std::string footer(const chrome::FooterRenderer& render, int width) const;
};

DiscordPageModel NewDiscordPageModel(std::shared_ptr<daemon::Connection> conn,
                                     std::string sessionID);

}  // namespace veltra::tuiintegrations
