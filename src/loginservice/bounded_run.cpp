#include "loginservice/bounded_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/exit_status.hpp"
#include "platform/quote.hpp"
#include "platform/sys/fd.hpp"
#include "platform/sys/sys_error.hpp"

namespace veltra::loginservice {
namespace {

// One stream's output: keeps at most kMaxManagerOutput bytes and notes an
// overflow, reading on so that the writer is never blocked.
struct cappedStream {
  sys::UniqueFd fd;
  std::string* into = nullptr;
  bool* overflow = nullptr;

  // Reads what is there; false once the stream has ended.
  bool Drain() {
    char chunk[65536];
    for (;;) {
      ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (n <= 0) {
        fd.reset();
        return false;
      }
      const size_t room = kMaxManagerOutput - std::min(into->size(), kMaxManagerOutput);
      const size_t take = std::min(room, static_cast<size_t>(n));
      into->append(chunk, take);
      if (take < static_cast<size_t>(n)) *overflow = true;
      // Anything left over is not worth waiting for.
      if (*overflow) return true;
    }
  }
};

Result<std::pair<sys::UniqueFd, sys::UniqueFd>> makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return sys::ErrnoError(errno, "pipe");
  return std::pair{sys::UniqueFd(fds[0]), sys::UniqueFd(fds[1])};
}

Error setNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    return sys::ErrnoError(errno, "fcntl");
  }
  return {};
}

bool isExecutableFile(const std::string& path, int* err) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    *err = errno;
    return false;
  }
  if (S_ISDIR(st.st_mode) || (st.st_mode & 0111) == 0) {
    *err = EACCES;
    return false;
  }
  return true;
}

// A descriptor that becomes readable when the process ends, or an invalid
// one where the kernel has no pidfd.
sys::UniqueFd openPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return sys::UniqueFd(static_cast<int>(fd));
  }
#else
  (void)pid;
#endif
  return {};
}

}  // namespace

std::string ProgramExitError::Message() const { return ExitStatusText(Status.raw); }

Result<std::string> LookPath(const std::string& program) {
  int err = 0;
  if (program.find('/') != std::string::npos) {
    if (isExecutableFile(program, &err)) return program;
    if (err == EACCES) return Errorf("exec: {}: permission denied", Quote(program));
    return WrapMessage(sys::ErrnoError(err, "stat", program),
                       fmt::format("exec: {}: {}", Quote(program),
                                   sys::ErrnoError(err, "stat", program).Message()));
  }
  const char* env = std::getenv("PATH");
  const std::string path = env ? env : "";
  size_t start = 0;
  while (!program.empty() && start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string_view dir = std::string_view(path).substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string candidate;
    candidate.reserve(dir.size() + 1 + program.size());
    candidate.append(dir);
    candidate.push_back('/');
    candidate.append(program);
    if (isExecutableFile(candidate, &err)) return candidate;
    start = end + 1;
  }
  return Errorf("exec: {}: executable file not found in $PATH", Quote(program));
}

