// The two signals the runtime takes: the window-size change (SIGWINCH) and
// the terminal stop (SIGTSTP). Their handlers only write one byte to a pipe;
// a watcher task turns the bytes into calls on the loop's side. Interrupt
// and terminate are left to the caller's context.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "platform/error.hpp"
#include "platform/sys/fd.hpp"

namespace veltra::terminalui::detail {

class signalWatch {
 public:
  signalWatch() = default;
  signalWatch(const signalWatch&) = delete;
  signalWatch& operator=(const signalWatch&) = delete;
  // Stop().
  ~signalWatch();

  // Installs the handlers asked for (the earlier dispositions are kept) and
  // starts the watcher, which calls onResize or onStop from its own task.
  // One watch at a time per process: a second Start takes the signals over.
  Error Start(bool resize, bool stop, std::function<void()> onResize, std::function<void()> onStop);
  // Start in two steps: Install takes the signals at once, and what they
  // write waits in the pipe until Watch starts the watcher (once; later
  // calls do nothing), so that a program's start need not wait for a task.
  Error Install(bool resize, bool stop, std::function<void()> onResize,
                std::function<void()> onStop);
  void Watch();
  // Puts the earlier dispositions back and ends the watcher. Idempotent.
  void Stop();

 private:
  sys::UniqueFd read_, write_;
  std::thread task_;
  std::function<void()> onResize_, onStop_;  // the watcher's, until Watch hands them over
  bool resize_ = false, stop_ = false;
  bool running_ = false;
};

// Stops this process as a terminal stop would (the default disposition of
// SIGTSTP for the moment of the stop) and returns once it is continued.
void stopSelf();

}  // namespace veltra::terminalui::detail
