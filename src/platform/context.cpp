#include "platform/context.hpp"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace veltra {

namespace {
using Clock = Context::Clock;
}  // namespace

// The sentinels live as long as the process: contexts may still end while
// static objects are being destroyed at exit.
const Error& ContextCanceled() {
  static const Error* const err = new Error(New("context canceled"));
  return *err;
}

const Error& DeadlineExceeded() {
  static const Error* const err = new Error(New("context deadline exceeded"));
  return *err;
}

namespace {

// Helper threads of this file take no asynchronous signals, so that a signal
// meant for the program reaches the thread that waits for it (or the default
// action) rather than being swallowed here. Faults stay deliverable.
void blockAsyncSignals() {
  sigset_t set;
  sigfillset(&set);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) sigdelset(&set, sig);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

using TimerKey = std::pair<Clock::time_point, uint64_t>;

// Set while a signal context has no watcher thread yet (subscribe).
std::atomic<bool> watcherOwed{false};
void startOwedWatcher();

// Each way of looking at a context first starts the signal watcher if one is
// owed: until a context is looked at, a cancellation could not be seen, and a
// signal that arrives before then stays pending (blocked) until the watcher
// takes it.
void settleSignals() {
  if (watcherOwed.load(std::memory_order_acquire)) startOwedWatcher();
}

}  // namespace

namespace detail {

class ContextState {
 public:
  explicit ContextState(std::optional<Clock::time_point> deadline) : deadline_(deadline) {}
  ~ContextState();
  ContextState(const ContextState&) = delete;
  ContextState& operator=(const ContextState&) = delete;

  const std::optional<Clock::time_point>& deadline() const { return deadline_; }

  Error err() const {
    if (done_.load(std::memory_order_acquire)) return error_;
    if (deadline_ && Clock::now() >= *deadline_) return DeadlineExceeded();
    return Error();
  }

  bool ended() const {
    return done_.load(std::memory_order_acquire) || (deadline_ && Clock::now() >= *deadline_);
  }

  // The error once done; only valid after done_ was seen true.
  const Error& finalError() const { return error_; }

  // Ends the context with e (or with DeadlineExceeded when the deadline has
  // passed, so the outcome agrees with what Err() may already have reported),
  // then runs the callbacks on this thread. Later calls do nothing.
  void cancel(Error e);

  DoneRegistration onDone(const std::shared_ptr<ContextState>& self, std::function<void()> fn);
  void release(uint64_t id);

  void sleepUntil(Clock::time_point until);
  void wait();

  void setTimerKey(TimerKey key) { timerKey_ = key; }

  size_t pendingCallbacks() const {
    std::scoped_lock lk(mu_);
    return callbacks_.size();
  }

  // Keeps the registration that ties this context to its parent; dropped
  // (unregistered) when this context ends.
  void adoptParentRegistration(DoneRegistration reg);

 private:
  const std::optional<Clock::time_point> deadline_;
  std::optional<TimerKey> timerKey_;  // set before the context is shared

  mutable std::mutex mu_;
  std::condition_variable cv_;  // done, and a callback finished
  std::atomic<bool> done_{false};
  Error error_;  // written once, under mu_, before done_
  std::map<uint64_t, std::function<void()>> callbacks_;
  // The node of the last registration released, for the next: code that
  // registers and releases on one context over and over (a connection's
  // requests) then allocates no node each time.
  std::map<uint64_t, std::function<void()>>::node_type spare_;
  uint64_t nextId_ = 1;
  uint64_t runningId_ = 0;
  std::thread::id firingThread_;
  DoneRegistration parentReg_;
};

}  // namespace detail

