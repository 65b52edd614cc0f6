// Waiting for another process's exit: a process descriptor on Linux, a
// kqueue where the system has one, and polling with signal 0 everywhere.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>

#include "platform/error.hpp"

namespace veltra::background {

// "the process has exited".
const Error& ProcessExited();
// "no process handle on this system".
const Error& NoProcessHandle();

class exitWatch {
 public:
  virtual ~exitWatch() = default;
  // Releases what the watch holds.
  virtual Error Close() = 0;
  // True when the process exited within d.
  virtual bool Wait(std::chrono::nanoseconds d) = 0;
};

// Polls the process id every 25 ms with signal 0.
class pidPoll final : public exitWatch {
 public:
  explicit pidPoll(pid_t pid) : pid_(pid) {}
  Error Close() override { return {}; }
  bool Wait(std::chrono::nanoseconds d) override;

 private:
  pid_t pid_;
};

// A watch on pid: ProcessExited() when it is gone already, another error
// when the system offers no watch (the caller then polls).
Result<std::unique_ptr<exitWatch>> watchExit(pid_t pid);

}  // namespace veltra::background
