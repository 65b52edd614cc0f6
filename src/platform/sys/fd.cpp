/*
 * Owns and closes descriptors and moves bytes through them. Errno is copied before an error is
 * built, so later calls cannot change the reported cause.
 */
#include "platform/sys/fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/sys/sys_error.hpp"

namespace veltra::sys {

void UniqueFd::reset(int fd) {
  // fd_ is replaced before the close, and resetting to the descriptor already held leaves it open.
  int old = std::exchange(fd_, fd);
  // Linux closes the descriptor even when close reports EINTR; never retry.
  if (old >= 0 && old != fd) ::close(old);
}

Error UniqueFd::Close() {
  // Releasing first keeps the destructor from closing the same number twice.
  int old = release();
  if (old < 0) return {};
  if (::close(old) != 0 && errno != EINTR) {
    int e = errno;
    return ErrnoError(e, "close");
  }
  return {};
}

Result<Pipe> MakePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    int e = errno;
    return ErrnoError(e, "pipe");
  }
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

Error WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      return ErrnoError(e, "write");
    }
    // A write may take only part of the data; the next round continues after it.
    p += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

}  // namespace veltra::sys
