// A terminal put in raw mode for the lifetime of this object.
#pragma once

#include <termios.h>

#include "platform/error.hpp"

namespace veltra::terminal::detail {

class rawMode {
 public:
  rawMode() = default;
  rawMode(const rawMode&) = delete;
  rawMode& operator=(const rawMode&) = delete;
  rawMode(rawMode&& other) noexcept;
  rawMode& operator=(rawMode&& other) noexcept;
  // Restores the saved mode.
  ~rawMode();

  // Saves fd's mode and switches it to raw (no echo, no line editing, no
  // signals from keys, no output processing). Errors name the call.
  static Result<rawMode> Enter(int fd);

  // Puts the saved mode back (once); later calls do nothing.
  Error Restore();
  bool Active() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  termios saved_{};
};

}  // namespace veltra::terminal::detail
