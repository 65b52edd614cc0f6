// A terminal's line discipline switched to raw mode and put back: the one
// save-and-restore of termios that the terminal loops and the colour query
// share.
#pragma once

#include <termios.h>

#include <optional>
#include <string>

#include "platform/error.hpp"

namespace veltra::sys {

class TerminalMode {
 public:
  TerminalMode() = default;
  TerminalMode(const TerminalMode&) = delete;
  TerminalMode& operator=(const TerminalMode&) = delete;
  // A move hands the restore on: the moved-from object gives nothing back.
  TerminalMode(TerminalMode&& other) noexcept;
  // The mode this object holds goes back first.
  TerminalMode& operator=(TerminalMode&& other) noexcept;
  // Puts the saved mode back when raw.
  ~TerminalMode();

  // Saves fd's mode the first time, then switches fd to raw (no echo, no line
  // editing, no signals from keys unless keepSignals, no output processing).
  // name, when given, is the path errors name.
  Error MakeRaw(int fd, std::string name = {}, bool keepSignals = false);
  // The saved mode back, once per MakeRaw; nothing when not raw. A later
  // change of the mode is not undone by a second call.
  Error Restore();
  bool Raw() const { return raw_; }

 private:
  int fd_ = -1;
  bool raw_ = false;
  std::optional<termios> saved_;
  std::string name_;
};

}  // namespace veltra::sys
