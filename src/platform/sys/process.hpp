// Starting and replacing processes with an argument vector (never a shell),
// waiting for them, and editing an environment to hand to them.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.hpp"

namespace veltra::sys {

// An environment as the "NAME=value" entries a process gets. Order is kept;
// Set replaces every entry of a name with one entry at the end.
class Environment {
 public:
  Environment() = default;
  explicit Environment(std::vector<std::string> entries) : entries_(std::move(entries)) {}
  // A copy of this process's environment.
  static Environment Current();

  // The value of the first entry for name, as getenv finds it; the view is
  // valid until the next change.
  std::optional<std::string_view> Get(std::string_view name) const;
  void Set(std::string_view name, std::string_view value);
  // Removes every entry for name.
  void Unset(std::string_view name);

  const std::vector<std::string>& Entries() const { return entries_; }
  // name → value; entries without "=" are left out, and a later entry for a
  // name replaces an earlier one.
  std::map<std::string, std::string> ToMap() const;
  // A null-terminated array for execve, pointing into this object: valid
  // until the next change.
  std::vector<char*> ToEnvp() const;

 private:
  std::vector<std::string> entries_;
};

// A wait status as waitpid reports it.
struct ExitStatus {
  int raw = 0;
  bool Exited() const;
  // The exit code when Exited(), else -1.
  int ExitCode() const;
  bool Signaled() const;
  // The terminating signal when Signaled(), else 0.
  int Signal() const;
};

// Where a child's standard stream comes from.
struct Stdio {
  enum class Kind { kDevNull, kInherit, kFd };
  Kind kind = Kind::kDevNull;
  int fd = -1;
  static Stdio DevNull() { return {}; }
  static Stdio Inherit() { return {Kind::kInherit, -1}; }
  // The child gets a copy of fd; the caller keeps (and closes) its own.
  static Stdio Fd(int fd) { return {Kind::kFd, fd}; }
};

struct SpawnOptions {
  std::string path;
  // Argument vector including argument zero; empty means {path}.
  std::vector<std::string> argv;
  // nullopt inherits this process's environment.
  std::optional<Environment> env;
  // Working directory of the child; empty keeps ours. A relative path is
  // looked up from there.
  std::string dir;
  // Runs the child in a new session (setsid): no controlling terminal, not
  // in our process group, so it outlives us and our terminal's signals.
  bool new_session = false;
  // Standard input, output and error.
  Stdio in = Stdio::DevNull();
  Stdio out = Stdio::DevNull();
  Stdio err = Stdio::DevNull();
  // More descriptors for the child: {child's number (>= 3), our descriptor}.
  std::vector<std::pair<int, int>> extra_fds;
  // Raises this process's soft open-file limit to the hard limit (and sets it
  // again) right before the start, so the child inherits the raised limit.
  bool raise_file_limit = false;
};

// A started child. Wait for it before dropping it, or it stays a zombie
// until this process ends.
class Process {
 public:
  Process() = default;
  explicit Process(pid_t pid) : pid_(pid) {}
  Process(Process&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)), done_(other.done_.load()) {}
  Process& operator=(Process&& other) noexcept {
    pid_ = std::exchange(other.pid_, -1);
    done_ = other.done_.load();
    return *this;
  }

  pid_t Pid() const { return pid_; }
  // Blocks until the child ends and reaps it.
  Result<ExitStatus> Wait();
  // Reaps the child if it has ended; nullopt while it runs.
  Result<std::optional<ExitStatus>> TryWait();
  // Sends sig; fails once the child has been reaped (its pid may be reused).
  Error Kill(int sig);

 private:
  pid_t pid_ = -1;
  std::atomic<bool> done_{false};
};

// Starts a child (posix_spawn). Signal dispositions and the signal mask are
// reset to defaults in the child; descriptors other than 0-2 and extra_fds are
// not inherited.
Result<Process> Spawn(const SpawnOptions& options);

// Replaces this process with path (execve). Returns only on failure, with the
// system's error (its message is the system's text, such as "permission
// denied"). The signal mask is cleared for the new image and restored if the
// exec fails.
Error ExecInPlace(const std::string& path, const std::vector<std::string>& argv,
                  const Environment& env);

// Whether a process with this pid exists: signal 0 is delivered or refused
// only for lack of permission.
bool ProcessAlive(pid_t pid);

// Raises the soft RLIMIT_NOFILE to the hard limit; failures are ignored.
void RaiseFileLimit();
// Reads RLIMIT_NOFILE and sets it again unchanged; failures are ignored.
void PassFileLimit();

// The running executable (readlink /proc/self/exe).
Result<std::string> ExecutablePath();
// realpath(3): absolute, with every symbolic link resolved; the path must exist.
Result<std::string> ResolvePath(const std::string& path);
// getcwd(3).
Result<std::string> CurrentDir();

}  // namespace veltra::sys
