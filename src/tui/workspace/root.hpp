// The root command of veltra-tui: it opens the terminal client over the
// workspace and takes no arguments.
#pragma once

#include "cli/executor.hpp"

namespace veltra::workspace {

// The root command in the executor's constructor form, for the common
// start-up.
cli::RootConstructor RootCommand();

}  // namespace veltra::workspace
