// The replies of the session and catalog commands the workspace runs against
// the daemon: one command's result, a model change, and the provider
// profiles read again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/provider.hpp"
#include "daemon/sessions/models.hpp"
#include "daemon/settings/page_actions.hpp"
#include "platform/error.hpp"

namespace veltra::workspace {

// What a session or catalog command produced besides its error.
using CommandOutcome = daemon::CommandResult;

struct commandExecutedMsg {
  std::optional<daemon::PageDocument> Page;
  std::optional<int64_t> ContextWindow;
  std::string ETag;        // the session's, after an effort or window change
  std::string ModelsETag;  // the "models" group's, when the command changed it
  Error Err;
  std::string Name;  // with its slash
  std::string Message;
  std::string Effort;
  std::string DefaultEffort;
  std::string DefaultEffortSource;
  std::vector<std::string> Available;
  std::string SessionID;  // empty for failures and refusals
  int64_t Gen = 0;
  bool EffortChanged = false;
  bool WindowChanged = false;
};

struct modelChangedMsg {
  std::optional<daemon::ModelSelection> Selection;
  Error Err;
  std::string SessionID;
  int64_t Gen = 0;
};

struct profilesLoadedMsg {
  config::Profiles Profiles;
  Error Err;
  std::string Provider;  // the provider to announce; may be empty
  int64_t Gen = 0;
};

}  // namespace veltra::workspace
