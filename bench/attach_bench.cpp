// Attach plus one small read (GET /server twice: the probe, then a read
// through the pipeline) against the in-process test daemon, and the same two
// HTTP exchanges made by a bare libcurl loop on one fresh handle per round
// (a new connection each round, as attach makes). At the end the ratio of the
// client to the bare loop is printed.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_daemon.hpp"
#include "daemon/core/connection.hpp"
#include "daemon/core/rpc/decode.hpp"
#include "daemon/core/rpc/operation.hpp"
#include "platform/sys/files.hpp"
#include "protocol/builders.hpp"
#include "protocol/records_common.hpp"
#include "ratio_reporter.hpp"
#include "testdaemon/test_daemon.hpp"

namespace {

using namespace veltra;

using Daemon = bench::BenchDaemon;

// The daemon is built on the first call and shared by both benchmarks, so the two sides talk to
// the same server. Each benchmark calls this before its loop, which keeps the start-up out of the
// timing.
Daemon& theDaemon() {
  static Daemon d("veltra-attach-bench-");
  return d;
}

void BM_AttachAndRead(benchmark::State& state) {
  Daemon& d = theDaemon();
  if (!d.daemon) {
    // SkipWithError only marks the run as failed and does not leave the function, hence the
    // return.
    state.SkipWithError("no test daemon");
    return;
  }
  daemon::operation op;
  op.Name = "read server";
  op.Policy = daemon::retryIdempotent;
  op.Endpoint = &protocol::kGetServer;
  op.BuildRequest = [](std::string_view baseURL, std::string) {
    return protocol::NewGetServerRequest(baseURL, nullptr);
  };
  for (auto _ : state) {
    // Held inside the loop so that each iteration attaches anew; letting the connection go at the
    // end of the body is timed too.
    auto conn = daemon::Attach(Context::Background(), daemon::Rediscovery(), d.snapshot);
    if (!conn.ok()) {
      state.SkipWithError(conn.error().Message().c_str());
      return;
    }
    protocol::Server server;
    Error err = daemon::executeRead(
        Context::Background(), conn->get(),
        [&](std::string_view body) { return daemon::decodeRequired(body, server); }, op);
    if (err) {
      state.SkipWithError(err.Message().c_str());
      return;
    }
    benchmark::DoNotOptimize(server.Protocol);
  }
}

// libcurl may deliver one body in several calls, so this appends. Returning anything but the byte
// count received would make libcurl abort the transfer.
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
    CURL* curl = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, auth.c_str());
    headers = curl_slist_append(headers, "Accept: application/json");
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Bypasses any proxy named in the environment, which would otherwise add its own cost to the
    // loopback exchange.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    // Both requests use one handle, so the second can reuse the first one's connection.
    for (int i = 0; i < 2; ++i) {
      // appendBody only appends; without this the second response would follow the first in the
      // buffer.
      body.clear();
      long status = 0;
      // A transfer that ends in an HTTP error status still returns CURLE_OK, so the status is
      // checked separately.
      if (curl_easy_perform(curl) != CURLE_OK ||
          curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200) {
        state.SkipWithError("bare request failed");
        // Leaves only the inner loop, so the header list and handle are still freed below.
        break;
      }
      benchmark::DoNotOptimize(body.data());
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
  }
}

// Wall time is compared because an exchange is partly spent waiting on the socket, which CPU time
// would miss.
BENCHMARK(BM_BareCurl)->UseRealTime();
BENCHMARK(BM_AttachAndRead)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Done here so that the first curl_easy_init does not do it inside a timed loop.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const std::vector<veltra::bench::Comparison> comparisons = {
      {"attach + one read",
       {"BM_AttachAndRead", "Attach and executeRead", true},
       {"BM_BareCurl", "bare libcurl, the same two exchanges", true},
       false,
       "aim: 1.20x or less"},
  };
  return veltra::bench::RunInterleaved(argc, argv, comparisons, {}, {.warmups = 1, .rounds = 5})
             ? 0
             : 1;
}
