// The web gateway's forwarding against going to the in-process test daemon
// directly: 100 small GETs on one kept-alive connection, and the same from 8
// clients at once (the gateway's rate as a share of the daemon's, and the
// latency it adds per request); against the floor that any hop meets on this
// machine, a bare TCP relay in front of the same daemon (which parses
// nothing), and against Debian's nginx proxying the same daemon (where it is
// installed: scripts/install-deps installs it), and against the cheapest
// hop written with the server's own library (bench/beast_hop.hpp), which
// tells how far the aims lie from what Beast allows, and against the
// project's own server and reverse proxy with nothing above them (the core
// hop: the gateway's listener options, a relay with only the daemon's port
// set), which tells the gateway's own checks from the core's cost, each
// measured in the same run. Beside the rates, each hop's own CPU per request: the
// gateway's, the core hop's, the Beast hop's and the relay's threads, nginx's process,
// without the curl clients' or the daemon's CPU. Then, run once each: the
// latency that the gateway adds to 1,000 session events published at 100/s
// (p50 and p99, against the same stream read directly and through nginx),
// and the peak memory of a 100 MB download and a 100 MB upload through /api
// (flat: about the same growth as the download read directly).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "background/upstream.hpp"
#include "beast_hop.hpp"
#include "bench_daemon.hpp"
#include "core_hop.hpp"
#include "curl_client.hpp"
#include "gateway/server.hpp"
#include "hop_cpu.hpp"
#include "nginx_proxy.hpp"
#include "platform/http/reverse_proxy.hpp"
#include "platform/http/server.hpp"
#include "ratio_reporter.hpp"
#include "tcp_relay.hpp"
#include "testdaemon/events.hpp"
#include "testdaemon/sessions.hpp"

namespace {

using namespace veltra;
using Clock = std::chrono::steady_clock;

constexpr int kRequests = 100;
constexpr int kClients = 8;
constexpr int kEvents = 1000;
constexpr auto kEventGap = std::chrono::milliseconds(10);  // 100 events a second
constexpr size_t kTransferBytes = size_t{100} << 20;
constexpr size_t kPiece = 64 << 10;
// The names of the threads of the hops in this process.
constexpr const char* kGatewayThreads = "hop-gateway";
constexpr const char* kRelayThreads = "hop-relay";
constexpr const char* kBeastThreads = "hop-beast";
constexpr const char* kCoreThreads = "hop-core";

// The daemon's endpoint, fixed: for the transfer rig, whose upstream is a
// plain server of this program.
class fixedUpstream final : public background::Upstream {
 public:
  explicit fixedUpstream(int port) : port_(port) {}
  Error Follow(const Context&) override { return {}; }
  daemon::ConnectionSnapshot Snapshot() const override {
    daemon::ConnectionSnapshot s;
    s.Port = port_;
    s.Token = "transfer-token";
    return s;
  }

 private:
  int port_;
};

struct Rig {
  bench::BenchDaemon d{"veltra-gateway-bench-"};
  std::unique_ptr<gateway::Server> gw;
  std::unique_ptr<http::Server> front;
  bench::Nginx nginx;
  bench::TcpRelay relay;
  bench::BeastHop beast;
  std::unique_ptr<http::ReverseProxy> coreProxy;
  std::unique_ptr<http::Server> core;
  std::string error;

  // The transfer rig: a plain upstream streaming 100 MB and swallowing
  // uploads, and a gateway in front of it.
  std::unique_ptr<http::Server> bulk;
  std::unique_ptr<gateway::Server> bulkGw;
  std::unique_ptr<http::Server> bulkFront;
  std::atomic<size_t> swallowed{0};

