/*
 * Switches a terminal to raw mode and puts the saved settings back. MakeRaw saves, derives and
 * applies; Restore, the destructor and move assignment undo it. The flag raw_ says whether a
 * restore is owed, and it implies that saved_ holds a value.
 */
#include "platform/sys/terminal_mode.hpp"

#include <cerrno>
#include <utility>

#include "platform/sys/sys_error.hpp"

namespace veltra::sys {
namespace {

Error setMode(int fd, const termios& t, const std::string& name) {
  int rc;
  do {
    rc = ::tcsetattr(fd, TCSANOW, &t);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    return ErrnoError(err, "tcsetattr", name);
  }
  return {};
}

}  // namespace

TerminalMode::TerminalMode(TerminalMode&& other) noexcept
    : fd_(other.fd_),
      raw_(std::exchange(other.raw_, false)),
      saved_(other.saved_),
      name_(std::move(other.name_)) {}

TerminalMode& TerminalMode::operator=(TerminalMode&& other) noexcept {
  if (this != &other) {
    IgnoreError(Restore());  // the mode this object held goes back first
    fd_ = other.fd_;
    raw_ = std::exchange(other.raw_, false);
    saved_ = other.saved_;
    name_ = std::move(other.name_);
  }
  return *this;
}

TerminalMode::~TerminalMode() { IgnoreError(Restore()); }  // callers that care call Restore

Error TerminalMode::MakeRaw(int fd, std::string name, bool keepSignals) {
  name_ = std::move(name);
  if (!saved_) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) {
      const int err = errno;
      return ErrnoError(err, "tcgetattr", name_);
    }
    // Kept after Restore, so a repeated MakeRaw starts from the first settings and not from raw
    // ones.
    saved_ = t;
  }
  termios raw = *saved_;
  ::cfmakeraw(&raw);
  // cfmakeraw clears ISIG; setting it again lets Ctrl-C still raise SIGINT.
  if (keepSignals) raw.c_lflag |= ISIG;
  if (Error err = setMode(fd, raw, name_)) return err;
  fd_ = fd;
  raw_ = true;
  return {};
}

Error TerminalMode::Restore() {
  if (!raw_) return {};
  // Cleared before the call, so a failed restore is not tried again by the destructor.
  raw_ = false;
  return setMode(fd_, *saved_, name_);
}

}  // namespace veltra::sys
