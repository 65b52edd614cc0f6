// The transcript's markdown and code highlighting on their hot paths:
// streaming a 100 KB answer in 20-byte deltas at width 100 (the cost of the
// last tenth of the deltas against the first tenth: flat, not growing with
// the text), the growing render against a whole re-render at every step,
// HighlightLines on a 2,000-line diff warm against cold, and filling the
// transcript's history one settled entry at a time (each looked up by its id
// first, as the chat does) against appending the same entries to a plain
// vector, at 3,000 and at 30,000 entries, so that a cost per entry that grows
// with the history shows as a ratio growing with it; each pair runs
// interleaved in shuffled rounds (ratio_reporter.hpp).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ratio_reporter.hpp"
#include "tui/transcript/highlight.hpp"
#include "tui/transcript/history.hpp"
#include "tui/transcript/markdown.hpp"

namespace {

using namespace veltra::transcript;
using clock_type = std::chrono::steady_clock;

// An answer of paragraphs, lists, quotes, code and math, every block salted
// so that no iteration finds the pieces of another in the process-wide
// piece cache.
std::string answer(size_t bytes, int salt) {
  std::string s;
  for (int i = 0; s.size() < bytes; ++i) {
    s += fmt::format("## Section {} s{}\n\n", i, salt);
    s += fmt::format(
        "Paragraph s{} {} with *emphasis*, **strong** words, `inline code` and a formula "
        "$x_{}^2$ that wraps over a few rows at the width of the transcript column.\n\n",
        salt, i, i % 10);
    s +=
        fmt::format("- item one s{}\n- item two with a [link](http://example.org/{})\n\n", salt, i);
    s += fmt::format("> quoted s{} line\n> another\n\n", salt);
    s += fmt::format("```go\nfunc f{}() int {{ // s{}\n\treturn {}\n}}\n```\n\n", i, salt, i);
  }
  s.resize(bytes);
  return s;
}

constexpr size_t kDelta = 20;
constexpr int kWidth = 100;

// One whole stream per iteration, timing the first and the last tenth of
// its deltas.
void BM_StreamTenths(benchmark::State& state) {
  int salt = 0;
  double first = 0, last = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string text = answer(100 * 1024, ++salt);
    const size_t steps = text.size() / kDelta;
    state.ResumeTiming();
    GrowingMarkdown g;
    for (size_t k = 1; k <= steps; ++k) {
      const auto t0 = clock_type::now();
      auto r = g.grow(std::string_view(text).substr(0, k * kDelta), kWidth, false);
      const double dt = std::chrono::duration<double>(clock_type::now() - t0).count();
      benchmark::DoNotOptimize(r);
      if (!r.ok) state.SkipWithError("the text could not be cut");
      if (k <= steps / 10) first += dt;
      if (k > steps - steps / 10) last += dt;
    }
  }
  state.counters["first_tenth_ms"] = first * 1e3 / static_cast<double>(state.iterations());
  state.counters["last_tenth_ms"] = last * 1e3 / static_cast<double>(state.iterations());
  state.counters["last_over_first"] = first > 0 ? last / first : 0;
}
BENCHMARK(BM_StreamTenths)->Unit(benchmark::kMillisecond)->Iterations(3);

// A 10 KB stream: the growing render, and a whole re-render at every step.
void BM_GrowingSteps(benchmark::State& state) {
  int salt = 1000;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string text = answer(10 * 1024, ++salt);
    state.ResumeTiming();
    GrowingMarkdown g;
    for (size_t end = kDelta; end <= text.size(); end += kDelta) {
      benchmark::DoNotOptimize(g.grow(std::string_view(text).substr(0, end), kWidth, false));
    }
  }
}
BENCHMARK(BM_GrowingSteps)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_WholeRerenderSteps(benchmark::State& state) {
  const std::string text = answer(10 * 1024, 1);
  for (auto _ : state) {
    for (size_t end = kDelta; end <= text.size(); end += kDelta) {
      benchmark::DoNotOptimize(
          detail::renderMarkdown(std::string_view(text).substr(0, end), kWidth));
    }
  }
}
BENCHMARK(BM_WholeRerenderSteps)->Unit(benchmark::kMillisecond)->Iterations(3);

