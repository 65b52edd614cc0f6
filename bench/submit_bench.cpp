// Preparing and submitting 1,000 message inputs through the chat client
// (a client-made identifier, the encoded body, the operation pipeline, the
// strict decoding and checks of each receipt) against the in-process test
// daemon, and the same 1,000 PUTs of the same bodies made by a bare libcurl
// loop. An input is a write that must never be re-sent by the HTTP layer, so
// the client opens a new connection for each; the bare loop does the same
// (CURLOPT_FRESH_CONNECT), and a second bare loop on one kept-alive
// connection shows what that costs. At the end the ratios are printed.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_daemon.hpp"
#include "daemon/core/chat.hpp"
#include "daemon/core/connection.hpp"
#include "platform/sys/files.hpp"
#include "platform/sys/uuid.hpp"
#include "ratio_reporter.hpp"
#include "testdaemon/sessions.hpp"
#include "testdaemon/test_daemon.hpp"

namespace {

using namespace veltra;

constexpr int kInputs = 1000;
constexpr std::string_view kText = "summarise the last three commits and list what they change";

// The test daemon with the benchmark's sessions seeded and an attached
// connection; `daemon` is null when any step failed.
struct Daemon : bench::BenchDaemon {
  Daemon() : BenchDaemon("veltra-submit-bench-") {
    if (!daemon) return;
    for (const char* s : {"bench-client", "bench-fresh", "bench-kept"}) {
      if (Error err = daemon->sessions().Seed(s, R"({"kind":"new","workspace":"/w"})")) {
        std::fprintf(stderr, "seed: %s\n", err.Message().c_str());
        daemon.reset();
        return;
      }
    }
  }
};

Daemon& theDaemon() {
  static Daemon d;
  return d;
}

void BM_ChatSubmit(benchmark::State& state) {
  Daemon& d = theDaemon();
  if (!d.daemon) {
    state.SkipWithError("no test daemon");
    return;
  }
  auto chat = daemon::NewChatClient(d.conn, "bench-client");
  for (auto _ : state) {
    auto handle = chat->PrepareTurn(kText, {}, {}, false);
    if (!handle.ok()) {
      state.SkipWithError(handle.error().Message().c_str());
      return;
    }
    auto result = chat->SubmitOperation(Context::Background(), *handle);
    if (!result.ok()) {
      state.SkipWithError(result.error().Message().c_str());
      return;
    }
    benchmark::DoNotOptimize(result->AcceptanceOrder);
  }
}

size_t appendBody(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// The bodies the chat client sends, one identifier each, made before timing.
struct Inputs {
  std::vector<std::string> urls;
  std::string body;
};

Inputs inputs(uint16_t port, std::string_view session, size_t n) {
  Inputs out;
  out.body = fmt::format(R"({{"client_id":"cli-{}","kind":"message","text":"{}"}})",
                         std::string(32, 'a'), kText);
  for (size_t i = 0; i < n; ++i) {
    out.urls.push_back(
        fmt::format("http://127.0.0.1:{}/sessions/{}/inputs/{}", port, session, sys::NewUUIDv7()));
  }
  return out;
}

void bareLoop(benchmark::State& state, std::string_view session, bool fresh) {
  Daemon& d = theDaemon();
  if (!d.daemon) {
    state.SkipWithError("no test daemon");
    return;
  }
  Inputs in = inputs(d.daemon->Port(), session, static_cast<size_t>(state.max_iterations));
  const std::string auth = "Authorization: Bearer " + d.daemon->Token();
  CURL* curl = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, auth.c_str());
  headers = curl_slist_append(headers, "Accept: application/json");
  headers = curl_slist_append(headers, "Content-Type: application/json");
  std::string reply;
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT");
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, in.body.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(in.body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  if (fresh) curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
  size_t i = 0;
  for (auto _ : state) {
    reply.clear();
    curl_easy_setopt(curl, CURLOPT_URL, in.urls[i++ % in.urls.size()].c_str());
    long status = 0;
    if (curl_easy_perform(curl) != CURLE_OK ||
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 202) {
      state.SkipWithError("bare request failed");
      break;
    }
    benchmark::DoNotOptimize(reply.data());
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
}

void BM_BareCurlFresh(benchmark::State& state) { bareLoop(state, "bench-fresh", true); }
void BM_BareCurlKeptAlive(benchmark::State& state) { bareLoop(state, "bench-kept", false); }

// Each run is 1,000 inputs.
BENCHMARK(BM_BareCurlFresh)->UseRealTime()->Iterations(kInputs);
BENCHMARK(BM_BareCurlKeptAlive)->UseRealTime()->Iterations(kInputs);
BENCHMARK(BM_ChatSubmit)->UseRealTime()->Iterations(kInputs);

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const veltra::bench::Side submit{"BM_ChatSubmit", "prepare + submit", true};
  const std::vector<veltra::bench::Comparison> comparisons = {
      {"1,000 inputs, a new connection each as the client",
       submit,
       {"BM_BareCurlFresh", "bare libcurl PUTs", true},
       false,
       ""},
      {"1,000 inputs on one kept-alive connection",
       submit,
       {"BM_BareCurlKeptAlive", "bare libcurl PUTs", true},
       false,
       ""},
  };
  return veltra::bench::RunInterleaved(argc, argv, comparisons, {}, {.warmups = 1, .rounds = 3})
             ? 0
             : 1;
}
