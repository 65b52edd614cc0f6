#include "terminalui/animation.hpp"

namespace veltra::terminalui {

double EaseOut(double t) { return t; }

Animation::Animation(double at, Clock::duration duration, int fps)
    : value_(at), from_(at), target_(at), duration_(duration), fps_(fps) {}

Cmd Animation::Animate(double, Clock::time_point) { return {}; }
bool Animation::Owns(const Msg&) const { return false; }
Cmd Animation::Update(const Msg&) { return {}; }
Cmd Animation::nextFrame() const { return {}; }

}  // namespace veltra::terminalui
