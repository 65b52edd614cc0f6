// The replies of the workspace's two terms tasks.
#pragma once

#include <vector>

#include "daemon/core/settings.hpp"
#include "daemon/settings/accounts.hpp"
#include "platform/error.hpp"

namespace veltra::workspace {

// The providers' sign-ins, loaded once per start for their terms.
struct termsLoadedMsg {
  Error err;
  std::vector<daemon::SignIn> signIns;
};

// The daemon's preferences after the terms were recorded as seen.
struct termsSavedMsg {
  daemon::UIPreferences prefs;
  Error err;
};

}  // namespace veltra::workspace
