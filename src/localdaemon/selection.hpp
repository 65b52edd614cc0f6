// Which of the daemon's two registration forms is in use: its own unit and
// the declared companion that an outside declaration writes. Only one of
// them may be registered at a time.
#pragma once

#include "localdaemon/unit.hpp"
#include "platform/context.hpp"

namespace veltra::localdaemon {

// The unit's observation, with the problem "competing daemon registration
// <label>; no mutation permitted" when its companion form is registered
// too. The observation's own error is returned with it.
ObservedUnit Observe(const Context& ctx, const DaemonUnit& unit);

// The Problem text of a competing registration.
inline constexpr std::string_view CompetingRegistrationFormat =
    "competing daemon registration {}; no mutation permitted";

}  // namespace veltra::localdaemon
