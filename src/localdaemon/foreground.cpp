#include "localdaemon/foreground.hpp"

#include <errno.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "config/paths.hpp"
#include "localdaemon/command.hpp"
#include "localdaemon/daemon_log.hpp"
#include "platform/cmdline/command.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/sys/process.hpp"
#include "platform/sys/stream.hpp"
#include "platform/sys/sys_error.hpp"

namespace veltra::localdaemon {

namespace {

constexpr const char* kExecPidVariable = "VELTRA_SERVER_EXEC_PID";

bool standbyServe() {
  const char* serve = std::getenv("VELTRA_STANDBY_SERVE");
  return serve != nullptr && *serve != '\0';
}

Error setVariable(const char* name, const std::string& value) {
  if (::setenv(name, value.c_str(), 1) != 0) {
    return sys::ErrnoError(errno, std::string("set ") + name);
  }
  return {};
}

// Replacing a process keeps its pid, so a runtime selection that leads back
// here (VELTRA_DAEMON naming veltra-server, or a script that execs it) finds
// its own pid in the guard; a veltra-server that a runtime starts as a new
// process has another pid and runs normally.
Error runForeground(const std::vector<std::string>& args) {
  const std::string self = std::to_string(::getpid());
  if (const char* guard = std::getenv(kExecPidVariable); guard != nullptr && self == guard) {
    return New(
        "VELTRA_DAEMON launched veltra-server recursively; select the underlying daemon runtime "
        "instead");
  }
  VELTRA_RETURN_IF_ERROR(setVariable(kExecPidVariable, self));

  VELTRA_ASSIGN_OR_RETURN(std::string runtime,
                          RuntimeExecutable(config::ProjectRoot(kInstallRoot)));

  // A standby learns its home and receives its log with a later hand-over;
  // until then its output is left alone.
  if (!standbyServe()) {
    const std::string home = config::HomeDir();
    VELTRA_RETURN_IF_ERROR(setVariable("VELTRA_HOME", home));
    VELTRA_RETURN_IF_ERROR(PrepareDaemonLog(home));
  }

  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(runtime);
  argv.insert(argv.end(), args.begin(), args.end());
  return sys::ExecInPlace(runtime, argv, sys::Environment::Current());
}

}  // namespace

int ServerMain(int argc, char** argv) {
  // The terminal's resume token is for the terminal client alone; neither the
  // runtime nor anything it starts may see it.
  ::unsetenv("OSC7577_TOKEN");
  // The runtime inherits this limit through the exec.
  sys::RaiseFileLimit();

  cmdline::Command root;
  root.Use = "veltra-server";
  root.Short = "run the Veltra daemon in the foreground";
  root.Args = cmdline::ArbitraryArgs;
  root.SilenceErrors = true;
  root.SilenceUsage = true;
  root.DisableCompletionCommand = true;
  root.Run = [](const Context&, cmdline::Command&, const std::vector<std::string>& args) {
    return runForeground(args);
  };

  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  Error err = root.Execute(Context::Background(), args);
  if (!err) return 0;
  // Nothing is left to report a failed write of the failure to.
  IgnoreError(sys::WriteString(sys::Stderr(), err.Message() + "\n"));
  return 1;
}

}  // namespace veltra::localdaemon