  Rig() {
    if (!d.daemon) {
      error = "no test daemon";
      return;
    }
    const std::string home = d.root + "/gateway";
    ::setenv("VELTRA_HOME", home.c_str(), 1);
    if (sys::EnsurePrivateDir(home) || sys::EnsurePrivateDir(home + "/dist") ||
        sys::WritePrivateFile(home + "/dist/index.html", "<head></head>")) {
      error = "cannot write the client";
      return;
    }
    {
      const bench::ThreadNamed named(kGatewayThreads);
      auto s = gateway::New(home + "/dist", background::FromConnection(d.conn), false);
      if (!s.ok()) {
        error = s.error().Message();
        return;
      }
      gw = std::move(s).value();
      front = std::make_unique<http::Server>(gateway::ListenerOptions());
      gw->Install(*front);
      if (Error err = front->Start()) {
        error = err.Message();
        return;
      }
    }
    nginx.start(d.root, d.daemon->Port());
    {
      const bench::ThreadNamed named(kRelayThreads);
      if (!relay.start(d.daemon->Port())) {
        error = "cannot start the bare relay";
        return;
      }
    }
    {
      const bench::ThreadNamed named(kBeastThreads);
      if (!beast.start(d.daemon->Port())) {
        error = "cannot start the Beast hop";
        return;
      }
    }
    {
      const bench::ThreadNamed named(kCoreThreads);
      if (!startCore()) return;
    }

    bulk = std::make_unique<http::Server>();
    bulk->Route("GET", "/big", [](http::ServerRequest&) {
      return http::ServerResponse::Stream([](http::ResponseStream& out) {
        const std::string piece(kPiece, 'x');
        for (size_t sent = 0; sent < kTransferBytes; sent += piece.size()) {
          if (out.Write(piece)) return;
        }
      });
    });
    http::RouteOptions own;
    own.stream_body = true;
    bulk->Route(
        "POST", "/sink",
        [this](http::ServerRequest& r) {
          size_t n = 0;
          while (true) {
            auto piece = r.body_reader->Read();
            if (!piece.ok() || piece->empty()) break;
            n += piece->size();
          }
          swallowed = n;
          return http::ServerResponse::Text(200, fmt::format("{}", n));
        },
        own);
    if (Error err = bulk->Start()) {
      error = err.Message();
      return;
    }
    auto b = gateway::New(home + "/dist", std::make_shared<fixedUpstream>(bulk->Port()), false);
    if (!b.ok()) {
      error = b.error().Message();
      return;
    }
    bulkGw = std::move(b).value();
    bulkFront = std::make_unique<http::Server>(gateway::ListenerOptions());
    bulkGw->Install(*bulkFront);
    if (Error err = bulkFront->Start()) error = err.Message();
  }
  // The core hop: the gateway's listener, relaying every request on the
  // I/O thread as the gateway's /api does, with nothing checked and only
  // the daemon's port set.
  bool startCore() {
    http::ReverseProxyOptions options;
    const auto port = static_cast<uint16_t>(d.daemon->Port());
    options.rewrite = [port](const http::ServerRequest&, http::ProxyRequest& out) -> Error {
      out.port = port;
      return Error();
    };
    coreProxy = std::make_unique<http::ReverseProxy>(std::move(options));
    core = std::make_unique<http::Server>(gateway::ListenerOptions());
    if (Error err = bench::StartCoreHop(core, *coreProxy, gateway::ListenerRoute())) {
      error = err.Message();
      return false;
    }
    return true;
  }

  ~Rig() {
    nginx.stop();
    relay.stop();
    beast.stop();
  }

