// The veltra-tui command tree: the bare program opens the terminal client on
// the working directory's sessions, `new` starts a fresh session, `resume`
// reopens one, `login` opens the accounts page alone. The tree only chooses
// what to open; the application service finds the daemon and the sessions,
// run.hpp runs the interface. Without a terminal the opening commands print
// one JSON line describing the chosen session instead.
#pragma once

#include <memory>
#include <string>

#include "app/service.hpp"
#include "cli/executor.hpp"
#include "localdaemon/lifecycle.hpp"
#include "platform/cmdline/command.hpp"
#include "storage/service.hpp"
#include "terminal/service.hpp"

namespace veltra::workspace {

// The root command in the executor's constructor form, for the common
// start-up: "veltra-tui" with new, resume and login, in that order.
std::unique_ptr<cmdline::Command> TUIRoot(localdaemon::DaemonLifecycle* lifecycle,
                                          app::Service* application, storage::Service* storage,
                                          terminal::Service* term, std::string workspace,
                                          std::string projectRoot);

}  // namespace veltra::workspace
