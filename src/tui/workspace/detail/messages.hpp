// The messages the workspace sends itself: replies of the loads it starts
// and the requests of the settings index, which lives here until it has a
// package of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "daemon/core/catalog.hpp"
#include "daemon/core/session.hpp"
#include "daemon/core/settings.hpp"
#include "platform/error.hpp"
#include "tui/pickers/pickers.hpp"
#include "tui/settings/config_page.hpp"
#include "tui/settings/index.hpp"

namespace veltra::workspace {

struct commandCatalogLoadedMsg {
  Error Err;
  std::vector<daemon::SessionCommand> Commands;
  int64_t Gen = 0;
};

using settingsPanesMsg = settings::settingsPanesMsg;

// The model picker's answer to a caps save is the picker's own message.
using modelCapsSavedMsg = pickers::modelCapsSavedMsg;

// The daemon settings as read by loadSettingsCmd.
struct settingsLoadedMsg {
  Error Err;
  daemon::Settings Settings;
  int64_t Gen = 0;
};

// The answer of a preference save (patchUICmd) or of a recorded open
// (recordOpenCmd, Open set).
struct uiSavedMsg {
  Error Err;
  daemon::UIPreferences Prefs;
  int64_t Gen = 0;
  std::string Session;  // empty for a shared save
  std::string Action;   // "pin", "unpin", "archive", "restore"; empty otherwise
  bool Open = false;
};

// The session list as read by loadSessionsCmd.
struct sessionsLoadedMsg {
  Error Err;
  std::vector<daemon::Session> Sessions;
  int64_t Gen = 0;
  std::string Notice;
};

using closeSettingsMsg = settings::closeSettingsMsg;
using refreshSettingsPanesMsg = settings::refreshSettingsPanesMsg;
using openSettingsMsg = settings::openSettingsMsg;
using settingsDestination = settings::settingsDestination;
using openToolAccountMsg = settings::openToolAccountMsg;

}  // namespace veltra::workspace
