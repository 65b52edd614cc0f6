// How a benchmark program measures one side against its reference so that a
// shared, loaded machine cannot fool the ratio: every side first runs a few
// warm-up times unreported, then in each of several rounds every side runs
// once, in an order shuffled anew for the round, so that a burst of load from
// elsewhere falls on both sides alike. Each round gives one wall-clock ratio
// and one ratio of the calling thread's CPU time (Google Benchmark's CPU
// time, which leaves out other threads, such as an in-process test daemon's);
// the medians are printed with their range over the rounds. A side whose CPU
// is not its calling thread's reports it in a counter (kClientCPU, kChildCPU,
// kProcessCPU, kHopCPU: seconds per iteration), printed beside the others
// when both sides have it. A comparison with an aim prints whether its figure met it.
// RatioReporter and RunBenchmarks stay for programs that print ratios of best
// times.
#pragma once

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <regex>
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

// One side of a comparison: a registered benchmark function and what it is.
struct Side {
  std::string benchmark;    // the function's name, as registered
  std::string label;        // what the side does, for the printed line
  bool testDaemon = false;  // its requests are served by the in-process test daemon
};

struct Comparison {
  std::string what;  // what is compared, at the start of the printed line
  Side measured;
  Side reference;
  // Print the reference's time over the measured side's ("0.52x of the
  // reference's rate") rather than measured over reference.
  bool asRate = false;
  std::string aim;  // e.g. "aim: 1.20x or less"; printed when not empty
  // What Google Benchmark's CPU time is for these sides: the calling
  // thread's, or the process's for benchmarks that MeasureProcessCPUTime;
  // empty where it means nothing (sides that run other processes).
  std::string cpu = "calling thread's CPU";
  // Which figure the aim's limit applies to: "wall", "cpu", kClientCPU or
  // kChildCPU. The limit and its direction are read from aim ("3.00x or
  // less", "at most 3x", "0.90x or more", "at least 1.05x").
  std::string aimOn = "wall";
};

// The limit an aim's text states and whether it is a ceiling; nullopt when
// the text states none.
inline std::optional<std::pair<double, bool>> AimLimit(const std::string& aim) {
  static const std::regex number(R"(([0-9]+(\.[0-9]+)?)x)");
  std::smatch m;
  if (!std::regex_search(aim, m, number)) return std::nullopt;
  const bool ceiling =
      aim.find("or more") == std::string::npos && aim.find("at least") == std::string::npos;
  return std::pair{std::stod(m[1].str()), ceiling};
}

// "met" or "missed" for the median of figures against an aim; empty when
// the aim states no limit.
inline std::string AimVerdict(const std::string& aim, const std::vector<double>& figures) {
  const auto limit = AimLimit(aim);
  if (!limit || figures.empty()) return "";
  std::vector<double> v = figures;
  std::sort(v.begin(), v.end());
  const double median =
      v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  const bool met = limit->second ? median <= limit->first : median >= limit->first;
  return met ? "met" : "missed";
}

// Counters of CPU seconds per iteration (benchmark::Counter::kAvgIterations)
// that a side sets when the CPU that counts is not its calling thread's: the
// client's, every thread of the process but the in-process test daemon's;
// and the child processes', as wait4 reports them.
inline constexpr const char* kClientCPU = "client_cpu";
inline constexpr const char* kChildCPU = "child_cpu";
// The process's CPU but for the threads that stand for the outside world
// (a pipe's reader standing for the editor), as the side itself counts it.
inline constexpr const char* kProcessCPU = "process_cpu";
// What a hop in front of a server spends itself (its own threads, or its
// process), without its clients' or the server's CPU.
inline constexpr const char* kHopCPU = "hop_cpu";

// Warm-ups and rounds are the program's own choice, so that every run of it
// measures the same way; the command line only picks benchmarks.
struct Plan {
  int warmups = 1;
  int rounds = 3;
  // When set, receives each side's median wall-clock time per iteration,
  // in the benchmark's unit, for figures of its own.
  std::map<std::string, double>* medians = nullptr;
  // When set, receives each side's median of each counter it set (of those
  // above), per iteration.
  std::map<std::string, std::map<std::string, double>>* counterMedians = nullptr;
};

// One round's figures of one side: the best iteration run of that round.
struct Sample {
  double wall = 0;
  double cpu = 0;
  std::map<std::string, double> counters;  // those of the CPU counters above that it set
};

namespace detail {

// Keeps the figures of each run, prints the context once, and prints no
// runs while quiet (the warm-ups).
class sampleReporter : public benchmark::ConsoleReporter {
 public:
  bool quiet = false;
  std::map<std::string, Sample> last;  // of the latest call, per function
  std::map<std::string, std::string> errors;

