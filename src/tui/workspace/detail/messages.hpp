// The messages the workspace sends itself: replies of the loads it starts
// and the requests of the settings index, which lives here until it has a
// package of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "daemon/catalog.hpp"
#include "platform/error.hpp"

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

struct closeSettingsMsg {};
struct refreshSettingsPanesMsg {};
struct openSettingsMsg {};
struct settingsDestination {
  std::string Text;
};
struct openToolAccountMsg {
  std::string owner;
};

}  // namespace veltra::workspace
