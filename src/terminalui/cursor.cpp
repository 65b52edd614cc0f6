/*
 * Blinks a cursor through a chain of timer ticks, each carrying the cursor's identity and current
 * tag. Both restart and stop raise the tag, so a tick already under way no longer matches and a
 * second Blink cannot leave two chains running.
 */
#include "terminalui/cursor.hpp"

#include <atomic>

#include "terminalui/detail/cursor_blink.hpp"

namespace veltra::terminalui {

Cmd Blink() {
  return []() -> Msg { return detail::initialBlinkMsg{}; };
}

namespace detail {
namespace {

uint64_t nextCursorID() {
  static std::atomic<uint64_t> last{0};
  return ++last;
}

}  // namespace

cursorBlink::cursorBlink() : id_(nextCursorID()) {}

Cmd cursorBlink::restart(const CursorStyle& style) {
  hidden_ = false;
  ++tag_;
  if (!style.Blink) return nullptr;
  const cursorBlinkMsg tick{id_, tag_};
  return Tick(style.BlinkInterval, [tick](Clock::time_point) -> Msg { return tick; });
}

void cursorBlink::stop() {
  hidden_ = false;
  ++tag_;
}

bool cursorBlink::update(const Msg& msg, const CursorStyle& style, bool focused, Cmd& next) {
  next = nullptr;
  if (msg.Is<initialBlinkMsg>()) {
    if (focused && style.Blink) next = restart(style);
    return true;
  }
  const auto* tick = msg.As<cursorBlinkMsg>();
  if (!tick) return false;
  // A stale or foreign tick still counts as handled, but next stays empty.
  if (tick->id != id_ || tick->tag != tag_ || !focused || !style.Blink) return true;
  // Read before restart, which always shows the cursor; the flip must follow it or the cursor
  // would never hide.
  const bool wasHidden = hidden_;
  next = restart(style);
  hidden_ = !wasHidden;
  return true;
}

}  // namespace detail
}  // namespace veltra::terminalui
