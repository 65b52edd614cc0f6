// The companion form of a daemon unit.
#pragma once

#include <optional>

#include "localdaemon/unit.hpp"

namespace veltra::localdaemon {

// The other form of unit, only for the default home (~/.veltra): the own
// unit for a declared one, else the declared form beside the own file.
std::optional<DaemonUnit> companion(const DaemonUnit& unit);

}  // namespace veltra::localdaemon
