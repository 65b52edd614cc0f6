/*
 * Starts and reaps child processes for tests. RunProgram captures a program's output through pipes
 * and waits for it, while SpawnToFiles and ForkChild return at once with a pid that the caller
 * must reap, for instance with WaitChild. Both ways of waiting report a death by signal as 128
 * plus the signal number.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/sys/fd.hpp"
#include "platform/sys/process.hpp"

namespace veltra::testsupport {

namespace {

// Reads both pipes until each is at its end, so that a child filling one of
// them is never left blocked while the other is read.
void readBoth(int outFd, int errFd, std::string& out, std::string& err) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  char buf[4096];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      ADD_FAILURE() << "poll: " << std::strerror(errno);
      return;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, not just POLLIN: a closed pipe may report only a hang-up, and
      // the read returning 0 is what ends the loop.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        fds[i].fd = -1;  // poll ignores negative descriptors
        continue;
      }
      sinks[i]->append(buf, static_cast<size_t>(n));
    }
  }
}

}  // namespace

std::string FindOnPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  // The fallback applies when PATH is unset; a PATH that is set but empty finds nothing.
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!dirs.empty()) {
    const size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    // Empty entries are skipped, so ":/bin" searches /bin and not the current directory.
    if (dir.empty()) continue;
    std::string candidate = std::string(dir) + "/" + std::string(name);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

RunResult RunProgram(const std::string& path, std::vector<std::string> argv,
                     std::vector<std::string> env, const std::string& dir) {
  RunResult result;
  auto out = sys::MakePipe();
  auto err = sys::MakePipe();
  if (!out.ok() || !err.ok()) {
    ADD_FAILURE() << "pipe";
    return result;
  }
  sys::SpawnOptions options;
  options.path = path;
  options.argv = std::move(argv);
  options.env = sys::Environment(std::move(env));
  options.dir = dir;
  options.out = sys::Stdio::Fd(out->write.get());
  options.err = sys::Stdio::Fd(err->write.get());
  auto process = sys::Spawn(options);
  // The parent must drop its write ends before reading. While it held them the pipes would never
  // reach their end, and readBoth would wait forever.
  out->write.reset();
  err->write.reset();
  if (!process.ok()) {
    ADD_FAILURE() << process.error().Message();
    return result;
  }
  // Reading comes before waiting, since a child blocked on a full pipe could not exit. It also
  // lasts until every process that inherited a write end has closed it.
  readBoth(out->read.get(), err->read.get(), result.out, result.err);
  auto status = process->Wait();
  if (!status.ok()) {
    ADD_FAILURE() << status.error().Message();
    return result;
  }
  // A program ended by SIGTERM (15) gives 143.
  result.code = status->Exited() ? status->ExitCode() : 128 + status->Signal();
  return result;
}

// Forks and returns without waiting; -1 means the fork failed. The child reports its own trouble
// by exit code: 126 when its files or directory cannot be set up, 127 when execve fails.
pid_t SpawnToFiles(const std::string& path, std::vector<std::string> argv,
                   std::vector<std::string> env, const std::string& dir, const std::string& outPath,
                   const std::string& errPath) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    // Opened before chdir, so a relative output path counts from the caller's directory, whereas a
    // relative program path counts from dir.
    const int o = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || o < 0 || e < 0 || ::dup2(in, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0 ||
        (!dir.empty() && ::chdir(dir.c_str()) != 0)) {
      ::_exit(126);
    }
    // execve wants null-terminated pointer arrays. The pointers refer to the strings in argv and
    // env, which must not change before the call. The program's environment is exactly env, with
    // nothing inherited.
    std::vector<char*> args, envp;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (std::string& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    ::execve(path.c_str(), args.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

// Treats NUL as a terminator: "a", NUL, "b", NUL gives two strings, and a last piece without its
// NUL is kept as well. Two NULs in a row give an empty string.
std::vector<std::string> SplitNul(std::string_view data) {
  std::vector<std::string> out;
  while (!data.empty()) {
    size_t end = data.find('\0');
    if (end == std::string_view::npos) end = data.size();
    out.emplace_back(data.substr(0, end));
    // For an unterminated last piece end + 1 is past the end, and removing more than the view
    // holds is undefined.
    data.remove_prefix(std::min(data.size(), end + 1));
  }
  return out;
}

pid_t ForkChild(const std::function<int()>& fn) {
  pid_t pid = ::fork();
  // _exit skips the exit handlers and stdio buffers copied from the parent, which would otherwise
  // run or be flushed twice. The parent sees just the low eight bits of fn's result.
  if (pid == 0) ::_exit(fn());
  return pid;
}

int WaitChild(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno == EINTR) continue;
    ADD_FAILURE() << "waitpid " << pid << ": " << std::strerror(errno);
    return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace veltra::testsupport
