// A pseudo-terminal for tests: the program under test uses the terminal side
// (Terminal()), the test types on the other side (Send) and reads what was
// drawn (Output, WaitForOutput), collected by a task of its own so that the
// terminal's output never fills up. Header-only.
#pragma once

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/sys/fd.hpp"

namespace veltra::testsupport {

class PseudoTerminal {
 public:
  // collect false: the output is not collected until StartCollecting. A test
  // that forks a child which goes on running code (not exec) must fork while
  // it has no other thread: a lock that another thread held at the fork (the
  // sanitizers' allocator, for one) stays held for ever in the child.
  explicit PseudoTerminal(bool collect = true) {
    int master = -1, term = -1;
    if (::openpty(&master, &term, nullptr, nullptr, nullptr) != 0) {
      ADD_FAILURE() << "openpty failed";
      return;
    }
    master_.reset(master);
    term_.reset(term);
    if (collect) StartCollecting();
  }
  void StartCollecting() {
    if (!task_.joinable() && master_.valid()) task_ = std::thread([this] { collect(); });
  }
  ~PseudoTerminal() {
    stop_ = true;
    if (task_.joinable()) task_.join();
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  bool ok() const { return master_.valid() && term_.valid(); }
  // The terminal side, as a program's standard input and output.
  int Terminal() const { return term_.get(); }

  // Types bytes as the person at the terminal would.
  void Send(std::string_view bytes) {
    ASSERT_TRUE(sys::WriteAll(master_.get(), bytes.data(), bytes.size()).ok());
  }

  // Everything the terminal side has written so far.
  std::string Output() const {
    std::scoped_lock lock(mu_);
    return out_;
  }

  // Waits until the output holds needle (after position from); false after
  // the timeout.
  bool WaitForOutput(std::string_view needle,
                     std::chrono::steady_clock::duration timeout = std::chrono::seconds(2),
                     size_t from = 0) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      {
        std::scoped_lock lock(mu_);
        if (out_.size() > from && out_.find(needle, from) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  // Waits until everything the terminal side has written so far is in
  // Output(): what a program wrote before it exited (or before the call that
  // wrote returned) may still be on its way through the terminal. Call it
  // once nothing writes to the terminal any more. False after the timeout.
  bool WaitForCollected(std::chrono::steady_clock::duration timeout = std::chrono::seconds(10)) {
    // The terminal keeps the order of what is written to it: once a marker
    // written now has arrived, so has everything before it. The marker is
    // taken out again.
    const std::string marker = "\x1b_collected " + std::to_string(++markers_) + "\x1b\\";
    if (!sys::WriteAll(term_.get(), marker.data(), marker.size()).ok()) return false;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      {
        std::scoped_lock lock(mu_);
        const size_t at = out_.find(marker);
        if (at != std::string::npos) {
          out_.erase(at, marker.size());
          return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

 private:
  void collect() {
    char buf[4096];
    while (!stop_) {
      pollfd p{master_.get(), POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      const ssize_t n = ::read(master_.get(), buf, sizeof buf);
      if (n <= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      std::scoped_lock lock(mu_);
      out_.append(buf, static_cast<size_t>(n));
    }
  }

  sys::UniqueFd master_;
  sys::UniqueFd term_;
  std::atomic<bool> stop_{false};
  int markers_ = 0;
  mutable std::mutex mu_;
  std::string out_;
  std::thread task_;
};

// Starts the program at path, args[0] being its name, in the folder work,
// as a user starts it from a terminal: in a session of its own with
// terminal as its controlling terminal, its standard input and output, and
// standard error errFd (the terminal when it is -1). The argument and
// environment lists are made before the fork: the child of a process with
// threads (a pseudo-terminal's collector, for one) must not allocate
// before it execs. The child's pid, or -1 when it could not be made; it
// exits 126 when its terminal cannot be set up and 127 when the program
// cannot be run.
inline pid_t StartOnTerminal(const char* path, std::vector<std::string> args,
                             std::vector<std::string> env, int terminal, int errFd,
                             const std::string& work) {
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const int err = errFd >= 0 ? errFd : terminal;
  const char* folder = work.c_str();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setsid() < 0 || ::ioctl(terminal, TIOCSCTTY, 0) < 0 || ::dup2(terminal, 0) < 0 ||
        ::dup2(terminal, 1) < 0 || ::dup2(err, 2) < 0 || ::chdir(folder) != 0) {
      ::_exit(126);
    }
    ::execve(path, argv.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

}  // namespace veltra::testsupport
