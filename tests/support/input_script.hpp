// Drives the terminal reader's pending-input state through a script of
// chunks and pauses on a simulated clock, firing the escape timer at the
// times it was armed for, so timing behaviour is tested without sleeping.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "cellvane/detail/event_scanner.hpp"
#include "cellvane/events.hpp"
#include "platform/quote.hpp"

namespace veltra::testsupport {

struct InputStep {
  std::string bytes;  // arrive at the current time, unless empty
  int waitMs = 0;     // then this much time passes
};
inline InputStep Bytes(std::string b) { return {std::move(b), 0}; }
inline InputStep Wait(int ms) { return {{}, ms}; }

struct TimedEvent {
  double ms;  // since the script started
  cellvane::Event ev;
};

class InputScript {
 public:
  using Clock = std::chrono::steady_clock;

  explicit InputScript(cellvane::detail::eventScanner& scanner, cellvane::Logger* logger = nullptr)
      : t0_(Clock::time_point{} + std::chrono::hours(1)),
        now_(t0_),
        input_(scanner, logger, std::chrono::milliseconds(50), t0_) {}

  // Runs the steps; the events so far, with their times.
  const std::vector<TimedEvent>& Run(const std::vector<InputStep>& steps) {
    for (const InputStep& step : steps) {
      if (!step.bytes.empty()) take(input_.onChunk(step.bytes, now_));
      if (step.waitMs > 0) Advance(std::chrono::milliseconds(step.waitMs));
    }
    return events_;
  }

  void Advance(Clock::duration d) {
    const Clock::time_point until = now_ + d;
    while (auto timer = input_.timer()) {
      if (*timer > until) break;
      now_ = *timer;
      take(input_.onTimer(now_));
    }
    now_ = until;
  }

  // The input ends: everything pending is decoded as expired.
  const std::vector<TimedEvent>& Finish() {
    take(input_.finish());
    return events_;
  }

  cellvane::detail::pendingInput& input() { return input_; }
  const std::vector<TimedEvent>& events() const { return events_; }

 private:
  void take(std::vector<cellvane::Event> evs) {
    const double ms = std::chrono::duration<double, std::milli>(now_ - t0_).count();
    for (auto& ev : evs) events_.push_back({ms, std::move(ev)});
  }

  Clock::time_point t0_, now_;
  cellvane::detail::pendingInput input_;
  std::vector<TimedEvent> events_;
};

// A short, readable form of an event for test tables: "press ctrl+up",
// "press a 'A'" (with its text when that differs from the keystroke),
// "release ...", "paste \"...\"", "unknown \"...\"", "unknown-osc \"...\"",
// or the type name for the rest.
inline std::string Brief(const cellvane::Event& ev) {
  using namespace cellvane;
  auto key = [](const char* what, const Key& k) {
    std::string s = std::string(what) + " " + k.Keystroke();
    if (!k.Text.empty() && k.Text != k.Keystroke()) s += " " + Quote(k.Text);
    return s;
  };
  if (const auto* k = ev.As<KeyPressEvent>()) return key("press", *k);
  if (const auto* k = ev.As<KeyReleaseEvent>()) return key("release", *k);
  if (const auto* p = ev.As<PasteEvent>()) return "paste " + Quote(p->Content);
  if (const auto* u = ev.As<UnknownEvent>()) return "unknown " + Quote(u->Raw);
  if (const auto* u = ev.As<UnknownCsiEvent>()) return "unknown-csi " + Quote(u->Raw);
  if (const auto* u = ev.As<UnknownSs3Event>()) return "unknown-ss3 " + Quote(u->Raw);
  if (const auto* u = ev.As<UnknownOscEvent>()) return "unknown-osc " + Quote(u->Raw);
  if (const auto* u = ev.As<UnknownDcsEvent>()) return "unknown-dcs " + Quote(u->Raw);
  if (const auto* u = ev.As<UnknownApcEvent>()) return "unknown-apc " + Quote(u->Raw);
  return std::string(ev.TypeName());
}

inline std::vector<std::string> Briefs(const std::vector<TimedEvent>& evs) {
  std::vector<std::string> out;
  for (const auto& e : evs) out.push_back(Brief(e.ev));
  return out;
}

}  // namespace veltra::testsupport
