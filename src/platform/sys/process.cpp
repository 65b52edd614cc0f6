/*
 * Wraps the system calls that start, replace, signal and reap processes, and edits the environment
 * given to them. Spawn checks its options, builds an ordered list of descriptor and directory
 * actions, sets the signal state and then calls posix_spawn; the Process it returns is used to
 * wait for or signal the child. ExecInPlace shares argvOf and ToEnvp with Spawn but changes the
 * calling thread itself, so it has to undo those changes when execve fails. The argument and
 * environment arrays only point into the caller's strings, which must stay unchanged until the
 * call is over.
 */
#include "platform/sys/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "platform/sys/fd.hpp"
#include "platform/sys/sys_error.hpp"

extern char** environ;

namespace veltra::sys {

// --- Environment ---

namespace {

// The value part of entry when it is "name=...".
std::optional<std::string_view> valueOf(std::string_view entry, std::string_view name) {
  // The size test comes first so that the index is in range. For "PATH=/bin" and name "PATH",
  // entry[4] is '=' and the value starts at 5; name "PAT" finds 'H' at index 3 and does not match.
  if (entry.size() > name.size() && entry[name.size()] == '=' && entry.starts_with(name)) {
    return entry.substr(name.size() + 1);
  }
  return std::nullopt;
}

// A name containing '=' could match the wrong entry: "A=B" would fit "A=B=c", which really sets A
// to "B=c".
bool validName(std::string_view name) {
  return !name.empty() && name.find('=') == std::string_view::npos;
}

}  // namespace

Environment Environment::Current() {
  std::vector<std::string> entries;
  for (char** e = environ; e && *e; ++e) entries.emplace_back(*e);
  return Environment(std::move(entries));
}

std::optional<std::string_view> Environment::Get(std::string_view name) const {
  if (!validName(name)) return std::nullopt;
  for (const std::string& entry : entries_) {
    if (auto value = valueOf(entry, name)) return value;
  }
  return std::nullopt;
}

void Environment::Set(std::string_view name, std::string_view value) {
  // Removing all earlier entries first matters because Get returns the first match; an old
  // duplicate would otherwise hide the new value.
  Unset(name);
  std::string entry;
  entry.reserve(name.size() + 1 + value.size());
  entry.append(name).append(1, '=').append(value);
  entries_.push_back(std::move(entry));
}

void Environment::Unset(std::string_view name) {
  if (!validName(name)) return;
  std::erase_if(entries_,
                [&](const std::string& entry) { return valueOf(entry, name).has_value(); });
}

std::map<std::string, std::string> Environment::ToMap() const {
  std::map<std::string, std::string> out;
  for (const std::string& entry : entries_) {
    // Splits at the first '=', so "A=b=c" gives A the value "b=c".
    size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    out.insert_or_assign(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return out;
}

std::vector<char*> Environment::ToEnvp() const {
  std::vector<char*> out;
  out.reserve(entries_.size() + 1);
  // execve takes char* const[] but never writes through it.
  for (const std::string& entry : entries_) out.push_back(const_cast<char*>(entry.c_str()));
  out.push_back(nullptr);
  return out;
}

// --- Exit status and Process ---

bool ExitStatus::Exited() const { return WIFEXITED(raw); }
// The exit code is only meaningful after a normal exit, hence the check. On Linux a raw status of
// 256 is exit code 1, while a raw status of 9 is death by signal 9 and gives -1 here.
int ExitStatus::ExitCode() const { return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1; }
bool ExitStatus::Signaled() const { return WIFSIGNALED(raw); }
int ExitStatus::Signal() const { return WIFSIGNALED(raw) ? WTERMSIG(raw) : 0; }

namespace {

Error alreadyReaped() {
  static const Error err = New("process already finished");
  return err;
}

}  // namespace

Result<ExitStatus> Process::Wait() {
  // A default-constructed or moved-from Process has pid_ -1, which waitpid would take as "any
  // child". The same test in Kill keeps -1 from signalling every process this one may signal.
  if (pid_ <= 0 || done_) return alreadyReaped();
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno == EINTR) continue;
    int e = errno;
    return ErrnoError(e, "wait");
  }
  // Set only after waitpid has reaped the child; a failed wait leaves done_ false, so the call can
  // be repeated.
  done_ = true;
  return ExitStatus{status};
}

Result<std::optional<ExitStatus>> Process::TryWait() {
  if (pid_ <= 0 || done_) return alreadyReaped();
  int status = 0;
  pid_t got;
  while ((got = ::waitpid(pid_, &status, WNOHANG)) < 0) {
    if (errno == EINTR) continue;
    int e = errno;
    return ErrnoError(e, "wait");
  }
  // With WNOHANG, 0 means the child exists but has not ended, so status was not filled in and
  // done_ stays false.
  if (got == 0) return std::optional<ExitStatus>();
  done_ = true;
  return std::optional<ExitStatus>(ExitStatus{status});
}

Error Process::Kill(int sig) {
  if (pid_ <= 0 || done_) return alreadyReaped();
  if (::kill(pid_, sig) != 0) {
    int e = errno;
    return ErrnoError(e, "kill");
  }
  return {};
}

// --- Spawn ---

namespace {

// Builds the null-terminated array exec needs. The pointers refer to path and argv, so both must
// outlive the result; the extra two slots cover a substituted argument zero and the terminator.
std::vector<char*> argvOf(const std::string& path, const std::vector<std::string>& argv) {
  std::vector<char*> out;
  out.reserve(argv.size() + 2);
  if (argv.empty()) {
    out.push_back(const_cast<char*>(path.c_str()));
  } else {
    for (const std::string& arg : argv) out.push_back(const_cast<char*>(arg.c_str()));
  }
  out.push_back(nullptr);
  return out;
}

// Ties the init and destroy calls to scope, so each early return in Spawn frees the action list.
// SpawnAttr does the same for the attributes.
struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};

struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() { posix_spawnattr_init(&attr); }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

}  // namespace

