// Commands that stand in more than one place of the tree.
#pragma once

#include <memory>

#include "cli/executor.hpp"
#include "platform/cmdline/command.hpp"

namespace veltra::cli::detail {

// send <session> <prompt>: at the top and again under sessions, with the
// same texts, check and run function.
std::unique_ptr<cmdline::Command> newSendCommand(const Dependencies& deps);

}  // namespace veltra::cli::detail
