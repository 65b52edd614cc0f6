// A value that moves over time on an eased curve, driven by the loop's
// timers: Animate starts it and returns the first frame's timer; each frame
// message handed back through Update moves the value and returns the next
// timer, until the value arrives. Every frame is an AnimationFrameMsg that
// carries the identity of the animation that made it, so a model can claim
// all frames (msg.Is<AnimationFrameMsg>()) and hand them to Update, which
// drops those of an animation that was reset or replaced. Time is read only
// from the frames, which the program's clock stamps.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "terminalui/command.hpp"

namespace veltra::terminalui {

// The timer message of an animation.
struct AnimationFrameMsg {
  uint64_t ID = 0;
  Clock::time_point At;
  bool operator==(const AnimationFrameMsg&) const = default;
};

// Ease-out cubic on 0 to 1: fast at first, settling gently; t is held
// within 0 and 1.
double EaseOut(double t);

class Animation {
 public:
  // An idle value standing at 0 (the zero state).
  Animation() = default;
  // An idle value standing at `at`, moving over `duration` with `fps`
  // frames per second once it is set moving.
  Animation(double at, Clock::duration duration, int fps);

  // Sets the value moving from where it stands to target; returns the first
  // frame's timer (none when it is already there). The curve starts at
  // `start`, or, without one, one frame interval before the first frame
  // fires (so the first frame shows the first step).
  Cmd Animate(double target, std::optional<Clock::time_point> start = std::nullopt);

  // Whether msg is a frame of this animation.
  bool Owns(const Msg& msg) const;

  // A frame message of this animation moves the value to where the curve
  // stands at the frame's time and returns the next frame's timer while it
  // is still moving. Other messages change nothing and give no command.
  Cmd Update(const Msg& msg);

  // The current value (between the start and the target).
  double Value() const { return value_; }
  // Whether it is moving.
  bool Running() const { return running_; }

  // Back to the zero state: idle at 0; pending frames are dropped.
  void Reset() { *this = Animation(0, duration_, fps_); }

 private:
  Cmd nextFrame() const;
  Clock::duration interval() const;

  uint64_t id_ = 0;
  double value_ = 0, from_ = 0, target_ = 0;
  Clock::duration duration_{std::chrono::milliseconds(180)};
  int fps_ = 24;
  std::optional<Clock::time_point> start_;
  bool running_ = false;
};

}  // namespace veltra::terminalui