Result<Process> Spawn(const SpawnOptions& o) {
  if (o.path.empty()) return ErrnoError(ENOENT, "fork/exec", o.path);

  // Highest descriptor number the child will own, starting at 2 for the standard streams. With
  // extra_fds {5, 7} it becomes 5, so temporary copies are numbered 6 or higher and the child
  // closes everything from 6 up.
  int maxTarget = 2;
  for (const auto& [child, parent] : o.extra_fds) {
    if (child < 3 || parent < 0)
      return Errorf("spawn {}: bad descriptor mapping {} <- {}", o.path, child, parent);
    maxTarget = std::max(maxTarget, child);
  }
  // Two mappings to one child number would let the later dup2 silently replace the earlier one, so
  // duplicates are refused.
  for (size_t i = 0; i < o.extra_fds.size(); ++i) {
    for (size_t j = i + 1; j < o.extra_fds.size(); ++j) {
      if (o.extra_fds[i].first == o.extra_fds[j].first) {
        return Errorf("spawn {}: descriptor {} given twice", o.path, o.extra_fds[i].first);
      }
    }
  }

  FileActions actions;
  posix_spawn_file_actions_t* fa = &actions.fa;
  // Every source descriptor is first copied above all target numbers, so that
  // one dup2 cannot overwrite another's source and none is a no-op dup2 onto
  // itself (which would keep close-on-exec set).
  std::vector<UniqueFd> temps;
  // Only the copy is made now; the dup2 runs in the child during posix_spawn. The copies must
  // therefore stay open in temps until that call returns. They are close-on-exec, but the
  // descriptor dup2 creates is not, so it survives into the new program.
  auto mapFd = [&](int child, int parent) -> Error {
    int tmp = ::fcntl(parent, F_DUPFD_CLOEXEC, maxTarget + 1);
    if (tmp < 0) {
      int e = errno;
      return ErrnoError(e, "spawn: duplicate descriptor", o.path);
    }
    temps.emplace_back(tmp);
    int rc = posix_spawn_file_actions_adddup2(fa, tmp, child);
    return rc == 0 ? Error() : ErrnoError(rc, "spawn", o.path);
  };
  const Stdio* stdio[3] = {&o.in, &o.out, &o.err};
  // kInherit matches neither branch: no action is added, and the child keeps our descriptor of
  // that number.
  for (int child = 0; child < 3; ++child) {
    const Stdio& s = *stdio[child];
    if (s.kind == Stdio::Kind::kDevNull) {
      int rc = posix_spawn_file_actions_addopen(fa, child, "/dev/null",
                                                child == 0 ? O_RDONLY : O_WRONLY, 0);
      if (rc != 0) return ErrnoError(rc, "spawn", o.path);
    } else if (s.kind == Stdio::Kind::kFd) {
      VELTRA_RETURN_IF_ERROR(mapFd(child, s.fd));
    }
  }
  for (const auto& [child, parent] : o.extra_fds) VELTRA_RETURN_IF_ERROR(mapFd(child, parent));
  // Also closes the temporary copies and anything a library left inheritable.
  if (int rc = posix_spawn_file_actions_addclosefrom_np(fa, maxTarget + 1); rc != 0) {
    return ErrnoError(rc, "spawn", o.path);
  }
  if (!o.dir.empty()) {
    if (int rc = posix_spawn_file_actions_addchdir_np(fa, o.dir.c_str()); rc != 0) {
      return ErrnoError(rc, "spawn", o.path);
    }
  }

  SpawnAttr attrs;
  // Blocked and ignored signals would otherwise carry over into the new program, so the child
  // starts with an empty mask and every signal at its default action.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (o.new_session) flags |= POSIX_SPAWN_SETSID;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setflags(&attrs.attr, flags);
  posix_spawnattr_setsigmask(&attrs.attr, &none);
  posix_spawnattr_setsigdefault(&attrs.attr, &all);

  std::vector<char*> argv = argvOf(o.path, o.argv);
  // Declared outside the if because env points into it and must remain valid until posix_spawn
  // returns.
  std::vector<char*> envp;
  char** env = environ;
  if (o.env) {
    envp = o.env->ToEnvp();
    env = envp.data();
  }
  // Resource limits are inherited when the child is created, so this must come first. The raised
  // limit also stays in effect for this process.
  if (o.raise_file_limit) RaiseFileLimit();

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, o.path.c_str(), fa, &attrs.attr, argv.data(), env);
  // posix_spawn returns its error number instead of setting errno, so rc is what gets reported.
  if (rc != 0) return ErrnoError(rc, "fork/exec", o.path);
  return Process(pid);
}

