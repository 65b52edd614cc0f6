#include "terminal/detail/raw_mode.hpp"

#include <cerrno>
#include <utility>

#include "platform/sys/sys_error.hpp"

namespace veltra::terminal::detail {

rawMode::rawMode(rawMode&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), saved_(other.saved_) {}

rawMode& rawMode::operator=(rawMode&& other) noexcept {
  if (this != &other) {
    IgnoreError(Restore());  // the mode this object held goes back first
    fd_ = std::exchange(other.fd_, -1);
    saved_ = other.saved_;
  }
  return *this;
}

rawMode::~rawMode() { IgnoreError(Restore()); }  // callers that care call Restore

Result<rawMode> rawMode::Enter(int fd) {
  rawMode m;
  if (::tcgetattr(fd, &m.saved_) != 0) {
    const int err = errno;
    return sys::ErrnoError(err, "tcgetattr");
  }
  termios raw = m.saved_;
  ::cfmakeraw(&raw);
  int rc;
  do {
    rc = ::tcsetattr(fd, TCSANOW, &raw);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    return sys::ErrnoError(err, "tcsetattr");
  }
  m.fd_ = fd;
  return m;
}

Error rawMode::Restore() {
  if (fd_ < 0) return {};
  const int fd = std::exchange(fd_, -1);
  int rc;
  do {
    rc = ::tcsetattr(fd, TCSANOW, &saved_);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    return sys::ErrnoError(err, "tcsetattr");
  }
  return {};
}

}  // namespace veltra::terminal::detail
