// Peak memory of the HTTP client against a server that follows a chunked body
// with trailer lines that never end, for a fixed time (10 s unless a number
// of seconds is given), with the client trying again each time it fails, as
// an event-stream reader reconnecting would. The reference, measured in the
// same run, is the growth for reading a normal reply of the client's largest
// body (1 MiB) in the same way; the ratio of the two is printed.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "platform/context.hpp"
#include "platform/http/client.hpp"

namespace {

using namespace veltra;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Resident set size now, from /proc/self/statm.
size_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Samples the resident size every few milliseconds while alive and keeps the
// largest.
class PeakSampler {
 public:
  PeakSampler() : base_(residentBytes()), thread_([this] { run(); }) {}
  ~PeakSampler() { stop(); }
  // Largest growth above the size at construction.
  size_t Growth() {
    stop();
    return peak_ > base_ ? peak_ - base_ : 0;
  }

 private:
  void run() {
    while (!done_) {
      peak_ = std::max(peak_.load(), residentBytes());
      std::this_thread::sleep_for(2ms);
    }
    peak_ = std::max(peak_.load(), residentBytes());
  }
  void stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }

  size_t base_;
  std::atomic<size_t> peak_{0};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// One connection at a time, requests read up to the end of their head:
// "/normal" is answered with a 1 MiB body, anything else with a short chunked
// body followed by trailer lines until the client goes.
class HostileServer {
 public:
  HostileServer() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listen_, 16) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      std::perror("listen");
      std::exit(1);
    }
    port_ = ntohs(addr.sin_port);
    std::string trailer = "X-Trailer: " + std::string(100, 't') + "\r\n";
    while (trailers_.size() < 65536) trailers_ += trailer;
    normal_ = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(http::kDefaultMaxBody) +
              "\r\n\r\n" + std::string(http::kDefaultMaxBody, 'n');
    thread_ = std::thread([this] { run(); });
  }
  ~HostileServer() {
    stopping_ = true;
    ::shutdown(listen_, SHUT_RDWR);
    thread_.join();
    ::close(listen_);
  }
  std::string URL(std::string_view path) const {
    return fmt::format("http://127.0.0.1:{}{}", port_, path);
  }
  size_t TrailerBytes() const { return trailer_bytes_.load(); }

 private:
  void run() {
    while (!stopping_) {
      int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      timeval timeout{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      serve(fd);
      ::close(fd);
    }
  }
  void serve(int fd) {
    std::string in;
    char buf[4096];
    while (!stopping_) {
      size_t end;
      while ((end = in.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        in.append(buf, static_cast<size_t>(n));
      }
      const bool normal = in.find(" /normal ") != std::string::npos;
      in.erase(0, end + 4);
      if (normal) {
        if (!send(fd, normal_)) return;
        continue;
      }
      if (!send(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n")) {
        return;
      }
      while (!stopping_ && send(fd, trailers_)) trailer_bytes_ += trailers_.size();
      return;
    }
  }
  static bool send(int fd, std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  int listen_ = -1;
  int port_ = 0;
  std::string trailers_;
  std::string normal_;
  std::atomic<bool> stopping_{false};
  std::atomic<size_t> trailer_bytes_{0};
  std::thread thread_;
};

double mib(size_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  HostileServer server;
  http::Client client;
  http::Request normal;
  normal.url = server.URL("/normal");
  http::Request stream;
  stream.url = server.URL("/events");
  // Warm up: the first request loads what libcurl loads once.
  if (auto r = client.Do(Context(), normal); !r.ok()) {
    std::fprintf(stderr, "warm-up failed: %s\n", r.error().Message().c_str());
    return 1;
  }

  // The reference: whole 1 MiB replies for a second.
  size_t reference = 0;
  int normalRounds = 0;
  {
    PeakSampler sampler;
    const auto until = Clock::now() + 1s;
    while (Clock::now() < until) {
      auto r = client.Do(Context(), normal);
      if (!r.ok()) {
        std::fprintf(stderr, "normal read failed: %s\n", r.error().Message().c_str());
        return 1;
      }
      ++normalRounds;
    }
    reference = sampler.Growth();
  }

  // Endless trailers, as a stream and as a whole reply in turn, for the
  // whole time; every failure is followed by another try at once.
  size_t hostile = 0;
  int attempts = 0;
  std::string firstError;
  const auto start = Clock::now();
  {
    PeakSampler sampler;
    auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(seconds));
    while (!ctx.Done()) {
      Error err = attempts % 2 == 0 ? client.Stream(ctx, stream, nullptr,
                                                    [](std::string_view) { return Error(); })
                                    : client.Do(ctx, stream).error();
      ++attempts;
      if (firstError.empty() && err) firstError = err.Message();
    }
    cancel();
    hostile = sampler.Growth();
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

  std::printf("normal 1 MiB reads:  %d in 1 s, peak RSS growth %.2f MiB\n", normalRounds,
              mib(reference));
  std::printf("endless trailers:    %d attempts in %.1f s (%.1f ms each), server pushed %.1f MiB\n",
              attempts, elapsed, 1000 * elapsed / std::max(1, attempts),
              mib(server.TrailerBytes()));
  std::printf("                     peak RSS growth %.2f MiB (bound 32 MiB)\n", mib(hostile));
  std::printf("                     first failure: %s\n", firstError.c_str());
  std::printf("ratio endless trailers / normal read: %.2f\n",
              static_cast<double>(hostile) / static_cast<double>(std::max<size_t>(reference, 1)));
  return hostile < (size_t{32} << 20) ? 0 : 2;
}