// --- Exec, liveness, limits, paths ---

Error ExecInPlace(const std::string& path, const std::vector<std::string>& argv,
                  const Environment& env) {
  std::vector<char*> args = argvOf(path, argv);
  std::vector<char*> envp = env.ToEnvp();
  // The new image inherits the signal mask and ignored signals; give it a
  // clean start (our signal thread keeps SIGINT/SIGTERM blocked).
  sigset_t none, saved;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, &saved);
  struct sigaction dfl {
  }, savedPipe{};
  dfl.sa_handler = SIG_DFL;
  // Handlers are reset by execve itself, but an ignored signal stays ignored. SIGPIPE is therefore
  // put back to its default, and only if it was ignored, so that a failed exec restores just what
  // was changed.
  sigaction(SIGPIPE, nullptr, &savedPipe);
  bool pipeIgnored = savedPipe.sa_handler == SIG_IGN;
  if (pipeIgnored) sigaction(SIGPIPE, &dfl, nullptr);

  ::execve(path.c_str(), args.data(), envp.data());
  // Saved at once, because the restoring calls below may overwrite errno.
  int e = errno;

  if (pipeIgnored) sigaction(SIGPIPE, &savedPipe, nullptr);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  return ErrnoError(e, "");
}

bool ProcessAlive(pid_t pid) {
  // kill gives 0 and negative numbers a group meaning, so they are turned away before the call.
  if (pid <= 0) return false;
  // EPERM proves that the process exists. A child that has ended but has not been reaped also
  // counts as alive.
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

void RaiseFileLimit() {
  struct rlimit lim;
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
  lim.rlim_cur = lim.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &lim);
}

void PassFileLimit() {
  struct rlimit lim;
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
  ::setrlimit(RLIMIT_NOFILE, &lim);
}

Result<std::string> ExecutablePath() {
  std::string buf(256, '\0');
  while (true) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) {
      int e = errno;
      return ErrnoError(e, "readlink", "/proc/self/exe");
    }
    // readlink adds no terminator and cuts a long target without an error. A result that fills the
    // buffer may be cut, so 256 bytes read into 256 leads to another try with 512; only a shorter
    // result is known to be complete.
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

Result<std::string> ResolvePath(const std::string& path) {
  // Given a null buffer, realpath allocates the result with malloc, so it must be released with
  // free; the unique_ptr does that on every return path.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) {
    int e = errno;
    return ErrnoError(e, "realpath", path);
  }
  return std::string(resolved.get());
}

Result<std::string> CurrentDir() {
  // A null buffer with size 0 makes glibc's getcwd allocate as much as the path needs, so no
  // length limit is imposed here.
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  if (!cwd) {
    int e = errno;
    return ErrnoError(e, "getcwd");
  }
  return std::string(cwd.get());
}

}  // namespace veltra::sys
