// Many loopback connections that each send a whole request head and the
// first byte of its body, then one more byte whenever told: clients that
// trickle their bodies in. Bounded in count (by the descriptors the process
// may open) and in how long any wait lasts.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace veltra::testsupport {

class SlowUploads {
 public:
  // Opens up to `wanted` connections (fewer when the process may not hold
  // both ends of that many; see Count).
  SlowUploads(uint16_t port, std::string_view head, int wanted) {
    const int count = std::min(wanted, descriptorRoom() / 2);
    fds_.reserve(static_cast<size_t>(std::max(0, count)));
    for (int i = 0; i < count; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) break;
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(port);
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        break;
      }
      std::string first(head);
      first.push_back('x');
      static_cast<void>(::send(fd, first.data(), first.size(), MSG_NOSIGNAL));
      fds_.push_back(fd);
    }
  }
  ~SlowUploads() {
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  SlowUploads(const SlowUploads&) = delete;
  SlowUploads& operator=(const SlowUploads&) = delete;

  // The connections opened.
  int Count() const { return static_cast<int>(fds_.size()); }

  // Sends one more byte on every connection the server has not closed,
  // every `every`, until the server has closed all of them (true) or
  // `limit` has passed (false). Whatever the server answers is read and
  // dropped.
  bool ClosedWhileTrickling(std::chrono::seconds limit,
                            std::chrono::milliseconds every = std::chrono::milliseconds(250)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (true) {
      int open = 0;
      for (int& fd : fds_) {
        if (fd < 0) continue;
        if (closedByPeer(fd)) {
          ::close(fd);
          fd = -1;
          continue;
        }
        ++open;
        static_cast<void>(::send(fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT));
      }
      if (open == 0) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(every);
    }
  }

 private:
  // Reads what is there without waiting; true once the peer has closed.
  static bool closedByPeer(int fd) {
    char scratch[4096];
    while (true) {
      const ssize_t n = ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
      if (n > 0) continue;
      if (n == 0) return true;
      return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
    }
  }

  // Descriptors this process may still open, the soft limit raised to the
  // hard one first; some are kept for everything else the test opens.
  static int descriptorRoom() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur < limit.rlim_max) {
      limit.rlim_cur = limit.rlim_max;
      static_cast<void>(::setrlimit(RLIMIT_NOFILE, &limit));
      static_cast<void>(::getrlimit(RLIMIT_NOFILE, &limit));
    }
    const auto room = std::min<rlim_t>(limit.rlim_cur, 1 << 20);
    return std::max(0, static_cast<int>(room) - 512);
  }

  std::vector<int> fds_;
};

}  // namespace veltra::testsupport
