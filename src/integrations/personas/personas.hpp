// veltra personas: the daemon's persona catalog from the command line (list,
// import, export, delete, reload, select). Every subcommand is a thin client
// of the daemon's personas extension; the persona files are the daemon's.
#pragma once

#include <memory>
#include <string>

#include "platform/cmdline/command.hpp"

namespace veltra::app {
class Service;
}

namespace veltra::integrations {

// What the persona commands use of the program: the application service (to
// reach the daemon) and the working directory, the default catalog scope.
struct PersonaDeps {
  const app::Service* Application = nullptr;
  std::string Workspace;
};

std::unique_ptr<cmdline::Command> newPersonas(PersonaDeps deps);

}  // namespace veltra::integrations
