// The HTTP server under hostile peers, measured against well-behaved load in
// the same run (a plain program: it prints figures and ratios, and fails on
// none of them):
//   1. peak RSS while one connection at a time sends endless chunk
//      extensions (it reconnects whenever the server closes it), against the
//      peak while a good client posts chunked bodies for as long;
//   2. a good client's request latency while thousands of half-sent requests
//      are held, against its latency without them;
//   3. the latency of a short GET and of a 401 while hundreds of event
//      streams are held, against the same requests without them;
//   4. a good client's latency while thousands of uploads trickle their
//      bodies in, one byte at a time, to a route whose handler takes the
//      body whole, against its latency without them; the uploads must be
//      closed at the body time limit.
// Usage: server_hostile_bench [seconds per flood, default 10]
//                             [half-sent connections, default 10000]
//                             [trickling uploads, default 2000]
// Everything is on loopback and bounded in count and time.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/server.hpp"

namespace {

using namespace veltra;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double kMiB = 1024.0 * 1024.0;

// A kibibyte figure from /proc/self/status ("VmRSS", "VmHWM"), in bytes.
int64_t statusBytes(std::string_view key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, key.size(), key) == 0 && line.size() > key.size() &&
        line[key.size()] == ':') {
      return std::strtoll(line.c_str() + key.size() + 1, nullptr, 10) * 1024;
    }
  }
  return 0;
}

// Resets the peak RSS to the current RSS; false where the kernel refuses.
bool resetPeak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

