/*
 * Waits, up to a time limit, for a process to exit, without needing to be its parent. watchExit
 * opens a kernel handle for the pid, through kqueue where that is available and otherwise through
 * a process descriptor, and hands it back as an exitWatch that owns it. Where neither exists it
 * returns NoProcessHandle. pidPoll needs no handle and asks about the pid again and again.
 */
#include "background/exit_watch.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/sys/fd.hpp"
#include "platform/sys/sys_error.hpp"

#if (defined(__APPLE__) || defined(__FreeBSD__) || defined(__NetBSD__) || defined(__OpenBSD__) || \
     defined(__DragonFly__)) &&                                                                   \
    __has_include(<sys/event.h>)
#include <sys/event.h>
#define VELTRA_HAVE_KQUEUE 1
#endif

namespace veltra::background {

namespace {

using Clock = std::chrono::steady_clock;
// The pause between two checks of pidPoll, so an exit may be noticed, or a deadline overrun, by
// about this much.
constexpr std::chrono::milliseconds kPollInterval{25};

// Milliseconds left until the deadline for poll(2), never below zero.
int remainingMillis(Clock::time_point deadline) {
  // Rounds up, so 0.4 ms left becomes 1 and not 0, which would make poll return before the
  // deadline.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

#if defined(SYS_pidfd_open)
// A process descriptor becomes readable when the process exits.
class pidfdWatch final : public exitWatch {
 public:
  explicit pidfdWatch(sys::UniqueFd fd) : fd_(std::move(fd)) {}
  Error Close() override {
    fd_.reset();
    return {};
  }
  bool Wait(std::chrono::nanoseconds d) override {
    // After Close the descriptor is gone, and Wait reports no exit instead of polling.
    if (!fd_) return false;
    const auto deadline = Clock::now() + d;
    for (;;) {
      struct pollfd p {
        fd_.get(), POLLIN, 0
      };
      // The time left is worked out anew on each pass, so interruptions by signals do not lengthen
      // the wait.
      int n = ::poll(&p, 1, remainingMillis(deadline));
      if (n > 0) return (p.revents & (POLLIN | POLLHUP)) != 0;
      if (n == 0) return false;
      if (errno != EINTR || Clock::now() >= deadline) return false;
    }
  }

 private:
  sys::UniqueFd fd_;
};
#endif

#if defined(VELTRA_HAVE_KQUEUE)
// Only collects the event; watchExit has registered it on the queue before. The registration is
// one-shot, so the exit is reported by a single Wait and a caller has to remember it.
class kqueueWatch final : public exitWatch {
 public:
  explicit kqueueWatch(sys::UniqueFd kq) : kq_(std::move(kq)) {}
  Error Close() override {
    kq_.reset();
    return {};
  }
  bool Wait(std::chrono::nanoseconds d) override {
    const auto deadline = Clock::now() + d;
    for (;;) {
      auto left = deadline - Clock::now();
      // kevent rejects a negative timeout, while zero still collects an event that is already
      // pending.
      if (left < Clock::duration::zero()) left = Clock::duration::zero();
      auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      struct timespec ts {
        static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)
      };
      struct kevent ev {};
      int n = ::kevent(kq_.get(), nullptr, 0, &ev, 1, &ts);
      if (n < 0 && errno == EINTR && Clock::now() < deadline) continue;
      if (n <= 0) return false;
      if (ev.flags & EV_ERROR) return false;
      if (ev.filter == EVFILT_PROC && (ev.fflags & NOTE_EXIT)) return true;
    }
  }

 private:
  sys::UniqueFd kq_;
};
#endif

}  // namespace

// Built on the first call and kept, so all callers refer to the same object.
const Error& ProcessExited() {
  static const Error err = New("the process has exited");
  return err;
}

const Error& NoProcessHandle() {
  static const Error err = New("no process handle on this system");
  return err;
}

bool pidPoll::Wait(std::chrono::nanoseconds d) {
  const auto deadline = Clock::now() + d;
  for (;;) {
    // Signal 0 delivers nothing and only checks the pid. Just ESRCH counts as gone: EPERM means
    // that the process exists under another user, and an exited child not yet reaped still exists
    // too. The check precedes the deadline test, so a zero wait asks once.
    if (::kill(pid_, 0) != 0 && errno == ESRCH) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
}

Result<std::unique_ptr<exitWatch>> watchExit(pid_t pid) {
  // Zero and negative numbers name no single process, so they are answered as already exited.
  if (pid <= 0) return ProcessExited();
#if defined(VELTRA_HAVE_KQUEUE)
  sys::UniqueFd kq(::kqueue());
  if (!kq) {
    // Saved at once, since a later call may overwrite errno.
    int e = errno;
    return sys::ErrnoError(e, "kqueue");
  }
  struct kevent ev {};
  EV_SET(&ev, static_cast<uintptr_t>(pid), EVFILT_PROC, EV_ADD | EV_ONESHOT, NOTE_EXIT, 0, nullptr);
  if (::kevent(kq.get(), &ev, 1, nullptr, 0, nullptr) < 0) {
    int e = errno;
    // The process may end before it can be registered; that is reported as an exit, not as a
    // failure of the call.
    if (e == ESRCH) return ProcessExited();
    return sys::ErrnoError(e, "kevent");
  }
  return std::unique_ptr<exitWatch>(std::make_unique<kqueueWatch>(std::move(kq)));
#elif defined(SYS_pidfd_open)
  // The descriptor stays tied to this very process, even if its number is given to another one
  // later.
  long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd < 0) {
    int e = errno;
    if (e == ESRCH) return ProcessExited();
    return sys::ErrnoError(e, "pidfd_open");
  }
  return std::unique_ptr<exitWatch>(
      std::make_unique<pidfdWatch>(sys::UniqueFd(static_cast<int>(fd))));
#else
  return NoProcessHandle();
#endif
}

}  // namespace veltra::background