  bool ReportContext(const Context& context) override {
    if (printedContext_) {
      name_field_width_ = std::max(name_field_width_, context.name_field_width);
      return true;
    }
    printedContext_ = true;
    return ConsoleReporter::ReportContext(context);
  }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const std::string& name = run.run_name.function_name;
      if (run.error_occurred) {
        errors[name] = run.error_message;
        continue;
      }
      if (run.run_type != Run::RT_Iteration) continue;
      Sample s{run.GetAdjustedRealTime(), run.GetAdjustedCPUTime(), {}};
      for (const char* counter : {kClientCPU, kChildCPU, kProcessCPU, kHopCPU}) {
        auto found = run.counters.find(counter);
        if (found != run.counters.end()) s.counters[counter] = found->second.value;
      }
      auto [it, inserted] = last.try_emplace(name, s);
      if (!inserted && s.wall < it->second.wall) it->second = s;
    }
    if (!quiet) ConsoleReporter::ReportRuns(runs);
  }

 private:
  bool printedContext_ = false;
};

// Whether name is among those the command line's --benchmark_filter picks
// (a leading "-" negates it, as Google Benchmark's own filter does).
inline bool picked(const std::string& filter, const std::string& name) {
  if (filter.empty() || filter == "all" || filter == ".") return true;
  const bool negated = filter[0] == '-';
  const std::regex re(negated ? filter.substr(1) : filter);
  return std::regex_search(name, re) != negated;
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Moves each group's other sides, in their shuffled order, up behind the
// first of them to come.
inline void keepTogether(std::vector<std::string>& sides,
                         const std::vector<std::vector<std::string>>& groups) {
  if (groups.empty()) return;
  auto groupOf = [&](const std::string& side) -> const std::vector<std::string>* {
    for (const auto& g : groups) {
      if (std::find(g.begin(), g.end(), side) != g.end()) return &g;
    }
    return nullptr;
  };
  std::vector<std::string> out;
  out.reserve(sides.size());
  for (const std::string& side : sides) {
    if (std::find(out.begin(), out.end(), side) != out.end()) continue;
    const auto* group = groupOf(side);
    if (group == nullptr) {
      out.push_back(side);
      continue;
    }
    for (const std::string& other : sides) {
      if (groupOf(other) == group) out.push_back(other);
    }
  }
  sides = std::move(out);
}

inline std::string counterLabel(const std::string& counter) {
  return counter == kClientCPU  ? "client's CPU"
         : counter == kChildCPU ? "child processes' CPU"
         : counter == kHopCPU   ? "hop's own CPU per request"
                                : "process CPU";
}

inline std::string describe(const Side& side) {
  return side.testDaemon ? side.label + " (served by the in-process test daemon)" : side.label;
}

}  // namespace detail

