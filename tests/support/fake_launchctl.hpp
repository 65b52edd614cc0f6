// The fake launchctl (fake_launchctl.cpp) as the launchd runner of a test:
// installed with loginservice::ScopedLaunchdRunner, it turns launchd mode on
// and sends every launchctl run to the fake on one state directory, whose
// jobs run the test daemon.
#pragma once

#include <string>

#include "loginservice/launchd_runner.hpp"

namespace veltra::testsupport {

// Runs the fake with the arguments, VELTRA_FAKE_LAUNCHCTL_STATE=stateDir and
// VELTRA_TESTDAEMON=TestDaemonPath(); a non-zero exit is a
// loginservice::ProgramExitError, as from launchctl itself. The context is
// not watched: the fake answers at once.
loginservice::LaunchdRunner FakeLaunchctlRunner(std::string stateDir);

}  // namespace veltra::testsupport
