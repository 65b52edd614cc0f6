/*
 * Moves a value along a cubic curve through a chain of one-shot timers. Animate takes a new
 * identity and requests the first frame; each frame Update accepts requests the next, until the
 * value arrives. A frame with an older identity is dropped and requests nothing, which ends its
 * chain.
 */
#include "terminalui/animation.hpp"

#include <algorithm>
#include <atomic>

namespace veltra::terminalui {

namespace {

// Frames of every animation of the process are told apart by this number.
uint64_t nextAnimationID() {
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

double EaseOut(double t) {
  t = std::clamp(t, 0.0, 1.0);
  const double u = 1.0 - t;
  return 1.0 - u * u * u;
}

Animation::Animation(double at, Clock::duration duration, int fps)
    : value_(at), from_(at), target_(at), duration_(duration), fps_(fps) {}

Cmd Animation::Animate(double target, std::optional<Clock::time_point> start) {
  // Taken even when the value already stands at target, so pending frames of an earlier run stop
  // matching.
  id_ = nextAnimationID();
  from_ = value_;
  target_ = target;
  start_ = start;
  running_ = from_ != target_;
  if (!running_) return {};
  return nextFrame();
}

bool Animation::Owns(const Msg& msg) const {
  const auto* frame = msg.As<AnimationFrameMsg>();
  return frame != nullptr && id_ != 0 && frame->ID == id_;
}

Cmd Animation::Update(const Msg& msg) {
  if (!running_ || !Owns(msg)) return {};
  const auto at = msg.As<AnimationFrameMsg>()->At;
  // At 24 fps over 180 ms the first frame gets t of about 0.23, which eases to about 0.55 of the
  // way.
  if (!start_) start_ = at - interval();
  const double total = std::chrono::duration<double>(duration_).count();
  const double elapsed = std::chrono::duration<double>(at - *start_).count();
  // A zero duration arrives on its first frame instead of dividing by zero.
  const double t = total > 0 ? elapsed / total : 1.0;
  if (t >= 1.0) {
    value_ = target_;
    running_ = false;
    return {};
  }
  value_ = from_ + (target_ - from_) * EaseOut(t);
  return nextFrame();
}

Clock::duration Animation::interval() const {
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(1.0 / std::max(fps_, 1)));
}

Cmd Animation::nextFrame() const {
  // The timer captures a copy of the identity, not this, so it may outlive the animation.
  const uint64_t id = id_;
  return Tick(interval(), [id](Clock::time_point at) { return Msg(AnimationFrameMsg{id, at}); });
}

}  // namespace veltra::terminalui
