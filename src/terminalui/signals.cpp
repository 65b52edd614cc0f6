/*
 * Turns SIGWINCH and SIGTSTP into callbacks on an ordinary thread. The handler only writes one
 * byte to a pipe, and the thread started by Watch reads the pipe and runs the callbacks, which are
 * then free of the limits on signal handlers. Install must come before Watch, and Stop undoes
 * both.
 */
#include "terminalui/detail/signals.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/sys/sys_error.hpp"

namespace veltra::terminalui::detail {
namespace {

// Write end used by the handler, which has no object to reach it through; -1 means no watch is
// active.
std::atomic<int> gPipe{-1};
struct sigaction gOldWinch {};
struct sigaction gOldTstp {};

void onSignal(int sig) {
  // The handler can interrupt code that is about to read errno, and write may change it.
  const int saved = errno;
  const int fd = gPipe.load();
  if (fd >= 0) {
    const char c = sig == SIGWINCH ? 'w' : 'z';
    ssize_t n = ::write(fd, &c, 1);  // a full pipe already holds a wake-up
    (void)n;
  }
  errno = saved;
}

void install(int sig, struct sigaction* old) {
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(sig, &sa, old);
}

}  // namespace

signalWatch::~signalWatch() { Stop(); }

Error signalWatch::Start(bool resize, bool stop, std::function<void()> onResize,
                         std::function<void()> onStop) {
  if (Error err = Install(resize, stop, std::move(onResize), std::move(onStop))) return err;
  Watch();
  return {};
}

Error signalWatch::Install(bool resize, bool stop, std::function<void()> onResize,
                           std::function<void()> onStop) {
  if (!resize && !stop) return {};
  auto p = sys::MakePipe();
  if (!p.ok()) return p.error();
  read_ = std::move(p->read);
  write_ = std::move(p->write);
  ::fcntl(write_.get(), F_SETFL, ::fcntl(write_.get(), F_GETFL) | O_NONBLOCK);
  // Published before the handlers are installed, so the first signal already finds the pipe.
  gPipe.store(write_.get());
  resize_ = resize;
  stop_ = stop;
  if (resize_) install(SIGWINCH, &gOldWinch);
  if (stop_) install(SIGTSTP, &gOldTstp);
  running_ = true;
  onResize_ = std::move(onResize);
  onStop_ = std::move(onStop);
  return {};
}

void signalWatch::Watch() {
  // Does nothing without a successful Install that asked for a signal, or when the thread already
  // runs.
  if (!running_ || task_.joinable()) return;
  task_ = std::thread([this, onResize = std::move(onResize_), onStop = std::move(onStop_)] {
    char buf[64];
    for (;;) {
      const ssize_t n = ::read(read_.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      // Bytes read together are merged: "wwz" runs onResize once, then onStop once.
      bool resized = false, stopped = false;
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] == 'q') return;
        if (buf[i] == 'w') resized = true;
        if (buf[i] == 'z') stopped = true;
      }
      if (resized && onResize) onResize();
      if (stopped && onStop) onStop();
    }
  });
}

void signalWatch::Stop() {
  if (!running_) return;
  running_ = false;
  // The old handlers return first, then the pipe is withdrawn, and its ends are closed only after
  // the thread has joined.
  if (resize_) ::sigaction(SIGWINCH, &gOldWinch, nullptr);
  if (stop_) ::sigaction(SIGTSTP, &gOldTstp, nullptr);
  int expected = write_.get();
  // Clears the global only if it still holds this watch's descriptor.
  gPipe.compare_exchange_strong(expected, -1);
  if (task_.joinable()) {
    // The pipe does not block: while it is full the task is draining it.
    const char q = 'q';
    while (::write(write_.get(), &q, 1) != 1) {
      if (errno != EAGAIN && errno != EINTR) break;
      ::usleep(1000);
    }
    task_.join();
  }
  onResize_ = nullptr;
  onStop_ = nullptr;
  read_.reset();
  write_.reset();
}

// Stops the process with the default action, since the installed handler would only write a byte.
// The code after raise runs once the process is continued, and puts back the mask and the previous
// handler.
void stopSelf() {
  struct sigaction dfl {};
  struct sigaction old {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(SIGTSTP, &dfl, &old);
  // SIGTSTP may be blocked in this thread; the stop must happen here.
  sigset_t set, saved;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  ::pthread_sigmask(SIG_UNBLOCK, &set, &saved);
  ::raise(SIGTSTP);
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  ::sigaction(SIGTSTP, &old, nullptr);
}

}  // namespace veltra::terminalui::detail
