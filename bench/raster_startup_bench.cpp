// The start of veltra-render (no arguments: it checks them and exits)
// against the start of a trivial C++ program, and a compact grid image of a
// small file (start, the grid font's one parse, one PNG) against the same.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/sys/files.hpp"
#include "ratio_reporter.hpp"

namespace {

constexpr const char* kRender = VELTRA_RENDER_PATH;
constexpr const char* kTrivial = VELTRA_TRIVIAL_PATH;

// Runs argv with output to /dev/null; the exit status.
int runQuietly(std::vector<std::string> argv) {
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
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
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

void BM_RenderStart(benchmark::State& state) {
  for (auto _ : state) {
    if (runQuietly({kRender}) != 1) state.SkipWithError("veltra-render did not fail as expected");
  }
}

void BM_RenderCompact(benchmark::State& state) {
  const std::string& dir = workDir();
  for (auto _ : state) {
    if (runQuietly({kRender, "--snapcompact", "--out", dir, dir + "/a.txt"}) != 0) {
      state.SkipWithError("veltra-render failed");
    }
  }
}

void BM_TrivialProgram(benchmark::State& state) {
  for (auto _ : state) {
    if (runQuietly({kTrivial}) != 0) state.SkipWithError("the trivial program failed");
  }
}

BENCHMARK(BM_TrivialProgram)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderStart)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderCompact)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  veltra::bench::RatioReporter reporter;
  if (!veltra::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  const double trivial = reporter.time("BM_TrivialProgram");
  if (trivial > 0) {
    std::printf("veltra-render start / trivial program: %.2fx\n",
                reporter.time("BM_RenderStart") / trivial);
    std::printf("compact image run / trivial program: %.2fx\n",
                reporter.time("BM_RenderCompact") / trivial);
  }
  return 0;
}