namespace {

using detail::ContextState;

// ---- The deadline timer -------------------------------------------------------

// One thread for the whole process sleeps until the earliest deadline. Its
// shared data is never destroyed, so a context that ends during static
// destruction can still unregister safely.
struct TimerCore {
  std::mutex mu;
  std::condition_variable cv;
  std::map<TimerKey, std::weak_ptr<ContextState>> entries;
  uint64_t nextSeq = 1;
  bool stopping = false;
  // When the thread next wakes by itself (the latest time when it waits
  // without a limit). A deadline at or after it needs no wake-up: the thread
  // looks at the entries again when it wakes, and a deadline that was
  // disarmed meanwhile only costs it an early look. Most deadlines are the
  // same few seconds from now, so each lies after the one the thread already
  // sleeps towards, and arming one is no system call.
  Clock::time_point wakesAt = Clock::time_point::max();
};

TimerCore& timerCore() {
  static TimerCore* const core = new TimerCore();
  return *core;
}

void runTimer() {
  blockAsyncSignals();
  TimerCore& core = timerCore();
  std::unique_lock lk(core.mu);
  while (!core.stopping) {
    if (core.entries.empty()) {
      core.wakesAt = Clock::time_point::max();
      core.cv.wait(lk);
      continue;
    }
    auto first = core.entries.begin();
    const Clock::time_point when = first->first.first;
    const Clock::time_point now = Clock::now();
    if (when > now) {
      // Far-off deadlines are approached a day at a time.
      core.wakesAt = when - now > std::chrono::hours(24) ? now + std::chrono::hours(24) : when;
      core.cv.wait_until(lk, core.wakesAt);
      continue;
    }
    std::weak_ptr<ContextState> weak = std::move(first->second);
    core.entries.erase(first);
    lk.unlock();
    // The state may be destroyed here when this was its last owner; its
    // destructor takes core.mu, which is not held now.
    if (auto state = weak.lock()) state->cancel(DeadlineExceeded());
    weak.reset();
    lk.lock();
  }
}

class TimerThread {
 public:
  TimerThread() : thread_(runTimer) {}
  ~TimerThread() {
    {
      std::scoped_lock lk(timerCore().mu);
      timerCore().stopping = true;
    }
    timerCore().cv.notify_all();
    if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
  }
  TimerThread(const TimerThread&) = delete;
  TimerThread& operator=(const TimerThread&) = delete;

 private:
  std::jthread thread_;
};

void armTimer(const std::shared_ptr<ContextState>& state, Clock::time_point when) {
  static TimerThread thread;  // started on first use, joined at exit
  TimerCore& core = timerCore();
  bool earliest;
  {
    std::scoped_lock lk(core.mu);
    if (core.stopping) return;  // at exit: Err() still sees the deadline
    TimerKey key{when, core.nextSeq++};
    state->setTimerKey(key);
    core.entries.emplace(key, state);
    earliest = when < core.wakesAt;
  }
  if (earliest) core.cv.notify_all();
}

void disarmTimer(const TimerKey& key) {
  TimerCore& core = timerCore();
  std::scoped_lock lk(core.mu);
  core.entries.erase(key);
}

}  // namespace

// ---- ContextState -----------------------------------------------------------

