// One frame of the configuration page: its page built and rendered at
// 100x40 with 1,000 declared settings against the same with 10. Only the
// shown rows are drawn, so the frame should cost about the same; the two
// sizes run in interleaved rounds and the program prints their ratio (aim:
// 1.5x or less).
#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <string>
#include <vector>

#include "ratio_reporter.hpp"
#include "tui/settings/config_page.hpp"

namespace {

using namespace veltra;

settings::configLoadedMsg loaded(int n, int64_t gen) {
  settings::configLoadedMsg msg;
  msg.Gen = gen;
  msg.Settings.ETag = "\"e\"";
  daemon::ExtensionSettingsSection section;
  section.Name = "bench";
  section.Label = "Bench";
  section.Category = "tools";
  for (int i = 0; i < n; ++i) {
    daemon::ExtensionSetting s;
    s.Key = fmt::format("setting_{:04}", i);
    s.Label = fmt::format("setting number {}", i);
    s.Description = "a declared setting of the bench extension";
    s.Kind = i % 2 == 0 ? "integer" : "boolean";
    if (i % 2 == 0) {
      s.Default.Number = i;
    } else {
      s.Default.Boolean = true;
    }
    section.Fields.push_back(std::move(s));
  }
  msg.Settings.Sections.push_back(std::move(section));
  return msg;
}

template <int N>
void BM_ConfigFrame(benchmark::State& state) {
  settings::ConfigPageModel page = settings::NewConfigPageModel(nullptr);
  page.SetSize(100, 40);
  (void)page.Update(loaded(N, page.Generation));
  if (page.Loading) state.SkipWithError("the page did not take its sections");
  const chrome::Chrome look{};
  for (auto _ : state) {
    const chrome::Page frame = page.Page();
    benchmark::DoNotOptimize(frame.Render(100, 40, look));
  }
}

BENCHMARK_TEMPLATE(BM_ConfigFrame, 10)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_ConfigFrame, 1000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  const std::vector<veltra::bench::Comparison> comparisons = {
      {"a frame of the configuration page, 1,000 settings against 10",
       {"BM_ConfigFrame<1000>", "1,000 settings"},
       {"BM_ConfigFrame<10>", "10 settings"},
       false,
       "aim: 1.50x or less"},
  };
  return veltra::bench::RunInterleaved(argc, argv, comparisons, {}, {.warmups = 1, .rounds = 5})
             ? 0
             : 1;
}
