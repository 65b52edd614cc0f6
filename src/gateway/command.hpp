// The program veltra-web: its one command (also reached as `veltra web`),
// with the listener flags and their exclusive groups.
#pragma once

#include <memory>

#include "cli/executor.hpp"
#include "gateway/options.hpp"
#include "platform/cmdline/command.hpp"

namespace veltra::gateway {

// The root-command constructor of veltra-web.
cli::RootConstructor WebRoot();

// The web command under the name "web" (WebRoot renames it "veltra-web").
std::unique_ptr<cmdline::Command> newWeb(const cli::Dependencies& deps);

// Runs the web command with the invocation's flag values.
Error runWeb(const Context& ctx, cmdline::Command& cmd, const cli::Dependencies& deps,
             const webRunOptions& run);

}  // namespace veltra::gateway
