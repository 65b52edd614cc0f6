// The server's handler threads, and which server a thread belongs to. Only
// the server's own sources include it.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace veltra::http::detail {

// The server whose thread this is (I/O or handler thread), so that Shutdown
// and Wait called from inside a handler do not join their own thread.
const void* threadServer();
void setThreadServer(const void* server);

// Handler threads: grow on demand up to a limit, live until Stop.
class handlerPool {
 public:
  handlerPool(int max_threads, const void* owner);
  ~handlerPool() { Stop(); }

  // Runs task on a thread as soon as one is free; false once the pool
  // stops (then task never runs).
  bool Submit(std::function<void()> task);

  // Runs what is queued, then joins every thread.
  void Stop();

 private:
  void enqueueLocked(std::function<void()> task);
  void run();

  const int max_threads_;
  const void* const owner_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  size_t idle_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace veltra::http::detail
