// The daemon's output file daemon.log in its home: made ready for a runtime
// whose standard output or error is that log.
#pragma once

#include <string>

#include "platform/error.hpp"

namespace veltra::localdaemon {

// When standard output or standard error is home's daemon.log, reopens the
// log (rotating it when it is too large) and puts the new descriptor in their
// place; otherwise leaves everything alone.
Error PrepareDaemonLog(const std::string& home);

}  // namespace veltra::localdaemon
