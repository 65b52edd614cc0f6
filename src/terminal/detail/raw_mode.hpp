// A terminal put in raw mode for the lifetime of this object.
#pragma once

#include "platform/error.hpp"
#include "platform/sys/terminal_mode.hpp"

namespace veltra::terminal::detail {

class rawMode {
 public:
  rawMode() = default;

  // Saves fd's mode and switches it to raw (no echo, no line editing, no
  // signals from keys, no output processing). Errors name the call.
  static Result<rawMode> Enter(int fd);

  // Puts the saved mode back (once); later calls do nothing. The destructor
  // does it too, and a move hands it on.
  Error Restore() { return mode_.Restore(); }
  bool Active() const { return mode_.Raw(); }

 private:
  sys::TerminalMode mode_;
};

}  // namespace veltra::terminal::detail
