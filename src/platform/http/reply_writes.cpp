// The writes of the server's replies: a whole reply from the connection's
// strand (its head and body, or a file's range a piece at a time, and the
// closing answer that lingers for the client to read it), and a streamed
// reply from its stream thread, which waits while the strand sends.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <iterator>
#include <vector>

#include "platform/http/detail/reply_stream.hpp"
#include "platform/http/detail/server_impl.hpp"

namespace veltra::http {

using detail::appendConnection;
using detail::appendHeaders;
using detail::appendStatusLine;
using detail::clientGoneError;
using detail::serverConn;
using detail::statusHasBody;

namespace {

// Blocking write from a handler thread: runs on the strand, waits here.
Error blockingWrite(const std::shared_ptr<serverConn>& c, const std::string& data) {
  std::unique_lock lock(c->mu);
  // Once the connection is gone or dead nothing is posted, so a streaming handler gets the error
  // at once.
  if (c->gone || c->dead) return clientGoneError();
  // Set under the lock before the post; otherwise the wait below could see no pending write and
  // return before the strand has begun.
  c->write_pending = true;
  c->write_ec = {};
  lock.unlock();
  asio::post(c->socket.get_executor(), [c, &data] {
    c->write_limit.arm(*c, std::chrono::steady_clock::now() + c->options.write_timeout);
    asio::async_write(c->socket, asio::buffer(data), [c](beast::error_code ec, size_t) {
      c->write_limit.disarm(ec);
      {
        // The result and the cleared flag change together under mu, so the waiting thread can't
        // see one without the other.
        std::scoped_lock l(c->mu);
        c->write_pending = false;
        c->write_ec = ec;
      }
      c->cv.notify_all();
      if (ec) c->markGone();
    });
  });
  lock.lock();
  // A dead connection also ends the wait. write_pending may then still be true, which the next
  // line reports as a lost client.
  c->cv.wait(lock, [&] { return !c->write_pending || c->dead; });
  if (c->write_pending || c->write_ec) return clientGoneError();
  return {};
}

}  // namespace

namespace detail {

// A second head is ignored and reported as success; the status and headers of the first one stand.
Error streamImpl::WriteHead(int status, const Headers& headers) {
  if (frame_.headBuilt()) return {};
  frame_.head(status, headers);
  return send();
}

// When the frame asks for no send yet, success means only that the data was accepted, not that it
// left.
Error streamImpl::Write(std::string_view data) {
  if (aborted_) return clientGoneError();
  return frame_.body(data) ? send() : Error();
}

// Builds the head without sending it; the next send() takes whatever the frame holds by then.
void streamImpl::DeferHead(int status, const Headers& headers) { frame_.head(status, headers); }

Error streamImpl::WriteLast(std::string_view data) {
  if (aborted_) return clientGoneError();
  return frame_.last(data) ? send() : Error();
}

// Runs on the stream thread, so the socket is closed by a handler posted to its executor, which
// keeps its own reference to the connection. The connection is marked gone right away, without
// waiting for that close.
void streamImpl::Abort() {
  if (aborted_) return;
  aborted_ = true;
  auto c = conn_;
  asio::post(c->socket.get_executor(), [c] {
    beast::error_code ec;
    c->socket.shutdown(tcp::socket::shutdown_both, ec);
    c->socket.close(ec);
  });
  conn_->markGone();
}

bool streamImpl::ClientGone() const { return conn_->isGone(); }

// Returns whether the connection can carry another request: false after an abort, after a failed
// send now or earlier, or when the frame says so.
bool streamImpl::Finish() {
  if (aborted_ || failed_) return false;
  bool must_send = false;
  const bool reusable = frame_.finish(must_send);
  if (must_send && send()) return false;
  return reusable;
}

Error streamImpl::send() {
  if (aborted_ || failed_) return clientGoneError();
  if (frame_.out.empty()) return {};
  Error err = blockingWrite(conn_, frame_.out);
  frame_.out.clear();
  // A failure sticks: each later send() is refused, since the client may hold a cut frame that
  // nothing can follow.
  if (err) failed_ = true;
  return err;
}

}  // namespace detail

// Tries one direct write first and suspends only for what is left. The caller's head and body are
// views and must stay valid until this completes.
asio::awaitable<beast::error_code> Server::Impl::writeAll(serverConn& c, std::string_view head,
                                                          std::string_view body) {
  std::array<asio::const_buffer, 2> bufs{asio::buffer(head.data(), head.size()),
                                         asio::buffer(body.data(), body.size())};
  beast::error_code ec;
  size_t sent = 0;
  // On a blocking socket this call could stall the strand's thread, so it is skipped and
  // everything goes through async_write.
  if (c.socket.non_blocking()) sent = c.socket.write_some(bufs, ec);
  // A full send buffer is no failure: nothing was taken, and the asynchronous write below starts
  // from the first byte.
  if (ec == asio::error::would_block || ec == asio::error::try_again) {
    ec = {};
    sent = 0;
  }
  if (ec || sent == head.size() + body.size()) co_return ec;
  // With a head of 200 bytes and a body of 1000, sent = 700 drops the head and 500 body bytes;
  // sent = 150 leaves 50 head bytes and the whole body.
  if (sent >= head.size()) {
    body.remove_prefix(sent - head.size());
    head = {};
  } else {
    head.remove_prefix(sent);
  }
  bufs = {asio::buffer(head.data(), head.size()), asio::buffer(body.data(), body.size())};
  c.write_limit.arm(c, std::chrono::steady_clock::now() + options.write_timeout);
  auto [wec, n] = co_await asio::async_write(c.socket, bufs, kTok);
  c.write_limit.disarm(wec);
  co_return wec;
}

// g++ 12 takes the coroutine frame's own operator delete for a mismatch
// with its operator new (a false positive of -Wmismatched-new-delete).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<void> Server::Impl::closeWith(serverConn& c, const ServerResponse& r,
                                              std::chrono::milliseconds linger, size_t drain) {
  if (r.drop) co_return;
  // A status outside 200 to 999, such as 101 or 1000, goes out as 500.
  const int status = (r.status < 200 || r.status > 999) ? 500 : r.status;
  std::string head;
  appendStatusLine(head, status);
  appendHeaders(head, r.headers);
  const FileBody* file = statusHasBody(status) ? r.file.get() : nullptr;
  std::string_view body = statusHasBody(status) && !file ? std::string_view(r.body) : "";
  head.append("Content-Length: ");
  detail::appendDecimal(head, file ? file->length : body.size());
  head.append("\r\nConnection: close\r\n\r\n");
  // (Two awaits rather than one of a conditional: g++ 12 destroys the
  // temporary awaitable of a conditional operand twice.)
  beast::error_code wec;
  if (file) {
    wec = co_await writeFile(c, head, *file);
  } else {
    wec = co_await writeAll(c, head, body);
  }
  if (wec) co_return;
  beast::error_code ec;
  // Only the sending side closes. Closing the socket with request bytes unread could make TCP
  // reset the connection and cost the client the reply.
  c.socket.shutdown(tcp::socket::shutdown_send, ec);
  // The linger bounds all of the drain, not each read.
  const auto until = std::chrono::steady_clock::now() + linger;
  std::array<char, 4096> scratch;
  while (drain > 0) {
    c.read_limit.arm(c, until);
    auto [rec, n] = co_await c.socket.async_read_some(asio::buffer(scratch), kTok);
    c.read_limit.disarm(rec);
    if (rec) break;
    // min keeps the unsigned count from wrapping: with 100 bytes left to drain, a read of 4096
    // brings it to 0.
    drain -= std::min(drain, n);
  }
}
#pragma GCC diagnostic pop