  std::string cookie() const { return "Cookie: veltra_web=" + gw->Key(); }
  std::string auth() const { return "Authorization: Bearer " + d.daemon->Token(); }
};

Rig& rig() {
  static Rig r;
  return r;
}

size_t keep(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

size_t discard(char*, size_t size, size_t n, void* count) {
  *static_cast<size_t*>(count) += size * n;
  return size * n;
}

using client = bench::CurlClient;

enum class Path { kDirect, kGateway, kNginx, kRelay, kBeast, kCore };

std::pair<std::string, std::string> target(Path path, std::string_view route) {
  Rig& r = rig();
  switch (path) {
    case Path::kDirect:
      return {fmt::format("http://127.0.0.1:{}{}", r.d.daemon->Port(), route), r.auth()};
    case Path::kGateway:
      return {fmt::format("http://127.0.0.1:{}/api{}", r.front->Port(), route), r.cookie()};
    case Path::kNginx:
      return {fmt::format("http://127.0.0.1:{}{}", r.nginx.port, route), r.auth()};
    case Path::kRelay:
      return {fmt::format("http://127.0.0.1:{}{}", r.relay.port, route), r.auth()};
    case Path::kBeast:
      return {fmt::format("http://127.0.0.1:{}{}", r.beast.port, route), r.auth()};
    case Path::kCore:
      return {fmt::format("http://127.0.0.1:{}{}", r.core->Port(), route), r.auth()};
  }
  return {};
}

// What the hop on path has spent so far; 0 for the direct path.
double hopCPU(Path path) {
  switch (path) {
    case Path::kDirect:
      return 0;
    case Path::kGateway:
      return bench::NamedThreadsCPU(kGatewayThreads);
    case Path::kNginx:
      return bench::ProcessCPU(rig().nginx.pid);
    case Path::kRelay:
      return bench::NamedThreadsCPU(kRelayThreads);
    case Path::kBeast:
      return bench::NamedThreadsCPU(kBeastThreads);
    case Path::kCore:
      return bench::NamedThreadsCPU(kCoreThreads);
  }
  return 0;
}

bool ready(benchmark::State& state, Path path) {
  Rig& r = rig();
  if (!r.error.empty()) {
    state.SkipWithError(r.error.c_str());
    return false;
  }
  if (path == Path::kNginx && !r.nginx.running()) {
    state.SkipWithError("nginx is not installed");
    return false;
  }
  return true;
}

void requests(benchmark::State& state, Path path, int clients) {
  if (!ready(state, path)) return;
  const auto [url, header] = target(path, "/server");
  std::vector<std::unique_ptr<client>> pool;
  for (int i = 0; i < clients; ++i) pool.push_back(std::make_unique<client>(url, header));
  const double hopBefore = hopCPU(path);
  for (auto _ : state) {
    std::atomic<bool> ok{true};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
      threads.emplace_back([&, c] {
        for (int i = 0; i < kRequests; ++i) {
          if (!pool[c]->get()) ok = false;
        }
      });
    }
    for (auto& t : threads) t.join();
    if (!ok) {
      state.SkipWithError("a request failed");
      return;
    }
  }
  state.counters["requests_per_s"] = benchmark::Counter(
      static_cast<double>(kRequests) * clients * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
  const double hopSpent = hopCPU(path) - hopBefore;
  if (path != Path::kDirect && hopSpent > 0) {
    state.counters[bench::kHopCPU] =
        benchmark::Counter(hopSpent, benchmark::Counter::kAvgIterations);
  }
}

void BM_Direct(benchmark::State& s) { requests(s, Path::kDirect, 1); }
void BM_Gateway(benchmark::State& s) { requests(s, Path::kGateway, 1); }
void BM_Nginx(benchmark::State& s) { requests(s, Path::kNginx, 1); }
void BM_DirectParallel(benchmark::State& s) { requests(s, Path::kDirect, kClients); }
void BM_GatewayParallel(benchmark::State& s) { requests(s, Path::kGateway, kClients); }
void BM_NginxParallel(benchmark::State& s) { requests(s, Path::kNginx, kClients); }
void BM_Relay(benchmark::State& s) { requests(s, Path::kRelay, 1); }
void BM_RelayParallel(benchmark::State& s) { requests(s, Path::kRelay, kClients); }
void BM_Beast(benchmark::State& s) { requests(s, Path::kBeast, 1); }
void BM_BeastParallel(benchmark::State& s) { requests(s, Path::kBeast, kClients); }
void BM_Core(benchmark::State& s) { requests(s, Path::kCore, 1); }
void BM_CoreParallel(benchmark::State& s) { requests(s, Path::kCore, kClients); }

// Reads an event stream and notes, for each event, how long after its
// publication (the "t" it carries, in steady-clock nanoseconds) it arrived.
struct streamReader {
  std::string pending;
  std::vector<double> delays_ms;
  std::atomic<bool> started{false};
  std::atomic<bool>* stop = nullptr;

  static size_t write(char* data, size_t size, size_t n, void* self_) {
    auto* self = static_cast<streamReader*>(self_);
    const auto now = Clock::now().time_since_epoch().count();
    self->started = true;
    self->pending.append(data, size * n);
    size_t at;
    while ((at = self->pending.find("\"t\":")) != std::string::npos) {
      size_t end = at + 4;
      while (end < self->pending.size() &&
             std::isdigit(static_cast<unsigned char>(self->pending[end]))) {
        ++end;
      }
      if (end == self->pending.size()) break;  // the number may go on in the next piece
      const long long t = std::atoll(self->pending.c_str() + at + 4);
      self->delays_ms.push_back(static_cast<double>(now - t) / 1e6);
      self->pending.erase(0, end);
    }
    if (self->pending.size() > 4096) self->pending.erase(0, self->pending.size() - 16);
    if (self->delays_ms.size() >= static_cast<size_t>(kEvents) || self->stop->load()) return 0;
    return size * n;
  }
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

void BM_EventLatency(benchmark::State& state) {
  if (!ready(state, Path::kDirect)) return;
  Rig& r = rig();
  const std::string session = "bench-events";
  static bool seeded = false;
  if (!seeded) {
    if (r.d.daemon->sessions().Seed(session, R"({"kind":"new","workspace":"/w"})")) {
      state.SkipWithError("cannot seed the session");
      return;
    }
    r.d.daemon->events().SetHold(session, true);
    seeded = true;
  }
  std::vector<Path> paths = {Path::kDirect, Path::kGateway};
  if (r.nginx.running()) paths.push_back(Path::kNginx);
  std::map<Path, streamReader> readers;
  for (auto _ : state) {
    readers.clear();
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (Path p : paths) {
      streamReader& reader = readers[p];
      reader.stop = &stop;
      threads.emplace_back([&reader, p, &session] {
        const auto [url, header] = target(p, "/sessions/" + session + "/events");
        CURL* curl = curl_easy_init();
        curl_slist* headers = curl_slist_append(nullptr, header.c_str());
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, streamReader::write);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reader);
        curl_easy_perform(curl);
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
      });
    }
    // Every stream has its first frame before the first event goes out.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline &&
           !std::all_of(readers.begin(), readers.end(),
                        [](const auto& e) { return e.second.started.load(); })) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    auto next = Clock::now();
    for (int i = 0; i < kEvents; ++i) {
      std::this_thread::sleep_until(next);
      next += kEventGap;
      r.d.daemon->events().Publish(
          session, "note", fmt::format(R"({{"t":{}}})", Clock::now().time_since_epoch().count()));
    }
    // The last events arrive at once; a reader that lost some ends here.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    stop = true;
    r.d.daemon->events().Publish(session, "note", R"({"t":0})");
    for (auto& t : threads) t.join();
  }
  auto& direct = readers[Path::kDirect].delays_ms;
  auto& gw = readers[Path::kGateway].delays_ms;
  if (direct.size() < kEvents || gw.size() < kEvents) {
    state.SkipWithError(
        fmt::format("events lost: {} direct, {} through the gateway", direct.size(), gw.size())
            .c_str());
    return;
  }
  state.counters["direct_p50_ms"] = percentile(direct, 0.50);
  state.counters["direct_p99_ms"] = percentile(direct, 0.99);
  state.counters["gateway_p50_ms"] = percentile(gw, 0.50);
  state.counters["gateway_p99_ms"] = percentile(gw, 0.99);
  std::vector<double> added;
  for (size_t i = 0; i < static_cast<size_t>(kEvents); ++i) added.push_back(gw[i] - direct[i]);
  state.counters["added_p99_ms"] = percentile(added, 0.99);
  if (r.nginx.running()) {
    auto& ng = readers[Path::kNginx].delays_ms;
    state.counters["nginx_p99_ms"] = percentile(ng, 0.99);
  }
}

