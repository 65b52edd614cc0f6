// The start-up behind Main, apart so that tests can run it and look at the
// services it hands to the root command.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/executor.hpp"
#include "platform/error.hpp"

namespace veltra::entrypoint::detail {

// Builds the services and runs the root command with args (the process
// arguments after the program name) under a context that SIGINT and SIGTERM
// cancel; the signal watch ends when run returns. The error is the root
// command's.
Error run(const cli::RootConstructor& newRoot, std::string_view installRoot, bool acpMode,
          const std::vector<std::string>& args);

}  // namespace veltra::entrypoint::detail
