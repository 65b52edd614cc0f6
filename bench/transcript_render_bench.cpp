// The transcript renderer over a settled history of 500 entries (questions,
// answers with markdown and code, sign-offs, and bursts of thinking and tool
// calls): a re-render with warm caches against the first, cold render of
// fresh texts (aim 0.10x or less), and redrawing one block after a fold
// toggle against rebuilding every row.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ratio_reporter.hpp"
#include "tui/transcript/marks.hpp"
#include "tui/transcript/renderer.hpp"

namespace {

using namespace veltra::transcript;

// 500 entries in turns of six; salt makes every text new, so nothing of an
// earlier history is found in the process-wide caches.
std::vector<HistoryEntry> history(int salt) {
  std::vector<HistoryEntry> h;
  for (int i = 0; h.size() < 500; ++i) {
    HistoryEntry u;
    u.Kind = "user";
    u.Text = fmt::format("question {} s{}: why does the build fail on step {}?", i, salt, i);
    u.Timestamp = 1'700'000'000'000 + i * 60'000;
    h.push_back(u);
    HistoryEntry t;
    t.Kind = "thinking";
    t.Text = fmt::format("look at step {} s{}", i, salt);
    t.ElapsedMs = 1200;
    h.push_back(t);
    HistoryEntry tool;
    tool.Kind = "tool";
    tool.ToolName = "shell";
    tool.ToolArgs.emplace();
    (*tool.ToolArgs)["command"] = veltra::json::RawValue{fmt::format("\"go test ./pkg{}/...\"", i)};
    tool.ToolResult = fmt::format("ok pkg{} s{}", i, salt);
    h.push_back(tool);
    HistoryEntry a;
    a.Kind = "assistant";
    a.Text = fmt::format(
        "The step **{}** fails because of `flag{}` (s{}). Change it like this:\n\n"
        "```go\nfunc step{}() error {{\n\treturn run(\"{}\")\n}}\n```\n\n"
        "- run the tests again\n- then commit the change with a message that says why\n",
        i, i, salt, i, i);
    a.Timestamp = u.Timestamp + 9000;
    h.push_back(a);
    HistoryEntry end;
    end.Kind = "turn_end";
    end.Mood = "done";
    end.ElapsedMs = 9000;
    end.Tools = 1;
    end.Timestamp = a.Timestamp;
    h.push_back(end);
    HistoryEntry note;
    note.Kind = "note";
    note.Text = fmt::format("note {} s{}", i, salt);
    h.push_back(note);
  }
  h.resize(500);
  return h;
}

size_t settleAll(const TranscriptRenderer& r, const std::vector<HistoryEntry>& h) {
  const DisplayFlags flags;
  size_t rows = 0;
  for (size_t i = 0; i < h.size(); ++i) {
    rows += r.Settle(std::span(h).first(i), h[i], flags).first.size();
  }
  return rows;
}

void BM_TranscriptCold(benchmark::State& state) {
  static int salt = 0;
  TranscriptRenderer r;
  for (auto _ : state) {
    state.PauseTiming();
    const auto h = history(++salt);
    state.ResumeTiming();
    benchmark::DoNotOptimize(settleAll(r, h));
  }
}
BENCHMARK(BM_TranscriptCold)->Unit(benchmark::kMillisecond);

void BM_TranscriptWarm(benchmark::State& state) {
  TranscriptRenderer r;
  const auto h = history(-1);
  settleAll(r, h);
  for (auto _ : state) benchmark::DoNotOptimize(settleAll(r, h));
}
BENCHMARK(BM_TranscriptWarm)->Unit(benchmark::kMillisecond);

// The chat's work for one click on a burst's fold: flip the key, draw that
// burst's block again.
void BM_FoldToggle(benchmark::State& state) {
  TranscriptRenderer r;
  const auto h = history(-2);
  settleAll(r, h);
  const size_t at = 250 - 250 % 6 + 1;  // a burst's first entry
  const std::string key = entryKey(h[at]);
  const DisplayFlags flags;
  for (auto _ : state) {
    (*r.Open)[key] = !(*r.Open)[key];
    benchmark::DoNotOptimize(
        r.BurstBlock(std::span(h).first(at), std::span(h).subspan(at, 2), flags));
  }
}
BENCHMARK(BM_FoldToggle)->Unit(benchmark::kMicrosecond);

void BM_FullRebuild(benchmark::State& state) {
  TranscriptRenderer r;
  const auto h = history(-2);
  settleAll(r, h);
  for (auto _ : state) benchmark::DoNotOptimize(settleAll(r, h));
}
BENCHMARK(BM_FullRebuild)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  using veltra::bench::Comparison;
  const std::vector<Comparison> comparisons{
      {"500 settled entries",
       {"BM_TranscriptWarm", "warm re-render"},
       {"BM_TranscriptCold", "first, cold render"},
       false,
       "aim: 0.10x or less"},
      {"fold toggle",
       {"BM_FoldToggle", "one burst redrawn"},
       {"BM_FullRebuild", "every row rebuilt"},
       false,
       ""},
  };
  return veltra::bench::RunInterleaved(argc, argv, comparisons) ? 0 : 1;
}
