// The terminal input decoder and the reader's scanning over arbitrary bytes,
// cut into reads and pauses chosen by the first input bytes. Checks that
// nothing crashes, that the shortcut for unfinished string sequences gives
// the events plain rescanning gives, that every byte is consumed once the
// input ends, and that a sequence delivered as unknown carries input bytes.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cellvane/decoder.hpp"
#include "cellvane/detail/event_scanner.hpp"
#include "cellvane/detail/key_table.hpp"

using namespace veltra::cellvane;
using Clock = std::chrono::steady_clock;

namespace {

const keySequenceTable& table() {
  static const keySequenceTable t = buildKeysTable({}, "", false);
  return t;
}

struct run {
  detail::eventScanner scanner;
  detail::pendingInput input;
  std::vector<Event> events;
  explicit run(bool incremental, Clock::time_point t0)
      : scanner(EventDecoder{}, table(), true, nullptr),
        input(scanner, nullptr, std::chrono::milliseconds(50), t0) {
    scanner.setIncremental(incremental);
  }
  void take(std::vector<Event> evs) {
    for (auto& e : evs) events.push_back(std::move(e));
  }
  void advance(Clock::time_point& now, Clock::duration d) {
    const auto until = now + d;
    while (auto t = input.timer()) {
      if (*t > until) break;
      now = *t;
      take(input.onTimer(now));
    }
    now = until;
  }
};

std::string_view rawOf(const Event& ev) {
  if (auto* u = ev.As<UnknownEvent>()) return u->Raw;
  if (auto* u = ev.As<UnknownCsiEvent>()) return u->Raw;
  if (auto* u = ev.As<UnknownSs3Event>()) return u->Raw;
  if (auto* u = ev.As<UnknownOscEvent>()) return u->Raw;
  if (auto* u = ev.As<UnknownDcsEvent>()) return u->Raw;
  if (auto* u = ev.As<UnknownApcEvent>()) return u->Raw;
  if (auto* u = ev.As<UnknownSosEvent>()) return u->Raw;
  if (auto* u = ev.As<UnknownPmEvent>()) return u->Raw;
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first byte seeds the read sizes and pauses; the rest is the input.
  uint32_t seed = data[0] * 2654435761u + 1;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  // The decoder alone: every call makes progress and stays in the buffer.
  {
    EventDecoder d;
    for (std::string_view rest = input; !rest.empty();) {
      DecodeResult r = d.Decode(rest);
      if (r.used == 0 || r.used > rest.size()) std::abort();
      rest.remove_prefix(r.used);
    }
  }

  const Clock::time_point t0 = Clock::time_point{} + std::chrono::hours(1);
  Clock::time_point nowA = t0, nowB = t0;
  run a(true, t0), b(false, t0);
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  static const int kPauses[] = {0, 1, 10, 50, 51, 120};
  for (size_t off = 0; off < input.size();) {
    size_t n = 1 + next() % 64;
    if (next() % 4 == 0) n = 4096;
    n = std::min(n, input.size() - off);
    const std::string_view chunk = input.substr(off, n);
    a.take(a.input.onChunk(chunk, nowA));
    b.take(b.input.onChunk(chunk, nowB));
    if (a.input.pending().size() > input.size()) std::abort();
    const auto pause = std::chrono::milliseconds(kPauses[next() % std::size(kPauses)]);
    a.advance(nowA, pause);
    b.advance(nowB, pause);
    off += n;
  }
  a.take(a.input.finish());
  b.take(b.input.finish());

  if (a.events.size() != b.events.size()) std::abort();
  for (size_t i = 0; i < a.events.size(); ++i) {
    if (!(a.events[i] == b.events[i])) std::abort();
  }
  // Once the input has ended nothing is left undecoded.
  if (!a.input.pending().empty()) std::abort();
  // Unknown sequences carry bytes of the input (records rewritten into text
  // are the exception, so this is checked only where no "_" could end one).
  if (input.find('_') == std::string_view::npos) {
    for (const Event& ev : a.events) {
      const std::string_view raw = rawOf(ev);
      if (!raw.empty() && !ev.Is<UnknownEvent>() && input.find(raw) == std::string_view::npos) {
        std::abort();
      }
    }
  }
  return 0;
}