namespace detail {

ContextState::~ContextState() {
  if (timerKey_ && !done_.load(std::memory_order_acquire)) disarmTimer(*timerKey_);
  // parentReg_ unregisters itself from the parent as it is destroyed.
}

void ContextState::cancel(Error e) {
  std::unique_lock lk(mu_);
  if (done_.load(std::memory_order_relaxed)) return;
  if (deadline_ && Clock::now() >= *deadline_) e = DeadlineExceeded();
  error_ = std::move(e);
  done_.store(true, std::memory_order_release);
  firingThread_ = std::this_thread::get_id();
  DoneRegistration parent = std::move(parentReg_);
  lk.unlock();
  cv_.notify_all();

  if (timerKey_) disarmTimer(*timerKey_);
  parent.Release();

  // Callbacks run one at a time, in the order they were registered. Each stays
  // findable (as running) until it has returned and been destroyed, so that a
  // concurrent Release can wait for it.
  lk.lock();
  while (!callbacks_.empty()) {
    auto it = callbacks_.begin();
    runningId_ = it->first;
    std::function<void()> fn = std::move(it->second);
    callbacks_.erase(it);
    lk.unlock();
    fn();
    fn = nullptr;
    lk.lock();
    runningId_ = 0;
    cv_.notify_all();
  }
}

DoneRegistration ContextState::onDone(const std::shared_ptr<ContextState>& self,
                                      std::function<void()> fn) {
  if (!done_.load(std::memory_order_acquire) && deadline_ && Clock::now() >= *deadline_) {
    // The deadline has passed but the timer has not fired yet.
    cancel(DeadlineExceeded());
  }
  std::unique_lock lk(mu_);
  if (done_.load(std::memory_order_relaxed)) {
    lk.unlock();
    fn();
    return DoneRegistration();
  }
  const uint64_t id = nextId_++;
  if (spare_) {
    spare_.key() = id;
    spare_.mapped() = std::move(fn);
    callbacks_.insert(callbacks_.end(), std::move(spare_));
  } else {
    callbacks_.emplace_hint(callbacks_.end(), id, std::move(fn));
  }
  return DoneRegistration(self, id);
}

void ContextState::release(uint64_t id) {
  std::function<void()> removed;
  std::unique_lock lk(mu_);
  auto it = callbacks_.find(id);
  if (it != callbacks_.end()) {
    auto node = callbacks_.extract(it);
    removed = std::move(node.mapped());
    if (!spare_) spare_ = std::move(node);
    lk.unlock();
    return;  // `removed` is destroyed outside the lock
  }
  if (runningId_ == id && firingThread_ != std::this_thread::get_id()) {
    cv_.wait(lk, [&] { return runningId_ != id; });
  }
}

void ContextState::adoptParentRegistration(DoneRegistration reg) {
  std::unique_lock lk(mu_);
  if (!done_.load(std::memory_order_relaxed)) {
    parentReg_ = std::move(reg);
    return;
  }
  lk.unlock();
  reg.Release();
}

void ContextState::sleepUntil(Clock::time_point until) {
  if (deadline_ && *deadline_ < until) until = *deadline_;
  std::unique_lock lk(mu_);
  cv_.wait_until(lk, until, [&] { return done_.load(std::memory_order_relaxed); });
}

void ContextState::wait() {
  std::unique_lock lk(mu_);
  while (!done_.load(std::memory_order_relaxed)) {
    if (deadline_) {
      if (cv_.wait_until(lk, *deadline_) == std::cv_status::timeout && Clock::now() >= *deadline_) {
        return;
      }
    } else {
      cv_.wait(lk);
    }
  }
}

}  // namespace detail

// ---- DoneRegistration ---------------------------------------------------------

