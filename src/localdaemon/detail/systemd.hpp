// How the systemd platform sums up a unit and the discovered daemon.
#pragma once

#include <string>

#include "localdaemon/discovery.hpp"
#include "localdaemon/service_platform.hpp"
#include "localdaemon/unit.hpp"

namespace veltra::localdaemon {

struct unitClass {
  ServiceClass Class;
  std::string Problem;
};

// The class of the systemd unit observed as obs, given the discovery of
// the daemon of its home.
unitClass classifyUnit(const DaemonUnit& unit, const Observation& obs, const Discovery& found);

}  // namespace veltra::localdaemon
