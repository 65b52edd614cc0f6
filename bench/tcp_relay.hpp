// A bare TCP relay: the least any hop in front of a loopback service can
// cost. One epoll thread accepts on a loopback port, opens one upstream
// connection per client connection and moves bytes both ways with read and
// write, parsing nothing. A benchmark sets the project's HTTP hops beside it
// to tell the hop's own cost from what any extra process-local leg costs
// (two more sockets, and a wake-up of one more thread each way).
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>

namespace veltra::bench {

class TcpRelay {
 public:
  TcpRelay() = default;
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;
  ~TcpRelay() { stop(); }

  // Listens on a free loopback port and relays each connection to upstream.
  bool start(int upstream) {
    upstream_ = upstream;
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in addr = loopback(0);
    socklen_t len = sizeof addr;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 1024) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return false;
    }
    port = ntohs(addr.sin_port);
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (epoll_ < 0 || wake_ < 0) return false;
    watch(listener_, EPOLLIN);
    watch(wake_, EPOLLIN);
    thread_ = std::thread([this] { run(); });
    return true;
  }

  void stop() {
    if (thread_.joinable()) {
      const uint64_t one = 1;
      static_cast<void>(::write(wake_, &one, sizeof one));
      thread_.join();
    }
    for (auto& [fd, _] : ends_) ::close(fd);
    ends_.clear();
    for (int* fd : {&listener_, &epoll_, &wake_}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
    port = 0;
  }

  bool running() const { return port != 0; }

  int port = 0;

 private:
  // One direction of a connection pair: bytes read from this end go to peer;
  // what peer did not take yet waits in pending (and this end is not read
  // meanwhile).
  struct End {
    int peer = -1;
    std::string pending;
  };

  static sockaddr_in loopback(int p) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(p));
    return addr;
  }

  void watch(int fd, uint32_t events) {
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = fd;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
  }
  void change(int fd, uint32_t events) {
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = fd;
    ::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &ev);
  }

  void closePair(int fd) {
    auto it = ends_.find(fd);
    if (it == ends_.end()) return;
    const int peer = it->second.peer;
    ends_.erase(it);
    ends_.erase(peer);
    ::close(fd);
    ::close(peer);
  }

  void accept() {
    while (true) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (client < 0) return;
      // The upstream connection is made blocking (it is loopback, so at once)
      // and then turned non-blocking, which keeps the relay free of a
      // connecting state.
      const int up = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr = loopback(upstream_);
      if (up < 0 || ::connect(up, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(client);
        if (up >= 0) ::close(up);
        continue;
      }
      ::fcntl(up, F_SETFL, ::fcntl(up, F_GETFL) | O_NONBLOCK);
      const int on = 1;
      ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      ::setsockopt(up, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      ends_[client].peer = up;
      ends_[up].peer = client;
      watch(client, EPOLLIN);
      watch(up, EPOLLIN);
    }
  }

  // Sends what from waits for its peer; false when the pair is to close.
  bool drain(End& from) {
    while (!from.pending.empty()) {
      const ssize_t n = ::write(from.peer, from.pending.data(), from.pending.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (n <= 0) return false;
      from.pending.erase(0, static_cast<size_t>(n));
    }
    return true;
  }

  // This end can be read: moves what it has to its peer.
  void readable(int fd) {
    auto it = ends_.find(fd);
    if (it == ends_.end()) return;
    End& from = it->second;
    char buf[64 << 10];
    while (from.pending.empty()) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) return closePair(fd);
      size_t sent = 0;
      while (sent < static_cast<size_t>(n)) {
        const ssize_t w = ::write(from.peer, buf + sent, static_cast<size_t>(n) - sent);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (w <= 0) return closePair(fd);
        sent += static_cast<size_t>(w);
      }
      if (sent < static_cast<size_t>(n)) {
        // The peer is full: hold the rest, stop reading here, and wait for
        // the peer to take more.
        from.pending.assign(buf + sent, static_cast<size_t>(n) - sent);
        change(fd, 0);
        change(from.peer, EPOLLIN | EPOLLOUT);
        return;
      }
      if (static_cast<size_t>(n) < sizeof buf) return;  // most likely all there was
    }
  }

  // fd can be written again: what its peer's side holds for it goes now.
  void writable(int fd) {
    auto it = ends_.find(fd);
    if (it == ends_.end()) return;
    const int source = it->second.peer;
    End& from = ends_[source];
    if (!drain(from)) return closePair(fd);
    if (from.pending.empty()) {
      change(fd, EPOLLIN);
      change(source, EPOLLIN);
    }
  }

  void run() {
    epoll_event events[64];
    while (true) {
      const int n = ::epoll_wait(epoll_, events, 64, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return;
      for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        if (fd == wake_) return;
        if (fd == listener_) {
          accept();
          continue;
        }
        const uint32_t ev = events[i].events;
        if ((ev & (EPOLLHUP | EPOLLERR)) && !(ev & EPOLLIN)) {
          closePair(fd);
          continue;
        }
        if (ev & EPOLLOUT) writable(fd);
        if (ev & EPOLLIN) readable(fd);
      }
    }
  }

  int upstream_ = 0;
  int listener_ = -1;
  int epoll_ = -1;
  int wake_ = -1;
  std::unordered_map<int, End> ends_;  // relay thread, until stop
  std::thread thread_;
};

}  // namespace veltra::bench
