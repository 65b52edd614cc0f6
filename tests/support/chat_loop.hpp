// The UI loop as chat tests need it: each command of the chat runs off the
// loop on a thread of its own and its message goes back to Update on the
// test's thread; timers of a second or less fire, longer ones are dropped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "tui/chat/chat.hpp"

namespace veltra::chat {

class loop {
 public:
  explicit loop(chatRecord& chat) : chat_(chat) {}
  ~loop() {
    chat_.Close();
    for (std::thread& t : workers_) t.join();
  }

  void run(terminalui::Cmd cmd) {
    if (!cmd) return;
    workers_.emplace_back([this, cmd = std::move(cmd)] {
      terminalui::Msg m = cmd();
      std::scoped_lock l(mu_);
      inbox_.push_back(std::move(m));
      cv_.notify_all();
    });
  }

  // Delivers messages until done() holds; false after a generous bound.
  bool until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      std::unique_lock l(mu_);
      if (!cv_.wait_until(l, deadline, [&] { return !inbox_.empty(); })) return false;
      terminalui::Msg m = std::move(inbox_.front());
      inbox_.pop_front();
      l.unlock();
      deliver(m);
    }
    return true;
  }

 private:
  void deliver(const terminalui::Msg& m) {
    if (const auto* b = m.As<terminalui::BatchMsg>()) {
      for (const terminalui::Cmd& c : b->Cmds) run(c);
      return;
    }
    if (const auto* t = m.As<terminalui::TickMsg>()) {
      // Short timers (a deferred redraw, the progress tick) fire as the
      // loop would; long ones (polls) never do within a test.
      if (t->After > std::chrono::seconds(1)) return;
      run([t = *t] {
        std::this_thread::sleep_for(t.After);
        return t.Fn(terminalui::Clock::now());
      });
      return;
    }
    run(chat_.Update(m));
  }

  chatRecord& chat_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<terminalui::Msg> inbox_;
  std::vector<std::thread> workers_;
};

}  // namespace veltra::chat
