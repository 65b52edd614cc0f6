#include "terminal/detail/raw_mode.hpp"

#include <utility>

namespace veltra::terminal::detail {

rawMode::rawMode(rawMode&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), saved_(other.saved_) {}

rawMode& rawMode::operator=(rawMode&& other) noexcept {
  if (this != &other) {
    IgnoreError(Restore());  // the old mode goes back before this one is taken over
    fd_ = std::exchange(other.fd_, -1);
    saved_ = other.saved_;
  }
  return *this;
}

rawMode::~rawMode() { IgnoreError(Restore()); }

Result<rawMode> rawMode::Enter(int) { return rawMode(); }

Error rawMode::Restore() {
  fd_ = -1;
  return {};
}

}  // namespace veltra::terminal::detail
