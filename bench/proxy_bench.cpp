// The model proxy against going to the in-process test daemon's proxy
// extension directly: 100 model listings on one kept-alive connection (the
// proxy's rate as a share of the daemon's), the first byte of a streamed
// chat completion, and 200 streamed completions at once (the time until
// the last of them ends), quiet and with the request log; where Debian's
// nginx is installed, each of these also against nginx proxying the same
// extension; and, for the floor that any hop meets on this machine, the
// proxy against a bare TCP relay in front of the daemon (which parses
// nothing), and that relay against the daemon straight.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "background/upstream.hpp"
#include "bench_daemon.hpp"
#include "curl_client.hpp"
#include "integrations/proxy/key.hpp"
#include "integrations/proxy/server.hpp"
#include "nginx_proxy.hpp"
#include "platform/http/server.hpp"
#include "ratio_reporter.hpp"
#include "tcp_relay.hpp"

namespace {

using namespace veltra;

constexpr int kRequests = 100;
constexpr int kStreams = 200;
constexpr const char* kCompletion =
    R"({"model":"echo-large","stream":true,"messages":[{"role":"user","content":"hi"}]})";

struct Rig {
  bench::BenchDaemon d{"veltra-proxy-bench-"};
  std::unique_ptr<integrations::Server> proxy;
  std::unique_ptr<http::Server> front;
  // The same with the request log written to proxy.log, as the background
  // proxy runs.
  std::unique_ptr<integrations::RequestLog> logFile;
  std::unique_ptr<integrations::Server> loggedProxy;
  std::unique_ptr<http::Server> loggedFront;
  bench::Nginx nginx;
  bench::TcpRelay relay;
  std::string key;
  std::string error;

  Rig() {
    if (!d.daemon) {
      error = "no test daemon";
      return;
    }
    const std::string home = d.root + "/proxy";
    ::setenv("VELTRA_HOME", home.c_str(), 1);
    auto k = integrations::LoadKey(false);
    if (!k.ok()) {
      error = k.error().Message();
      return;
    }
    key = *k;
    // Quiet, as a proxy serving many streams would run: no log, bodies
    // passed on as they arrive.
    proxy = std::make_unique<integrations::Server>(background::FromConnection(d.conn), nullptr);
    front = serving(*proxy);
    if (!front) return;
    auto file = integrations::OpenLog();
    if (!file.ok()) {
      error = file.error().Message();
      return;
    }
    logFile = std::move(*file);
    loggedProxy =
        std::make_unique<integrations::Server>(background::FromConnection(d.conn), logFile.get());
    loggedFront = serving(*loggedProxy);
    if (!loggedFront) return;
    nginx.start(d.root, d.daemon->Port(), "/extensions/proxy");
    if (!relay.start(d.daemon->Port())) error = "cannot start the bare relay";
  }
  ~Rig() {
    nginx.stop();
    relay.stop();
  }

  std::unique_ptr<http::Server> serving(integrations::Server& server) {
    http::ServerOptions options;
    options.read_timeout = std::chrono::seconds(10);
    options.write_timeout = std::chrono::hours(1);
    auto out = std::make_unique<http::Server>(options);
    http::RouteOptions streamed;
    streamed.stream_body = true;
    // As veltra proxy serves: checked and relayed on the I/O thread.
    streamed.quick = [&server](http::ServerRequest& r) { return server.Quick(r); };
    out->Fallback([&server](http::ServerRequest& r) { return server.ServeHTTP(r); }, streamed);
    if (Error err = out->Start()) {
      error = err.Message();
      return nullptr;
    }
    return out;
  }