asio::awaitable<void> Server::Impl::rejectAndClose(serverConn& c, int status, std::string_view code,
                                                   std::string_view detail) {
  // The temporary reply lives until the co_await expression ends, so closeWith may hold it by
  // reference.
  co_await closeWith(c, ServerResponse::Problem(status, code, detail));
}

asio::awaitable<beast::error_code> Server::Impl::writeResponse(serverConn& c,
                                                               const ServerRequest& req,
                                                               const ServerResponse& r,
                                                               bool keep_alive, unsigned version,
                                                               bool* closed_early) {
  int status = (r.status < 200 || r.status > 999) ? 500 : r.status;
  std::string head;
  head.reserve(256);
  appendStatusLine(head, status);
  appendHeaders(head, r.headers);
  std::string_view body;
  const FileBody* file = nullptr;
  if (statusHasBody(status)) {
    if (r.file) {
      head.append("Content-Length: ");
      detail::appendDecimal(head, r.file->length);
      head.append("\r\n");
      // HEAD keeps the Content-Length of the full reply but sends none of its bytes.
      if (req.method != "HEAD") file = r.file.get();
    } else {
      head.append("Content-Length: ");
      detail::appendDecimal(head, r.body.size());
      head.append("\r\n");
      if (req.method != "HEAD") body = r.body;
    }
  }
  appendConnection(head, keep_alive, version);
  head.append("\r\n");
  if (file) co_return co_await writeFile(c, head, *file);
  // Content-Length already states the full size: a 1000-byte body limited to 300 is announced as
  // 1000 and stops at 300. closed_early tells the caller, and must not be null here.
  if (r.close_after_body_bytes) {
    body = body.substr(0, std::min(body.size(), *r.close_after_body_bytes));
    *closed_early = true;
  }
  co_return co_await writeAll(c, head, body);
}

asio::awaitable<beast::error_code> Server::Impl::writeFile(serverConn& c, std::string_view head,
                                                           const FileBody& file) {
  constexpr uint64_t kFilePiece = 64 << 10;
  std::vector<char> piece(static_cast<size_t>(std::min(file.length, kFilePiece)));
  uint64_t at = file.offset;
  uint64_t left = file.length;
  // The body runs at least once, so an empty range still sends its head. A length of 150000 goes
  // out as 65536, 65536 and 18928 bytes.
  do {
    size_t got = 0;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(left, piece.size()));
    beast::error_code failed;
    while (got < want) {
      const ssize_t n =
          ::pread(file.fd.get(), piece.data() + got, want - got, static_cast<off_t>(at + got));
      if (n < 0 && errno == EINTR) continue;
      // Zero means the file ends before the promised range does; it becomes EIO, as the stated
      // length can no longer be met.
      if (n <= 0) {
        failed = beast::error_code(n < 0 ? errno : EIO, boost::system::system_category());
        break;
      }
      got += static_cast<size_t>(n);
    }
    // Bytes read before a failure are still sent, and a write error is returned ahead of the read
    // error.
    if (auto ec = co_await writeAll(c, head, std::string_view(piece.data(), got))) co_return ec;
    if (failed) co_return failed;
    // The head goes with the first piece only.
    head = {};
    at += got;
    left -= got;
  } while (left > 0);
  co_return beast::error_code();
}

}  // namespace veltra::http
