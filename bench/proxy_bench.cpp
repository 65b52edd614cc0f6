// The model proxy against going to the in-process test daemon's proxy
// extension directly: 100 model listings on one kept-alive connection (the
// proxy's rate as a share of the daemon's), the first byte of a streamed
// chat completion, and 200 streamed completions at once (the time until
// the last of them ends), quiet and with the request log (the logged rows
// against the quiet ones); against the floor that any hop meets on this
// machine, a bare TCP relay in front of the daemon (which parses nothing);
// and, where Debian's nginx is installed (scripts/install-deps installs it),
// each of these against nginx proxying the same extension; and the listings
// and the first byte through the cheapest hop written with the server's own
// library (bench/beast_hop.hpp), which tells how far the aims lie from what
// Beast allows; and through the project's own server and reverse proxy set
// up as the proxy sets them up but checking and rewriting nothing (the core
// hop), which tells the proxy's own work per request from the relay core's
// that it shares with the web gateway; all measured in the same run. Beside
// the times, each hop's own CPU per request: the proxy's, the core hop's,
// the Beast hop's and the relay's threads, nginx's process, without the
// curl clients' or the daemon's CPU.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "background/upstream.hpp"
#include "beast_hop.hpp"
#include "bench_daemon.hpp"
#include "core_hop.hpp"
#include "curl_client.hpp"
#include "hop_cpu.hpp"
#include "integrations/proxy/key.hpp"
#include "integrations/proxy/server.hpp"
#include "nginx_proxy.hpp"
#include "platform/http/reverse_proxy.hpp"
#include "platform/http/server.hpp"
#include "ratio_reporter.hpp"
#include "tcp_relay.hpp"

