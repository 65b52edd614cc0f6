// A raw TCP server on 127.0.0.1 that writes exact bytes, for tests that need
// framing, connection reuse and hostile replies under their control. Each
// accepted connection runs the test's handler on its own thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace veltra::testsupport {

struct RawRequest {
  std::string method;
  std::string target;
  std::string head;  // request line and header lines, as received
  std::string body;  // Content-Length bytes; chunked bodies are not read
};

// One accepted connection, read and written by its handler.
class RawConn {
 public:
  explicit RawConn(int fd) : fd_(fd) {}

  // The next request, or nullopt at end of input.
  std::optional<RawRequest> Read();
  // False once the peer has gone.
  bool Write(std::string_view data);
  // Writes the same piece again and again until the peer goes or `limit`
  // passes; returns the bytes written.
  size_t WriteRepeatedly(std::string_view piece, std::chrono::milliseconds limit);
  // Blocks until the peer closes the connection (or the server stops).
  void WaitClosed();
  // The connection is reset (RST) rather than closed when the handler
  // returns.
  void ResetOnClose();

 private:
  bool fill();

  int fd_;
  std::string buf_;
};

class RawServer {
 public:
  using Handler = std::function<void(RawConn&, int index)>;

  explicit RawServer(Handler handler);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int Port() const { return port_; }
  std::string URL(std::string_view path) const;
  // Connections accepted so far.
  int Connections() const { return count_.load(); }

 private:
  void acceptLoop();

  Handler handler_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> count_{0};
  std::mutex mu_;
  std::set<int> open_;
  std::vector<std::thread> threads_;
  std::thread accept_;
};

// "HTTP/1.1 <status> X" with a Content-Length for body, extra header lines
// (each ending in CRLF) and the body.
std::string RawReply(int status, std::string_view body, std::string_view extra = "");

// A port on 127.0.0.1 where nobody listens.
int DeadPort();

}  // namespace veltra::testsupport
