#include "platform/context.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace veltra {
namespace {

using namespace std::chrono_literals;
using Clock = Context::Clock;

// Waits (bounded) for a future set by a callback.
bool arrives(std::future<void>& f, Clock::duration limit = 5s) {
  return f.wait_for(limit) == std::future_status::ready;
}

TEST(ContextTest, SentinelsHaveGoTextsAndMatchThroughWrapping) {
  EXPECT_EQ(ContextCanceled().Message(), "context canceled");
  EXPECT_EQ(DeadlineExceeded().Message(), "context deadline exceeded");
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  Error wrapped = Wrap(ctx.Err(), "read reply");
  EXPECT_EQ(wrapped.Message(), "read reply: context canceled");
  EXPECT_TRUE(Is(wrapped, ContextCanceled()));
  EXPECT_FALSE(Is(wrapped, DeadlineExceeded()));
}

TEST(ContextTest, BackgroundNeverEnds) {
  Context bg = Context::Background();
  EXPECT_FALSE(bg.Err());
  EXPECT_FALSE(bg.Done());
  EXPECT_FALSE(bg.Deadline());
  bool called = false;
  DoneRegistration reg = bg.OnDone([&] { called = true; });
  EXPECT_FALSE(bg.SleepFor(1ms));
  EXPECT_FALSE(called);
  EXPECT_FALSE(Context().Err());
}

TEST(ContextTest, CancelReachesDescendantsOnly) {
  auto [parent, cancelParent] = WithCancel(Context::Background());
  auto [child, cancelChild] = WithCancel(parent);
  auto [sibling, cancelSibling] = WithCancel(parent);
  auto [grandchild, cancelGrandchild] = WithCancel(child);

  cancelChild();
  EXPECT_TRUE(Is(child.Err(), ContextCanceled()));
  EXPECT_TRUE(Is(grandchild.Err(), ContextCanceled()));
  EXPECT_FALSE(parent.Err());
  EXPECT_FALSE(sibling.Err());

  cancelParent();
  EXPECT_TRUE(parent.Done());
  EXPECT_TRUE(Is(sibling.Err(), ContextCanceled()));
  cancelParent();  // idempotent
  cancelSibling();
  cancelGrandchild();
  EXPECT_TRUE(Is(parent.Err(), ContextCanceled()));
}

TEST(ContextTest, ChildOfAnEndedParentStartsEnded) {
  auto [parent, cancel] = WithTimeout(Context::Background(), -1s);
  EXPECT_TRUE(Is(parent.Err(), DeadlineExceeded()));
  auto [child, cancelChild] = WithCancel(parent);
  EXPECT_TRUE(Is(child.Err(), DeadlineExceeded()));
  bool called = false;
  DoneRegistration reg = child.OnDone([&] { called = true; });
  EXPECT_TRUE(called);  // at once, on this thread
  cancel();
  cancelChild();
  EXPECT_TRUE(Is(parent.Err(), DeadlineExceeded()));
}

TEST(ContextTest, ChildrenDoNotAccumulateInLongLivedParents) {
  auto [parent, cancelParent] = WithCancel(Context::Background());
  std::vector<Context> kept;
  for (int i = 0; i < 1000; ++i) {
    auto [child, cancelChild] = WithTimeout(parent, 1h);
    kept.push_back(child);  // still referenced, but cancelled
    cancelChild();
  }
  EXPECT_EQ(detail::PendingCallbackCount(parent), 0u);
  {
    // A child dropped without cancel unregisters as it is destroyed.
    auto [child, cancelChild] = WithCancel(parent);
    DoneRegistration reg = child.OnDone([] {});
    EXPECT_EQ(detail::PendingCallbackCount(parent), 1u);
  }
  EXPECT_EQ(detail::PendingCallbackCount(parent), 0u);
  DoneRegistration reg = parent.OnDone([] {});
  reg.Release();
  EXPECT_EQ(detail::PendingCallbackCount(parent), 0u);
  cancelParent();
}

TEST(ContextTest, DeadlineIsTheEarlierOfOwnAndParents) {
  auto [parent, cancelParent] = WithTimeout(Context::Background(), 10min);
  auto [later, cancelLater] = WithTimeout(parent, 1h);
  auto [sooner, cancelSooner] = WithTimeout(parent, 1min);
  auto [plain, cancelPlain] = WithCancel(parent);
  ASSERT_TRUE(parent.Deadline());
  EXPECT_EQ(later.Deadline(), parent.Deadline());
  EXPECT_EQ(plain.Deadline(), parent.Deadline());
  EXPECT_LT(*sooner.Deadline(), *parent.Deadline());
  cancelParent();
  cancelLater();
  cancelSooner();
  cancelPlain();
}

TEST(ContextTest, DeadlineFiresWithoutPolling) {
  auto [parent, cancelParent] = WithTimeout(Context::Background(), 30ms);
  auto [child, cancelChild] = WithTimeout(parent, 1h);  // ends through the parent
  std::promise<void> parentDone, childDone;
  DoneRegistration r1 = parent.OnDone([&] { parentDone.set_value(); });
  DoneRegistration r2 = child.OnDone([&] { childDone.set_value(); });
  auto f1 = parentDone.get_future();
  auto f2 = childDone.get_future();
  ASSERT_TRUE(arrives(f1));
  ASSERT_TRUE(arrives(f2));
  EXPECT_TRUE(Is(parent.Err(), DeadlineExceeded()));
  EXPECT_TRUE(Is(child.Err(), DeadlineExceeded()));
  // Cancelling afterwards keeps the first outcome.
  cancelParent();
  cancelChild();
  EXPECT_TRUE(Is(child.Err(), DeadlineExceeded()));
}

TEST(ContextTest, EarlierDeadlinesFireFirst) {
  // A long deadline armed first must not hold up a short one armed later.
  auto [slow, cancelSlow] = WithTimeout(Context::Background(), 1h);
  auto [fast, cancelFast] = WithTimeout(Context::Background(), 20ms);
  std::promise<void> done;
  DoneRegistration reg = fast.OnDone([&] { done.set_value(); });
  auto f = done.get_future();
  const auto start = Clock::now();
  ASSERT_TRUE(arrives(f));
  EXPECT_LT(Clock::now() - start, 30s);  // far below the slow one
  EXPECT_FALSE(slow.Err());
  cancelSlow();
  cancelFast();
}

TEST(ContextTest, LaterDeadlinesFireBehindEndedOnes) {
  // The timer sleeps towards the first deadline even after that context
  // ended; deadlines armed after it, one by one as requests arm them, must
  // each still fire when their time comes.
  auto [gone, cancelGone] = WithTimeout(Context::Background(), 30ms);
  cancelGone();
  std::vector<std::pair<Context, std::function<void()>>> later;
  for (auto d : {60ms, 90ms, 120ms}) later.push_back(WithTimeout(Context::Background(), d));
  for (auto& [ctx, cancel] : later) {
    std::promise<void> done;
    DoneRegistration reg = ctx.OnDone([&] { done.set_value(); });
    auto f = done.get_future();
    ASSERT_TRUE(arrives(f));
    EXPECT_TRUE(Is(ctx.Err(), DeadlineExceeded()));
    cancel();
  }
  EXPECT_TRUE(Is(gone.Err(), ContextCanceled()));
  // With nothing armed the timer waits without a limit; a new deadline wakes it.
  auto [again, cancelAgain] = WithTimeout(Context::Background(), 20ms);
  std::promise<void> done;
  DoneRegistration reg = again.OnDone([&] { done.set_value(); });
  auto f = done.get_future();
  ASSERT_TRUE(arrives(f));
  cancelAgain();
}

TEST(ContextTest, CancelBeforeDeadlineStaysCanceled) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 20ms);
  cancel();
  std::this_thread::sleep_for(40ms);
  EXPECT_TRUE(Is(ctx.Err(), ContextCanceled()));
}