std::vector<std::string> diffLines() {
  std::vector<std::string> out;
  for (int i = 0; i < 2000; ++i) {
    switch (i % 4) {
      case 0:
        out.push_back(fmt::format("@@ -{},7 +{},8 @@ func handler{}()", i, i, i));
        break;
      case 1:
        out.push_back(fmt::format("-\told := compute({}, \"value\")", i));
        break;
      case 2:
        out.push_back(fmt::format("+\tnew := compute({}, \"value\") // changed", i));
        break;
      default:
        out.push_back(fmt::format(" \treturn result{}", i));
        break;
    }
  }
  return out;
}

void BM_HighlightCold(benchmark::State& state) {
  const auto lines = diffLines();
  const Lexer* lexer = lexerFor("change.diff");
  for (auto _ : state) {
    HighlightCache cache;
    benchmark::DoNotOptimize(HighlightLines(lines, lexer, &cache));
  }
}
BENCHMARK(BM_HighlightCold)->Unit(benchmark::kMicrosecond);

void BM_HighlightWarm(benchmark::State& state) {
  const auto lines = diffLines();
  const Lexer* lexer = lexerFor("change.diff");
  HighlightCache cache;
  HighlightLines(lines, lexer, &cache);
  for (auto _ : state) benchmark::DoNotOptimize(HighlightLines(lines, lexer, &cache));
}
BENCHMARK(BM_HighlightWarm)->Unit(benchmark::kMicrosecond);

// A settled reply as the chat stores it: its daemon id, speaker, time and a
// short text.
HistoryEntry settledEntry(int64_t i) {
  HistoryEntry e;
  e.Kind = std::string(KindAssistant);
  e.ID = fmt::format("01J9ZK3M5Q8R2T6V{:010d}", i);
  e.Seq = i + 1;
  e.Speaker = "Agent";
  e.Timestamp = 1700000000000 + i;
  e.Text = fmt::format(
      "Reply {}: the change is in place and the tests pass; the next step is the review.", i);
  return e;
}

// The history's bounds are above the count: no entry is evicted, as while
// reading a long session back.
void historyFill(benchmark::State& state, int64_t count) {
  for (auto _ : state) {
    BoundedHistory h(count, int64_t{1} << 40);
    for (int64_t i = 0; i < count; ++i) {
      HistoryEntry e = settledEntry(i);
      if (h.Find(e.ID) >= 0) {
        h.Replace(std::move(e));
      } else {
        h.Append(std::move(e));
      }
    }
    if (h.Len() != count) state.SkipWithError("an entry was lost");
    benchmark::DoNotOptimize(h);
  }
}

void vectorFill(benchmark::State& state, int64_t count) {
  for (auto _ : state) {
    std::vector<HistoryEntry> v;
    for (int64_t i = 0; i < count; ++i) v.push_back(settledEntry(i));
    benchmark::DoNotOptimize(v);
  }
}

void BM_HistoryFill3k(benchmark::State& state) { historyFill(state, 3000); }
void BM_VectorFill3k(benchmark::State& state) { vectorFill(state, 3000); }
void BM_HistoryFill30k(benchmark::State& state) { historyFill(state, 30000); }
void BM_VectorFill30k(benchmark::State& state) { vectorFill(state, 30000); }
BENCHMARK(BM_HistoryFill3k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VectorFill3k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistoryFill30k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VectorFill30k)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const std::vector<veltra::bench::Comparison> comparisons = {
      {"10 KB stream in 20-byte deltas",
       {"BM_WholeRerenderSteps", "a whole re-render at every step"},
       {"BM_GrowingSteps", "the growing render"},
       false,
       ""},
      {"HighlightLines, 2,000-line diff",
       {"BM_HighlightCold", "cold"},
       {"BM_HighlightWarm", "warm"},
       false,
       ""},
      {"History of 3,000 entries filled one settled entry at a time",
       {"BM_HistoryFill3k", "BoundedHistory, each entry found by id then appended"},
       {"BM_VectorFill3k", "a plain vector append of the same entries"},
       false,
       "aim: 3.00x or less"},
      {"History of 30,000 entries filled one settled entry at a time",
       {"BM_HistoryFill30k", "BoundedHistory, each entry found by id then appended"},
       {"BM_VectorFill30k", "a plain vector append of the same entries"},
       false,
       "aim: 3.00x or less"},
  };
  if (!veltra::bench::RunInterleaved(argc, argv, comparisons, {"BM_StreamTenths"},
                                     {.warmups = 1, .rounds = 5})) {
    return 1;
  }
  fmt::print("Streaming 100 KB at width 100: see last_over_first above (aim: 2.00x or less)\n");
  return 0;
}
