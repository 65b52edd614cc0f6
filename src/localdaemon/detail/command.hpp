// Internals of the daemon command: the never-cancelled daemon command, the
// check of a runtime path, and the environment every daemon command gets.
#pragma once

#include <string>
#include <string_view>

#include "localdaemon/command.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/sys/process.hpp"

namespace veltra::localdaemon {

// The launcher of a source checkout, relative to the project root.
inline constexpr std::string_view kCheckoutLauncher = "apps/veltra/priv/bin/veltra-daemon";

// LocalCommand without arguments, bound to a context that is never
// cancelled: the daemon outlives the call that starts it.
Result<Command> daemonCommand(const Context& ctx, const std::string& home,
                              const std::string& projectRoot, bool useServer);

// path must be absolute and name an existing file, not a directory, that the
// user may execute.
Result<std::string> resolveDaemonExecutable(const std::string& path);

// The environment of every daemon command: entries is this process's (in
// order) without the removed variables, then VELTRA_HOME=home.
sys::Environment daemonEnvironment(const std::vector<std::string>& entries,
                                   const std::string& home);

// The name of an environment entry: the text before its first "=".
std::string_view entryName(std::string_view entry);

}  // namespace veltra::localdaemon
