// The body of a stream_body request as the server reads it for its handler:
// a piece at a time, on the connection's strand, for a handler thread that
// waits or for a relay on the strand itself, and what was read ahead of the
// handler handed out first. Only the server's own sources include it.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/error.hpp"
#include "platform/http/detail/request_checks.hpp"
#include "platform/http/detail/server_conn.hpp"
#include "platform/http/server.hpp"

namespace veltra::http::detail {

// Whether a failed body read is the body's own fault (bad framing, or its
// end before the framing's) rather than the connection's: the client is
// then still there to be answered.
bool bodyFramingFailed(const beast::error_code& ec);

// The body of a stream_body request, read on the connection's strand for a
// handler thread that waits. Lives in the exchange; the parser it reads with
// is the connection's, which outlives the handler.
class bodyReaderImpl final : public BodyReader {
 public:
  bodyReaderImpl(std::shared_ptr<serverConn> conn, requestParser& parser, bool expect_continue)
      : conn_(std::move(conn)),
        parser_(parser),
        send_continue_(expect_continue),
        done_(parser.is_done()) {}

  Result<std::string> Read() override;

  // Read for a caller on the connection's strand (a relayed reply).
  asio::awaitable<Result<std::string>> ReadOnStrand();

  bool Done() const override { return done_ && ahead_.empty(); }

  // Strand, before the handler runs: what was read ahead of it, handed out
  // by the next read, and the limit on the whole of that reading (nullopt:
  // each read has its own, as before).
  void SetAhead(std::string ahead) { ahead_ = std::move(ahead); }
  void SetDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) {
    deadline_ = deadline;
  }

  // Strand: the body bytes the read buffer already holds, parsed with no
  // read (relayConn::bufferedBody). Nothing while a "100 Continue" is still
  // owed: the client may be waiting for it before it sends.
  std::string TakeBuffered();

  void SetReadTimeout(std::chrono::milliseconds timeout) override { timeout_ = timeout; }

  // The framing failure a read met (empty when none did): the request is
  // then answered 400 unless a reply has started.
  beast::error_code framingFailure() const {
    return bodyFramingFailed(read_ec_) ? read_ec_ : beast::error_code();
  }

 private:
  // Strand.
  void start();
  void readSome();
  void finish(beast::error_code ec);

  // What a finished read gave.
  Result<std::string> outcome();

  std::shared_ptr<serverConn> conn_;
  requestParser& parser_;
  bool send_continue_;
  bool pending_ = false;  // conn_->mu
  beast::error_code read_ec_;
  std::string piece_;
  std::function<void()> resume_;  // strand: resumes a ReadOnStrand
  std::atomic<bool> done_{false};
  // Set by the reading thread before a Read, which posts the read that uses
  // it to the strand.
  std::optional<std::chrono::milliseconds> timeout_;
  // Strand: the body read ahead and not yet handed out, and the limit on
  // the whole of that reading.
  std::string ahead_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  Error failure_;
};

}  // namespace veltra::http::detail