// The peak resident memory since the last reset, and the reset.
int64_t peakBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6) * 1024;
  }
  return 0;
}
int64_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  int64_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct upload {
  size_t left = kTransferBytes;
  static size_t read(char* buffer, size_t size, size_t n, void* self_) {
    auto* self = static_cast<upload*>(self_);
    const size_t k = std::min(self->left, size * n);
    std::memset(buffer, 'y', k);
    self->left -= k;
    return k;
  }
};

// The growth of the peak resident memory over one transfer.
double transferGrowthMiB(const std::string& url, const std::string& header, bool up,
                         size_t& moved) {
  resetPeak();
  const int64_t before = residentBytes();
  CURL* curl = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, header.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  std::string reply;
  upload body;
  moved = 0;
  if (up) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(kTransferBytes));
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, upload::read);
    curl_easy_setopt(curl, CURLOPT_READDATA, &body);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  } else {
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &moved);
  }
  curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (up) moved = static_cast<size_t>(std::atoll(reply.c_str()));
  return static_cast<double>(peakBytes() - before) / (1 << 20);
}

void BM_TransferMemory(benchmark::State& state) {
  if (!ready(state, Path::kDirect)) return;
  Rig& r = rig();
  const std::string direct = fmt::format("http://127.0.0.1:{}", r.bulk->Port());
  const std::string through = fmt::format("http://127.0.0.1:{}/api", r.bulkFront->Port());
  const std::string cookie = "Cookie: veltra_web=" + r.bulkGw->Key();
  double d = 0, g = 0, u = 0;
  size_t moved_d = 0, moved_g = 0, moved_u = 0;
  for (auto _ : state) {
    d = transferGrowthMiB(direct + "/big", "Authorization: Bearer transfer-token", false, moved_d);
    g = transferGrowthMiB(through + "/big", cookie, false, moved_g);
    u = transferGrowthMiB(through + "/sink", cookie, true, moved_u);
  }
  if (moved_d != kTransferBytes || moved_g != kTransferBytes || moved_u != kTransferBytes) {
    state.SkipWithError(fmt::format("moved {} direct, {} down and {} up through the gateway",
                                    moved_d, moved_g, moved_u)
                            .c_str());
    return;
  }
  state.counters["direct_down_peak_MiB"] = d;
  state.counters["gateway_down_peak_MiB"] = g;
  state.counters["gateway_up_peak_MiB"] = u;
}

