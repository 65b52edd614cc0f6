// The editor adapter's hot paths. First, once: 100,000 streamed 20-byte
// text deltas of one message queued as fast as they come for an output
// throttled to 1 MB/s; it prints the lines written and the peak of unsent
// bytes (the writer's bound is 4 MiB). Then, as benchmarks: checking and
// translating one session/prompt line carrying a 10 MiB image, beside the
// JSON reader's parse of the same line, the two run in interleaved rounds;
// the ratio is printed at the end (aim: at most 1.5).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "acp/detail/prompt.hpp"
#include "acp/detail/rpc.hpp"
#include "acp/detail/writer.hpp"
#include "platform/json/reader.hpp"
#include "ratio_reporter.hpp"

namespace {

namespace acp = veltra::acp::detail;
namespace json = veltra::json;
using Clock = std::chrono::steady_clock;

// Accepts at most 1 MB per second of wall time, counting lines.
class ThrottledOutput final : public veltra::sys::Writer {
 public:
  veltra::Result<size_t> Write(std::string_view data) override {
    const size_t n = std::min<size_t>(data.size(), 16384);
    written_ += n;
    for (size_t i = 0; i < n; ++i) lines_ += data[i] == '\n';
    const auto due = start_ + std::chrono::microseconds(written_);  // 1 byte per microsecond
    std::this_thread::sleep_until(due);
    return n;
  }
  size_t lines() const { return lines_; }

 private:
  Clock::time_point start_ = Clock::now();
  size_t written_ = 0;
  size_t lines_ = 0;
};

void throttledDeltas() {
  ThrottledOutput out;
  acp::writer w(out);
  auto [ctx, cancel] = veltra::WithCancel(veltra::Context::Background());
  std::jthread task([&w, c = ctx] { w.run(c); });
  const std::string delta(20, 'd');
  size_t refused = 0;
  const auto start = Clock::now();
  for (int i = 0; i < 100000; ++i) {
    if (w.enqueueText("0193b2a4-7c1d-7e8f-9a0b-1c2d3e4f5a6b", "agent_message_chunk", "m1",
                      {delta, "", ""})) {
      ++refused;
      break;
    }
  }
  acp::barrier b = w.flush();
  w.wait(b, veltra::Context::Background());
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  cancel();
  std::printf(
      "throttled deltas: 100000 x 20 bytes to 1 MB/s: %zu lines written, peak unsent %zu bytes "
      "(bound 4194304)%s, %.2f s\n",
      out.lines(), w.peakUnsent(), refused ? ", REFUSED" : "", seconds);
}

const std::string& imagePromptLine() {
  static const std::string line = [] {
    std::string data;
    data.reserve(10 << 20);
    static constexpr char kB64[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    uint64_t state = 1;
    while (data.size() < (10u << 20)) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      data.push_back(kB64[(state >> 33) % 64]);
    }
    return fmt::format(
        R"({{"jsonrpc":"2.0","id":12,"method":"session/prompt","params":{{"sessionId":)"
        R"("0193b2a4-7c1d-7e8f-9a0b-1c2d3e4f5a6b","prompt":[{{"type":"text","text":"what is in)"
        R"( this picture?"}},{{"type":"image","mimeType":"image/png","data":"{}"}}]}}}})",
        data);
  }();
  return line;
}

void BM_ReaderAlone(benchmark::State& state) {
  const std::string& line = imagePromptLine();
  for (auto _ : state) {
    auto doc = json::Parse(line);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_ReaderAlone)->Unit(benchmark::kMillisecond);

void BM_ParseAndTranslate(benchmark::State& state) {
  const std::string& line = imagePromptLine();
  for (auto _ : state) {
    // The read loop hands parse the line it has read; the copy made here
    // stands for that line and is not timed.
    state.PauseTiming();
    std::string read = line;
    state.ResumeTiming();
    acp::parsed p = acp::parse(std::move(read));
    auto blocks = acp::translatePrompt(acp::lenientMember(*p.req.params, "prompt"), p.req.doc);
    if (!blocks.ok() || blocks->blocks.size() != 2) {
      state.SkipWithError("the prompt did not translate");
    }
    benchmark::DoNotOptimize(blocks);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_ParseAndTranslate)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  throttledDeltas();
  const std::vector<veltra::bench::Comparison> comparisons = {
      {"a session/prompt line with a 10 MiB image",
       {"BM_ParseAndTranslate", "checked and translated"},
       {"BM_ReaderAlone", "the JSON reader's parse alone"},
       false,
       "aim: 1.50x or less"},
  };
  return veltra::bench::RunInterleaved(argc, argv, comparisons, {}, {.warmups = 1, .rounds = 5})
             ? 0
             : 1;
}
