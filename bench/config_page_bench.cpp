// One frame of the configuration page: its page built and rendered at
// 100x40 with 1,000 declared settings against the same with 10. Only the
// shown rows are drawn, so the frame should cost about the same; the
// program prints the ratio (aim: 1.5x or less).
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

BENCHMARK_TEMPLATE(BM_ConfigFrame, 10)->Unit(benchmark::kMicrosecond)->Repetitions(3);
BENCHMARK_TEMPLATE(BM_ConfigFrame, 1000)->Unit(benchmark::kMicrosecond)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  veltra::bench::RatioReporter reporter;
  if (!veltra::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  const double small = reporter.time("BM_ConfigFrame<10>");
  const double large = reporter.time("BM_ConfigFrame<1000>");
  if (small > 0 && large > 0) {
    fmt::print(
        "Frame: {:.1f} us at 10 settings, {:.1f} us at 1,000; 1,000 / 10 = {:.2f}x "
        "(aim: 1.50x or less)\n",
        small, large, large / small);
  }
  return 0;
}
