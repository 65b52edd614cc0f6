// The server's handler threads (detail/handler_pool.hpp): a thread is
// started only when a task finds none idle, up to the limit, and every
// thread lives until Stop, so that a burst costs no start-up later.
#include "platform/http/detail/handler_pool.hpp"

#include <algorithm>
#include <utility>

namespace veltra::http::detail {

namespace {

thread_local const void* t_owner = nullptr;

}  // namespace

const void* threadServer() { return t_owner; }

void setThreadServer(const void* server) { t_owner = server; }

handlerPool::handlerPool(int max_threads, const void* owner)
    : max_threads_(std::max(1, max_threads)), owner_(owner) {}

bool handlerPool::Submit(std::function<void()> task) {
  std::scoped_lock lock(mu_);
  if (stopping_) return false;
  enqueueLocked(std::move(task));
  return true;
}

void handlerPool::Stop() {
  std::vector<std::thread> threads;
  {
    std::scoped_lock lock(mu_);
    stopping_ = true;
    threads.swap(threads_);
  }
  cv_.notify_all();
  for (auto& t : threads) t.join();
}

void handlerPool::enqueueLocked(std::function<void()> task) {
  queue_.push_back(std::move(task));
  if (queue_.size() > idle_ && static_cast<int>(threads_.size()) < max_threads_) {
    threads_.emplace_back([this] { run(); });
  } else {
    cv_.notify_one();
  }
}

void handlerPool::run() {
  t_owner = owner_;
  std::unique_lock lock(mu_);
  while (true) {
    ++idle_;
    cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
  }
}

}  // namespace veltra::http::detail