namespace {

using namespace veltra;

constexpr int kRequests = 100;
constexpr int kStreams = 200;
// Completions whose first bytes give one side's figure in a round (odd: a
// median is one of them).
constexpr int kFirstBytes = 31;
constexpr const char* kCompletion =
    R"({"model":"echo-large","stream":true,"messages":[{"role":"user","content":"hi"}]})";
// The names of the threads of the hops in this process.
constexpr const char* kProxyThreads = "hop-proxy";
constexpr const char* kLoggedThreads = "hop-logged";
constexpr const char* kRelayThreads = "hop-relay";
constexpr const char* kBeastThreads = "hop-beast";
constexpr const char* kCoreThreads = "hop-core";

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
  bench::BeastHop beast;
  // The proxy's server and reverse proxy with none of its checks, its
  // rewriting or its log: the daemon's own path and token pass as they came.
  std::unique_ptr<http::ReverseProxy> coreProxy;
  std::unique_ptr<http::Server> coreFront;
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
    {
      const bench::ThreadNamed named(kProxyThreads);
      proxy = std::make_unique<integrations::Server>(background::FromConnection(d.conn), nullptr);
      front = serving(*proxy);
      if (!front) return;
    }
    {
      const bench::ThreadNamed named(kLoggedThreads);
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
    }
    nginx.start(d.root, d.daemon->Port(), "/extensions/proxy");
    {
      const bench::ThreadNamed named(kRelayThreads);
      if (!relay.start(d.daemon->Port())) error = "cannot start the bare relay";
    }
    {
      const bench::ThreadNamed named(kCoreThreads);
      if (!startCore()) return;
    }
    const bench::ThreadNamed named(kBeastThreads);
    if (!beast.start(d.daemon->Port())) error = "cannot start the Beast hop";
  }
  ~Rig() {
    nginx.stop();
    relay.stop();
    beast.stop();
  }

  std::unique_ptr<http::Server> serving(integrations::Server& server) {
    http::ServerOptions options;
    options.read_timeout = std::chrono::seconds(10);
    options.write_timeout = std::chrono::hours(1);
    auto out = std::make_unique<http::Server>(options);
    // As veltra proxy serves: checked and relayed on the I/O thread, a
    // logged body read there first.
    out->Fallback([&server](http::ServerRequest& r) { return server.ServeHTTP(r); },
                  server.Route());
    if (Error err = out->Start()) {
      error = err.Message();
      return nullptr;
    }
    return out;
  }

  bool startCore() {
    http::ReverseProxyOptions options;
    const auto port = static_cast<uint16_t>(d.daemon->Port());
    options.rewrite = [port](const http::ServerRequest& in, http::ProxyRequest& out) -> Error {
      out.port = port;
      out.target = in.target;
      return Error();
    };
    coreProxy = std::make_unique<http::ReverseProxy>(std::move(options));
    http::ServerOptions serverOptions;
    serverOptions.read_timeout = std::chrono::seconds(10);
    serverOptions.write_timeout = std::chrono::hours(1);
    coreFront = std::make_unique<http::Server>(serverOptions);
    http::RouteOptions route;
    route.stream_body = true;
    if (Error err = bench::StartCoreHop(coreFront, *coreProxy, std::move(route))) {
      error = err.Message();
      return false;
    }
    return true;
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
  // So do the core hop and the Beast hop.
  std::string coreURL(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(coreFront->Port()) + "/extensions/proxy" + path;
  }
  std::string beastURL(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(beast.port) + "/extensions/proxy" + path;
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

// The hop a side goes through, whose own CPU it reports.
enum class Hop { kNone, kProxy, kLogged, kRelay, kNginx, kBeast, kCore };

double hopCPU(Hop hop) {
  switch (hop) {
    case Hop::kNone:
      return 0;
    case Hop::kProxy:
      return bench::NamedThreadsCPU(kProxyThreads);
    case Hop::kLogged:
      return bench::NamedThreadsCPU(kLoggedThreads);
    case Hop::kRelay:
      return bench::NamedThreadsCPU(kRelayThreads);
    case Hop::kNginx:
      return bench::ProcessCPU(rig().nginx.pid);
    case Hop::kBeast:
      return bench::NamedThreadsCPU(kBeastThreads);
    case Hop::kCore:
      return bench::NamedThreadsCPU(kCoreThreads);
  }
  return 0;
}

// Counts the hop's CPU from construction to report, per iteration.
class hopMeter {
 public:
  explicit hopMeter(Hop hop) : hop_(hop), before_(hopCPU(hop)) {}
  // requests: how many requests an iteration makes that the figure is per.
  void report(benchmark::State& state, int requests = 1) const {
    const double spent = hopCPU(hop_) - before_;
    if (hop_ != Hop::kNone && spent > 0) {
      state.counters[bench::kHopCPU] =
          benchmark::Counter(spent / requests, benchmark::Counter::kAvgIterations);
    }
  }

 private:
  Hop hop_;
  double before_;
};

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

void listings(benchmark::State& state, Hop hop, const std::string& url, const std::string& auth) {
  if (!ready(state)) return;
  client c(url, auth);
  const hopMeter meter(hop);
  for (auto _ : state) {
    for (int i = 0; i < kRequests; ++i) {
      if (!c.get()) {
        state.SkipWithError("a listing failed");
        return;
      }
    }
  }
  meter.report(state);
}

void BM_ProxyListings(benchmark::State& state) {
  listings(state, Hop::kProxy, rig().proxyURL("/v1/models"), rig().proxyAuth());
}
void BM_LoggedProxyListings(benchmark::State& state) {
  listings(state, Hop::kLogged, rig().loggedURL("/v1/models"), rig().proxyAuth());
}
void BM_DirectListings(benchmark::State& state) {
  listings(state, Hop::kNone, rig().directURL("/v1/models"), rig().directAuth());
}
void BM_RelayListings(benchmark::State& state) {
  listings(state, Hop::kRelay, rig().relayURL("/v1/models"), rig().directAuth());
}
void BM_CoreListings(benchmark::State& state) {
  listings(state, Hop::kCore, rig().coreURL("/v1/models"), rig().directAuth());
}
void BM_BeastListings(benchmark::State& state) {
  listings(state, Hop::kBeast, rig().beastURL("/v1/models"), rig().directAuth());
}
void BM_NginxListings(benchmark::State& state) {
  if (!nginxReady(state)) return;
  listings(state, Hop::kNginx, rig().nginxURL("/v1/models"), rig().directAuth());
}

// Manual time: the median first byte of kFirstBytes streamed completions
// in a row. A first byte takes a few hundred microseconds on two shared
// cores, and one that met a burst of other work takes several times that:
// a mean of them moved with the few such samples, by as much as the
// difference being measured, while the median stays with the many.
void firstByte(benchmark::State& state, Hop hop, const std::string& url, const std::string& auth) {
  if (!ready(state)) return;
  client c(url, auth, kCompletion);
  const hopMeter meter(hop);
  std::vector<double> times;
  times.reserve(kFirstBytes);
  for (auto _ : state) {
    times.clear();
    for (int i = 0; i < kFirstBytes; ++i) {
      if (!c.get() || c.body().find("[DONE]") == std::string::npos) {
        state.SkipWithError("a completion failed");
        return;
      }
      times.push_back(c.firstByte());
    }
    const auto middle = times.begin() + kFirstBytes / 2;
    std::nth_element(times.begin(), middle, times.end());
    state.SetIterationTime(*middle);
  }
  meter.report(state, kFirstBytes);
}

void BM_ProxyFirstByte(benchmark::State& state) {
  firstByte(state, Hop::kProxy, rig().proxyURL("/v1/chat/completions"), rig().proxyAuth());
}
void BM_LoggedProxyFirstByte(benchmark::State& state) {
  firstByte(state, Hop::kLogged, rig().loggedURL("/v1/chat/completions"), rig().proxyAuth());
}
void BM_DirectFirstByte(benchmark::State& state) {
  firstByte(state, Hop::kNone, rig().directURL("/v1/chat/completions"), rig().directAuth());
}
void BM_RelayFirstByte(benchmark::State& state) {
  firstByte(state, Hop::kRelay, rig().relayURL("/v1/chat/completions"), rig().directAuth());
}
void BM_CoreFirstByte(benchmark::State& state) {
  firstByte(state, Hop::kCore, rig().coreURL("/v1/chat/completions"), rig().directAuth());
}
void BM_BeastFirstByte(benchmark::State& state) {
  firstByte(state, Hop::kBeast, rig().beastURL("/v1/chat/completions"), rig().directAuth());
}
void BM_NginxFirstByte(benchmark::State& state) {
  if (!nginxReady(state)) return;
  firstByte(state, Hop::kNginx, rig().nginxURL("/v1/chat/completions"), rig().directAuth());
}

void streams(benchmark::State& state, Hop hop, const std::string& url, const std::string& auth) {
  if (!ready(state)) return;
  const hopMeter meter(hop);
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
  meter.report(state);
}

void BM_ProxyStreams(benchmark::State& state) {
  streams(state, Hop::kProxy, rig().proxyURL("/v1/chat/completions"), rig().proxyAuth());
}
void BM_LoggedProxyStreams(benchmark::State& state) {
  streams(state, Hop::kLogged, rig().loggedURL("/v1/chat/completions"), rig().proxyAuth());
}
void BM_DirectStreams(benchmark::State& state) {
  streams(state, Hop::kNone, rig().directURL("/v1/chat/completions"), rig().directAuth());
}
void BM_RelayStreams(benchmark::State& state) {
  streams(state, Hop::kRelay, rig().relayURL("/v1/chat/completions"), rig().directAuth());
}
void BM_NginxStreams(benchmark::State& state) {
  if (!nginxReady(state)) return;
  streams(state, Hop::kNginx, rig().nginxURL("/v1/chat/completions"), rig().directAuth());
}

BENCHMARK(BM_ProxyListings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoggedProxyListings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectListings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NginxListings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RelayListings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BeastListings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoreListings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProxyFirstByte)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoggedProxyFirstByte)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DirectFirstByte)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NginxFirstByte)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RelayFirstByte)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BeastFirstByte)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CoreFirstByte)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProxyStreams)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoggedProxyStreams)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectStreams)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NginxStreams)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RelayStreams)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // Shares of the reference's rate; the calling thread's CPU is curl's, so
  // the hop's own CPU is the figure beside the wall clock.
  auto compare = [](std::string what, bench::Side measured, bench::Side reference,
                    std::string aim) {
    bench::Comparison c{std::move(what), std::move(measured), std::move(reference), true,
                        std::move(aim)};
    c.cpu = "";
    return c;
  };
  // No hop reaches the daemon's own rate on this loopback: the listings and
  // the first byte are aimed at the floor, a bare relay measured alike; the
  // request log at what the quiet proxy does. The 200 streams keep their
  // aim against the daemon straight.
  const struct {
    const char* what;
    const char* proxy;
    const char* logged;
    const char* direct;
    const char* relay;
    const char* nginx;
    const char* beast;  // empty: not measured through the Beast hop
    const char* core;   // empty: not measured through the core hop
    const char* againstRelay;
    const char* loggedAgainstQuiet;
    const char* againstDirect;
  } rows[] = {
      {"100 model listings on one connection", "BM_ProxyListings", "BM_LoggedProxyListings",
       "BM_DirectListings", "BM_RelayListings", "BM_NginxListings", "BM_BeastListings",
       "BM_CoreListings", "aim: 0.90x or more", "aim: 0.95x or more", "for comparison"},
      {"first byte of a streamed completion", "BM_ProxyFirstByte", "BM_LoggedProxyFirstByte",
       "BM_DirectFirstByte", "BM_RelayFirstByte", "BM_NginxFirstByte", "BM_BeastFirstByte",
       "BM_CoreFirstByte", "aim: 0.90x or more", "aim: 0.95x or more", "for comparison"},
      {"200 streamed completions at once", "BM_ProxyStreams", "BM_LoggedProxyStreams",
       "BM_DirectStreams", "BM_RelayStreams", "BM_NginxStreams", "", "", "for comparison",
       "for comparison", "aim: 0.90x or more"},
  };
  const bool nginx = !bench::FindNginx().empty();
  if (!nginx) std::printf("nginx is not installed: the rows against it are left out\n");
  std::vector<bench::Comparison> comparisons;
  for (const auto& r : rows) {
    const bench::Side proxy{r.proxy, "through the proxy", false};
    const bench::Side logged{r.logged, "through the logging proxy", false};
    const bench::Side direct{r.direct, "straight to the daemon", true};
    const bench::Side relay{r.relay, "through a bare TCP relay", false};
    const bench::Side viaNginx{r.nginx, "through nginx", false};
    const std::string what = r.what;
    comparisons.push_back(compare(what, proxy, direct, r.againstDirect));
    comparisons.push_back(
        compare(what + ", bare TCP relay", relay, direct, "the floor of any hop"));
    comparisons.push_back(compare(what + ", against the bare relay", proxy, relay, r.againstRelay));
    comparisons.push_back(
        compare(what + ", logged against quiet", logged, proxy, r.loggedAgainstQuiet));
    if (r.loggedAgainstQuiet == std::string("for comparison")) {
      comparisons.push_back(compare(what + ", logged", logged, direct, r.againstDirect));
    }
    if (*r.beast != 0) {
      const bench::Side beast{r.beast, "through the Beast hop", false};
      comparisons.push_back(compare(what + ", proxy / Beast hop", proxy, beast, "for comparison"));
      comparisons.push_back(compare(what + ", Beast hop / relay", beast, relay, "for comparison"));
    }
    // The proxy's own work against the relay core's: what the proxy can cut
    // by itself, and the floor that the core leaves it.
    if (*r.core != 0) {
      const bench::Side core{r.core, "through the core hop", false};
      comparisons.push_back(compare(what + ", proxy / core hop", proxy, core, "for comparison"));
      comparisons.push_back(compare(what + ", core hop / relay", core, relay, "for comparison"));
    }
    if (nginx) {
      comparisons.push_back(compare(what + ", against nginx", proxy, viaNginx, "for comparison"));
      comparisons.push_back(
          compare(what + ", nginx against the bare relay", viaNginx, relay, "for comparison"));
    }
  }
  // The logged side of a row and the quiet one run back to back: their
  // ratio aims at a few per cent, less than the drift between two sides
  // run seconds apart among the others (listings logged against quiet
  // moved from 0.83x to 1.04x between rounds that way, and from 0.97x to
  // 0.99x back to back).
  std::vector<std::vector<std::string>> together;
  for (const auto& r : rows) together.push_back({r.proxy, r.logged});
  std::map<std::string, double> medians;
  std::map<std::string, std::map<std::string, double>> counters;
  // Seven rounds: the two sides of a row run seconds apart, and on shared
  // cores a side's figure moves from one round to the next by more than
  // the few per cent an aim allows; the median of seven ratios holds still
  // where that of three did not.
  const bool ok = bench::RunInterleaved(
      argc, argv, comparisons, {},
      {.warmups = 1, .rounds = 7, .medians = &medians, .counterMedians = &counters}, together);
  // Each side's median time per listing and to the first streamed byte, in
  // microseconds (listings are timed in milliseconds per 100, first bytes in
  // microseconds each), and its hop's own CPU per listing and per streamed
  // completion.
  auto hopPerRequest = [&](const char* side, int n, const char* per) {
    auto it = counters.find(side);
    if (it == counters.end() || !it->second.count(bench::kHopCPU)) return std::string();
    return fmt::format(" (hop's own CPU {:.1f} us {})", it->second[bench::kHopCPU] / n * 1e6, per);
  };
  for (const auto& [label, listing, first] :
       {std::tuple{"straight to the daemon", "BM_DirectListings", "BM_DirectFirstByte"},
        std::tuple{"through a bare TCP relay", "BM_RelayListings", "BM_RelayFirstByte"},
        std::tuple{"through nginx", "BM_NginxListings", "BM_NginxFirstByte"},
        std::tuple{"through the Beast hop", "BM_BeastListings", "BM_BeastFirstByte"},
        std::tuple{"through the core hop", "BM_CoreListings", "BM_CoreFirstByte"},
        std::tuple{"through the proxy", "BM_ProxyListings", "BM_ProxyFirstByte"},
        std::tuple{"through the logging proxy", "BM_LoggedProxyListings",
                   "BM_LoggedProxyFirstByte"}}) {
    if (!medians.count(listing) || !medians.count(first)) continue;
    std::printf("per request %s: %.1f us a listing%s, %.1f us to the first streamed byte%s\n",
                label, medians[listing] * 1e3 / kRequests,
                hopPerRequest(listing, kRequests, "a listing").c_str(), medians[first],
                hopPerRequest(first, 1, "a whole completion").c_str());
  }
  rig().nginx.stop();
  rig().relay.stop();
  rig().beast.stop();
  return ok ? 0 : 1;
}
