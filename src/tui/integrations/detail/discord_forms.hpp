// The two forms of the Discord page: the bot form (add a bot for a session,
// or edit one, following the daemon's newer versions of it) and the person
// form (allow someone to DM the open bot). They validate and build what the
// page sends; they call nothing.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daemon/core/session.hpp"
#include "daemon/settings/discord.hpp"
#include "platform/error.hpp"
#include "protocol/patches.hpp"
#include "terminalui/command.hpp"
#include "tui/chrome/forms.hpp"
#include "tui/chrome/hints.hpp"
#include "tui/chrome/layout.hpp"
#include "tui/sessions/chooser.hpp"

namespace veltra::tuiintegrations {

const std::vector<std::string>& discordFormFields();
const std::vector<std::string>& discordPersonFields();
// The label of a field key ("token" is "bot token").
std::string discordFieldLabel(std::string_view key);

struct discordCreation {
  std::string Name, OwnerID, SessionID, Token;
};

struct discordForm : chrome::Form, sessions::sessionChoice {
  std::optional<daemon::DiscordBot> Editing;
  std::vector<std::string> Conflicts;
  bool rebase = false;

  std::pair<bool, terminalui::Cmd> update(const terminalui::Msg& msg);
  // Whether the trimmed input of field ("name" or "owner") differs from the
  // edited version.
  bool edited(std::string_view field) const;
  Result<discordCreation> create() const;
  // (changed, patch).
  Result<std::pair<bool, protocol::DiscordBotPatch>> patch() const;
  std::vector<std::string> collisions(const daemon::DiscordBot& newest) const;
  void move(const daemon::DiscordBot& newest);
  std::vector<std::string> view(int width, chrome::RowPick* pick) const;
  std::string footer(int width, const chrome::FooterRenderer& render) const;
  std::string focused() const;
};

discordForm newDiscordForm(std::optional<daemon::DiscordBot> editing, std::string pageSession,
                           std::string chosen, std::vector<daemon::Session> sessions);

struct discordPerson {
  std::string UserID, Name;
};

struct discordPersonForm : chrome::Form {
  std::pair<bool, terminalui::Cmd> update(const terminalui::Msg& msg);
  Result<discordPerson> person() const;
  std::vector<std::string> view(int width, chrome::RowPick* pick) const;
};

discordPersonForm newDiscordPersonForm();

}  // namespace veltra::tuiintegrations
