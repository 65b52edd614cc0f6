// The root command of veltra: the prompt options, new, send, stop and
// models, the commands that hand over to a sibling program, and the groups
// that other files build (sessions, daemon).
#pragma once

#include <memory>

#include "cli/executor.hpp"
#include "platform/cmdline/command.hpp"

namespace veltra::cli {

std::unique_ptr<cmdline::Command> NewRoot(const Dependencies& deps);

// NewRoot in the executor's constructor form.
RootConstructor RootCommand();

}  // namespace veltra::cli
