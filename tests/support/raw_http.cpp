/*
 * Drives one loopback socket through a single receive buffer: Fill appends whatever arrives, and
 * the readers cut bytes off the front. Bytes beyond one reply stay in the buffer for the next, so
 * pipelined replies come out in order. Because reading consumes, calls must follow the wire: head
 * first, then chunks or body. ReadReply does both, while Get and Post just build text for Send.
 */
#include "support/raw_http.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace veltra::testsupport {

RawClient::RawClient(uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

void RawClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  // With -1 here, the destructor's Close after an explicit one does nothing, so a descriptor
  // number reused meanwhile is not closed by mistake.
  fd_ = -1;
}

void RawClient::ShutdownWrite() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

bool RawClient::Send(std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; SIGPIPE would end
    // the test process. A partial send is continued with the rest.
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool RawClient::Fill(std::chrono::milliseconds timeout) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) {
    // A failed poll is recorded as a timeout too; end of stream and receive errors such as a reset
    // set eof_ below. Neither flag is cleared again.
    timed_out_ = true;
    return false;
  }
  char tmp[8192];
  ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
  if (n <= 0) {
    eof_ = true;
    return false;
  }
  buf_.append(tmp, static_cast<size_t>(n));
  return true;
}

std::optional<std::string> RawClient::ReadLine() {
  while (true) {
    // The whole buffer is searched after each Fill, so a CRLF split between two reads is still
    // found. On failure the partial line stays in buf_.
    size_t pos = buf_.find("\r\n");
    if (pos != std::string::npos) {
      std::string line = buf_.substr(0, pos);
      buf_.erase(0, pos + 2);
      return line;
    }
    if (!Fill()) return std::nullopt;
  }
}

std::optional<std::string> RawClient::ReadExact(size_t n) {
  while (buf_.size() < n) {
    if (!Fill()) return std::nullopt;
  }
  std::string out = buf_.substr(0, n);
  buf_.erase(0, n);
  return out;
}

std::string RawClient::Reply::Header(std::string_view name) const {
  const std::string* v = http::FindHeader(headers, name);
  return v ? *v : std::string();
}

std::optional<RawClient::Reply> RawClient::ReadHead() {
  auto status = ReadLine();
  // "HTTP/1.1 200" has 12 characters: the status digits start at position 9 and take 3.
  if (!status || status->size() < 12) return std::nullopt;
  Reply r;
  r.status_line = *status;
  r.status = std::stoi(status->substr(9, 3));
  while (true) {
    auto line = ReadLine();
    if (!line) return std::nullopt;
    if (line->empty()) break;
    size_t colon = line->find(':');
    r.headers.push_back({line->substr(0, colon), line->substr(colon + 2)});
  }
  return r;
}

std::optional<std::string> RawClient::ReadChunk() {
  auto size_line = ReadLine();
  if (!size_line) return std::nullopt;
  // The size is hexadecimal: "1a" means 26, so 28 bytes are read with the closing CRLF. Parsing
  // stops at the first other character, which skips a chunk extension.
  size_t size = std::stoul(*size_line, nullptr, 16);
  auto data = ReadExact(size + 2);
  if (!data) return std::nullopt;
  return data->substr(0, size);
}

std::optional<RawClient::Reply> RawClient::ReadReply() {
  auto r = ReadHead();
  if (!r) return std::nullopt;
  if (r->Header("Transfer-Encoding") == "chunked") {
    while (true) {
      auto chunk = ReadChunk();
      // A body cut short is returned with what arrived and complete still false.
      if (!chunk) return r;
      if (chunk->empty()) break;
      r->body += *chunk;
    }
    r->complete = true;
  } else if (auto len = r->Header("Content-Length"); !len.empty()) {
    size_t n = std::stoul(len);
    while (buf_.size() < n && Fill()) {
    }
    // Bytes past the declared length are left for the next reply; if the stream ended early, the
    // shorter body leaves complete false.
    r->body = buf_.substr(0, std::min(n, buf_.size()));
    buf_.erase(0, r->body.size());
    r->complete = r->body.size() == n;
  }
  return r;
}

bool RawClient::ClosedByPeer(std::chrono::milliseconds timeout) {
  // Bytes that come before the close are kept in buf_, where buffered() shows them.
  while (Fill(timeout)) {
  }
  return eof_;
}

std::string Get(std::string_view path, std::string_view extra) {
  return fmt::format("GET {} HTTP/1.1\r\nHost: t\r\n{}\r\n", path, extra);
}

std::string Post(std::string_view path, std::string_view body, std::string_view extra) {
  return fmt::format("POST {} HTTP/1.1\r\nHost: t\r\nContent-Length: {}\r\n{}\r\n{}", path,
                     body.size(), extra, body);
}

}  // namespace veltra::testsupport