BoundedRunResult BoundedRun(const Context& ctx, const BoundedRunOptions& options) {
  BoundedRunResult result;
  auto [limited, cancel] = WithTimeout(ctx, options.Limit);
  if (Error ended = limited.Err()) {
    cancel();
    result.Err = ended;
    return result;
  }

  Result<std::string> program = LookPath(options.Program);
  if (!program.ok()) {
    cancel();
    result.Err = program.error();
    return result;
  }

  auto outPipe = makePipe();
  if (!outPipe.ok()) {
    cancel();
    result.Err = outPipe.error();
    return result;
  }
  std::optional<std::pair<sys::UniqueFd, sys::UniqueFd>> errPipe;
  if (!options.Combined) {
    auto made = makePipe();
    if (!made.ok()) {
      cancel();
      result.Err = made.error();
      return result;
    }
    errPipe = std::move(made).value();
  }
  auto wake = makePipe();
  if (!wake.ok()) {
    cancel();
    result.Err = wake.error();
    return result;
  }

  sys::SpawnOptions spawn;
  spawn.path = program.value();
  spawn.dir = options.Dir;
  spawn.argv.push_back(options.Program);
  spawn.argv.insert(spawn.argv.end(), options.Args.begin(), options.Args.end());
  spawn.out = sys::Stdio::Fd(outPipe.value().second.get());
  spawn.err = sys::Stdio::Fd(errPipe ? errPipe->second.get() : outPipe.value().second.get());
  Result<sys::Process> started = sys::Spawn(spawn);
  outPipe.value().second.reset();
  if (errPipe) errPipe->second.reset();
  if (!started.ok()) {
    cancel();
    result.Err = started.error();
    return result;
  }
  sys::Process process = std::move(started).value();

  bool overflow = false;
  cappedStream out{std::move(outPipe.value().first), &result.Stdout, &overflow};
  cappedStream err{errPipe ? std::move(errPipe->first) : sys::UniqueFd(), &result.Stderr,
                   &overflow};
  IgnoreError(setNonBlocking(out.fd.get()));  // poll says when to read; a failure only blocks
  if (err.fd) IgnoreError(setNonBlocking(err.fd.get()));

  const int wakeWrite = wake.value().second.get();
  DoneRegistration onDone = limited.OnDone([wakeWrite] {
    char byte = 1;
    (void)!::write(wakeWrite, &byte, 1);  // a full pipe already wakes the loop
  });

  sys::UniqueFd pidFd = openPidFd(process.Pid());
  bool killed = false;
  std::optional<sys::ExitStatus> status;
  Error waitErr;
  while (!status) {
    pollfd fds[4];
    int n = 0;
    int outIdx = -1, errIdx = -1, pidIdx = -1;
    if (out.fd) {
      outIdx = n;
      fds[n++] = {out.fd.get(), POLLIN, 0};
    }
    if (err.fd) {
      errIdx = n;
      fds[n++] = {err.fd.get(), POLLIN, 0};
    }
    if (pidFd) {
      pidIdx = n;
      fds[n++] = {pidFd.get(), POLLIN, 0};
    }
    int wakeIdx = -1;
    if (!killed) {
      wakeIdx = n;
      fds[n++] = {wake.value().first.get(), POLLIN, 0};
    }
    // Without a pidfd the end of the process is looked for every 5 ms.
    int rc = ::poll(fds, static_cast<nfds_t>(n), pidFd ? -1 : 5);
    if (rc < 0 && errno != EINTR) {
      waitErr = sys::ErrnoError(errno, "poll");
      IgnoreError(process.Kill(SIGKILL));  // the run is abandoned; the wait below reaps it
      break;
    }
    if (outIdx >= 0 && fds[outIdx].revents != 0) out.Drain();
    if (errIdx >= 0 && fds[errIdx].revents != 0) err.Drain();
    // An overflow already decides the outcome; the rest is not waited for.
    if (!killed && (overflow || (wakeIdx >= 0 && fds[wakeIdx].revents != 0) || limited.Done())) {
      killed = true;
      IgnoreError(process.Kill(SIGKILL));  // it may have just ended by itself
    }
    if (pidIdx < 0 || fds[pidIdx].revents != 0) {
      Result<std::optional<sys::ExitStatus>> ended = process.TryWait();
      if (!ended.ok()) {
        waitErr = ended.error();
        break;
      }
      status = ended.value();
    }
  }
  if (!status) {
    // The loop gave up on a failing poll or wait; reap what was killed.
    Result<sys::ExitStatus> ended = process.Wait();
    if (ended.ok()) status = ended.value();
  }
  onDone.Release();
  // What the process wrote before it ended; a descendant that keeps the
  // pipe open is not waited for.
  if (out.fd) out.Drain();
  if (err.fd) err.Drain();

  if (overflow) {
    result = {};
    result.Err = New("manager output exceeds 1 MiB");
  } else if (Error ended = limited.Err()) {
    if (!options.KeepOutput) result = {};
    result.Err = ended;
  } else if (waitErr) {
    result.Err = waitErr;
  } else if (status && !(status->Exited() && status->ExitCode() == 0)) {
    result.Err = MakeError<ProgramExitError>(*status);
  }
  cancel();
  return result;
}

}  // namespace veltra::loginservice