DoneRegistration& DoneRegistration::operator=(DoneRegistration&& other) noexcept {
  if (this != &other) {
    Release();
    state_ = std::move(other.state_);
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

void DoneRegistration::Release() {
  if (!state_) return;
  std::shared_ptr<detail::ContextState> state = std::move(state_);
  state->release(id_);
  id_ = 0;
}

// ---- Context --------------------------------------------------------------------

Context::Context() = default;

Context Context::Background() { return Context(); }

Error Context::Err() const {
  settleSignals();
  return state_ ? state_->err() : Error();
}

bool Context::Done() const {
  settleSignals();
  return state_ && state_->ended();
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  return state_ ? state_->deadline() : std::nullopt;
}

DoneRegistration Context::OnDone(std::function<void()> fn) const {
  settleSignals();
  if (!state_) return DoneRegistration();  // never ends
  return state_->onDone(state_, std::move(fn));
}

Error Context::SleepFor(Clock::duration d) const {
  settleSignals();
  if (d <= Clock::duration::zero()) return Err();
  const Clock::time_point now = Clock::now();
  // Far-off ends are clamped so the arithmetic cannot overflow; ten years of
  // sleep is as good as forever.
  constexpr auto kLongest = std::chrono::hours(24 * 365 * 10);
  const Clock::time_point until = now + std::min<Clock::duration>(d, kLongest);
  if (!state_) {
    std::this_thread::sleep_until(until);
    return Error();
  }
  state_->sleepUntil(until);
  return Err();
}

void Context::Wait() const {
  settleSignals();
  if (!state_) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  state_->wait();
}

namespace {

// A child of parent whose own deadline is `own` (none for a plain cancel).
std::shared_ptr<ContextState> newChild(const Context& parent,
                                       std::optional<Clock::time_point> own) {
  std::optional<Clock::time_point> effective = parent.Deadline();
  bool ownTimer = false;
  if (own && (!effective || *own < *effective)) {
    effective = own;
    ownTimer = true;  // the parent ends later; this one needs its own wake-up
  }
  auto state = std::make_shared<ContextState>(effective);
  if (ownTimer) armTimer(state, *own);

  if (const auto& ps = parent.state()) {
    std::weak_ptr<ContextState> weak = state;
    const ContextState* p = ps.get();  // alive whenever its callbacks run
    DoneRegistration reg = ps->onDone(ps, [weak, p] {
      if (auto child = weak.lock()) child->cancel(p->finalError());
    });
    state->adoptParentRegistration(std::move(reg));
  }
  if (ownTimer && Clock::now() >= *own) state->cancel(DeadlineExceeded());
  return state;
}

}  // namespace

std::pair<Context, std::function<void()>> WithCancel(const Context& parent) {
  auto state = newChild(parent, std::nullopt);
  std::function<void()> cancel = [state] { state->cancel(ContextCanceled()); };
  return {Context(std::move(state)), std::move(cancel)};
}

std::pair<Context, std::function<void()>> WithDeadline(const Context& parent,
                                                       Context::Clock::time_point deadline) {
  auto state = newChild(parent, deadline);
  std::function<void()> cancel = [state] { state->cancel(ContextCanceled()); };
  return {Context(std::move(state)), std::move(cancel)};
}

std::pair<Context, std::function<void()>> WithTimeout(const Context& parent,
                                                      Context::Clock::duration timeout) {
  const Clock::time_point now = Clock::now();
  // Saturate instead of overflowing for very long timeouts.
  const Clock::time_point deadline =
      timeout > Clock::time_point::max() - now ? Clock::time_point::max() : now + timeout;
  return WithDeadline(parent, deadline);
}

namespace detail {
size_t PendingCallbackCount(const Context& ctx) {
  return ctx.state() ? ctx.state()->pendingCallbacks() : 0;
}
}  // namespace detail

// ---- Signals --------------------------------------------------------------------

namespace {

sigset_t interruptSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// The thread that takes the signals. A plain thread rather than a
// std::thread: one whose thread never allocates nor frees (a std::thread
// frees its start state on its own thread) never makes the allocator set up
// an arena for it, which would cost a short-lived program (one that prints
// its help and ends) more than the rest of its start.
struct signalWatcher {
  pthread_t thread{};
  bool running = false;
  std::shared_ptr<std::atomic<bool>> stop;  // outlives the thread: it is joined first
};

// Every NotifyContext subscribes here; one watcher thread takes the signals
// with sigwait and ends every subscriber's context. The watcher runs while
// there is at least one subscriber.
struct SignalHub {
  struct Subscriber {
    std::function<void()> cancel;
    std::shared_ptr<std::atomic<int>> received;
  };

  std::mutex mu;
  std::map<uint64_t, Subscriber> subscribers;
  uint64_t nextId = 1;
  signalWatcher watcher;
  // Signals that stopped subscribers had blocked themselves; unblocked by the
  // last one to stop, once nobody waits for them any more.
  sigset_t owedUnblock = [] {
    sigset_t s;
    sigemptyset(&s);
    return s;
  }();
};

SignalHub& signalHub() {
  static SignalHub* const hub = new SignalHub();
  return *hub;
}

void deliverSignal(int sig) {
  SignalHub& hub = signalHub();
  std::vector<std::function<void()>> cancels;
  {
    std::scoped_lock lk(hub.mu);
    cancels.reserve(hub.subscribers.size());
    for (auto& [id, sub] : hub.subscribers) {
      int none = 0;
      sub.received->compare_exchange_strong(none, sig);
      cancels.push_back(sub.cancel);
    }
  }
  for (auto& cancel : cancels) cancel();
}

// The watcher's body; arg is its stop flag. Until a signal arrives it
// touches no heap.
void* runWatcher(void* arg) {
  const auto* stop = static_cast<const std::atomic<bool>*>(arg);
  blockAsyncSignals();
  const sigset_t set = interruptSignals();
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    if (stop->load()) return nullptr;
    deliverSignal(sig);
  }
}

// Starts the watcher thread; false when the system has no thread for it.
bool startWatcher(signalWatcher& watcher) {
  watcher.stop = std::make_shared<std::atomic<bool>>(false);
  watcher.running = pthread_create(&watcher.thread, nullptr, runWatcher, watcher.stop.get()) == 0;
  return watcher.running;
}

// Stops a watcher thread: the flag tells it the next signal is the wake-up,
// and the signal is sent to that thread alone.
void stopWatcher(signalWatcher& watcher) {
  if (!watcher.running) return;
  watcher.stop->store(true);
  pthread_kill(watcher.thread, SIGTERM);
  pthread_join(watcher.thread, nullptr);
  watcher.running = false;
}

// Joins a watcher still running at exit.
struct SignalHubOwner {
  ~SignalHubOwner() {
    SignalHub& hub = signalHub();
    signalWatcher watcher;
    {
      std::scoped_lock lk(hub.mu);
      watcher = std::exchange(hub.watcher, signalWatcher{});
    }
    stopWatcher(watcher);
  }
};

uint64_t subscribe(std::function<void()> cancel, std::shared_ptr<std::atomic<int>> received) {
  static SignalHubOwner owner;
  SignalHub& hub = signalHub();
  std::scoped_lock lk(hub.mu);
  const uint64_t id = hub.nextId++;
  hub.subscribers.emplace(id, SignalHub::Subscriber{std::move(cancel), std::move(received)});
  // The thread starts when a context is first looked at (settleSignals): a
  // program that only prints its help and ends never starts one, which
  // would cost it a tenth of its start.
  if (!hub.watcher.running) watcherOwed.store(true, std::memory_order_release);
  return id;
}

void startOwedWatcher() {
  SignalHub& hub = signalHub();
  std::scoped_lock lk(hub.mu);
  if (!watcherOwed.load(std::memory_order_relaxed)) return;
  watcherOwed.store(false, std::memory_order_relaxed);
  if (hub.subscribers.empty() || hub.watcher.running) return;
  if (!startWatcher(hub.watcher)) {
    // As std::thread would have: the program cannot go on without it.
    std::abort();
  }
}

void unsubscribe(uint64_t id, const sigset_t& blockedByUs) {
  SignalHub& hub = signalHub();
  signalWatcher watcher;
  sigset_t unblock;
  {
    std::scoped_lock lk(hub.mu);
    hub.subscribers.erase(id);
    for (int sig : {SIGINT, SIGTERM}) {
      if (sigismember(&blockedByUs, sig)) sigaddset(&hub.owedUnblock, sig);
    }
    if (!hub.subscribers.empty()) return;
    watcherOwed.store(false, std::memory_order_relaxed);
    watcher = std::exchange(hub.watcher, signalWatcher{});
    unblock = hub.owedUnblock;
    sigemptyset(&hub.owedUnblock);
  }
  stopWatcher(watcher);

  // Signals that arrived after the watcher stopped taking them were meant for
  // the contexts that just ended; drop them rather than let the default action
  // kill the program once they are unblocked.
  const sigset_t set = interruptSignals();
  const timespec zero{0, 0};
  while (sigtimedwait(&set, nullptr, &zero) > 0) {
  }
  pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
}

}  // namespace

SignalContext NotifyContext(const Context& parent) {
  const sigset_t set = interruptSignals();
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &set, &old);
  sigset_t blockedByUs;
  sigemptyset(&blockedByUs);
  for (int sig : {SIGINT, SIGTERM}) {
    if (!sigismember(&old, sig)) sigaddset(&blockedByUs, sig);
  }

  // Not a structured binding: clang 14 cannot capture those in a lambda.
  auto made = WithCancel(parent);
  Context ctx = std::move(made.first);
  std::function<void()> cancel = std::move(made.second);
  auto received = std::make_shared<std::atomic<int>>(0);
  const uint64_t id = subscribe(cancel, received);

  auto stopped = std::make_shared<std::atomic<bool>>(false);
  std::function<void()> stop = [id, cancel, stopped, blockedByUs] {
    if (stopped->exchange(true)) return;
    unsubscribe(id, blockedByUs);
    cancel();
  };
  return SignalContext{std::move(ctx), std::move(stop), std::move(received)};
}

}  // namespace veltra
