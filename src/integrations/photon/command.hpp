// veltra photon: pairs an iMessage line of the Dizivo service with a daemon
// session (setup), and shows the saved pairing and whether the daemon
// receives texts (status).
#pragma once

#include <memory>
#include <string>

#include "platform/cmdline/command.hpp"

namespace veltra::app {
class Service;
}

namespace veltra::integrations {

struct PhotonDeps {
  const app::Service* Application = nullptr;
  std::string Workspace;  // where a new session starts
};

std::unique_ptr<cmdline::Command> newPhoton(PhotonDeps deps);

}  // namespace veltra::integrations
