// The connector reaching a daemon that already runs, and the launcher's CPU
// use while it waits for a slow one.
//
// BM_Connect: a new connector per round connects to the in-process test
// daemon: it reads daemon.json, probes the daemon (GET /server on a
// connection of its own) and attaches (GET /server on another), as every
// front-end does once per process. BM_BareCurl makes the same two GET
// /server requests, each on a fresh libcurl handle, and the ratio of the two
// is printed at the end (aim: at most 1.3x). BM_Discover and BM_Attach are
// its two halves alone, to show where the time goes.
//
// BM_SlowLaunchWait: one launch of a stand-in runtime that sleeps 10 s
// before it becomes the test daemon; the counter cpu_share is this process's
// CPU time (user and system, all threads) over the wall time of the launch
// (aim: below 0.2 of one core). The launcher polls daemon.json every 2 ms
// meanwhile, so this is what that polling costs.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_daemon.hpp"
#include "localdaemon/connector.hpp"
#include "localdaemon/discovery.hpp"
#include "localdaemon/records.hpp"
#include "platform/context.hpp"
#include "platform/sys/files.hpp"
#include "ratio_reporter.hpp"

namespace {

using namespace veltra;

using Daemon = bench::BenchDaemon;

Daemon& theDaemon() {
  static Daemon d("veltra-connect-bench-");
  return d;
}

void BM_Connect(benchmark::State& state) {
  Daemon& d = theDaemon();
  if (!d.daemon) {
    state.SkipWithError("no test daemon");
    return;
  }
  localdaemon::LocalOptions options;
  options.HomeDir = d.daemon->Home();
  for (auto _ : state) {
    localdaemon::Connector c(options, nullptr, false);
    auto conn = c.Connect(Context::Background());
    if (!conn.ok()) {
      state.SkipWithError(conn.error().Message().c_str());
      return;
    }
    benchmark::DoNotOptimize(conn->get());
  }
}

// The halves of a connect: discovery (daemon.json and the probe) and the
// attach to the record it found.
void BM_Discover(benchmark::State& state) {
  Daemon& d = theDaemon();
  if (!d.daemon) {
    state.SkipWithError("no test daemon");
    return;
  }
  for (auto _ : state) {
    localdaemon::Discovery found;
    if (Error err = localdaemon::Discover(Context::Background(), d.daemon->Home(), found)) {
      state.SkipWithError(err.Message().c_str());
      return;
    }
    benchmark::DoNotOptimize(found.State);
  }
}

void BM_Attach(benchmark::State& state) {
  Daemon& d = theDaemon();
  if (!d.daemon) {
    state.SkipWithError("no test daemon");
    return;
  }
  for (auto _ : state) {
    auto conn = daemon::Attach(Context::Background(), daemon::Rediscovery(), d.snapshot);
    if (!conn.ok()) {
      state.SkipWithError(conn.error().Message().c_str());
      return;
    }
    benchmark::DoNotOptimize(conn->get());
  }
}

size_t appendBody(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

void BM_BareCurl(benchmark::State& state) {
  Daemon& d = theDaemon();
  if (!d.daemon) {
    state.SkipWithError("no test daemon");
    return;
  }
  const std::string url = fmt::format("http://127.0.0.1:{}/server", d.snapshot.Port);
  const std::string auth = "Authorization: Bearer " + d.snapshot.Token;
  for (auto _ : state) {
    for (int i = 0; i < 2; ++i) {
      CURL* curl = curl_easy_init();
      curl_slist* headers = curl_slist_append(nullptr, auth.c_str());
      headers = curl_slist_append(headers, "Accept: application/json");
      std::string body;
      curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
      curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
      curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
      long status = 0;
      const bool ok = curl_easy_perform(curl) == CURLE_OK &&
                      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
                      status == 200;
      benchmark::DoNotOptimize(body.data());
      curl_slist_free_all(headers);
      curl_easy_cleanup(curl);
      if (!ok) {
        state.SkipWithError("bare request failed");
        return;
      }
    }
  }
}

double cpuSeconds() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_SlowLaunchWait(benchmark::State& state) {
  auto dir = sys::MakeTempDir("veltra-connect-bench-slow-");
  if (!dir.ok()) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const std::string runtime = *dir + "/slow-runtime";
  const std::string script =
      std::string("#!/bin/sh\nsleep 10\nexec ") + VELTRA_TESTDAEMON_PATH + " \"$@\"\n";
  if (sys::WritePrivateFile(runtime, script) || ::chmod(runtime.c_str(), 0700) != 0) {
    state.SkipWithError("cannot write the stand-in runtime");
    return;
  }
  ::setenv("VELTRA_DAEMON", runtime.c_str(), 1);
  localdaemon::LocalOptions options;
  options.HomeDir = *dir + "/home";
  options.UseServer = false;  // no veltra-server beside this program
  for (auto _ : state) {
    localdaemon::Connector c(options, nullptr, false);
    const double cpu0 = cpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    auto conn = c.Connect(Context::Background());
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const double cpu = cpuSeconds() - cpu0;
    if (!conn.ok()) {
      state.SkipWithError(conn.error().Message().c_str());
      break;
    }
    state.counters["cpu_s"] = cpu;
    state.counters["wall_s"] = wall;
    state.counters["cpu_share"] = wall > 0 ? cpu / wall : 0;
    conn->reset();
    if (Error err = c.Stop(Context::Background(), false)) {
      std::fprintf(stderr, "stop: %s\n", err.Message().c_str());
    }
  }
  ::unsetenv("VELTRA_DAEMON");
  std::error_code ec;
  std::filesystem::remove_all(*dir, ec);
}

BENCHMARK(BM_BareCurl)->UseRealTime();
BENCHMARK(BM_Connect)->UseRealTime();
BENCHMARK(BM_Discover)->UseRealTime();
BENCHMARK(BM_Attach)->UseRealTime();
BENCHMARK(BM_SlowLaunchWait)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  // A connection is followed by a new standby runtime; none is wanted here.
  ::setenv("VELTRA_STANDBY", "0", 1);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const std::vector<veltra::bench::Comparison> comparisons = {
      {"connect to a running daemon",
       {"BM_Connect", "the connector's Connect", true},
       {"BM_BareCurl", "bare libcurl, the same two GET /server", true},
       false,
       "aim: 1.30x or less"},
  };
  return veltra::bench::RunInterleaved(argc, argv, comparisons,
                                       {"BM_Discover", "BM_Attach", "BM_SlowLaunchWait"},
                                       {.warmups = 1, .rounds = 5})
             ? 0
             : 1;
}
