// A prompt waiting to be sent again once the session's folder changes: the
// chat makes it when a turn fails because its folder is gone, the folder
// picker carries it unchanged, and the workspace resends it after the move.
#pragma once

#include <string>
#include <vector>

namespace veltra::tuishared {

struct WorkspaceRetry {
  std::string Missing;  // the folder that was lost
  std::string Prompt;
  std::vector<std::string> Images;
  std::vector<std::string> Pastes;
  bool Continue = false;
};

}  // namespace veltra::tuishared
