#include "terminalui/animation.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace veltra::terminalui {
namespace {

using namespace std::chrono_literals;

// The frame that cmd's timer makes when it fires at `at`, without waiting:
// the program keeps timers, so the command only describes one.
Msg fire(const Cmd& cmd, Clock::time_point at, Clock::duration* after = nullptr) {
  EXPECT_TRUE(cmd);
  if (!cmd) return {};
  const Msg m = cmd();
  const auto* tick = m.As<TickMsg>();
  EXPECT_NE(tick, nullptr) << m.Describe();
  if (tick == nullptr) return {};
  if (after) *after = tick->After;
  return tick->Fn(at);
}

TEST(AnimationTest, EaseOutHoldsItsEndsAndClampsOutsideThem) {
  const struct { double t, want; } cases[] = {{-1, 0}, {0, 0}, {0.5, 0.875}, {1, 1}, {2, 1}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(EaseOut(c.t), c.want) << c.t;
  double last = 0;
  for (int i = 1; i <= 100; ++i) {
    const double v = EaseOut(i / 100.0);
    EXPECT_GT(v, last) << i;  // strictly rising: no frame stands still or goes back
    last = v;
  }
}

// The entrance effect: 180 ms at 24 frames per second from 0 to 1.
TEST(AnimationTest, FramesMoveTheValueAlongTheCurveUntilItArrives) {
  Animation a(0, 180ms, 24);
  EXPECT_FALSE(a.Running());
  const auto t0 = Clock::time_point{} + 10s;
  Cmd next = a.Animate(1, t0);
  ASSERT_TRUE(a.Running());
  EXPECT_DOUBLE_EQ(a.Value(), 0);

  Clock::duration after{};
  const Msg half = fire(next, t0 + 90ms, &after);
  EXPECT_NEAR(std::chrono::duration<double>(after).count(), 1.0 / 24, 1e-9);
  ASSERT_TRUE(a.Owns(half));
  next = a.Update(half);
  EXPECT_DOUBLE_EQ(a.Value(), 0.875);
  EXPECT_TRUE(a.Running());

  const Msg late = fire(next, t0 + 400ms);  // a late timer lands on the target, not past it
  EXPECT_FALSE(a.Update(late));
  EXPECT_DOUBLE_EQ(a.Value(), 1);
  EXPECT_FALSE(a.Running());
  // A frame after arrival changes nothing.
  EXPECT_FALSE(a.Update(late));
  EXPECT_DOUBLE_EQ(a.Value(), 1);
}

// Without a start, the curve starts one frame before the first frame, on
// whatever clock stamps the frames (the program's, which tests replace).
TEST(AnimationTest, TheCurveStartsOnTheFramesOwnClock) {
  const auto fake = Clock::time_point{} + 5s;  // far from the real clock
  Animation a(0, 100ms, 10);
  Cmd next = a.Animate(1);
  next = a.Update(fire(next, fake));
  EXPECT_DOUBLE_EQ(a.Value(), 1);
  EXPECT_FALSE(a.Running()) << "one frame of a 100 ms curve at 10 per second ends it";

  Animation b(0, 180ms, 24);
  next = b.Animate(1);
  next = b.Update(fire(next, fake));
  EXPECT_NEAR(b.Value(), EaseOut((1.0 / 24) / 0.18), 1e-6);
  b.Update(fire(next, fake + 90ms -
                          std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(1.0 / 24))));
  EXPECT_NEAR(b.Value(), 0.875, 1e-6);
}

TEST(AnimationTest, FramesOfAResetOrRestartedAnimationAreDropped) {
  const auto t0 = Clock::time_point{} + 10s;
  Animation a(0, 180ms, 24);
  const Cmd first = a.Animate(1, t0);
  const Msg stale = fire(first, t0 + 90ms);

  a.Reset();  // focus lost: back to the zero state
  EXPECT_FALSE(a.Running());
  EXPECT_FALSE(a.Owns(stale));
  EXPECT_FALSE(a.Update(stale));
  EXPECT_DOUBLE_EQ(a.Value(), 0);

  const Cmd second = a.Animate(1, t0 + 1s);
  EXPECT_FALSE(a.Owns(stale));
  EXPECT_FALSE(a.Update(stale));
  EXPECT_DOUBLE_EQ(a.Value(), 0);

  // Another animation's frames and other messages are not this one's.
  Animation b(0, 180ms, 24);
  const Msg other = fire(b.Animate(1, t0), t0 + 90ms);
  EXPECT_FALSE(a.Owns(other));
  EXPECT_FALSE(a.Owns(Msg(QuitMsg{})));
  EXPECT_FALSE(a.Owns(Msg()));

  ASSERT_TRUE(a.Owns(fire(second, t0 + 1s + 90ms)));
}

TEST(AnimationTest, ARetargetStartsFromWhereTheValueStands) {
  const auto t0 = Clock::time_point{} + 10s;
  Animation a(0, 100ms, 50);
  Cmd next = a.Animate(1, t0);
  next = a.Update(fire(next, t0 + 50ms));
  const double mid = a.Value();
  ASSERT_DOUBLE_EQ(mid, 0.875);

  next = a.Animate(0, t0 + 50ms);
  a.Update(fire(next, t0 + 100ms));
  EXPECT_DOUBLE_EQ(a.Value(), mid * (1 - 0.875));

  // Already at the target: nothing to animate.
  Animation idle(0.5, 100ms, 50);
  EXPECT_FALSE(idle.Animate(0.5, t0));
  EXPECT_FALSE(idle.Running());
}

}  // namespace
}  // namespace veltra::terminalui
