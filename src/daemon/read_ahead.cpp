#include "daemon/detail/read_ahead.hpp"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace veltra::daemon {

struct readAhead::state {
  Context ctx;
  Connection* conn = nullptr;

  std::mutex mu;
  std::condition_variable changed;
  bool stopping = false;
  bool started = false;    // a read was started and is not yet taken or dropped
  bool requested = false;  // the worker has yet to pick it up
  operation op;
  std::function<void()> cancel;  // the read's own
  std::optional<Result<std::string>> reply;
  std::jthread worker;  // last: joined before the members it uses go

  void run() {
    std::unique_lock lock(mu);
    for (;;) {
      changed.wait(lock, [&] { return stopping || requested; });
      if (stopping) return;
      requested = false;
      auto [readCtx, cancelRead] = WithCancel(ctx);
      cancel = std::move(cancelRead);
      lock.unlock();
      Result<std::string> got = readReply(readCtx, conn, op);
      lock.lock();
      cancel();  // lets go of the read's context
      cancel = nullptr;
      reply.emplace(std::move(got));
      changed.notify_all();
    }
  }
};

readAhead::readAhead(const Context& ctx, Connection* conn) : state_(std::make_unique<state>()) {
  state_->ctx = ctx;
  state_->conn = conn;
}

readAhead::~readAhead() {
  Drop();
  {
    std::scoped_lock lock(state_->mu);
    state_->stopping = true;
  }
  state_->changed.notify_all();
  if (state_->worker.joinable()) state_->worker.join();
}

void readAhead::Start(operation op) {
  state* s = state_.get();
  {
    std::scoped_lock lock(s->mu);
    s->op = std::move(op);
    s->reply.reset();
    s->cancel = nullptr;
    s->started = true;
    s->requested = true;
  }
  if (!s->worker.joinable()) s->worker = std::jthread([s] { s->run(); });
  s->changed.notify_all();
}

bool readAhead::Started() const { return state_->started; }

Result<std::string> readAhead::Take() {
  state* s = state_.get();
  std::unique_lock lock(s->mu);
  s->changed.wait(lock, [&] { return s->reply.has_value(); });
  Result<std::string> got = std::move(*s->reply);
  s->reply.reset();
  s->started = false;
  return got;
}

const operation& readAhead::Operation() const { return state_->op; }

void readAhead::Drop() {
  state* s = state_.get();
  std::unique_lock lock(s->mu);
  if (!s->started) return;
  if (s->requested) {
    // Not yet picked up: it never starts.
    s->requested = false;
  } else {
    if (s->cancel) s->cancel();
    s->changed.wait(lock, [&] { return s->reply.has_value(); });
  }
  s->reply.reset();
  s->started = false;
}

}  // namespace veltra::daemon
