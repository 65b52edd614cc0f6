// The messages the workspace sends itself: replies of the loads it starts
// and the requests of the settings index, which lives here until it has a
// package of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "daemon/catalog.hpp"
#include "daemon/session.hpp"
#include "daemon/settings.hpp"
#include "platform/error.hpp"
#include "tui/settings/config_page.hpp"

namespace veltra::workspace {

struct commandCatalogLoadedMsg {
  Error Err;
  std::vector<daemon::SessionCommand> Commands;
  int64_t Gen = 0;
};

struct settingsPanesMsg {
  Error err;
  std::vector<std::string> panes;
  bool hasPanes = false;  // the list came with the error
  int64_t gen = 0;
};

struct modelCapsSavedMsg {
  Error Err;
  std::string ETag;
  int64_t Generation = 0;
};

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

struct closeSettingsMsg {};
struct refreshSettingsPanesMsg {};
struct openSettingsMsg {};
struct settingsDestination {
  std::string Text;
};
using openToolAccountMsg = settings::openToolAccountMsg;

}  // namespace veltra::workspace
