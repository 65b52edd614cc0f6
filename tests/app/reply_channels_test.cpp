// The channels between the prompt runner's stream task and its waiter: the
// queue's bound and its back-pressure, which source a wait takes when
// several are ready, and that every wait ends with its context.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/detail/reply_channels.hpp"

namespace veltra::app::detail {
namespace {

using namespace std::chrono_literals;
using Source = replyChannels::Source;

daemon::StreamEvent event(std::string text) {
  daemon::StreamEvent e;
  e.Type = std::string(daemon::EventText);
  e.Text = std::move(text);
  return e;
}

TEST(ReplyChannelsTest, FullQueueBlocksUntilTheWaiterTakesOne) {
  replyChannels ch;
  Context ctx;
  for (size_t i = 0; i < replyChannels::kQueueCapacity; ++i) {
    ASSERT_TRUE(ch.Put(ctx, event(std::to_string(i))).ok());
  }
  std::atomic<bool> put{false};
  std::jthread producer([&] {
    EXPECT_TRUE(ch.Put(ctx, event("late")).ok());
    put = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(put.load()) << "the 65th event went in without room";
  EXPECT_EQ(ch.Queued(), replyChannels::kQueueCapacity);

  replyChannels::Taken first = ch.AwaitEvent(ctx);
  ASSERT_EQ(first.source, Source::kEvent);
  EXPECT_EQ(first.event->Text, "0");  // in order
  producer.join();
  EXPECT_TRUE(put.load());
  for (size_t i = 1; i < replyChannels::kQueueCapacity; ++i) {
    ASSERT_EQ(ch.AwaitEvent(ctx).event->Text, std::to_string(i));
  }
  EXPECT_EQ(ch.AwaitEvent(ctx).event->Text, "late");
}

TEST(ReplyChannelsTest, PutOnAFullQueueEndsWithItsContext) {
  replyChannels ch;
  auto [ctx, cancel] = WithCancel(Context::Background());
  for (size_t i = 0; i < replyChannels::kQueueCapacity; ++i) {
    ASSERT_TRUE(ch.Put(ctx, event("x")).ok());
  }
  std::jthread canceller([&, c = cancel] {
    std::this_thread::sleep_for(30ms);
    c();
  });
  Error err = ch.Put(ctx, event("dropped"));
  EXPECT_TRUE(Is(err, ContextCanceled())) << err.Message();
  EXPECT_EQ(ch.Queued(), replyChannels::kQueueCapacity);
}

TEST(ReplyChannelsTest, WhichSourceAWaitTakes) {
  Context live;
  {
    // Queued events come before the stream's end: the turn may have
    // finished before the stream broke.
    replyChannels ch;
    ASSERT_TRUE(ch.Put(live, event("last words")).ok());
    ch.Finish(New("cut"));
    ch.Finish(New("a second result is not kept"));
    EXPECT_EQ(ch.AwaitEvent(live).source, Source::kEvent);
    replyChannels::Taken end = ch.AwaitEvent(live);
    EXPECT_EQ(end.source, Source::kFailure);
    EXPECT_EQ(end.failure.Message(), "cut");
    EXPECT_EQ(ch.AwaitEvent(live).source, Source::kFailure);  // the slot stays filled
  }
  {
    // A stream known to be lost is not submitted on, even when it was ready.
    replyChannels ch;
    ch.MarkReady();
    ch.MarkReady();
    ch.Finish(New("gone"));
    EXPECT_EQ(ch.AwaitReady(live).source, Source::kFailure);
  }
  {
    replyChannels ch;
    ch.MarkReady();
    EXPECT_EQ(ch.AwaitReady(live).source, Source::kReady);
  }
  {
    // An ended context wins over everything else that is ready.
    replyChannels ch;
    ch.MarkReady();
    ASSERT_TRUE(ch.Put(live, event("x")).ok());
    ch.Finish(New("gone"));
    auto [ended, cancel] = WithCancel(Context::Background());
    cancel();
    EXPECT_EQ(ch.AwaitReady(ended).source, Source::kContext);
    EXPECT_EQ(ch.AwaitEvent(ended).source, Source::kContext);
    EXPECT_EQ(ch.Queued(), 1u);  // nothing was taken
  }
}

TEST(ReplyChannelsTest, WaitsWakeWhenTheirContextEnds) {
  replyChannels ch;
  auto [ctx, cancel] = WithTimeout(Context::Background(), 30ms);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(ch.AwaitReady(ctx).source, Source::kContext);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  auto [ctx2, cancel2] = WithTimeout(Context::Background(), 30ms);
  EXPECT_EQ(ch.AwaitEvent(ctx2).source, Source::kContext);
  cancel();
  cancel2();
}

}  // namespace
}  // namespace veltra::app::detail