  std::string proxyURL(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(front->Port()) + path;
  }
  std::string loggedURL(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(loggedFront->Port()) + path;
  }
  std::string directURL(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(d.daemon->Port()) + "/extensions/proxy" + path;
  }
  // The relay passes the daemon's own path on, as it came.
  std::string relayURL(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(relay.port) + "/extensions/proxy" + path;
  }
  std::string nginxURL(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(nginx.port) + path;
  }
  std::string proxyAuth() const { return "Authorization: Bearer " + key; }
  std::string directAuth() const { return "Authorization: Bearer " + d.snapshot.Token; }
};

Rig& rig() {
  static Rig r;
  return r;
}

using client = bench::CurlClient;

bool ready(benchmark::State& state, bool nginx = false) {
  if (!rig().error.empty()) {
    state.SkipWithError(rig().error.c_str());
    return false;
  }
  if (nginx && !rig().nginx.running()) {
    state.SkipWithError("nginx is not installed");
    return false;
  }
  return true;
}

// nginx passes the daemon's own token on, as a client of the daemon sends it.
bool nginxReady(benchmark::State& state) { return ready(state, true); }

void listings(benchmark::State& state, const std::string& url, const std::string& auth) {
  if (!ready(state)) return;
  client c(url, auth);
  for (auto _ : state) {
    for (int i = 0; i < kRequests; ++i) {
      if (!c.get()) {
        state.SkipWithError("a listing failed");
        return;
      }
    }
  }
}

void BM_ProxyListings(benchmark::State& state) {
  listings(state, rig().proxyURL("/v1/models"), rig().proxyAuth());
}
void BM_LoggedProxyListings(benchmark::State& state) {
  listings(state, rig().loggedURL("/v1/models"), rig().proxyAuth());
}
void BM_DirectListings(benchmark::State& state) {
  listings(state, rig().directURL("/v1/models"), rig().directAuth());
}
void BM_RelayListings(benchmark::State& state) {
  listings(state, rig().relayURL("/v1/models"), rig().directAuth());
}
void BM_NginxListings(benchmark::State& state) {
  if (!nginxReady(state)) return;
  listings(state, rig().nginxURL("/v1/models"), rig().directAuth());
}

// Manual time: the first byte of each streamed completion.
void firstByte(benchmark::State& state, const std::string& url, const std::string& auth) {
  if (!ready(state)) return;
  client c(url, auth, kCompletion);
  for (auto _ : state) {
    if (!c.get() || c.body().find("[DONE]") == std::string::npos) {
      state.SkipWithError("a completion failed");
      return;
    }
    state.SetIterationTime(c.firstByte());
  }
}

void BM_ProxyFirstByte(benchmark::State& state) {
  firstByte(state, rig().proxyURL("/v1/chat/completions"), rig().proxyAuth());
}
void BM_LoggedProxyFirstByte(benchmark::State& state) {
  firstByte(state, rig().loggedURL("/v1/chat/completions"), rig().proxyAuth());
}
void BM_DirectFirstByte(benchmark::State& state) {
  firstByte(state, rig().directURL("/v1/chat/completions"), rig().directAuth());
}
void BM_RelayFirstByte(benchmark::State& state) {
  firstByte(state, rig().relayURL("/v1/chat/completions"), rig().directAuth());
}
void BM_NginxFirstByte(benchmark::State& state) {
  if (!nginxReady(state)) return;
  firstByte(state, rig().nginxURL("/v1/chat/completions"), rig().directAuth());
}

void streams(benchmark::State& state, const std::string& url, const std::string& auth) {
  if (!ready(state)) return;
  for (auto _ : state) {
    std::vector<int> done(kStreams, 0);
    {
      std::vector<std::jthread> clients;
      for (int i = 0; i < kStreams; ++i) {
        clients.emplace_back([&, i] {
          client c(url, auth, kCompletion);
          done[i] = c.get() && c.body().find("[DONE]") != std::string::npos;
        });
      }
    }
    for (int ok : done) {
      if (!ok) {
        state.SkipWithError("a stream failed");
        return;
      }
    }
  }
}

void BM_ProxyStreams(benchmark::State& state) {
  streams(state, rig().proxyURL("/v1/chat/completions"), rig().proxyAuth());
}
void BM_LoggedProxyStreams(benchmark::State& state) {
  streams(state, rig().loggedURL("/v1/chat/completions"), rig().proxyAuth());
}
void BM_DirectStreams(benchmark::State& state) {
  streams(state, rig().directURL("/v1/chat/completions"), rig().directAuth());
}
void BM_RelayStreams(benchmark::State& state) {
  streams(state, rig().relayURL("/v1/chat/completions"), rig().directAuth());
}
void BM_NginxStreams(benchmark::State& state) {
  if (!nginxReady(state)) return;
  streams(state, rig().nginxURL("/v1/chat/completions"), rig().directAuth());
}

BENCHMARK(BM_ProxyListings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoggedProxyListings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectListings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NginxListings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RelayListings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProxyFirstByte)->UseManualTime()->Iterations(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoggedProxyFirstByte)->UseManualTime()->Iterations(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DirectFirstByte)->UseManualTime()->Iterations(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NginxFirstByte)->UseManualTime()->Iterations(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RelayFirstByte)->UseManualTime()->Iterations(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProxyStreams)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoggedProxyStreams)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectStreams)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NginxStreams)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RelayStreams)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::vector<bench::Comparison> comparisons = {
      {"100 model listings on one connection",
       {"BM_ProxyListings", "through the proxy", false},
       {"BM_DirectListings", "straight to the daemon", true},
       true,
       "aim: 0.90x or more"},
      {"first byte of a streamed completion",
       {"BM_ProxyFirstByte", "through the proxy", false},
       {"BM_DirectFirstByte", "straight to the daemon", true},
       true,
       "aim: 0.90x or more"},
      {"200 streamed completions at once",
       {"BM_ProxyStreams", "through the proxy", false},
       {"BM_DirectStreams", "straight to the daemon", true},
       true,
       "aim: 0.90x or more"},
  };
  // The request log on the proxy's path: what each request pays for its
  // line, against the same direct requests.
  const struct {
    const char* what;
    const char* logged;
    const char* direct;
  } logged[] = {
      {"100 model listings on one connection, logged", "BM_LoggedProxyListings",
       "BM_DirectListings"},
      {"first byte of a streamed completion, logged", "BM_LoggedProxyFirstByte",
       "BM_DirectFirstByte"},
      {"200 streamed completions at once, logged", "BM_LoggedProxyStreams", "BM_DirectStreams"},
  };
  for (const auto& c : logged) {
    comparisons.push_back({c.what,
                           {c.logged, "through the logging proxy", false},
                           {c.direct, "straight to the daemon", true},
                           true,
                           "aim: 0.90x or more"});
  }
  if (!bench::FindNginx().empty()) {
    // How an established proxy does on the same path, beside the aims.
    const struct {
      const char* what;
      const char* proxy;
      const char* nginx;
    } againstNginx[] = {
        {"100 model listings on one connection, against nginx", "BM_ProxyListings",
         "BM_NginxListings"},
        {"first byte of a streamed completion, against nginx", "BM_ProxyFirstByte",
         "BM_NginxFirstByte"},
        {"200 streamed completions at once, against nginx", "BM_ProxyStreams", "BM_NginxStreams"},
    };
    for (const auto& c : againstNginx) {
      comparisons.push_back({c.what,
                             {c.proxy, "through the proxy", false},
                             {c.nginx, "through nginx", false},
                             true,
                             "for comparison"});
    }
  }
  // The floor: what a hop that parses nothing costs, and the proxy beside it.
  const struct {
    const char* what;
    const char* relay;
    const char* proxy;
    const char* direct;
  } floor[] = {
      {"100 model listings on one connection", "BM_RelayListings", "BM_ProxyListings",
       "BM_DirectListings"},
      {"first byte of a streamed completion", "BM_RelayFirstByte", "BM_ProxyFirstByte",
       "BM_DirectFirstByte"},
      {"200 streamed completions at once", "BM_RelayStreams", "BM_ProxyStreams",
       "BM_DirectStreams"},
  };
  for (const auto& c : floor) {
    comparisons.push_back({std::string(c.what) + ", bare TCP relay",
                           {c.relay, "through a bare TCP relay", false},
                           {c.direct, "straight to the daemon", true},
                           true,
                           "the floor of any hop"});
    comparisons.push_back({std::string(c.what) + ", against the bare relay",
                           {c.proxy, "through the proxy", false},
                           {c.relay, "through a bare TCP relay", false},
                           true,
                           "for comparison"});
  }
  std::map<std::string, double> medians;
  const bool ok = bench::RunInterleaved(argc, argv, comparisons, {},
                                        {.warmups = 1, .rounds = 3, .medians = &medians});
  // Each side's median time per listing and to the first streamed byte, in
  // microseconds (listings are timed in milliseconds per 100, first bytes in
  // microseconds each).
  for (const auto& [label, listing, first] :
       {std::tuple{"straight to the daemon", "BM_DirectListings", "BM_DirectFirstByte"},
        std::tuple{"through a bare TCP relay", "BM_RelayListings", "BM_RelayFirstByte"},
        std::tuple{"through nginx", "BM_NginxListings", "BM_NginxFirstByte"},
        std::tuple{"through the proxy", "BM_ProxyListings", "BM_ProxyFirstByte"},
        std::tuple{"through the logging proxy", "BM_LoggedProxyListings",
                   "BM_LoggedProxyFirstByte"}}) {
    if (!medians.count(listing) || !medians.count(first)) continue;
    std::printf("per request %s: %.1f us a listing, %.1f us to the first streamed byte\n", label,
                medians[listing] * 1e3 / kRequests, medians[first]);
  }
  rig().nginx.stop();
  rig().relay.stop();
  return ok ? 0 : 1;
}
