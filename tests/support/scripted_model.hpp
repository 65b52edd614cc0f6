// A model for tests of the terminal UI runtime: Init, Update and View are
// functions the test sets, and every message Update receives is recorded so
// that a test on another thread can wait for one. Header-only.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "terminalui/program.hpp"

namespace veltra::testsupport {

class ScriptedModel : public terminalui::Model {
 public:
  std::function<terminalui::Cmd()> init;
  std::function<terminalui::Cmd(const terminalui::Msg&)> update;
  std::function<terminalui::View()> view;

  terminalui::Cmd Init() override { return init ? init() : nullptr; }

  terminalui::Cmd Update(const terminalui::Msg& msg) override {
    {
      std::scoped_lock lock(mu_);
      seen_.push_back(msg);
    }
    cv_.notify_all();
    return update ? update(msg) : nullptr;
  }

  terminalui::View View() const override { return view ? view() : terminalui::NewView("ready"); }

  // Every message seen so far, in order.
  std::vector<terminalui::Msg> Seen() const {
    std::scoped_lock lock(mu_);
    return seen_;
  }

  // Waits until a message of type T has arrived; a copy of the first one, or
  // nothing after the timeout.
  template <typename T>
  std::optional<T> WaitFor(std::chrono::milliseconds timeout = std::chrono::seconds(5),
                           std::function<bool(const T&)> match = nullptr) const {
    std::unique_lock lock(mu_);
    std::optional<T> found;
    cv_.wait_for(lock, timeout, [&] {
      for (const auto& m : seen_) {
        if (const T* t = m.As<T>(); t && (!match || match(*t))) {
          found = *t;
          return true;
        }
      }
      return false;
    });
    return found;
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<terminalui::Msg> seen_;
};

// A program's Run on a thread of its own.
class RunningProgram {
 public:
  explicit RunningProgram(terminalui::Program& p)
      : program_(p), task_([this, &p] { err_ = p.Run(); }) {}
  // A test that leaves early (a failed assertion) must not wait for ever on a
  // loop that is still running: it is asked to quit first (a no-op once the
  // loop has ended).
  ~RunningProgram() {
    if (task_.joinable()) {
      program_.Quit();
      task_.join();
    }
  }
  // Waits for Run to return and gives its error.
  Error Join() {
    if (task_.joinable()) task_.join();
    return err_;
  }

 private:
  terminalui::Program& program_;
  Error err_;
  std::thread task_;
};

}  // namespace veltra::testsupport
