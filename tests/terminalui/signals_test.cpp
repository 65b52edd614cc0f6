// The runtime's signal watch taken in two steps: the signals are the
// runtime's from Install on, and what came before Watch is not lost.
#include "terminalui/detail/signals.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace veltra::terminalui::detail {
namespace {

using namespace std::chrono_literals;

bool waitUntil(const std::atomic<int>& n, int want) {
  const auto limit = std::chrono::steady_clock::now() + 5s;
  while (n.load() < want) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

void (*handlerOf(int sig))(int) {
  struct sigaction now {};
  ::sigaction(sig, nullptr, &now);
  return now.sa_handler;
}

TEST(SignalWatchTest, SignalsBeforeWatchAreDeliveredOnceItStarts) {
  std::atomic<int> resized{0}, stopped{0};
  signalWatch watch;
  ASSERT_FALSE(watch.Install(
      true, true, [&] { resized.fetch_add(1); }, [&] { stopped.fetch_add(1); }));
  EXPECT_NE(handlerOf(SIGWINCH), SIG_DFL);
  EXPECT_NE(handlerOf(SIGTSTP), SIG_DFL);
  ::kill(::getpid(), SIGWINCH);
  ::kill(::getpid(), SIGTSTP);   // the runtime's handler: the process goes on
  EXPECT_EQ(resized.load(), 0);  // nothing watches yet: the bytes wait in the pipe
  watch.Watch();
  watch.Watch();  // a second call starts nothing more
  EXPECT_TRUE(waitUntil(resized, 1));
  EXPECT_TRUE(waitUntil(stopped, 1));
  ::kill(::getpid(), SIGWINCH);
  EXPECT_TRUE(waitUntil(resized, 2));
  watch.Stop();
  EXPECT_EQ(handlerOf(SIGWINCH), SIG_DFL);
  EXPECT_EQ(handlerOf(SIGTSTP), SIG_DFL);
}

TEST(SignalWatchTest, StopWithoutWatchGivesTheSignalsBack) {
  std::atomic<int> resized{0};
  {
    signalWatch watch;
    ASSERT_FALSE(watch.Install(
        true, false, [&] { resized.fetch_add(1); }, nullptr));
    ::kill(::getpid(), SIGWINCH);
    watch.Stop();
    EXPECT_EQ(handlerOf(SIGWINCH), SIG_DFL);
    watch.Watch();  // stopped: starts nothing
  }
  EXPECT_EQ(resized.load(), 0);
}

}  // namespace
}  // namespace veltra::terminalui::detail