BENCHMARK(BM_Direct)->UseRealTime();
BENCHMARK(BM_Gateway)->UseRealTime();
BENCHMARK(BM_Nginx)->UseRealTime();
BENCHMARK(BM_DirectParallel)->UseRealTime();
BENCHMARK(BM_GatewayParallel)->UseRealTime();
BENCHMARK(BM_NginxParallel)->UseRealTime();
BENCHMARK(BM_Relay)->UseRealTime();
BENCHMARK(BM_RelayParallel)->UseRealTime();
BENCHMARK(BM_Beast)->UseRealTime();
BENCHMARK(BM_BeastParallel)->UseRealTime();
BENCHMARK(BM_Core)->UseRealTime();
BENCHMARK(BM_CoreParallel)->UseRealTime();
BENCHMARK(BM_EventLatency)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_TransferMemory)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // The rates are shares of the reference's; the calling thread only starts
  // and joins the clients, so its CPU says nothing: the hop's own CPU is
  // the figure beside the wall clock.
  auto compare = [](std::string what, bench::Side measured, bench::Side reference,
                    std::string aim) {
    bench::Comparison c{std::move(what), std::move(measured), std::move(reference), true,
                        std::move(aim)};
    c.cpu = "";
    return c;
  };
  const bench::Side direct1{"BM_Direct", "straight to the daemon", true};
  const bench::Side direct8{"BM_DirectParallel", "straight to the daemon", true};
  const bench::Side gateway1{"BM_Gateway", "through the gateway's /api", false};
  const bench::Side gateway8{"BM_GatewayParallel", "through the gateway's /api", false};
  const bench::Side relay1{"BM_Relay", "through a bare TCP relay", false};
  const bench::Side relay8{"BM_RelayParallel", "through a bare TCP relay", false};
  const bench::Side nginx1{"BM_Nginx", "through nginx", false};
  const bench::Side nginx8{"BM_NginxParallel", "through nginx", false};
  const bench::Side beast1{"BM_Beast", "through the Beast hop", false};
  const bench::Side beast8{"BM_BeastParallel", "through the Beast hop", false};
  const bench::Side core1{"BM_Core", "through the core hop", false};
  const bench::Side core8{"BM_CoreParallel", "through the core hop", false};
  const char* one = "100 GETs on one connection";
  const char* eight = "100 GETs from each of 8 clients";
  // No hop reaches the daemon's own rate on this loopback: the aims are set
  // against the floor and against an established proxy, measured alike.
  std::vector<bench::Comparison> comparisons = {
      compare(one, gateway1, direct1, "for comparison"),
      compare(eight, gateway8, direct8, "for comparison"),
      compare(fmt::format("{}, bare TCP relay", one), relay1, direct1, "the floor of any hop"),
      compare(fmt::format("{}, bare TCP relay", eight), relay8, direct8, "the floor of any hop"),
      compare(fmt::format("{}, against the bare relay", one), gateway1, relay1,
              "aim: 0.95x or more"),
      compare(fmt::format("{}, against the bare relay", eight), gateway8, relay8,
              "aim: 0.95x or more"),
      // What the server's library allows: the aims against the floor Beast
      // itself sets.
      compare(fmt::format("{}, gateway / Beast hop", one), gateway1, beast1, "for comparison"),
      compare(fmt::format("{}, gateway / Beast hop", eight), gateway8, beast8, "for comparison"),
      compare(fmt::format("{}, Beast hop / relay", one), beast1, relay1, "for comparison"),
      compare(fmt::format("{}, Beast hop / relay", eight), beast8, relay8, "for comparison"),
      // The gateway's checks against our own server and reverse proxy
      // alone, and those against the relay: what is left to the core.
      compare(fmt::format("{}, gateway / core hop", one), gateway1, core1, "for comparison"),
      compare(fmt::format("{}, gateway / core hop", eight), gateway8, core8, "for comparison"),
      compare(fmt::format("{}, core hop / relay", one), core1, relay1, "for comparison"),
      compare(fmt::format("{}, core hop / relay", eight), core8, relay8, "for comparison"),
  };
  if (!bench::FindNginx().empty()) {
    comparisons.push_back(
        compare(fmt::format("{}, against nginx", one), gateway1, nginx1, "aim: 1.05x or more"));
    comparisons.push_back(
        compare(fmt::format("{}, against nginx", eight), gateway8, nginx8, "aim: 1.05x or more"));
    // What the library's cheapest hop reaches against nginx: the aim
    // against nginx set beside the floor Beast itself allows.
    comparisons.push_back(
        compare(fmt::format("{}, Beast hop against nginx", one), beast1, nginx1, "for comparison"));
    comparisons.push_back(compare(fmt::format("{}, Beast hop against nginx", eight), beast8, nginx8,
                                  "for comparison"));
    comparisons.push_back(
        compare(fmt::format("{}, core hop against nginx", one), core1, nginx1, "for comparison"));
    comparisons.push_back(
        compare(fmt::format("{}, core hop against nginx", eight), core8, nginx8, "for comparison"));
    comparisons.push_back(compare(fmt::format("{}, nginx against the bare relay", one), nginx1,
                                  relay1, "for comparison"));
    comparisons.push_back(compare(fmt::format("{}, nginx against the bare relay", eight), nginx8,
                                  relay8, "for comparison"));
  } else {
    std::printf("nginx is not installed: the rows against it are left out\n");
  }
  std::map<std::string, double> medians;
  std::map<std::string, std::map<std::string, double>> counters;
  const bool ok = bench::RunInterleaved(
      argc, argv, comparisons, {"BM_EventLatency", "BM_TransferMemory"},
      {.warmups = 1, .rounds = 5, .medians = &medians, .counterMedians = &counters});
  if (medians.count("BM_Gateway") && medians.count("BM_Direct")) {
    // Medians are in nanoseconds per iteration of kRequests requests.
    std::printf("added latency per request: %.1f us (gateway %.1f us, direct %.1f us)\n",
                (medians["BM_Gateway"] - medians["BM_Direct"]) / kRequests / 1e3,
                medians["BM_Gateway"] / kRequests / 1e3, medians["BM_Direct"] / kRequests / 1e3);
  }
  // Each side's median time per request, and its hop's own CPU per request,
  // in microseconds.
  auto hopPerRequest = [&](const char* side, int n) {
    auto it = counters.find(side);
    if (it == counters.end() || !it->second.count(bench::kHopCPU)) return std::string();
    return fmt::format(" (hop's own CPU {:.1f} us)", it->second[bench::kHopCPU] / n * 1e6);
  };
  for (const auto& [label, one, eight] :
       {std::tuple{"straight to the daemon", "BM_Direct", "BM_DirectParallel"},
        std::tuple{"through a bare TCP relay", "BM_Relay", "BM_RelayParallel"},
        std::tuple{"through nginx", "BM_Nginx", "BM_NginxParallel"},
        std::tuple{"through the Beast hop", "BM_Beast", "BM_BeastParallel"},
        std::tuple{"through the core hop", "BM_Core", "BM_CoreParallel"},
        std::tuple{"through the gateway's /api", "BM_Gateway", "BM_GatewayParallel"}}) {
    if (!medians.count(one) || !medians.count(eight)) continue;
    std::printf("per request %s: %.1f us on one connection%s, %.1f us from 8 clients%s\n", label,
                medians[one] / kRequests / 1e3, hopPerRequest(one, kRequests).c_str(),
                medians[eight] / (kRequests * kClients) / 1e3,
                hopPerRequest(eight, kRequests * kClients).c_str());
  }
  rig().nginx.stop();
  rig().relay.stop();
  rig().beast.stop();
  return ok ? 0 : 1;
}