// Runs the comparisons' sides interleaved as the plan says, then the other
// benchmarks (named in others) once each, and prints each comparison's
// ratios. The sides of each group in together run one right after another
// in every round (in an order drawn anew each round, the group where its
// first side fell): two sides whose ratio aims at a few per cent, run
// seconds apart among the others, differ by the machine's drift between
// them as much as by themselves. False when the command line held
// arguments that Google Benchmark does not know.
inline bool RunInterleaved(int& argc, char** argv, const std::vector<Comparison>& comparisons,
                           const std::vector<std::string>& others = {}, Plan plan = {},
                           const std::vector<std::vector<std::string>>& together = {}) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
  const std::string filter = benchmark::GetBenchmarkFilter();
  std::vector<const Comparison*> chosen;
  std::vector<std::string> sides;
  for (const Comparison& c : comparisons) {
    if (!detail::picked(filter, c.measured.benchmark) &&
        !detail::picked(filter, c.reference.benchmark)) {
      continue;
    }
    chosen.push_back(&c);
    for (const Side* s : {&c.reference, &c.measured}) {
      if (std::find(sides.begin(), sides.end(), s->benchmark) == sides.end()) {
        sides.push_back(s->benchmark);
      }
    }
  }
  detail::sampleReporter reporter;
  auto runOne = [&](const std::string& name) {
    benchmark::RunSpecifiedBenchmarks(&reporter, "^" + name + "(/|$)");
  };
  std::mt19937 shuffle{std::random_device{}()};
  reporter.quiet = true;
  for (int i = 0; i < plan.warmups; ++i) {
    std::shuffle(sides.begin(), sides.end(), shuffle);
    for (const std::string& name : sides) runOne(name);
  }
  reporter.quiet = false;
  std::map<std::string, std::vector<Sample>> rounds;
  for (int i = 0; i < std::max(plan.rounds, 3); ++i) {
    std::shuffle(sides.begin(), sides.end(), shuffle);
    detail::keepTogether(sides, together);
    reporter.last.clear();
    for (const std::string& name : sides) runOne(name);
    for (const std::string& name : sides) {
      auto it = reporter.last.find(name);
      if (it != reporter.last.end()) rounds[name].push_back(it->second);
    }
  }
  for (const std::string& name : others) {
    if (detail::picked(filter, name)) runOne(name);
  }
  benchmark::Shutdown();
  if (plan.medians) {
    for (const auto& [name, samples] : rounds) {
      std::vector<double> wall;
      for (const Sample& s : samples) wall.push_back(s.wall);
      (*plan.medians)[name] = detail::median(wall);
    }
  }
  if (plan.counterMedians) {
    for (const auto& [name, samples] : rounds) {
      std::map<std::string, std::vector<double>> values;
      for (const Sample& s : samples) {
        for (const auto& [counter, v] : s.counters) values[counter].push_back(v);
      }
      for (const auto& [counter, v] : values) {
        (*plan.counterMedians)[name][counter] = detail::median(v);
      }
    }
  }

  for (const Comparison* c : chosen) {
    const auto& ms = rounds[c->measured.benchmark];
    const auto& rs = rounds[c->reference.benchmark];
    if (ms.empty() || ms.size() != rs.size()) {
      auto err = reporter.errors.find(ms.empty() ? c->measured.benchmark : c->reference.benchmark);
      fmt::print("{}: no ratio ({})\n", c->what,
                 err == reporter.errors.end() ? "a side did not run" : err->second);
      continue;
    }
    std::vector<double> wall, cpu;
    std::map<std::string, std::vector<double>> counted;
    for (size_t i = 0; i < ms.size(); ++i) {
      const Sample& m = ms[i];
      const Sample& r = rs[i];
      wall.push_back(c->asRate ? r.wall / m.wall : m.wall / r.wall);
      if (m.cpu > 0 && r.cpu > 0) cpu.push_back(c->asRate ? r.cpu / m.cpu : m.cpu / r.cpu);
      for (const auto& [counter, mv] : m.counters) {
        auto rv = r.counters.find(counter);
        if (rv == r.counters.end() || mv <= 0 || rv->second <= 0) continue;
        // A hop's CPU is a cost per request, measured over reference even
        // where the wall clock is a rate.
        const bool inverse = c->asRate && counter != kHopCPU;
        counted[counter].push_back(inverse ? rv->second / mv : mv / rv->second);
      }
    }
    fmt::print("{}: {} / {}\n", c->what, detail::describe(c->measured),
               detail::describe(c->reference));
    fmt::print("  wall clock {:.2f}x (from {:.2f}x to {:.2f}x over {} rounds)",
               detail::median(wall), *std::min_element(wall.begin(), wall.end()),
               *std::max_element(wall.begin(), wall.end()), wall.size());
    auto printRatios = [](const std::string& label, const std::vector<double>& v) {
      fmt::print("; {} {:.2f}x (from {:.2f}x to {:.2f}x)", label, detail::median(v),
                 *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
    };
    if (!cpu.empty() && !c->cpu.empty()) printRatios(c->cpu, cpu);
    for (const auto& [counter, v] : counted) {
      // Only a counter that every round had on both sides is a ratio.
      if (v.size() != ms.size()) continue;
      printRatios(detail::counterLabel(counter), v);
    }
    if (!c->aim.empty()) {
      const std::vector<double>* figures = c->aimOn == "wall"  ? &wall
                                           : c->aimOn == "cpu" ? &cpu
                                                               : nullptr;
      if (!figures) {
        auto it = counted.find(c->aimOn);
        if (it != counted.end() && it->second.size() == ms.size()) figures = &it->second;
      }
      const std::string verdict = figures ? AimVerdict(c->aim, *figures) : std::string();
      const std::string on = c->aimOn == "wall"  ? "wall clock"
                             : c->aimOn == "cpu" ? c->cpu
                                                 : detail::counterLabel(c->aimOn);
      fmt::print(" ({}, of the {}", c->aim, on);
      if (!verdict.empty()) {
        fmt::print(": {}", verdict);
      } else if (AimLimit(c->aim)) {
        fmt::print(": missed (no figure)");
      }
      fmt::print(")");
    }
    fmt::print("\n");
  }
  return true;
}

}  // namespace veltra::bench
