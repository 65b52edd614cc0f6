// The one entry of every front-end program (veltra, veltra-tui, veltra-web,
// veltra-acp): it builds the process-wide services once (the start-up
// context, the terminal service, the home and project root, the connector,
// the application and storage services), runs the program's root command
// with them and turns the outcome into the exit status.
#pragma once

#include <string_view>

#include "cli/executor.hpp"

namespace veltra::entrypoint {

// Runs the program with the process arguments after argv[0]. Returns
// normally on success (the program then exits with status 0). On a failure
// it writes the error's text and a line break to standard error (through the
// one sanitiser for outside text when standard error is a terminal, else
// unchanged) and ends the process: with the code of a sibling-launch error
// in the chain (127 missing, 126 not runnable), else with status 1.
void Main(const cli::RootConstructor& newRoot, std::string_view installRoot, bool acpMode, int argc,
          char** argv);

}  // namespace veltra::entrypoint
