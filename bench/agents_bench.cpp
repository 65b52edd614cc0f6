// The agents graph's layout plus one drawn frame (the whole page: canvas,
// edges, nodes, side pane and footer) for a family of 1,000 agents against
// the same for 200: the work should grow about linearly with the agents
// (aim: 6x or less). The median time of the 200-agent side is then set
// against the 120 ms of one animation frame.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <map>
#include <string>
#include <vector>

#include "ratio_reporter.hpp"
#include "tui/agents/agents.hpp"

namespace {

using namespace veltra;

// A tree of branching 8 (the daemon's order: parents before children), with
// a running agent every 7th and finished leaves among the last.
agents::Model family(int n) {
  agents::Model m(nullptr, "a0000");
  m.SetSize(160, 50);
  agents::agentsSnapshotMsg s;
  s.Root = "a0000";
  for (int i = 0; i < n; ++i) {
    daemon::AgentNode a;
    a.Session.ID = fmt::format("a{:04}", i);
    if (i > 0) a.Parent = fmt::format("a{:04}", (i - 1) / 8);
    a.Session.Title = fmt::format("agent number {}", i);
    a.Name = a.Session.Title;
    a.Session.Model = "m-large";
    a.Session.CreatedAt = 1700000000000 + i;
    a.Running = i % 7 == 0;
    a.Closed = i > n / 2 && i % 3 == 0;
    a.Activity.OutputUTF8Bytes = 1000 * i;
    s.Nodes.push_back(std::move(a));
  }
  s.Gen = m.Gen;
  (void)m.Update(s);
  return m;
}

void frames(benchmark::State& state, int n) {
  agents::Model m = family(n);
  for (auto _ : state) {
    m.layout();
    std::string page = m.View();
    benchmark::DoNotOptimize(page);
  }
}

void BM_Frame1000(benchmark::State& state) { frames(state, 1000); }
void BM_Frame200(benchmark::State& state) { frames(state, 200); }
BENCHMARK(BM_Frame1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Frame200)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, double> medians;
  const std::vector<veltra::bench::Comparison> comparisons = {
      {"agents graph layout plus frame, 1,000 agents",
       {"BM_Frame1000", "1,000 agents", false},
       {"BM_Frame200", "200 agents", false},
       false,
       "aim: 6.00x or less (near linear)"},
  };
  if (!veltra::bench::RunInterleaved(argc, argv, comparisons, {},
                                     {.warmups = 1, .rounds = 5, .medians = &medians})) {
    return 1;
  }
  if (auto it = medians.find("BM_Frame200"); it != medians.end()) {
    fmt::print("200 agents: {:.2f} ms a frame, {:.1f}% of one 120 ms animation frame\n", it->second,
               it->second / 120.0 * 100);
  }
  return 0;
}
