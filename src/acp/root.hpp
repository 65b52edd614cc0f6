// The root command of veltra-acp: it serves the Agent Client Protocol over
// standard input and output and takes no arguments.
#pragma once

#include "cli/executor.hpp"

namespace veltra::acp {

// The root command in the executor's constructor form, for the common
// start-up.
cli::RootConstructor ACPRoot();

}  // namespace veltra::acp
