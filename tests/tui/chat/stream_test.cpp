#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "daemon/core/errors.hpp"
#include "platform/http/sse.hpp"
#include "terminalui/program.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chat/detail/probe.hpp"
#include "tui/chat/detail/stream_task.hpp"

namespace veltra::chat::detail {
namespace {

using namespace std::chrono_literals;

// A manual clock that records the deadline of every wait, so a test can
// move it to exactly that deadline once the task waits.
class RecordingTime final : public terminalui::TimeSource {
 public:
  Clock::time_point Now() const override {
    std::scoped_lock l(mu_);
    return now_;
  }
  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                 Clock::time_point deadline) const override {
    {
      std::scoped_lock l(mu_);
      if (now_ >= deadline) return;
      if (deadlines_.empty() || deadlines_.back() != deadline) deadlines_.push_back(deadline);
    }
    cv.wait_for(lock, 1ms);
  }
  // Waits (a generous real-time bound) until the task waits for the n-th
  // time, moves the clock to that deadline and returns the wait's length.
  Clock::duration releaseWait(size_t n) {
    for (int i = 0; i < 20000; ++i) {
      {
        std::scoped_lock l(mu_);
        if (deadlines_.size() >= n) {
          const Clock::duration d = deadlines_[n - 1] - now_;
          now_ = deadlines_[n - 1];
          return d;
        }
      }
      std::this_thread::sleep_for(1ms);
    }
    ADD_FAILURE() << "the task never waited a " << n << "th time";
    return {};
  }

 private:
  mutable std::mutex mu_;
  Clock::time_point now_{};
  mutable std::vector<Clock::time_point> deadlines_;
};

Error failure(daemon::StreamFailureKind kind, std::string_view text) {
  return MakeError<daemon::StreamError>(kind, New(std::string(text)));
}

// A scripted stream: each subscription runs the next step of the script
// (deliver some events, report a batch, end with an error); after the
// script it blocks until the context ends.
struct scripted {
  struct step {
    int events = 0;
    bool batch = false;
    Error end;
  };
  std::vector<step> steps;
  std::atomic<int> subscriptions{0};
  std::atomic<int> resets{0};
  std::vector<int64_t> tails;
  std::mutex mu;

  streamSource source() {
    streamSource s;
    s.subscribe = [this](const Context& ctx, int64_t tail,
                         FunctionRef<Error(daemon::StreamEvent&)> onEvent,
                         FunctionRef<void()> onBatch) -> Error {
      const int i = subscriptions++;
      {
        std::scoped_lock l(mu);
        tails.push_back(tail);
      }
      if (i >= static_cast<int>(steps.size())) {
        ctx.Wait();
        return ctx.Err();
      }
      const step& st = steps[static_cast<size_t>(i)];
      for (int e = 0; e < st.events; ++e) {
        daemon::StreamEvent ev;
        ev.Type = "text";
        ev.Sequence = e + 1;
        if (Error err = onEvent(ev)) return err;
      }
      if (st.batch) onBatch();
      return st.end;
    };
    s.reset = [this] { ++resets; };
    return s;
  }
};

struct running {
  RecordingTime time;
  std::shared_ptr<deliveryQueue> queue = std::make_shared<deliveryQueue>(kQueueCapacity);
  Context ctx;
  std::function<void()> cancel;
  std::unique_ptr<streamTask> task;

  void start(scripted& s) {
    std::tie(ctx, cancel) = WithCancel(Context::Background());
    task = std::make_unique<streamTask>(ctx, cancel, s.source(), queue, &time);
  }
  // The next delivery, waiting at most a generous real-time bound.
  std::optional<streamDelivery> next() {
    auto [c, stop] = WithTimeout(Context::Background(), 20s);
    auto d = queue->take(c);
    stop();
    return d;
  }
};

TEST(StreamTask, BacksOffFromHalfASecondToFiveAndABatchStartsOver) {
  scripted s;
  const Error transient = failure(daemon::StreamTransient, "reset by peer");
  s.steps = {{0, false, transient}, {0, false, transient}, {0, false, transient},
             {1, true, transient},  {0, false, transient}, {0, false, transient},
             {0, false, transient}, {0, false, transient}, {0, false, transient}};
  running r;
  r.start(s);
  std::vector<Clock::duration> waits;
  for (size_t n = 1; n <= 9; ++n) waits.push_back(r.time.releaseWait(n));
  // After the fourth subscription delivered a batch in full, the next wait
  // is short again.
  const std::vector<Clock::duration> want = {500ms, 1s, 2s, 500ms, 1s, 2s, 4s, 5s, 5s};
  EXPECT_EQ(waits, want);
  ASSERT_TRUE(r.next()->Event);    // the one event, delivered
  EXPECT_EQ(r.queue->size(), 0u);  // transient failures are not delivered
  r.task.reset();
  // Every subscription asked for a tail of 120 events.
  for (int64_t tail : s.tails) EXPECT_EQ(tail, 120);
  EXPECT_EQ(s.resets.load(), 1);                       // only the one on leaving
  EXPECT_FALSE(r.queue->take(Context::Background()));  // closed
}

TEST(StreamTask, TheFirstUndecodableStreamResetsOnceAndTheNextStopsIt) {
  scripted s;
  s.steps = {{2, true, failure(daemon::StreamMalformed, "bad frame")},
             {3, true, {}},
             {1, true, failure(daemon::StreamMalformed, "bad again")}};
  running r;
  r.start(s);
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(r.next()->Event);
  auto d = r.next();
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->Event);
  EXPECT_TRUE(d->Recovering);
  EXPECT_EQ(d->Err.Message(), "bad frame");
  r.time.releaseWait(1);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(r.next()->Event);
  r.time.releaseWait(2);
  ASSERT_TRUE(r.next()->Event);
  d = r.next();
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->Recovering);
  EXPECT_EQ(d->Err.Message(), "bad again");
  // The task left: the queue is closed, the position reset (once for the
  // recovery, once on leaving), and there was no fourth subscription.
  EXPECT_FALSE(r.next());
  EXPECT_EQ(s.resets.load(), 2);
  EXPECT_EQ(s.subscriptions.load(), 3);
}

