/*
 * Accepts loopback connections on one thread and runs the handler for each on a thread of its own,
 * where RawConn does buffered reads and exact writes. The descriptors still in use sit in open_
 * under mu_, so the destructor can shut them down and wake handlers blocked on them. The
 * connection thread, not RawConn, closes the descriptor once the handler has returned.
 */
#include "support/raw_server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace veltra::testsupport {

// Takes one request off the front of buf_; anything after it, such as a pipelined request, waits
// for the next call. Input that ends inside a head or body gives nullopt.
std::optional<RawRequest> RawConn::Read() {
  size_t end;
  while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) return std::nullopt;
  }
  RawRequest req;
  // Keeps the CRLF of the last header line and drops the blank line.
  req.head = buf_.substr(0, end + 2);
  size_t sp1 = req.head.find(' ');
  size_t sp2 = req.head.find(' ', sp1 + 1);
  req.method = req.head.substr(0, sp1);
  req.target = req.head.substr(sp1 + 1, sp2 - sp1 - 1);
  size_t length = 0;
  std::string lower = req.head;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The leading CRLF ties the match to the start of a line, so "X-Content-Length:" does not count.
  // The pattern is 17 characters long, and strtoul skips the space after it. Without the header
  // the body is empty.
  if (size_t at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
    length = std::strtoul(lower.c_str() + at + 17, nullptr, 10);
  }
  buf_.erase(0, end + 4);
  while (buf_.size() < length) {
    if (!fill()) return std::nullopt;
  }
  req.body = buf_.substr(0, length);
  buf_.erase(0, length);
  return req;
}

bool RawConn::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The piece must not be empty, or the batch would never fill. A 10-byte piece gives batches of
// 65540 bytes. The limit is checked between batches, and a batch that fails partway is not
// counted.
size_t RawConn::WriteRepeatedly(std::string_view piece, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  size_t written = 0;
  // Pieces are batched so that the loop is not one system call per line.
  std::string batch;
  while (batch.size() < 65536) batch.append(piece);
  while (std::chrono::steady_clock::now() < until) {
    if (!Write(batch)) break;
    written += batch.size();
  }
  return written;
}

void RawConn::WaitClosed() {
  while (fill()) buf_.clear();
}

void RawConn::ResetOnClose() {
  // Lingering for zero seconds makes the later close drop unsent data and send RST.
  linger reset{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
}

bool RawConn::fill() {
  char chunk[16384];
  while (true) {
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buf_.append(chunk, static_cast<size_t>(n));
    return true;
  }
}

RawServer::RawServer(Handler handler) : handler_(std::move(handler)) {
  listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is left at 0, so the kernel picks a free one and getsockname reads it back into addr.
  socklen_t len = sizeof addr;
  if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(listen_, 128) != 0 ||
      ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ADD_FAILURE() << "cannot listen: " << std::strerror(errno);
  }
  port_ = ntohs(addr.sin_port);
  accept_ = std::thread([this] { acceptLoop(); });
}

RawServer::~RawServer() {
  stopping_ = true;
  ::shutdown(listen_, SHUT_RDWR);
  // The accept thread is joined first so that threads_ no longer grows while it is walked below.
  // The lock is released before those joins because each connection thread needs mu_ to finish.
  accept_.join();
  {
    std::scoped_lock lock(mu_);
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : threads_) t.join();
  ::close(listen_);
}

std::string RawServer::URL(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void RawServer::acceptLoop() {
  while (true) {
    int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR && !stopping_) continue;
      return;
    }
    std::scoped_lock lock(mu_);
    // A connection that arrives during the stop is closed without running the handler.
    if (stopping_) {
      ::close(fd);
      return;
    }
    int index = count_++;
    open_.insert(fd);
    threads_.emplace_back([this, fd, index] {
      RawConn conn(fd);
      handler_(conn, index);
      // Erasing and closing happen under one lock. If the close came first and unlocked, a new
      // connection could get the same number and lose its entry in open_.
      std::scoped_lock done(mu_);
      open_.erase(fd);
      ::close(fd);
    });
  }
}

std::string RawReply(int status, std::string_view body, std::string_view extra) {
  return "HTTP/1.1 " + std::to_string(status) +
         " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + std::string(extra) +
         "\r\n" + std::string(body);
}

// Binds to a port the kernel picks, notes its number and closes the socket without ever listening.
int DeadPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace veltra::testsupport
