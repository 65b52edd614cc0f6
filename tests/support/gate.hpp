// A one-shot gate: a handler or thread waits on it until the test opens it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace veltra::testsupport {

class Gate {
 public:
  void Open() {
    {
      std::scoped_lock l(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  bool WaitOpen(std::chrono::milliseconds d = std::chrono::seconds(5)) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, d, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

}  // namespace veltra::testsupport
