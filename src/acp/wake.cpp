/*
 * Lets a wait on a descriptor end with its context: the context's end writes a byte to a pipe that
 * waitReady polls beside the descriptor.
 */
#include "acp/detail/wake.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace veltra::acp::detail {

wakePipe::wakePipe(const Context& ctx) {
  if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
    fds_[0] = fds_[1] = -1;
    return;
  }
  reg_ = ctx.OnDone([fd = fds_[1]] {
    const char b = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &b, 1);  // a full pipe is awake already
  });
}

wakePipe::~wakePipe() {
  // Comes before the closing, because the callback holds a copy of the descriptor's number, which
  // may be reused.
  reg_.Release();
  for (int fd : fds_) {
    if (fd >= 0) ::close(fd);
  }
}

bool waitReady(const Context& ctx, int fd, short events, const wakePipe& wake) {
  while (!ctx.Done()) {
    pollfd fds[2] = {{fd, events, 0}, {wake.fd(), POLLIN, 0}};
    const int n = ::poll(fds, wake.fd() >= 0 ? 2 : 1, -1);
    if (n < 0 && errno == EINTR) continue;
    // Other poll errors count as ready.
    if (n < 0) return true;
    if (fds[0].revents != 0) return true;
  }
  return false;
}

bool readyNow(int fd, short events) {
  pollfd p{fd, events, 0};
  int n;
  do {
    n = ::poll(&p, 1, 0);
  } while (n < 0 && errno == EINTR);
  return n != 0;
}

}  // namespace veltra::acp::detail
