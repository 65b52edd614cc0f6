// One prompt answered end to end by the built veltra, and veltra's start.
//
// BM_VeltraPrompt runs `veltra -p hi` against a test daemon that runs all
// along (started once, through veltra itself, so that every prompt attaches
// to it): each run reads daemon.json, probes and attaches (two GET /server),
// creates a session (PUT /sessions/{id}), subscribes to its events, submits
// the prompt (PUT …/inputs/{id}), follows the stream to the turn's end and
// prints the reply. BM_CurlClient is a small C++ program making the same
// five requests with libcurl (bench/prompt_curl_client.cpp: the event
// stream held open from its first frame to the turn's end), and the ratio
// of the two is printed at the end (aim: at most 1.1x).
//
// BM_VeltraHelp runs `veltra --help`, BM_TrivialProgram the start of a C++
// program that prints one line; their ratio is the price of veltra's start
// (aim: at most 3x of CPU).
//
// Each pair runs interleaved in shuffled rounds; beside the wall clock, the
// CPU of the child processes (wait4's figures; no side includes the
// daemon's).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "platform/sys/files.hpp"
#include "ratio_reporter.hpp"

extern char** environ;

namespace {

constexpr const char* kVeltra = VELTRA_PATH;
constexpr const char* kTestDaemon = VELTRA_TESTDAEMON_PATH;
constexpr const char* kTrivial = VELTRA_TRIVIAL_PATH;
constexpr const char* kCurlClient = VELTRA_CURL_CLIENT_PATH;

struct Setup {
  std::string dir;
  std::string home;
  std::string work;
  std::vector<std::string> env;
  bool ok = false;
};

// Runs a program as the setup says, output to /dev/null; true when it exits
// 0. Its CPU seconds (and those of the children it reaped) are added to cpu.
bool runQuietly(const Setup& s, const std::vector<std::string>& argv, double* cpu = nullptr) {
  return benchchild::runQuietly(s.work, s.env, argv, cpu);
}

Setup& setup() {
  static Setup s = [] {
    Setup s;
    auto dir = veltra::sys::MakeTempDir("veltra-prompt-bench-");
    if (!dir.ok()) return s;
    s.dir = *dir;
    s.home = s.dir + "/home";
    s.work = s.dir + "/work";
    std::filesystem::create_directories(s.work);
    s.env = {"PATH=/usr/bin:/bin", "HOME=" + s.dir, "VELTRA_HOME=" + s.home,
             std::string("VELTRA_DAEMON=") + kTestDaemon, "VELTRA_STANDBY=0"};
    // The daemon starts once; every prompt afterwards attaches to it.
    s.ok = runQuietly(s, {kVeltra, "daemon"});
    return s;
  }();
  return s;
}

void measure(benchmark::State& state, const std::vector<std::string>& argv) {
  Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError("the test daemon did not start");
    return;
  }
  double cpu = 0;
  for (auto _ : state) {
    if (!runQuietly(s, argv, &cpu)) {
      state.SkipWithError("the program failed");
      return;
    }
  }
  state.counters[veltra::bench::kChildCPU] =
      benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

void BM_VeltraPrompt(benchmark::State& state) { measure(state, {kVeltra, "-p", "hi"}); }
void BM_CurlClient(benchmark::State& state) { measure(state, {kCurlClient}); }
void BM_VeltraHelp(benchmark::State& state) { measure(state, {kVeltra, "--help"}); }
void BM_TrivialProgram(benchmark::State& state) { measure(state, {kTrivial}); }

BENCHMARK(BM_CurlClient)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VeltraPrompt)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrivialProgram)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VeltraHelp)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const std::vector<veltra::bench::Comparison> comparisons = {
      {"one prompt answered end to end",
       {"BM_VeltraPrompt", "veltra -p hi"},
       {"BM_CurlClient", "a C++ program making the same five requests with libcurl"},
       false,
       "aim: at most 1.1x",
       ""},  // the calling thread only spawns and waits
      {"the start of veltra",
       {"BM_VeltraHelp", "veltra --help"},
       {"BM_TrivialProgram", "a C++ program that prints one line"},
       false,
       "aim: at most 3x",
       "",
       veltra::bench::kChildCPU},
  };
  const bool ran =
      veltra::bench::RunInterleaved(argc, argv, comparisons, {}, {.warmups = 1, .rounds = 5});
  Setup& s = setup();
  if (s.ok) (void)runQuietly(s, {kVeltra, "daemon", "--stop"});  // best effort, as at exit
  if (!s.dir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(s.dir, ec);
  }
  return ran ? 0 : 1;
}
