// How a child process ended, in the words Go's os.ProcessState uses, so that
// messages about programs we run read the same as the daemon's.
#pragma once

#include <string>

namespace veltra {

// The name Go gives a signal ("interrupt", "killed", "terminated", ...), or
// "signal N" for one without a name.
std::string SignalName(int signal);

// Go's os.ProcessState.String for a wait status: "exit status 2",
// "signal: killed", "signal: aborted (core dumped)", "stop signal: stopped",
// "continued".
std::string ExitStatusText(int waitStatus);

}  // namespace veltra