TEST(ContextTest, CallbacksRunOnceOutsideLocks) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::atomic<int> calls{0};
  std::vector<DoneRegistration> regs;
  for (int i = 0; i < 50; ++i) {
    regs.push_back(ctx.OnDone([&, c = ctx] {
      calls++;
      // Reading the context and registering more from a callback must not
      // deadlock; the late registration runs at once.
      EXPECT_TRUE(c.Done());
      DoneRegistration late = c.OnDone([&] { calls += 100; });
    }));
  }
  std::vector<std::jthread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&cancel] { cancel(); });
  threads.clear();
  EXPECT_EQ(calls.load(), 50 * 101);
  cancel();
  EXPECT_EQ(calls.load(), 50 * 101);
}

TEST(ContextTest, ReleasedCallbackIsNotCalled) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  bool called = false;
  DoneRegistration reg = ctx.OnDone([&] { called = true; });
  DoneRegistration moved = std::move(reg);
  reg.Release();  // moved-from: nothing to do
  EXPECT_EQ(detail::PendingCallbackCount(ctx), 1u);
  moved = DoneRegistration();  // assigning over a registration releases it
  EXPECT_EQ(detail::PendingCallbackCount(ctx), 0u);
  cancel();
  EXPECT_FALSE(called);
}

TEST(ContextTest, ReleaseFromInsideItsOwnCallback) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  DoneRegistration reg;
  bool called = false;
  reg = ctx.OnDone([&] {
    called = true;
    reg.Release();  // same thread: must return at once
  });
  cancel();
  EXPECT_TRUE(called);
}

