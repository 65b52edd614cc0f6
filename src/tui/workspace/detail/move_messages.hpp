// The messages of the move to another daemon: the preflight, the start and
// reads of the transfer, the poll and animation timers, the finish, the
// attach to the target daemon and the nested workspace's detach. Each
// reply carries the generation of the dialog that asked.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "daemon/core/session.hpp"
#include "daemon/core/settings.hpp"
#include "daemon/sessions/transfers.hpp"
#include "platform/error.hpp"
#include "tui/workspace/ssh_attach.hpp"

namespace veltra::workspace {

struct cdPreflightMsg {
  Error Err;
  std::string Target;
  daemon::TransferPreflight Preflight;
  int64_t Gen = 0;
};
struct cdMoveMsg {
  Error Err;
  daemon::Move Move;
  int64_t Gen = 0;
};
struct cdPollMsg {
  int64_t Gen = 0;
};
struct cdTickMsg {
  int64_t Gen = 0;
};
struct cdFinishedMsg {
  Error Err;
  daemon::Move Move;
  int64_t Gen = 0;
};
struct attachedMsg {
  Error Err;
  std::shared_ptr<remote::Attachment> Attachment;
  daemon::Settings Settings;
  std::string Draft;
  std::string Home;
  std::string Host;
  daemon::Session Session;
  std::vector<daemon::Session> Sessions;
};
struct detachMsg {};

}  // namespace veltra::workspace
