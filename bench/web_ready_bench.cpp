// How long a detached gateway takes to be ready, against the test daemon's
// own readiness in the same run.
//
// BM_WebServeReady: `veltra-web --serve --no-open --port 0` started detached
// (startExecutable, as the background path starts it) in a home whose test
// daemon already runs, until web.json names the child and the listener
// proves its identity; the child is then stopped through its signed stop
// (not timed). It finds the daemon, reads its settings, binds, and records
// itself.
// BM_DaemonReady: veltra-testdaemon started detached the same way in a home
// of its own, until daemon.json names the child and GET /server answers; then
// ended with SIGTERM (not timed). The ratio of the two is printed (aim: at
// most 3x: the gateway's own start is one daemon attach and one settings read
// more than the daemon's start).
#include <benchmark/benchmark.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "background/detached.hpp"
#include "background/exit_watch.hpp"
#include "background/recorded.hpp"
#include "platform/http/client.hpp"
#include "platform/sys/files.hpp"
#include "ratio_reporter.hpp"
#include "web_bench_home.hpp"
#include "webui/gateway_proof.hpp"
#include "webui/manifest.hpp"

namespace {

using namespace veltra;

constexpr const char* kWeb = VELTRA_WEB_PATH;
constexpr const char* kTestDaemon = VELTRA_TESTDAEMON_PATH;

struct Setup {
  std::string dir;
  std::string webHome;     // with a test daemon that stays up
  std::string daemonHome;  // where each round starts a daemon of its own
  pid_t webDaemon = 0;
  bool ok = false;
};

std::vector<std::string> envFor(const Setup& s, const std::string& home) {
  return bench::webBenchEnv(s.dir, home, kTestDaemon);
}

Setup& setup() {
  static Setup s = [] {
    Setup s;
    s.dir = bench::makeWebBenchDir("veltra-web-ready-bench-");
    if (s.dir.empty()) return s;
    s.webHome = s.dir + "/web-home";
    s.daemonHome = s.dir + "/daemon-home";
    std::filesystem::create_directories(s.webHome);
    std::filesystem::create_directories(s.daemonHome);
    Error err = background::startExecutable(Context::Background(), kTestDaemon, {},
                                            s.dir + "/web-daemon.log", envFor(s, s.webHome),
                                            [&](pid_t pid) {
                                              s.webDaemon = pid;
                                              return bench::daemonReady(s.webHome, pid);
                                            });
    if (err) {
      std::fprintf(stderr, "test daemon: %s\n", err.Message().c_str());
      return s;
    }
    s.ok = true;
    return s;
  }();
  return s;
}

void BM_WebServeReady(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError("no test daemon");
    return;
  }
  const std::string manifestPath = s.webHome + "/web.json";
  for (auto _ : state) {
    pid_t child = 0;
    Error err = background::startExecutable(
        Context::Background(), kWeb, {"--serve", "--no-open", "--port", "0"}, s.dir + "/web.log",
        envFor(s, s.webHome), [&](pid_t pid) {
          child = pid;
          auto m = webui::ReadManifest(manifestPath);
          return m.ok() && m->PID == pid && webui::ProveGatewayContext(Context::Background(), *m);
        });
    state.PauseTiming();
    if (err) {
      state.SkipWithError(err.Message().c_str());
      return;
    }
    auto m = webui::ReadManifest(manifestPath);
    auto stopped = m.ok() ? background::recordedWeb().stop(Context::Background(), m.value())
                          : background::recordedServer::Outcome{};
    if (!stopped.Stopped) {
      ::kill(child, SIGKILL);
      state.SkipWithError("the gateway did not stop");
      return;
    }
    state.ResumeTiming();
  }
}

void BM_DaemonReady(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError("no test daemon");
    return;
  }
  for (auto _ : state) {
    pid_t child = 0;
    Error err =
        background::startExecutable(Context::Background(), kTestDaemon, {}, s.dir + "/daemon.log",
                                    envFor(s, s.daemonHome), [&](pid_t pid) {
                                      child = pid;
                                      return bench::daemonReady(s.daemonHome, pid);
                                    });
    state.PauseTiming();
    if (err) {
      state.SkipWithError(err.Message().c_str());
      return;
    }
    bench::endDaemon(child);
    state.ResumeTiming();
  }
}

BENCHMARK(BM_WebServeReady)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_DaemonReady)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  const bool ran = veltra::bench::RunInterleaved(
      argc, argv,
      {{"detached gateway start",
        {"BM_WebServeReady", "veltra-web --serve until web.json proves itself"},
        {"BM_DaemonReady", "veltra-testdaemon until daemon.json answers"},
        false,
        "aim: at most 3x"}});
  Setup& s = setup();
  if (s.webDaemon > 0) bench::endDaemon(s.webDaemon);
  bench::removeWebBenchDir(s.dir);
  return ran ? 0 : 1;
}