// Release must not return while the callback still runs elsewhere: the
// callback touches memory that is freed right after Release. Under ASan a
// wrong Release shows up as a use after free.
TEST(ContextTest, ReleaseRacingWithCancelWaitsForTheCallback) {
  for (int i = 0; i < 3000; ++i) {
    auto [ctx, cancel] = WithCancel(Context::Background());
    auto target = std::make_unique<std::atomic<int>>(0);
    std::atomic<int>* raw = target.get();
    DoneRegistration reg = ctx.OnDone([raw] {
      raw->fetch_add(1);
      std::this_thread::yield();
      raw->fetch_add(1);
    });
    std::jthread canceller([c = cancel] { c(); });
    if (i % 2) std::this_thread::yield();
    reg.Release();
    const int seen = target->load();
    EXPECT_TRUE(seen == 0 || seen == 2) << seen;
    target.reset();
  }
}

TEST(ContextTest, ReleaseWaitsForACallbackRunningOnAnotherThread) {
  for (int i = 0; i < 20; ++i) {
    auto [ctx, cancel] = WithCancel(Context::Background());
    auto target = std::make_unique<std::atomic<int>>(0);
    std::atomic<int>* raw = target.get();
    std::atomic<bool> started{false};
    DoneRegistration reg = ctx.OnDone([raw, &started] {
      started = true;
      std::this_thread::sleep_for(2ms);
      raw->store(1);
    });
    std::jthread canceller([c = cancel] { c(); });
    while (!started) std::this_thread::yield();
    reg.Release();
    EXPECT_EQ(target->load(), 1);
    target.reset();
  }
}

TEST(ContextTest, ParentCancelRacingWithChildCancelAndCreation) {
  for (int i = 0; i < 500; ++i) {
    auto [parent, cancelParent] = WithCancel(Context::Background());
    std::vector<Context> children(8);
    std::vector<std::function<void()>> cancels(8);
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t, p = parent] {
        auto [c, cancel] = WithCancel(p);
        children[t] = c;
        cancels[t] = cancel;
        if (t % 2) cancel();
      });
    }
    cancelParent();
    threads.clear();
    for (int t = 0; t < 8; ++t) {
      EXPECT_TRUE(Is(children[t].Err(), ContextCanceled()));
    }
    EXPECT_EQ(detail::PendingCallbackCount(parent), 0u);
  }
}

TEST(ContextTest, SleepForWakesOnCancel) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  EXPECT_FALSE(ctx.SleepFor(5ms));  // the full time passed
  std::jthread canceller([c = cancel] {
    std::this_thread::sleep_for(20ms);
    c();
  });
  const auto start = Clock::now();
  Error err = ctx.SleepFor(30s);
  EXPECT_LT(Clock::now() - start, 10s);
  EXPECT_TRUE(Is(err, ContextCanceled()));
  EXPECT_TRUE(Is(ctx.SleepFor(1h), ContextCanceled()));  // ended: no wait
}

TEST(ContextTest, SleepForAndWaitEndAtTheDeadline) {
  const auto start = Clock::now();
  auto [ctx, cancel] = WithTimeout(Context::Background(), 30ms);
  EXPECT_TRUE(Is(ctx.SleepFor(30s), DeadlineExceeded()));
  EXPECT_GE(Clock::now() - start, 30ms);
  EXPECT_LT(Clock::now() - start, 10s);

  auto [ctx2, cancel2] = WithTimeout(Context::Background(), 30ms);
  ctx2.Wait();
  EXPECT_TRUE(Is(ctx2.Err(), DeadlineExceeded()));
  cancel();
  cancel2();
}

TEST(ContextTest, WaitWakesOnParentCancel) {
  auto [parent, cancel] = WithCancel(Context::Background());
  auto [child, cancelChild] = WithCancel(parent);
  std::jthread canceller([c = cancel] {
    std::this_thread::sleep_for(20ms);
    c();
  });
  child.Wait();
  EXPECT_TRUE(Is(child.Err(), ContextCanceled()));
  cancelChild();
}

TEST(ContextTest, HugeTimeoutsDoNotOverflow) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), Clock::duration::max());
  EXPECT_FALSE(ctx.Err());
  ASSERT_TRUE(ctx.Deadline());
  EXPECT_GT(*ctx.Deadline(), Clock::now() + 24h * 365 * 100);
  std::jthread canceller([c = cancel] {
    std::this_thread::sleep_for(10ms);
    c();
  });
  EXPECT_TRUE(Is(ctx.SleepFor(Clock::duration::max()), ContextCanceled()));
}

// ---- Signals --------------------------------------------------------------------
// Each case runs in a freshly started copy of the test program, where no other
// thread exists yet: signals are process-wide and must not reach the runner.

class SignalContextTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

