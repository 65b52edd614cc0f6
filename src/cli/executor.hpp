// How every front-end runs its command tree: the record of services handed
// to each command constructor, and the executor that builds the tree, guards
// the output streams, names the program in messages, turns argument and flag
// errors into usage errors, and forwards help and completion requests of the
// dispatcher commands to the sibling program they would run.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/service.hpp"
#include "localdaemon/lifecycle.hpp"
#include "platform/cmdline/command.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/sys/stream.hpp"
#include "storage/service.hpp"
#include "terminal/service.hpp"

namespace veltra::cli {

// Handed by value to every root-command constructor and from there to every
// command constructor. The pointers are not owned; the start-up keeps what
// they point to alive for the whole run.
struct Dependencies {
  localdaemon::DaemonLifecycle* Lifecycle = nullptr;  // daemon control: the connector
  app::Service* Application = nullptr;
  storage::Service* Storage = nullptr;
  terminal::Service* Terminal = nullptr;  // may be absent
  std::string Workspace;                  // the working directory at start, or "."
  std::string ProjectRoot;                // the same as in LocalOptions
};

// Builds a program's root command from the fields of Dependencies, in order.
using RootConstructor = std::function<std::unique_ptr<cmdline::Command>(
    localdaemon::DaemonLifecycle* lifecycle, app::Service* application, storage::Service* storage,
    terminal::Service* term, std::string workspace, std::string projectRoot)>;

struct Streams {
  sys::Reader* In = nullptr;
  sys::Writer* Out = nullptr;
  sys::Writer* Err = nullptr;
};

// Runs the root command that ctor builds with args (the process arguments
// after the program name). The error combines the command's failure with a
// failed write to either output stream, the command's first.
Error ExecuteComponent(const Context& ctx, const RootConstructor& ctor,
                       std::vector<std::string> args, const Dependencies& deps,
                       const Streams& streams);

// err with "\nRun <command path> --help for usage" after its text; err stays
// in the chain. Empty for an empty err.
Error commandUsageError(cmdline::Command& cmd, const Error& err);

// Gives cmd and every descendant that has an argument check one whose
// failures are usage errors of that command.
void addArgumentHelp(cmdline::Command& cmd);

// The sibling component a command word runs and its arguments: "new",
// "resume" and "login" go to "tui" with the word in front of the arguments;
// any other word is its own component with the arguments unchanged.
std::pair<std::string, std::vector<std::string>> companionArgs(std::string_view word,
                                                               std::vector<std::string> args);

}  // namespace veltra::cli
