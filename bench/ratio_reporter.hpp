// A console reporter that also keeps each benchmark's best time per iteration
// (over repetitions, when asked for), so a program can print its ratios
// against the reference measured in the same run; RunBenchmarks runs them all
// through it.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace veltra::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        const double t = run.GetAdjustedRealTime();
        auto [it, inserted] = seconds_.try_emplace(run.run_name.function_name, t);
        if (!inserted && t < it->second) it->second = t;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Best time of the named benchmark function; 0 when it did not run.
  double time(const std::string& name) const {
    auto it = seconds_.find(name);
    return it == seconds_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> seconds_;
};

// Runs the benchmarks named on the command line through reporter. False when
// the command line held arguments that Google Benchmark does not know.
inline bool RunBenchmarks(int& argc, char** argv, RatioReporter& reporter) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return true;
}

}  // namespace veltra::bench