// A frame larger than the client reads is no broken stream: each one is
// told (not as a recovery) and retried from a fresh position with the usual
// back-off, however often it comes, where a second undecodable stream would
// stop the chat's stream.
TEST(StreamTask, AFrameAboveTheLimitIsToldAndRetriedEveryTime) {
  const Error line = MakeError<daemon::StreamError>(
      daemon::StreamMalformed, MakeError<http::LineTooLongError>(http::kMaxEventStreamLine));
  const Error frame = MakeError<daemon::StreamError>(
      daemon::StreamMalformed, MakeError<http::FrameTooLargeError>(http::kMaxEventStreamLine));
  scripted s;
  s.steps = {{1, true, line}, {0, false, frame}, {0, false, line}, {2, true, {}}};
  running r;
  r.start(s);
  ASSERT_TRUE(r.next()->Event);
  std::vector<Clock::duration> waits;
  for (size_t n = 1; n <= 3; ++n) {
    auto d = r.next();
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->Event);
    EXPECT_TRUE(d->Retrying);
    EXPECT_FALSE(d->Recovering);
    EXPECT_TRUE(daemon::FrameTooLarge(d->Err)) << d->Err.Message();
    waits.push_back(r.time.releaseWait(n));
  }
  const std::vector<Clock::duration> want = {500ms, 1s, 2s};
  EXPECT_EQ(waits, want);
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(r.next()->Event);  // read again after all
  EXPECT_EQ(s.resets.load(), 3);                             // one per frame above the limit
  r.task.reset();
  EXPECT_EQ(s.subscriptions.load(), 4);
  EXPECT_EQ(s.resets.load(), 4);  // and the one on leaving
}

TEST(StreamTask, ARejectedStreamIsNeverRetried) {
  scripted s;
  s.steps = {{0, false, failure(daemon::StreamRejected, "session closed")}};
  running r;
  r.start(s);
  auto d = r.next();
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->Recovering);
  EXPECT_EQ(d->Err.Message(), "session closed");
  EXPECT_FALSE(r.next());
  EXPECT_EQ(s.subscriptions.load(), 1);
  EXPECT_EQ(s.resets.load(), 1);
}

TEST(StreamTask, ClosingWhileTheQueueIsFullEndsTheTaskAndResetsThePosition) {
  scripted s;
  s.steps = {{40, true, {}}};  // more than the queue holds
  running r;
  r.start(s);
  for (int i = 0; i < 2000 && r.queue->size() < kQueueCapacity; ++i)
    std::this_thread::sleep_for(1ms);
  ASSERT_EQ(r.queue->size(), kQueueCapacity);  // the task blocks; nothing beyond is buffered
  r.cancel();
  r.task.reset();  // joins: the task ended promptly
  EXPECT_EQ(s.resets.load(), 1);
  EXPECT_EQ(r.queue->size(), kQueueCapacity);
}

TEST(StreamTask, TheWaitTurnsDeliveriesIntoMessagesAndAClosedQueueIntoClosed) {
  chatRecord chat = probe::Record(
      NewChatModel(daemon::Session{}, std::make_shared<daemon::ChatClient>(nullptr, "s", "c")));
  chat.SessionID = "s";
  daemon::StreamEvent ev;
  ev.Type = "text";
  ASSERT_TRUE(chat.eventChan->put(Context::Background(),
                                  {std::make_shared<daemon::StreamEvent>(ev), {}, false}));
  ASSERT_TRUE(chat.eventChan->put(Context::Background(), {nullptr, New("bad"), true}));
  terminalui::Msg m = chat.waitForNextEvent()();
  ASSERT_NE(m.As<ChatStreamEventMsg>(), nullptr);
  EXPECT_EQ(m.As<ChatStreamEventMsg>()->Generation, chat.Generation);
  m = chat.waitForNextEvent()();
  ASSERT_NE(m.As<ChatStreamResultMsg>(), nullptr);
  EXPECT_TRUE(m.As<ChatStreamResultMsg>()->Recovering);
  chat.eventChan->close();
  m = chat.waitForNextEvent()();
  ASSERT_NE(m.As<ChatStreamClosedMsg>(), nullptr);
  EXPECT_EQ(m.As<ChatStreamClosedMsg>()->SessionID, "s");
}

}  // namespace
}  // namespace veltra::chat::detail