// Samples the RSS until stopped and keeps the largest figure (a fallback
// where the peak cannot be reset, and a check on it where it can).
class PeakSampler {
 public:
  PeakSampler()
      : thread_([this] {
          while (!stop_.load()) {
            peak_ = std::max(peak_.load(), statusBytes("VmRSS"));
            std::this_thread::sleep_for(5ms);
          }
        }) {}
  int64_t Stop() {
    stop_ = true;
    thread_.join();
    return peak_.load();
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> peak_{0};
  std::thread thread_;
};

// A blocking loopback connection with send and receive time-outs.
int connectTo(uint16_t port, std::chrono::milliseconds timeout = 2s) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval tv{static_cast<time_t>(timeout.count() / 1000),
             static_cast<suseconds_t>((timeout.count() % 1000) * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads one reply with a Content-Length body; its status, or 0.
int readReply(int fd) {
  std::string in;
  char buf[4096];
  while (true) {
    size_t end = in.find("\r\n\r\n");
    if (end != std::string::npos) {
      size_t cl = in.find("Content-Length: ");
      size_t length = cl == std::string::npos ? 0 : std::strtoul(in.c_str() + cl + 16, nullptr, 10);
      if (in.size() >= end + 4 + length) return std::atoi(in.c_str() + 9);
    }
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return 0;
    in.append(buf, static_cast<size_t>(n));
  }
}

struct Latencies {
  std::vector<double> ms;
  int failures = 0;  // time-outs, closes and unexpected statuses

  double At(double q) const {
    if (ms.empty()) return 0;
    std::vector<double> s = ms;
    std::sort(s.begin(), s.end());
    return s[std::min(s.size() - 1, static_cast<size_t>(q * static_cast<double>(s.size())))];
  }
  std::string Text() const {
    return fmt::format("median {:.3f} ms, p99 {:.3f} ms, max {:.3f} ms, {} failed", At(0.5),
                       At(0.99), At(1.0), failures);
  }
};

// `count` requests, each on a new connection (connect, send, whole reply).
Latencies timeRequests(uint16_t port, const std::string& request, int expected, int count) {
  Latencies out;
  for (int i = 0; i < count; ++i) {
    auto start = Clock::now();
    int fd = connectTo(port);
    int status = fd >= 0 && sendAll(fd, request) ? readReply(fd) : 0;
    if (fd >= 0) ::close(fd);
    if (status != expected) {
      ++out.failures;
      continue;
    }
    out.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return out;
}

double ratio(double a, double b) { return b > 0 ? a / b : 0; }

// Runs load for `seconds` and returns the peak RSS above the RSS at its start.
template <typename Load>
double peakAbove(Load&& load, std::chrono::seconds seconds) {
  const int64_t start = statusBytes("VmRSS");
  const bool resettable = resetPeak();
  PeakSampler sampler;
  load(Clock::now() + seconds);
  int64_t peak = sampler.Stop();
  if (resettable) peak = std::max(peak, statusBytes("VmHWM"));
  return static_cast<double>(peak - start) / kMiB;
}

constexpr std::string_view kToken = "Authorization: Bearer bench\r\n";

}  // namespace

int main(int argc, char** argv) {
  const std::chrono::seconds flood{argc > 1 ? std::max(1, std::atoi(argv[1])) : 10};
  const int half_sent = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10000;
  const int trickling = argc > 3 ? std::max(1, std::atoi(argv[3])) : 2000;

  // The held connections and the server's side of them need descriptors.
  rlimit nofile{};
  if (::getrlimit(RLIMIT_NOFILE, &nofile) == 0 && nofile.rlim_cur < nofile.rlim_max) {
    nofile.rlim_cur = nofile.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &nofile);
  }

  http::ServerOptions options;
  options.authorize = [](const http::ServerRequest& head) -> std::optional<http::ServerResponse> {
    if (head.Header("Authorization") == "Bearer bench") return std::nullopt;
    return http::ServerResponse::Problem(401, "authentication_required", "no token");
  };
  http::Server server(options);
  http::RouteOptions open;
  open.anonymous = true;
  server.Route(
      "GET", "/ping", [](http::ServerRequest&) { return http::ServerResponse::Text(200, "pong"); },
      open);
  server.Route("POST", "/upload", [](http::ServerRequest& r) {
    return http::ServerResponse::Text(201, std::to_string(r.body.size()));
  });
  server.Route("GET", "/events", [](http::ServerRequest&) {
    return http::ServerResponse::Stream([](http::ResponseStream& s) {
      if (s.Write("data: hi\n\n")) return;
      s.context().Wait();
    });
  });
  if (Error err = server.Start()) {
    fmt::print(stderr, "start: {}\n", err.Message());
    return 1;
  }
  const uint16_t port = server.Port();
  const std::string ping = "GET /ping HTTP/1.1\r\nHost: b\r\nConnection: close\r\n\r\n";
  (void)timeRequests(port, ping, 200, 50);  // warm-up

  // --- 1. memory under endless chunk extensions ---
  const std::string chunked = fmt::format(
      "POST /upload HTTP/1.1\r\nHost: b\r\n{}Transfer-Encoding: chunked\r\n\r\n", kToken);
  const std::string filler(64 << 10, 'e');
  int64_t flood_bytes = 0;
  int flood_connections = 0;
  const double flood_mib = peakAbove(
      [&](Clock::time_point until) {
        while (Clock::now() < until) {
          int fd = connectTo(port, 1s);
          if (fd < 0) continue;
          ++flood_connections;
          if (sendAll(fd, chunked + "2;")) {
            while (Clock::now() < until && sendAll(fd, filler)) flood_bytes += filler.size();
          }
          ::close(fd);
        }
      },
      flood);
  int64_t good_bodies = 0;
  const double reference_mib = peakAbove(
      [&](Clock::time_point until) {
        // 1 MiB bodies in 4 KiB chunks, one after another on one connection.
        std::string body;
        for (int i = 0; i < 256; ++i) body += "1000\r\n" + std::string(4096, 'b') + "\r\n";
        body += "0\r\n\r\n";
        while (Clock::now() < until) {
          int fd = connectTo(port);
          while (fd >= 0 && Clock::now() < until && sendAll(fd, chunked + body) &&
                 readReply(fd) == 201) {
            ++good_bodies;
          }
          if (fd >= 0) ::close(fd);
        }
      },
      flood);
  fmt::print(
      "chunk-extension flood: {} s, {:.0f} MiB of extension bytes over {} connections; peak RSS "
      "+{:.2f} MiB (aim < 32 MiB: {})\n",
      flood.count(), static_cast<double>(flood_bytes) / kMiB, flood_connections, flood_mib,
      flood_mib < 32 ? "met" : "missed");
  fmt::print("  reference, good chunked uploads: {} bodies of 1 MiB; peak RSS +{:.2f} MiB\n",
             good_bodies, reference_mib);
  fmt::print("  flood / reference peak RSS growth = {:.2f}x\n", ratio(flood_mib, reference_mib));

  // --- 2. latency while half-sent requests are held ---
  constexpr int kSamples = 300;
  const Latencies quiet = timeRequests(port, ping, 200, kSamples);
  std::vector<int> held;
  held.reserve(static_cast<size_t>(half_sent));
  int unopened = 0;
  const std::string half = "GET /ping HTTP/1.1\r\nHost: b\r\nX-Slow: ";
  // A good client keeps asking while the connections are being opened.
  std::atomic<bool> opening{true};
  Latencies during;
  std::thread asker([&] {
    while (opening.load()) {
      Latencies one = timeRequests(port, ping, 200, 1);
      during.failures += one.failures;
      during.ms.insert(during.ms.end(), one.ms.begin(), one.ms.end());
      std::this_thread::sleep_for(5ms);
    }
  });
  const auto open_start = Clock::now();
  for (int i = 0; i < half_sent; ++i) {
    int fd = connectTo(port, 2s);
    if (fd < 0 || !sendAll(fd, half)) {
      ++unopened;
      if (fd >= 0) ::close(fd);
      continue;
    }
    held.push_back(fd);
  }
  const double open_ms =
      std::chrono::duration<double, std::milli>(Clock::now() - open_start).count();
  opening = false;
  asker.join();
  // The connect calls return before the server has taken each connection;
  // it has caught up when it has closed all it will close to make room.
  const auto catch_start = Clock::now();
  const size_t room = static_cast<size_t>(options.max_connections);
  size_t closed_by_server = 0;
  for (int round = 0; round < 500; ++round) {
    closed_by_server = 0;
    for (int fd : held) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 0) > 0) ++closed_by_server;
    }
    if (closed_by_server + room >= held.size()) break;
    std::this_thread::sleep_for(10ms);
  }
  const double catch_ms =
      std::chrono::duration<double, std::milli>(Clock::now() - catch_start).count();
  const Latencies loaded = timeRequests(port, ping, 200, kSamples);
  for (int fd : held) ::close(fd);
  fmt::print(
      "half-sent requests: {} held ({} could not be opened), opened in {:.0f} ms; the server "
      "closed {} to make room and caught up {:.0f} ms after the last one\n",
      held.size(), unopened, open_ms, closed_by_server, catch_ms);
  fmt::print("  good client while they are held:   {} (aim < 50 ms, no failures: {})\n",
             loaded.Text(), loaded.At(1.0) < 50 && loaded.failures == 0 ? "met" : "missed");
  fmt::print("  good client while they are opened: {}\n", during.Text());
  fmt::print("  good client without them:          {}\n", quiet.Text());
  fmt::print("  held / without median latency = {:.2f}x, p99 = {:.2f}x\n",
             ratio(loaded.At(0.5), quiet.At(0.5)), ratio(loaded.At(0.99), quiet.At(0.99)));

  // --- 3. short requests and refusals while event streams are held ---
  constexpr int kStreams = 300;
  const std::string denied = "GET /events HTTP/1.1\r\nHost: b\r\nConnection: close\r\n\r\n";
  const Latencies quiet_get = timeRequests(port, ping, 200, kSamples);
  const Latencies quiet_401 = timeRequests(port, denied, 401, kSamples);
  std::vector<int> streams;
  const std::string subscribe = fmt::format("GET /events HTTP/1.1\r\nHost: b\r\n{}\r\n", kToken);
  for (int i = 0; i < kStreams; ++i) {
    int fd = connectTo(port);
    char buf[512];
    if (fd >= 0 && sendAll(fd, subscribe) && ::recv(fd, buf, sizeof buf, 0) > 0) {
      streams.push_back(fd);
    } else if (fd >= 0) {
      ::close(fd);
    }
  }
  const Latencies held_get = timeRequests(port, ping, 200, kSamples);
  const Latencies held_401 = timeRequests(port, denied, 401, kSamples);
  for (int fd : streams) ::close(fd);
  fmt::print("held event streams: {} of {}\n", streams.size(), kStreams);
  fmt::print("  short GET: {} (without streams: median {:.3f} ms) = {:.2f}x\n", held_get.Text(),
             quiet_get.At(0.5), ratio(held_get.At(0.5), quiet_get.At(0.5)));
  fmt::print("  401:       {} (without streams: median {:.3f} ms) = {:.2f}x\n", held_401.Text(),
             quiet_401.At(0.5), ratio(held_401.At(0.5), quiet_401.At(0.5)));

  // --- 4. latency while uploads trickle their bodies in ---
  // A server of its own, whose body time limit is short enough to watch.
  http::ServerOptions slow_options;
  slow_options.read_timeout = 3s;
  http::Server slow(slow_options);
  slow.Route(
      "GET", "/ping", [](http::ServerRequest&) { return http::ServerResponse::Text(200, "pong"); },
      open);
  // A handler that takes its body whole, read ahead on the I/O side.
  http::RouteOptions whole;
  whole.anonymous = true;
  whole.stream_body = true;
  whole.read_ahead = [](const http::ServerRequest&) -> std::optional<uint64_t> {
    return (64 << 10) + 1;
  };
  slow.Route(
      "POST", "/whole",
      [](http::ServerRequest& r) {
        size_t bytes = 0;
        while (true) {
          Result<std::string> piece = r.body_reader->Read();
          if (!piece.ok()) return http::ServerResponse::Text(400, "body");
          if (piece->empty()) break;
          bytes += piece->size();
        }
        return http::ServerResponse::Text(201, std::to_string(bytes));
      },
      whole);
  if (Error err = slow.Start()) {
    fmt::print(stderr, "start: {}\n", err.Message());
    return 1;
  }
  const uint16_t slow_port = slow.Port();
  const std::string slow_head = "POST /whole HTTP/1.1\r\nHost: b\r\nContent-Length: 60000\r\n\r\n";
  const Latencies quiet_whole = timeRequests(slow_port, ping, 200, kSamples);
  std::vector<int> uploads;
  uploads.reserve(static_cast<size_t>(trickling));
  const auto upload_start = Clock::now();
  for (int i = 0; i < trickling; ++i) {
    int fd = connectTo(slow_port, 2s);
    if (fd < 0 || !sendAll(fd, slow_head + "x")) {
      if (fd >= 0) ::close(fd);
      continue;
    }
    uploads.push_back(fd);
  }
  // A good client asks while every upload sends one more byte every 250 ms,
  // until the server has closed them all (or twice their time limit).
  std::atomic<bool> trickle{true};
  Latencies among;
  std::thread good([&] {
    while (trickle.load()) {
      Latencies one = timeRequests(slow_port, ping, 200, 1);
      among.failures += one.failures;
      among.ms.insert(among.ms.end(), one.ms.begin(), one.ms.end());
      std::this_thread::sleep_for(5ms);
    }
  });
  size_t open_uploads = uploads.size();
  double closed_after_ms = -1;
  const auto give_up = upload_start + 2 * slow_options.read_timeout + 2s;
  while (open_uploads > 0 && Clock::now() < give_up) {
    open_uploads = 0;
    for (int& fd : uploads) {
      if (fd < 0) continue;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 0) > 0) {
        char buf[512];
        if (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) <= 0) {
          ::close(fd);
          fd = -1;
          continue;
        }
      }
      ++open_uploads;
      static_cast<void>(::send(fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT));
    }
    if (open_uploads == 0) {
      closed_after_ms =
          std::chrono::duration<double, std::milli>(Clock::now() - upload_start).count();
    }
    std::this_thread::sleep_for(250ms);
  }
  trickle = false;
  good.join();
  for (int fd : uploads) {
    if (fd >= 0) ::close(fd);
  }
  const double limit_ms =
      std::chrono::duration<double, std::milli>(slow_options.read_timeout).count();
  fmt::print(
      "trickling uploads: {} of {} opened; {}\n", uploads.size(), trickling,
      closed_after_ms >= 0
          ? fmt::format("all closed {:.0f} ms after the first was opened (body limit {:.0f} ms)",
                        closed_after_ms, limit_ms)
          : fmt::format("{} still open after {:.0f} ms", open_uploads, 2 * limit_ms + 2000));
  const bool p99_met = among.failures == 0 && among.At(0.99) < quiet_whole.At(0.99) + 5;
  fmt::print("  good client among them: {} (aim: p99 within 5 ms of idle, no failures: {})\n",
             among.Text(), p99_met ? "met" : "missed");
  fmt::print("  good client without them: {}\n", quiet_whole.Text());
  fmt::print("  among / without p99 = {:.2f}x\n", ratio(among.At(0.99), quiet_whole.At(0.99)));

  slow.Shutdown();
  server.Shutdown();
  return 0;
}
