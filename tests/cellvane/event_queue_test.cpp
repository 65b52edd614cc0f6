// The queue between the reader's task and the UI loop: a full queue holds the
// producer back until the consumer takes a value, and ended contexts free
// whoever waits without losing room that is there.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "cellvane/event_queue.hpp"

namespace veltra::cellvane {
namespace {

using namespace std::chrono_literals;

TEST(BlockingQueue, FullQueueHoldsTheProducerUntilATake) {
  BlockingQueue<int> q(1);
  const Context bg = Context::Background();
  ASSERT_TRUE(q.Push(bg, 1).ok());
  std::atomic<bool> pushed{false};
  std::thread producer([&] {
    EXPECT_TRUE(q.Push(bg, 2).ok());
    pushed = true;
  });
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(pushed.load());
  EXPECT_EQ(*q.Pop(bg), 1);
  producer.join();
  EXPECT_TRUE(pushed.load());
  EXPECT_EQ(*q.Pop(bg), 2);
}

TEST(BlockingQueue, EndedContexts) {
  BlockingQueue<int> q(1);
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  // Room that is free is used even after the end.
  EXPECT_TRUE(q.Push(ctx, 1).ok());
  // A full queue does not wait for an ended context.
  EXPECT_TRUE(Is(q.Push(ctx, 2), ContextCanceled()));
  EXPECT_EQ(*q.Pop(ctx), 1);
  // The clock starts before the deadline is set, so the wait measured is at
  // least the deadline's.
  const auto start = std::chrono::steady_clock::now();
  auto [short_, stop] = WithTimeout(Context::Background(), 20ms);
  auto empty = q.Pop(short_);
  stop();
  ASSERT_FALSE(empty.ok());
  EXPECT_TRUE(Is(empty.error(), DeadlineExceeded()));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
}

}  // namespace
}  // namespace veltra::cellvane