bool blockedHere(int sig) {
  sigset_t cur;
  pthread_sigmask(SIG_BLOCK, nullptr, &cur);
  return sigismember(&cur, sig) == 1;
}

// Exit codes name the failed step.
void signalCancels(int sig) {
  SignalContext sc = NotifyContext(Context::Background());
  if (!blockedHere(SIGINT) || !blockedHere(SIGTERM)) _exit(10);
  if (sc.ctx.Done() || sc.received->load() != 0) _exit(11);
  kill(getpid(), sig);
  auto [limit, cancel] = WithTimeout(sc.ctx, 5s);
  limit.Wait();
  if (!Is(sc.ctx.Err(), ContextCanceled())) _exit(12);
  if (sc.received->load() != sig) _exit(13);
  // A second signal while the context lives is absorbed.
  kill(getpid(), sig);
  std::this_thread::sleep_for(20ms);
  sc.stop();
  sc.stop();
  if (blockedHere(SIGINT) || blockedHere(SIGTERM)) _exit(14);
  _exit(0);
}

TEST_F(SignalContextTest, TerminateCancelsTheContext) {
  EXPECT_EXIT(signalCancels(SIGTERM), ::testing::ExitedWithCode(0), "");
}

TEST_F(SignalContextTest, InterruptCancelsTheContext) {
  EXPECT_EXIT(signalCancels(SIGINT), ::testing::ExitedWithCode(0), "");
}

TEST_F(SignalContextTest, OneSignalEndsEveryLiveSignalContext) {
  auto body = [] {
    SignalContext outer = NotifyContext(Context::Background());
    SignalContext inner = NotifyContext(outer.ctx);
    kill(getpid(), SIGINT);
    auto [limit, cancel] = WithTimeout(inner.ctx, 5s);
    limit.Wait();
    if (!outer.ctx.Done() || !inner.ctx.Done()) _exit(20);
    if (outer.received->load() != SIGINT || inner.received->load() != SIGINT) _exit(21);
    inner.stop();
    if (!blockedHere(SIGINT)) _exit(22);  // the outer one still listens
    outer.stop();
    if (blockedHere(SIGINT)) _exit(23);
    _exit(0);
  };
  EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

TEST_F(SignalContextTest, StopCancelsAndRestoresDefaultHandling) {
  auto body = [] {
    SignalContext sc = NotifyContext(Context::Background());
    sc.stop();
    if (!Is(sc.ctx.Err(), ContextCanceled()) || sc.received->load() != 0) _exit(30);
    // Nobody takes the signal any more: its default action ends the program.
    kill(getpid(), SIGTERM);
    std::this_thread::sleep_for(5s);
    _exit(31);
  };
  EXPECT_EXIT(body(), ::testing::KilledBySignal(SIGTERM), "");
}

// The program's threads, from /proc (-1 where it cannot be read).
int threadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

// The watcher thread starts only once a context is looked at, so that a
// program that never looks at one (its help printed) starts no thread; a
// signal that arrives before then waits for the watcher and is not lost.
TEST_F(SignalContextTest, ASignalBeforeTheFirstLookIsTakenWhenTheContextIsLookedAt) {
  auto body = [] {
    const int before = threadCount();
    SignalContext sc = NotifyContext(Context::Background());
    if (before > 0 && threadCount() != before) _exit(50);
    kill(getpid(), SIGTERM);  // blocked: it waits, pending
    auto [limit, cancel] = WithTimeout(sc.ctx, 5s);
    limit.Wait();
    if (!Is(sc.ctx.Err(), ContextCanceled()) || sc.received->load() != SIGTERM) _exit(51);
    sc.stop();
    if (blockedHere(SIGTERM)) _exit(52);
    // Again, once the timers' thread runs: a signal context stopped before
    // it was ever looked at starts no thread and restores default handling.
    const int settled = threadCount();
    SignalContext unseen = NotifyContext(Context::Background());
    if (settled > 0 && threadCount() != settled) _exit(53);
    unseen.stop();
    if (blockedHere(SIGTERM)) _exit(54);
    _exit(0);
  };
  EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

TEST_F(SignalContextTest, ParentCancelEndsTheSignalContext) {
  auto body = [] {
    auto [parent, cancel] = WithCancel(Context::Background());
    SignalContext sc = NotifyContext(parent);
    cancel();
    if (!Is(sc.ctx.Err(), ContextCanceled())) _exit(40);
    sc.stop();
    // A new signal context after the last one stopped starts a new watcher.
    SignalContext again = NotifyContext(Context::Background());
    kill(getpid(), SIGTERM);
    auto [limit, cancelLimit] = WithTimeout(again.ctx, 5s);
    limit.Wait();
    if (again.received->load() != SIGTERM) _exit(41);
    again.stop();
    _exit(0);
  };
  EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace veltra
