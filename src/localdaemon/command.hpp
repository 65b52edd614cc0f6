// Which program runs the local daemon and how: the prepared command of the
// daemon runtime (directly or through veltra-server), its environment, and
// starting it detached with its output in a file of the caller's choosing.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "loginservice/bounded_run.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/sys/process.hpp"

namespace veltra::localdaemon {

// A prepared process, not yet started. Path is also Args[0].
struct Command {
  std::string Path;
  std::vector<std::string> Args;
  sys::Environment Env;
  // Working directory of the process; empty keeps the caller's.
  std::string Dir;
  // While the process runs, the end of this context kills it (SIGKILL).
  Context Ctx;
  sys::Stdio Stdin = sys::Stdio::DevNull();
  sys::Stdio Stdout = sys::Stdio::DevNull();
  sys::Stdio Stderr = sys::Stdio::DevNull();
  // A session (and process group) of its own, without a controlling terminal.
  bool NewSession = false;
  // More descriptors: {child's number (>= 3), our descriptor}.
  std::vector<std::pair<int, int>> ExtraFiles;
  // Sets the open-file limit again right before the start, so that the
  // child inherits the limit this program raised at start-up.
  bool PassFileLimit = false;
};

// How a started command ended when it did not exit with status 0. Its text
// names the status or the signal ("exit status 1", "signal: killed").
using ExitError = loginservice::ProgramExitError;

// A started command. Wait reaps it; until then the command's context may
// kill it. Dropping it without Wait leaves the process running (and, once it
// ends, a zombie until this process ends).
class StartedCommand {
 public:
  StartedCommand(const StartedCommand&) = delete;
  StartedCommand& operator=(const StartedCommand&) = delete;
  ~StartedCommand();

  pid_t Pid() const { return pid_; }
  // Blocks until the process ends: empty for exit status 0, an ExitError for
  // any other end, or the error of the wait itself.
  Error Wait();

 private:
  friend Result<std::unique_ptr<StartedCommand>> Start(const Command& cmd);
  explicit StartedCommand(pid_t pid) : pid_(pid) {}
  pid_t pid_;
  bool reaped_ = false;
  DoneRegistration kill_;
};

// Starts cmd. A context that has already ended starts nothing and returns
// its error.
Result<std::unique_ptr<StartedCommand>> Start(const Command& cmd);
// Start, then Wait.
Error Run(const Command& cmd);

// The command of the daemon runtime for the home: with useServer,
// veltra-server beside the running executable with "--" before args (the
// runtime must also be found, although veltra-server picks it itself);
// otherwise the runtime with args. Its environment is this process's
// without the variables that select a model or a standby, then exactly one
// VELTRA_HOME=home, last. Bound to ctx.
Result<Command> LocalCommand(const Context& ctx, const std::string& home,
                             const std::string& projectRoot, bool useServer,
                             const std::vector<std::string>& args);

// The daemon runtime's executable: VELTRA_DAEMON when set, else the
// launcher of the source checkout under projectRoot (which also needs gleam
// on the search path).
Result<std::string> RuntimeExecutable(const std::string& projectRoot);

}  // namespace veltra::localdaemon
