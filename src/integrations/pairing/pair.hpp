// veltra pair: invites a separate app (the web client on a phone or another
// device) to use the daemon on this computer through a relay, and lists,
// renames, revokes and turns off pairings, and shows or changes where
// invitation links open and which relay the apps use.
#pragma once

#include <memory>

#include "platform/cmdline/command.hpp"

namespace veltra::app {
class Service;
}

namespace veltra::integrations {

// What the pair commands use of the program: the application service, to
// attach to the daemon (or start it).
struct PairDeps {
  const app::Service* Application = nullptr;
};

std::unique_ptr<cmdline::Command> newPair(PairDeps deps);
std::unique_ptr<cmdline::Command> newPairConfig(PairDeps deps);

}  // namespace veltra::integrations
