// The start of veltra-render (no arguments: it checks them and exits)
// against the start of a trivial C++ program, and a compact grid image of a
// small file (start, the grid font's one parse, one PNG) against the same.
// The sides run in interleaved rounds; beside the wall clock, the child
// processes' CPU (wait4's figures).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/sys/files.hpp"
#include "ratio_reporter.hpp"

namespace {

constexpr const char* kRender = VELTRA_RENDER_PATH;
constexpr const char* kTrivial = VELTRA_TRIVIAL_PATH;

// Runs argv with output to /dev/null; the exit status. The child's CPU
// seconds are added to cpu.
int runQuietly(std::vector<std::string> argv, double& cpu) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  char* envp[] = {nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  rusage use{};
  if (::wait4(pid, &status, 0, &use) != pid || !WIFEXITED(status)) return -1;
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  cpu += seconds(use.ru_utime) + seconds(use.ru_stime);
  return WEXITSTATUS(status);
}

const std::string& workDir() {
  static const std::string dir = [] {
    auto d = veltra::sys::MakeTempDir("veltra-raster-bench-");
    if (!d.ok()) return std::string();
    std::ofstream(*d + "/a.txt") << "int main() { return 0; }\n";
    return *d;
  }();
  return dir;
}

void childCPU(benchmark::State& state, double cpu) {
  state.counters[veltra::bench::kChildCPU] =
      benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

void BM_RenderStart(benchmark::State& state) {
  double cpu = 0;
  for (auto _ : state) {
    if (runQuietly({kRender}, cpu) != 1) {
      state.SkipWithError("veltra-render did not fail as expected");
      return;
    }
  }
  childCPU(state, cpu);
}

void BM_RenderCompact(benchmark::State& state) {
  const std::string& dir = workDir();
  double cpu = 0;
  for (auto _ : state) {
    if (runQuietly({kRender, "--snapcompact", "--out", dir, dir + "/a.txt"}, cpu) != 0) {
      state.SkipWithError("veltra-render failed");
      return;
    }
  }
  childCPU(state, cpu);
}

void BM_TrivialProgram(benchmark::State& state) {
  double cpu = 0;
  for (auto _ : state) {
    if (runQuietly({kTrivial}, cpu) != 0) {
      state.SkipWithError("the trivial program failed");
      return;
    }
  }
  childCPU(state, cpu);
}

BENCHMARK(BM_TrivialProgram)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderStart)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderCompact)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  using veltra::bench::Comparison;
  // The start loads the codec, font and grammar libraries that a trivial
  // program does not; the compact run adds one font parse and one PNG.
  const std::vector<Comparison> comparisons = {
      {"the start of veltra-render",
       {"BM_RenderStart", "veltra-render without arguments"},
       {"BM_TrivialProgram", "a C++ program that prints one line"},
       false,
       "aim: 3.00x or less",
       ""},  // the calling thread only spawns and waits
      {"a compact image of a small file",
       {"BM_RenderCompact", "veltra-render --snapcompact"},
       {"BM_TrivialProgram", "a C++ program that prints one line"},
       false,
       "",  // what a page costs beside the start: a figure, not an aim
       ""},
  };
  const bool ran =
      veltra::bench::RunInterleaved(argc, argv, comparisons, {}, {.warmups = 1, .rounds = 5});
  if (!workDir().empty()) {
    std::error_code ec;
    std::filesystem::remove_all(workDir(), ec);
  }
  return ran ? 0 : 1;
}
