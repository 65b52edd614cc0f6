// The home's two advisory locks: daemon.lock, held by the daemon runtime for
// as long as it owns the home and only ever queried here, and launcher.lock,
// which a front-end holds for a whole launch, restart or stop so that
// programs started together start one daemon between them.
#pragma once

#include <string>

namespace veltra::localdaemon {

// Whether something holds the daemon.lock range of home. Any doubt (an
// unreadable lock file, a failed query) counts as held.
bool HomeHeld(const std::string& home);

}  // namespace veltra::localdaemon
