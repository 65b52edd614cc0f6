/*
 * Turns a raw wait status into text by testing its low bits for exit, signal, stop or continue,
 * and naming signals through a table indexed by number.
 */
#include "platform/exit_status.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <iterator>
#include <string_view>

namespace veltra {

std::string SignalName(int signal) {
  // Linux numbering.
  static constexpr std::string_view kNames[] = {
      "",
      "hangup",
      "interrupt",
      "quit",
      "illegal instruction",
      "trace/breakpoint trap",
      "aborted",
      "bus error",
      "floating point exception",
      "killed",
      "user defined signal 1",
      "segmentation fault",
      "user defined signal 2",
      "broken pipe",
      "alarm clock",
      "terminated",
      "stack fault",
      "child exited",
      "continued",
      "stopped (signal)",
      "stopped",
      "stopped (tty input)",
      "stopped (tty output)",
      "urgent I/O condition",
      "CPU time limit exceeded",
      "file size limit exceeded",
      "virtual timer expired",
      "profiling timer expired",
      "window changed",
      "I/O possible",
      "power failure",
      "bad system call",
  };
  // Index 0 is only a placeholder, so 0, negatives and numbers past 31 take the fallback: 34 gives
  // "signal 34".
  if (signal > 0 && signal < static_cast<int>(std::size(kNames))) {
    return std::string(kNames[signal]);
  }
  return fmt::format("signal {}", signal);
}

std::string ExitStatusText(int waitStatus) {
  // The same bit tests as the wait macros, in the order Go applies them.
  const auto ws = static_cast<uint32_t>(waitStatus);
  // The low seven bits hold the ending signal, 0 for a normal exit and 0x7F for a stop; bit 0x80
  // marks a core dump.
  constexpr uint32_t kMask = 0x7F, kCore = 0x80, kStopped = 0x7F;
  std::string res;
  const bool exited = (ws & kMask) == 0;
  const bool signaled = (ws & kMask) != kStopped && (ws & kMask) != 0;
  if (exited) {
    res = fmt::format("exit status {}", (ws >> 8) & 0xFF);
  } else if (signaled) {
    // For 0x86 the mask leaves 6, "aborted", and the core suffix follows below.
    res = "signal: " + SignalName(static_cast<int>(ws & kMask));
  } else if ((ws & 0xFF) == kStopped) {
    const int sig = static_cast<int>((ws >> 8) & 0xFF);
    res = "stop signal: " + SignalName(sig);
    // The shift is on an unsigned value, so a high top bit can't make the cause negative.
    const int trapCause = static_cast<int>(ws >> 16);
    if (sig == 5 /* SIGTRAP */ && trapCause != 0) res += fmt::format(" (trap {})", trapCause);
  } else if (ws == 0xFFFF) {
    // 0xFFFF gets here because its low byte is 0xFF, not 0x7F; any other status left over returns
    // an empty string.
    res = "continued";
  }
  if (signaled && (ws & kCore) != 0) res += " (core dumped)";
  return res;
}

}  // namespace veltra
