// A raw HTTP/1.1 client connection over loopback TCP for server tests: it
// sends bytes exactly as given (well-formed or hostile) and reads replies
// back as they arrive, so framing, reuse and closes are seen as sent.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/headers.hpp"

namespace veltra::testsupport {

class RawClient {
 public:
  explicit RawClient(uint16_t port);
  ~RawClient() { Close(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  void Close();
  // Ends the sending side only (the peer reads the end of the stream), so
  // that the reply can still be read.
  void ShutdownWrite();

  // Sends all of data; false once the peer refuses more (closed or reset).
  bool Send(std::string_view data);

  // Reads more bytes into the buffer; false on EOF, error or timeout.
  bool Fill(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  std::optional<std::string> ReadLine();
  std::optional<std::string> ReadExact(size_t n);

  struct Reply {
    std::string status_line;
    int status = 0;
    http::Headers headers;
    std::string body;
    bool complete = false;  // the whole body arrived as framed
    std::string Header(std::string_view name) const;
  };

  // Reads the status line and headers only.
  std::optional<Reply> ReadHead();
  // Reads one chunk of a chunked body; nullopt on EOF, "" for the last chunk.
  std::optional<std::string> ReadChunk();
  std::optional<Reply> ReadReply();

  // True when the server closed the connection (EOF or reset) within the
  // timeout.
  bool ClosedByPeer(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  bool timed_out() const { return timed_out_; }
  const std::string& buffered() const { return buf_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool eof_ = false;
  bool timed_out_ = false;
  std::string buf_;
};

// Request texts: a GET, or a POST with a Content-Length body; extra holds
// whole header lines ("Name: value\r\n").
std::string Get(std::string_view path, std::string_view extra = "");
std::string Post(std::string_view path, std::string_view body, std::string_view extra = "");

}  // namespace veltra::testsupport
