// One prompt answered end to end by the built veltra, and veltra's start.
//
// BM_VeltraPrompt runs `veltra -p hi` against a test daemon that runs all
// along (started once, through veltra itself, so that every prompt attaches
// to it): each run reads daemon.json, probes and attaches (two GET /server),
// creates a session (PUT /sessions/{id}), subscribes to its events, submits
// the prompt (PUT …/inputs/{id}), follows the stream to the turn's end and
// prints the reply. BM_CurlScript is a shell script making the same five
// requests with curl (one curl process each, as a script does; the event
// stream held open from before the prompt to the turn's end), and the
// ratio of the two is printed at the end (aim: at most 1.1x).
//
// BM_VeltraHelp runs `veltra --help`, BM_TrivialProgram the start of a C++
// program that prints one line; their ratio is the price of veltra's start
// (aim: at most 3x of CPU).
//
// Each pair runs interleaved in shuffled rounds; beside the wall clock, the
// CPU of the child processes (wait4's figures; the script's include its curl
// processes, and no side includes the daemon's).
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

// The same requests as one `veltra -p hi`, from the daemon's request log.
constexpr const char* kCurlScript = R"sh(set -e
rec=$(cat "$VELTRA_HOME/daemon.json")
token=$(printf '%s' "$rec" | sed -n 's/.*"token": *"\([^"]*\)".*/\1/p')
port=$(printf '%s' "$rec" | sed -n 's/.*"port": *\([0-9]*\).*/\1/p')
base="http://127.0.0.1:$port"
auth="Authorization: Bearer $token"
curl -sf --noproxy '*' -H "$auth" "$base/server" >/dev/null
curl -sf --noproxy '*' -H "$auth" "$base/server" >/dev/null
session=$(cat /proc/sys/kernel/random/uuid)
curl -sf --noproxy '*' -X PUT -H "$auth" -H 'If-None-Match: *' \
  -H 'Content-Type: application/json' \
  --data "{\"kind\":\"new\",\"workspace\":\"$PWD\"}" "$base/sessions/$session" >/dev/null
# One held event stream, as veltra holds it: its first frame (the reset)
# comes before the prompt is sent, and the turn's end comes on it too.
events=$(mktemp -u)
mkfifo "$events"
curl -sfN --noproxy '*' -H "$auth" "$base/sessions/$session/events?tail=0" >"$events" &
stream=$!
exec 3<"$events"
while IFS= read -r line <&3; do case $line in "data: "*) break ;; esac; done
input=$(cat /proc/sys/kernel/random/uuid)
curl -sf --noproxy '*' -X PUT -H "$auth" -H 'Content-Type: application/json' \
  --data '{"kind":"message","text":"hi"}' "$base/sessions/$session/inputs/$input" >/dev/null
while IFS= read -r line <&3; do case $line in *'"turn_completed"'*) break ;; esac; done
kill "$stream" 2>/dev/null || true
exec 3<&-
rm -f "$events"
echo "You said: hi"
)sh";

struct Setup {
  std::string dir;
  std::string home;
  std::string work;
  std::string script;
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
    s.script = s.dir + "/prompt.sh";
    std::filesystem::create_directories(s.work);
    if (FILE* f = std::fopen(s.script.c_str(), "w")) {
      std::fputs(kCurlScript, f);
      std::fclose(f);
    }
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
void BM_CurlScript(benchmark::State& state) { measure(state, {"/bin/sh", setup().script}); }
void BM_VeltraHelp(benchmark::State& state) { measure(state, {kVeltra, "--help"}); }
void BM_TrivialProgram(benchmark::State& state) { measure(state, {kTrivial}); }

BENCHMARK(BM_CurlScript)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VeltraPrompt)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrivialProgram)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VeltraHelp)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const std::vector<veltra::bench::Comparison> comparisons = {
      {"one prompt answered end to end",
       {"BM_VeltraPrompt", "veltra -p hi"},
       {"BM_CurlScript", "a shell script of five curl requests"},
       false,
       "aim: at most 1.1x",
       ""},  // the calling thread only spawns and waits
      {"the start of veltra",
       {"BM_VeltraHelp", "veltra --help"},
       {"BM_TrivialProgram", "a C++ program that prints one line"},
       false,
       "aim: at most 3x of CPU",
       ""},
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
