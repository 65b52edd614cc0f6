#include "localdaemon/command.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "component/launch.hpp"
#include "localdaemon/detail/command.hpp"
#include "platform/quote.hpp"
#include "platform/sys/sys_error.hpp"

namespace veltra::localdaemon {

namespace {

// Variables of the caller that must not reach a daemon: the home is set
// anew, the model choice belongs to the daemon's own settings, and the
// standby variables belong to the standby runtime alone.
constexpr std::string_view kRemovedVariables[] = {
    "VELTRA_HOME",     "VELTRA_MODEL",       "VELTRA_API_KEY",      "VELTRA_BASE_URL",
    "VELTRA_PROTOCOL", "VELTRA_STANDBY_ENV", "VELTRA_STANDBY_SERVE"};

std::string commandGetenvString(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// exec.LookPath's answer for a program on the search path.
Error lookPath(const std::string& program) {
  const std::string path = commandGetenvString("PATH");
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + program;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && (st.st_mode & 0111) != 0) {
      return {};
    }
    start = end + 1;
  }
  return Errorf("exec: {}: executable file not found in $PATH", Quote(program));
}

}  // namespace

StartedCommand::~StartedCommand() { kill_.Release(); }

Error StartedCommand::Wait() {
  if (reaped_) return New("process already finished");
  // Wait without reaping first: while the process is a zombie its pid cannot
  // be reused, so the context's kill can never hit another process. Only once
  // that registration is gone is the zombie reaped.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
    if (errno == EINTR) continue;
    int e = errno;
    return sys::ErrnoError(e, "wait");
  }
  kill_.Release();
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno == EINTR) continue;
    int e = errno;
    return sys::ErrnoError(e, "wait");
  }
  reaped_ = true;
  sys::ExitStatus exit{status};
  if (exit.Exited() && exit.ExitCode() == 0) return {};
  return MakeError<ExitError>(exit);
}

Result<std::unique_ptr<StartedCommand>> Start(const Command& cmd) {
  VELTRA_RETURN_IF_ERROR(cmd.Ctx.Err());
  sys::SpawnOptions o;
  o.path = cmd.Path;
  o.argv = cmd.Args;
  o.env = cmd.Env;
  o.dir = cmd.Dir;
  o.new_session = cmd.NewSession;
  o.in = cmd.Stdin;
  o.out = cmd.Stdout;
  o.err = cmd.Stderr;
  o.extra_fds = cmd.ExtraFiles;
  if (cmd.PassFileLimit) sys::PassFileLimit();
  VELTRA_ASSIGN_OR_RETURN(sys::Process process, sys::Spawn(o));
  std::unique_ptr<StartedCommand> started(new StartedCommand(process.Pid()));
  const pid_t pid = process.Pid();
  started->kill_ = cmd.Ctx.OnDone([pid] { ::kill(pid, SIGKILL); });
  return started;
}

Error Run(const Command& cmd) {
  VELTRA_ASSIGN_OR_RETURN(std::unique_ptr<StartedCommand> started, Start(cmd));
  return started->Wait();
}

std::string_view entryName(std::string_view entry) { return entry.substr(0, entry.find('=')); }

sys::Environment daemonEnvironment(const std::vector<std::string>& entries,
                                   const std::string& home) {
  std::vector<std::string> out;
  out.reserve(entries.size() + 1);
  for (const std::string& entry : entries) {
    const std::string_view name = entryName(entry);
    bool removed = false;
    for (std::string_view r : kRemovedVariables) removed = removed || name == r;
    if (!removed) out.push_back(entry);
  }
  out.push_back("VELTRA_HOME=" + home);
  return sys::Environment(std::move(out));
}

Result<std::string> resolveDaemonExecutable(const std::string& path) {
  if (path.empty() || path.front() != '/') {
    return Errorf("VELTRA_DAEMON must point to an executable using its full path: {}", Quote(path));
  }
  Error reason;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    int e = errno;
    reason = sys::ErrnoError(e, "");
  } else if (S_ISDIR(st.st_mode)) {
    reason = sys::ErrnoError(EISDIR, "");
  } else if (::access(path.c_str(), X_OK) != 0) {
    int e = errno;
    reason = sys::ErrnoError(e, "");
  }
  if (reason) {
    return WrapMessage(
        reason, fmt::format("cannot run VELTRA_DAEMON ({}): {}", Quote(path), reason.Message()));
  }
  return path;
}

Result<std::string> RuntimeExecutable(const std::string& projectRoot) {
  if (std::string daemon = commandGetenvString("VELTRA_DAEMON"); !daemon.empty()) {
    return resolveDaemonExecutable(daemon);
  }
  if (projectRoot.empty()) {
    return New("set VELTRA_DAEMON to its full executable path or VELTRA_ROOT to a source checkout");
  }
  std::string root = projectRoot;
  if (root.front() != '/') {
    VELTRA_ASSIGN_OR_RETURN(std::string cwd, sys::CurrentDir());
    root = cwd + "/" + root;
  }
  if (Error missing = lookPath("gleam")) {
    return WrapMessage(
        missing,
        fmt::format("the source daemon requires Gleam. Run nix develop from the checkout and try "
                    "again. Details: {}",
                    missing.Message()));
  }
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return resolveDaemonExecutable(root + "/" + std::string(kCheckoutLauncher));
}

Result<Command> LocalCommand(const Context& ctx, const std::string& home,
                             const std::string& projectRoot, bool useServer,
                             const std::vector<std::string>& args) {
  Command cmd;
  if (useServer) {
    VELTRA_ASSIGN_OR_RETURN(cmd.Path, component::Path("server"));
    // veltra-server picks the runtime itself; finding it here makes a
    // missing runtime fail before anything is started.
    VELTRA_RETURN_IF_ERROR(RuntimeExecutable(projectRoot));
    cmd.Args = {cmd.Path, "--"};
  } else {
    VELTRA_ASSIGN_OR_RETURN(cmd.Path, RuntimeExecutable(projectRoot));
    cmd.Args = {cmd.Path};
  }
  cmd.Args.insert(cmd.Args.end(), args.begin(), args.end());
  cmd.Env = daemonEnvironment(sys::Environment::Current().Entries(), home);
  cmd.Ctx = ctx;
  return cmd;
}

Result<Command> daemonCommand(const Context& /*ctx*/, const std::string& home,
                              const std::string& projectRoot, bool useServer) {
  // Contexts carry no values here, so "the caller's values without its
  // cancellation" is the background context.
  return LocalCommand(Context::Background(), home, projectRoot, useServer, {});
}

}  // namespace veltra::localdaemon
