// The terminal reader's scanning of long input that arrives in 4 KiB reads:
// a 1 MiB bracketed paste (decoded key by key into one paste event) against
// a 1 MiB clipboard reply (one string sequence that stays unfinished until
// its last read). A reply must not cost much more than a paste of its size;
// rescanning the pending reply from its start on every read (the reference
// scanner) grows with the square of its length.
#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <chrono>
#include <string>
#include <vector>

#include "cellvane/detail/event_scanner.hpp"
#include "cellvane/detail/key_table.hpp"
#include "ratio_reporter.hpp"

namespace {

using namespace veltra::cellvane;
using Clock = std::chrono::steady_clock;

constexpr size_t kPayload = 1 << 20;
constexpr size_t kRead = 4096;

std::string filler(size_t n) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string s(n, 'A');
  for (size_t i = 0; i < n; ++i) s[i] = kChars[(i * 7 + i / 64) % 64];
  return s;
}

const keySequenceTable& table() {
  static const keySequenceTable t = buildKeysTable({}, "", false);
  return t;
}

// Feeds input in 4 KiB reads at one instant (no timer fires) and returns the
// number of events delivered.
size_t decodeInReads(const std::string& input, bool incremental) {
  detail::eventScanner scanner(EventDecoder{}, table(), true, nullptr);
  scanner.setIncremental(incremental);
  const Clock::time_point now = Clock::now();
  detail::pendingInput pending(scanner, nullptr, std::chrono::milliseconds(50), now);
  size_t events = 0;
  for (size_t off = 0; off < input.size(); off += kRead) {
    events += pending.onChunk(std::string_view(input).substr(off, kRead), now).size();
  }
  return events;
}

void run(benchmark::State& state, const std::string& input, bool incremental, size_t wantEvents) {
  for (auto _ : state) {
    const size_t n = decodeInReads(input, incremental);
    if (n != wantEvents) {
      state.SkipWithError("unexpected number of events");
      break;
    }
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

const std::string& paste() {
  static const std::string s = "\x1b[200~" + filler(kPayload) + "\x1b[201~";
  return s;
}
const std::string& reply() {
  static const std::string s = "\x1b]5522;type=image/png;" + filler(kPayload) + "\x07";
  return s;
}

void BM_Paste(benchmark::State& state) { run(state, paste(), true, 3); }
void BM_ClipboardReply(benchmark::State& state) { run(state, reply(), true, 1); }
void BM_ClipboardReplyRescanning(benchmark::State& state) { run(state, reply(), false, 1); }

BENCHMARK(BM_Paste)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ClipboardReply)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ClipboardReplyRescanning)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  const veltra::bench::Side paste{"BM_Paste", "a 1 MiB paste"};
  const std::vector<veltra::bench::Comparison> comparisons = {
      {"1 MiB clipboard reply in 4 KiB reads",
       {"BM_ClipboardReply", "the clipboard reply"},
       paste,
       false,
       "aim: 2.00x or less"},
      {"the reply rescanned from its start on every read",
       {"BM_ClipboardReplyRescanning", "the rescanning reply"},
       paste,
       false,
       ""},
  };
  return veltra::bench::RunInterleaved(argc, argv, comparisons, {}, {.warmups = 1, .rounds = 3})
             ? 0
             : 1;
}
