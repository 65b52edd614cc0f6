// The HTTP server's connections over Boost.Beast/Asio (its routing is in
// server_routing.cpp). Each connection is a coroutine on the I/O context of
// one I/O thread, its "strand": a context is run by that thread alone, so a
// connection's handlers never run at once, without the cost of an Asio strand
// on every completion. Handlers run on a growing thread pool so that a
// blocking handler never stalls the I/O threads, and streamed replies on a
// second pool with its own budget so that held streams never take the
// handlers' threads. While a handler runs, the connection keeps one read
// outstanding to notice a client that went away (bytes that arrive meanwhile
// are kept for the next request). Replies are serialised here; Beast only
// parses requests.
//
// A request is taken in two steps: its head (bounded by max_header_bytes),
// then routing, the framing and authorization checks, and only then its body,
// up to the route's own limit. The read buffer never grows beyond the head
// limit, so what is not body data (a chunk-size line with its extensions, the
// trailer section) cannot pile up either.
#include "platform/http/server.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/intrusive/list.hpp>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "platform/http/detail/relay.hpp"
#include "platform/http/detail/request_checks.hpp"
#include "platform/http/detail/server_routing.hpp"
#include "platform/http/status.hpp"

namespace veltra::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kTok = asio::as_tuple(asio::use_awaitable);

// The server whose thread this is (I/O or handler thread), so that Shutdown
// and Wait called from inside a handler do not join their own thread.
thread_local const void* t_owner = nullptr;

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

bool isTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool validHeaderName(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return isTokenChar(c); });
}

bool validHeaderValue(std::string_view value) {
  return std::none_of(value.begin(), value.end(),
                      [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// Fields the server writes itself.
bool serverOwnedHeader(std::string_view name) {
  return equalsIgnoreCase(name, "content-length") || equalsIgnoreCase(name, "transfer-encoding") ||
         equalsIgnoreCase(name, "connection");
}

bool statusHasBody(int status) { return status >= 200 && status != 204 && status != 304; }

void appendStatusLine(std::string& out, int status) {
  std::string_view reason = StatusText(status);
  fmt::format_to(std::back_inserter(out), "HTTP/1.1 {} {}\r\n", status,
                 reason.empty() ? std::string_view("Unknown") : reason);
}

void appendHeader(std::string& out, const HeaderField& field) {
  const auto& [name, value] = field;
  if (!validHeaderName(name) || !validHeaderValue(value) || serverOwnedHeader(name)) return;
  out.append(name);
  out.append(": ");
  out.append(value);
  out.append("\r\n");
}

void appendHeaders(std::string& out, const Headers& headers) {
  for (const auto& f : headers) appendHeader(out, f);
}

// How the connection continues after a reply.
void appendConnection(std::string& out, bool keep_alive, unsigned version) {
  if (!keep_alive) {
    out.append("Connection: close\r\n");
  } else if (version < 11) {
    out.append("Connection: keep-alive\r\n");
  }
}

// Handler threads: grow on demand up to a limit, live until Stop.
class HandlerPool {
 public:
  HandlerPool(int max_threads, const void* owner)
      : max_threads_(std::max(1, max_threads)), owner_(owner) {}
  ~HandlerPool() { Stop(); }

  // Runs task on a thread as soon as one is free; false once the pool
  // stops (then task never runs).
  bool Submit(std::function<void()> task) {
    std::scoped_lock lock(mu_);
    if (stopping_) return false;
    enqueueLocked(std::move(task));
    return true;
  }

  // Runs what is queued, then joins every thread.
  void Stop() {
    std::vector<std::thread> threads;
    {
      std::scoped_lock lock(mu_);
      stopping_ = true;
      threads.swap(threads_);
    }
    cv_.notify_all();
    for (auto& t : threads) t.join();
  }

 private:
  void enqueueLocked(std::function<void()> task) {
    queue_.push_back(std::move(task));
    if (queue_.size() > idle_ && static_cast<int>(threads_.size()) < max_threads_) {
      threads_.emplace_back([this] { run(); });
    } else {
      cv_.notify_one();
    }
  }

  void run() {
    t_owner = owner_;
    std::unique_lock lock(mu_);
    while (true) {
      ++idle_;
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (queue_.empty()) return;
      auto task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      task();
      task = nullptr;
      lock.lock();
    }
  }

  const int max_threads_;
  const void* const owner_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  size_t idle_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

Error clientGoneError() {
  static const Error err = New("client closed the connection");
  return err;
}

// Whether a failed body read is the body's own fault (bad framing, or its
// end before the framing's) rather than the connection's: the client is
// then still there to be answered.
bool bodyFramingFailed(const beast::error_code& ec) {
  return ec && ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category();
}

// Accept errors that say the listening socket itself is unusable; every other
// one (out of descriptors or memory, a connection that failed before it was
// taken) passes.
bool acceptCannotGoOn(const beast::error_code& ec) {
  if (ec.category() != boost::system::system_category()) return false;
  switch (ec.value()) {
    case EBADF:
    case EINVAL:
    case ENOTSOCK:
    case EFAULT:
      return true;
    default:
      return false;
  }
}

// The text of an exception that escaped a coroutine.
std::string exceptionText(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

using detail::fieldProblem;
using detail::framingProblem;
using detail::requestParser;

// The read buffer's bound: a whole head must fit (so the head limit, not the
// buffer, refuses a large one).
size_t readBufferLimit(const ServerOptions& options) {
  return std::max<size_t>(options.max_header_bytes, 1024);
}

// One accepted connection. Fields marked "strand" are touched only on the
// connection's strand, "registry" ones under the server's conns_mu; the rest
// are guarded by mu.
struct Conn {
  Conn(tcp::socket socket, const ServerOptions& opts)
      : stream(std::move(socket)),
        buffer(readBufferLimit(opts)),
        watch_done(stream.get_executor()),
        head_timer(stream.get_executor()),
        options(opts) {}

  beast::tcp_stream stream;
  beast::flat_buffer buffer;      // strand
  asio::steady_timer watch_done;  // strand: fires (is cancelled) when the watch read ends
  // strand: the limit on waiting for a request head. It is armed once and
  // moved on only when it fires, not per request: a kept-alive connection
  // that sends its requests sooner than the limit costs no timer change.
  asio::steady_timer head_timer;
  bool head_timer_armed = false;                     // strand
  std::chrono::steady_clock::time_point head_since;  // strand: when the wait for a head began
  bool watch_pending = false;                        // strand
  bool watch_stop = false;                           // strand
  bool idle = false;         // strand: waiting for a request with nothing buffered
  std::string request_line;  // strand: "METHOD path" of the request in hand
  size_t home = 0;           // the index of the I/O context it runs on
  // strand: the upstream connection its last relayed reply left idle, and
  // that relay's key: the next request on this connection most likely goes
  // the same way, and finds it here without a look through the pool.
  std::optional<tcp::socket> upstream;
  std::string upstream_key;
  bool waiting = false;  // strand: reading a request head
  // strand: reading a body ahead for its handler (RouteOptions::read_ahead):
  // like a connection waiting for its head, it has asked nothing of the
  // server yet and gives way at the connection cap.
  bool gathering = false;
  bool holds_slot = false;  // registry: counted against max_connections
  // registry: in the server's list of slot holders waiting for a head (or
  // reading a body ahead), the one that has waited longest first.
  boost::intrusive::list_member_hook<> waiting_hook;
  std::string remote_address;
  uint16_t remote_port = 0;
  const ServerOptions& options;

  std::mutex mu;
  std::condition_variable cv;
  bool write_pending = false;
  beast::error_code write_ec;
  bool gone = false;  // the client went away or the connection was closed
  bool dead = false;  // the I/O threads stopped: pending writes never complete
  std::function<void()> cancel_request;

  void markGone() {
    std::function<void()> cancel;
    {
      std::scoped_lock lock(mu);
      gone = true;
      cancel = cancel_request;
    }
    cv.notify_all();
    if (cancel) cancel();
  }

  bool isGone() {
    std::scoped_lock lock(mu);
    return gone;
  }

  // Strand: begins the wait for a request head under the idle limit.
  void awaitHead(const std::shared_ptr<Conn>& self) {
    head_since = std::chrono::steady_clock::now();
    if (!head_timer_armed) armHeadTimer(self, head_since + options.idle_timeout);
  }

  // Strand: the head wait's limit fires at `at`; a wait that began later is
  // given its own full limit then, a connection not waiting is left alone.
  void armHeadTimer(const std::shared_ptr<Conn>& self, std::chrono::steady_clock::time_point at) {
    head_timer_armed = true;
    head_timer.expires_at(at);
    head_timer.async_wait([self](beast::error_code ec) {
      self->head_timer_armed = false;
      if (ec || !self->waiting) return;
      const auto deadline = self->head_since + self->options.idle_timeout;
      if (std::chrono::steady_clock::now() < deadline) {
        self->armHeadTimer(self, deadline);
        return;
      }
      // The pending head read ends with an error, as a time-out does.
      beast::error_code ignored;
      self->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
      self->stream.socket().close(ignored);
    });
  }

  // Strand: one read that notices the client going away while a handler runs.
  void startWatch(const std::shared_ptr<Conn>& self) {
    // A client that fills the buffer is not watched any further.
    const size_t room = buffer.max_size() - buffer.size();
    if (room < 512) return;
    watch_pending = true;
    watch_done.expires_at(asio::steady_timer::time_point::max());
    stream.expires_never();
    auto space = buffer.prepare(std::min<size_t>(room, 4096));
    stream.async_read_some(space, [self](beast::error_code ec, size_t n) {
      self->watch_pending = false;
      if (!ec) {
        self->buffer.commit(n);
        if (!self->watch_stop) {
          self->startWatch(self);
          if (self->watch_pending) return;
        }
      } else if (!self->watch_stop) {
        self->markGone();
      }
      self->watch_done.cancel();
    });
  }
};

// Blocking write from a handler thread: runs on the strand, waits here.
Error blockingWrite(const std::shared_ptr<Conn>& c, const std::string& data) {
  std::unique_lock lock(c->mu);
  if (c->gone || c->dead) return clientGoneError();
  c->write_pending = true;
  c->write_ec = {};
  lock.unlock();
  asio::post(c->stream.get_executor(), [c, &data] {
    c->stream.expires_after(c->options.write_timeout);
    asio::async_write(c->stream, asio::buffer(data), [c](beast::error_code ec, size_t) {
      {
        std::scoped_lock l(c->mu);
        c->write_pending = false;
        c->write_ec = ec;
      }
      c->cv.notify_all();
      if (ec) c->markGone();
    });
  });
  lock.lock();
  c->cv.wait(lock, [&] { return !c->write_pending || c->dead; });
  if (c->write_pending || c->write_ec) return clientGoneError();
  return {};
}

// The framing of a streamed reply: its head once, then the body's pieces
// and its end, collected in `out` until they are sent. A reply to HEAD, like
// one whose status has no body, sends no body and so no chunked framing
// either: a last chunk there would be read as the start of the next reply.
class replyFramer {
 public:
  replyFramer(const ServerResponse& response, bool chunked, bool head_request)
      : response_(response), chunked_(chunked), head_request_(head_request) {}

  // Whether the head was built (WriteHead sends only the first).
  bool headBuilt() const { return head_built_; }
  // The connection ends after this reply: the head says so.
  void closeAfter() { close_ = true; }
  void head(int status, const Headers& headers) {
    if (!head_built_) buildHead(status, headers);
  }
  // Frames a piece of the body; false when there is nothing to send.
  bool body(std::string_view data) {
    if (ended_ || data.empty()) return false;
    head(response_.status, response_.headers);
    if (!no_body_) appendPiece(data);
    return true;
  }
  // Frames the last piece with the body's end; false when it has ended.
  bool last(std::string_view data) {
    if (ended_) return false;
    head(response_.status, response_.headers);
    ended_ = true;
    if (!no_body_) {
      if (chunked_) {
        if (!data.empty()) appendPiece(data);
        out.append("0\r\n\r\n");
      } else {
        out.reserve(out.size() + data.size());
        out.append(data);
      }
    }
    return true;
  }
  // Frames the body's end if it has not been, setting `send` when `out`
  // must still go. Returns whether the connection may then carry another
  // request.
  bool finish(bool& send) {
    send = false;
    if (ended_) return no_body_ || chunked_;
    head(response_.status, response_.headers);
    send = true;
    if (no_body_) return true;
    if (chunked_) out.append("0\r\n\r\n");
    return chunked_;
  }

  std::string out;

 private:
  void appendPiece(std::string_view data) {
    out.reserve(out.size() + data.size() + 32);
    if (chunked_) {
      fmt::format_to(std::back_inserter(out), "{:x}\r\n", data.size());
      out.append(data);
      out.append("\r\n");
    } else {
      out.append(data);
    }
  }

  void buildHead(int status, const Headers& headers) {
    head_built_ = true;
    if (status < 200 || status > 999) status = 500;
    // One allocation for the head rather than one per doubling.
    size_t size = 128;
    for (const auto& f : headers) size += f.name.size() + f.value.size() + 4;
    for (const auto& f : response_.headers) size += f.name.size() + f.value.size() + 4;
    out.reserve(out.size() + size);
    appendStatusLine(out, status);
    if (response_.relay && !response_.headers.empty()) {
      // The handler's own fields go on whatever head the relay writes (the
      // upstream's or the relay's own answer), in place of the relay's
      // fields of the same names: each leaves exactly once.
      for (const auto& f : headers) {
        if (!FindHeader(response_.headers, f.name)) appendHeader(out, f);
      }
      appendHeaders(out, response_.headers);
    } else {
      appendHeaders(out, headers);
    }
    if (!response_.proxied && !FindHeader(headers, "cache-control")) {
      out.append("Cache-Control: no-cache\r\n");
    }
    if (response_.proxied && head_request_ && statusHasBody(status)) {
      const std::string* length = FindHeader(headers, "content-length");
      if (length && !length->empty() && length->size() <= 19 &&
          std::all_of(length->begin(), length->end(),
                      [](char c) { return c >= '0' && c <= '9'; })) {
        out.append("Content-Length: ").append(*length).append("\r\n");
      }
    }
    no_body_ = head_request_ || !statusHasBody(status);
    if (no_body_) {
      if (!chunked_ || close_) out.append("Connection: close\r\n");
    } else if (chunked_) {
      out.append("Transfer-Encoding: chunked\r\n");
      if (close_) out.append("Connection: close\r\n");
    } else {
      out.append("Connection: close\r\n");
    }
    out.append("\r\n");
  }

  const ServerResponse& response_;
  const bool chunked_;
  const bool head_request_;
  bool no_body_ = false;
  bool head_built_ = false;
  bool close_ = false;
  bool ended_ = false;  // the body's end has been framed
};

class StreamImpl final : public ResponseStream {
 public:
  StreamImpl(std::shared_ptr<Conn> conn, const ServerResponse& response, const Context& ctx,
             const std::atomic<bool>& shutting_down, bool chunked, bool head_request)
      : conn_(std::move(conn)),
        frame_(response, chunked, head_request),
        ctx_(ctx),
        shutting_down_(shutting_down) {}

  Error WriteHead(int status, const Headers& headers) override {
    if (frame_.headBuilt()) return {};
    frame_.head(status, headers);
    return send();
  }

  Error Write(std::string_view data) override {
    if (aborted_) return clientGoneError();
    return frame_.body(data) ? send() : Error();
  }

  void DeferHead(int status, const Headers& headers) override { frame_.head(status, headers); }

  Error WriteLast(std::string_view data) override {
    if (aborted_) return clientGoneError();
    return frame_.last(data) ? send() : Error();
  }

  void Abort() override {
    if (aborted_) return;
    aborted_ = true;
    auto c = conn_;
    asio::post(c->stream.get_executor(), [c] {
      beast::error_code ec;
      c->stream.socket().shutdown(tcp::socket::shutdown_both, ec);
      c->stream.socket().close(ec);
    });
    conn_->markGone();
  }

  bool ClientGone() const override { return conn_->isGone(); }
  bool ShuttingDown() const override { return shutting_down_.load(); }
  const Context& context() const override { return ctx_; }

  // Ends the body. True when the connection may carry another request.
  bool Finish() {
    if (aborted_ || failed_) return false;
    bool must_send = false;
    const bool reusable = frame_.finish(must_send);
    if (must_send && send()) return false;
    return reusable;
  }

 private:
  Error send() {
    if (aborted_ || failed_) return clientGoneError();
    if (frame_.out.empty()) return {};
    Error err = blockingWrite(conn_, frame_.out);
    frame_.out.clear();
    if (err) failed_ = true;
    return err;
  }

  std::shared_ptr<Conn> conn_;
  replyFramer frame_;
  const Context& ctx_;
  const std::atomic<bool>& shutting_down_;
  bool aborted_ = false;
  bool failed_ = false;
};

// The body of a stream_body request, read on the connection's strand for a
// handler thread that waits. Lives in the exchange; the parser it reads with
// is the connection's, which outlives the handler.
class BodyReaderImpl final : public BodyReader {
 public:
  BodyReaderImpl(std::shared_ptr<Conn> conn, requestParser& parser, bool expect_continue)
      : conn_(std::move(conn)),
        parser_(parser),
        send_continue_(expect_continue),
        done_(parser.is_done()) {}

  Result<std::string> Read() override {
    if (!ahead_.empty()) return std::exchange(ahead_, std::string());
    if (failure_) return failure_;
    if (done_) return std::string();
    {
      std::scoped_lock lock(conn_->mu);
      if (conn_->gone || conn_->dead) return clientGoneError();
      pending_ = true;
    }
    asio::post(conn_->stream.get_executor(), [this] { start(); });
    std::unique_lock lock(conn_->mu);
    conn_->cv.wait(lock, [&] { return !pending_ || conn_->dead; });
    if (pending_) {
      failure_ = clientGoneError();
      return failure_;
    }
    return outcome();
  }

  // Read for a caller on the connection's strand (a relayed reply).
  asio::awaitable<Result<std::string>> ReadOnStrand() {
    if (!ahead_.empty()) co_return std::exchange(ahead_, std::string());
    if (failure_) co_return failure_;
    if (done_) co_return std::string();
    {
      std::scoped_lock lock(conn_->mu);
      if (conn_->gone || conn_->dead) co_return clientGoneError();
      pending_ = true;
    }
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this](auto handler) {
          auto ex = asio::get_associated_executor(handler, conn_->stream.get_executor());
          auto h = std::make_shared<decltype(handler)>(std::move(handler));
          resume_ = [h, ex] { asio::post(ex, [h]() mutable { std::move (*h)(); }); };
          start();
        },
        asio::use_awaitable);
    co_return outcome();
  }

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
  std::string TakeBuffered() {
    if (!ahead_.empty()) return std::exchange(ahead_, std::string());
    if (failure_ || done_ || send_continue_ || conn_->buffer.size() == 0) return {};
    beast::error_code ec;
    while (conn_->buffer.size() > 0 && !parser_.is_done()) {
      const size_t used = parser_.put(conn_->buffer.data(), ec);
      conn_->buffer.consume(used);
      if (ec == bhttp::error::need_more) {
        ec = {};
        break;
      }
      if (ec || used == 0) break;
    }
    if (ec) {
      read_ec_ = ec;
      static_cast<void>(outcome());  // keeps the failure for the next read
      // A client whose body broke its framing is still there to be told.
      if (!bodyFramingFailed(ec)) conn_->markGone();
      return {};
    }
    std::string piece = std::move(parser_.get().body());
    parser_.get().body().clear();
    if (parser_.is_done()) {
      done_ = true;
      conn_->watch_stop = false;
      conn_->startWatch(conn_);
    }
    return piece;
  }

  void SetReadTimeout(std::chrono::milliseconds timeout) override { timeout_ = timeout; }

  // The framing failure a read met (empty when none did): the request is
  // then answered 400 unless a reply has started.
  beast::error_code framingFailure() const {
    return bodyFramingFailed(read_ec_) ? read_ec_ : beast::error_code();
  }

 private:
  // Strand.
  void start() {
    if (send_continue_) {
      send_continue_ = false;
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      conn_->stream.expires_after(conn_->options.write_timeout);
      asio::async_write(conn_->stream, asio::buffer(kContinue.data(), kContinue.size()),
                        [this](beast::error_code ec, size_t) {
                          if (ec) return finish(ec);
                          readSome();
                        });
      return;
    }
    readSome();
  }

  void readSome() {
    const auto limit = timeout_.value_or(conn_->options.read_timeout);
    if (deadline_) {
      conn_->stream.expires_at(*deadline_);
    } else if (limit.count() > 0) {
      conn_->stream.expires_after(limit);
    } else {
      conn_->stream.expires_never();
    }
    bhttp::async_read_some(conn_->stream, conn_->buffer, parser_,
                           [this](beast::error_code ec, size_t) { finish(ec); });
  }

  void finish(beast::error_code ec) {
    conn_->stream.expires_never();
    std::string piece;
    if (!ec) {
      piece = std::move(parser_.get().body());
      parser_.get().body().clear();
    }
    const bool done = !ec && parser_.is_done();
    // A read that gave only framing (a chunk's size line, its line end)
    // reads on: an empty piece means the end of the body.
    if (!ec && !done && piece.empty()) {
      readSome();
      return;
    }
    if (ec && !bodyFramingFailed(ec)) conn_->markGone();
    if (done) {
      // Now the connection may watch for the client going away.
      conn_->watch_stop = false;
      conn_->startWatch(conn_);
    }
    {
      std::scoped_lock lock(conn_->mu);
      read_ec_ = ec;
      piece_ = std::move(piece);
      done_ = done;
      pending_ = false;
    }
    conn_->cv.notify_all();
    if (auto resume = std::exchange(resume_, nullptr)) resume();
  }

  // What a finished read gave.
  Result<std::string> outcome() {
    if (read_ec_) {
      if (bodyFramingFailed(read_ec_)) {
        failure_ = MakeError<MalformedBodyError>(read_ec_.message());
      } else {
        failure_ = Errorf("read the request body: {}", read_ec_.message());
      }
      return failure_;
    }
    return std::move(piece_);
  }

  std::shared_ptr<Conn> conn_;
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

// One request being handled.
struct Exchange {
  ServerRequest request;
  ServerResponse response;
  const Handler* handler = nullptr;
  bool chunked = true;
  bool stream_reusable = false;
  bool stream_refused = false;  // the stream budget was spent: 503 instead
  std::exception_ptr failure;   // what escaped the handler or the stream
};

ServerResponse busyReply(std::string_view detail) {
  ServerResponse r = ServerResponse::Problem(503, "server_busy", detail);
  r.SetHeader("Retry-After", "1");
  return r;
}

}  // namespace

struct Server::Impl {
  explicit Impl(ServerOptions opts)
      : options(std::move(opts)),
        ios(makeContexts(options.io_threads)),
        io(*ios.front()),
        acceptor(io),
        room_timer(acceptor.get_executor()),
        grace_timer(io),
        pool(options.max_handler_threads, this),
        streams(options.max_streams, this) {
    auto [ctx, cancel] = WithCancel(Context::Background());
    root = std::move(ctx);
    cancel_root = std::move(cancel);
  }

  ServerOptions options;
  detail::routeTable routes;

  // One I/O context per I/O thread, each connection on one of them: a
  // connection's reads, writes and relayed upstream leg then stay on one
  // thread, with no wake-up of another in between. Accepting shares the
  // first thread with its connections, which paces it: new connections are
  // not taken (and others evicted for them) faster than heads are read.
  static std::vector<std::unique_ptr<asio::io_context>> makeContexts(int threads) {
    std::vector<std::unique_ptr<asio::io_context>> out;
    for (int i = 0; i < std::max(1, threads); ++i) {
      out.push_back(std::make_unique<asio::io_context>(1));
    }
    return out;
  }
  std::vector<std::unique_ptr<asio::io_context>> ios;
  asio::io_context& io;  // the first: the acceptor's and the shutdown's
  size_t next_io = 0;    // acceptor strand: where the next connection goes
  tcp::acceptor acceptor;
  asio::steady_timer room_timer;
  asio::steady_timer grace_timer;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::vector<std::thread> io_threads;
  HandlerPool pool;
  HandlerPool streams;  // streamed replies, apart from the handlers
  uint16_t port = 0;

  // Streamed and relayed replies under way, against max_streams: a reply
  // holds its place from when it is admitted (a relay before anything of
  // its request goes upstream) until it ends.
  std::atomic<int> streams_held{0};
  bool holdStream() {
    const int limit = std::max(1, options.max_streams);
    int held = streams_held.load();
    while (held < limit) {
      if (streams_held.compare_exchange_weak(held, held + 1)) return true;
    }
    return false;
  }
  void releaseStream() { streams_held.fetch_sub(1); }

  Context root;
  std::function<void()> cancel_root;

  std::atomic<bool> shutting_down{false};
  std::mutex state_mu;
  std::condition_variable state_cv;
  bool started = false;
  bool finished = false;
  std::mutex wait_mu;  // one Wait completes the shutdown at a time

  std::mutex conns_mu;
  std::condition_variable conns_cv;
  std::unordered_map<Conn*, std::weak_ptr<Conn>> conns;
  size_t slots_used = 0;  // connections that hold a slot (conns_mu)
  boost::intrusive::list<Conn,
                         boost::intrusive::member_hook<Conn, boost::intrusive::list_member_hook<>,
                                                       &Conn::waiting_hook>>
      waiting;  // conns_mu
  // The accept loop waits for room (conns_mu); room_timer, on the
  // acceptor's strand, wakes it.
  bool accept_paused = false;

  mutable std::mutex failure_mu;
  Error failure;  // why the server stopped itself (see Server::Err)

  // Idle upstream connections of relayed replies that no client connection
  // holds, one pool per I/O context (touched only by its thread, so without
  // a lock), by the relay's key, the oldest first. A burst of concurrent
  // streams leaves as many behind, for the next burst to find. Declared
  // after the contexts, so they close before them.
  using idlePool = std::vector<std::pair<std::string, tcp::socket>>;
  std::vector<idlePool> upstream_idle = std::vector<idlePool>(ios.size());
  static constexpr size_t kMaxIdleUpstream = 128;

  // Strand of a connection on context home: keeps an idle upstream connection.
  void poolUpstream(size_t home, std::string key, tcp::socket socket) {
    if (shutting_down.load()) return;
    auto& idle = upstream_idle[home];
    if (idle.size() >= kMaxIdleUpstream) idle.erase(idle.begin());
    idle.emplace_back(std::move(key), std::move(socket));
    armIdleSweep(home);
  }

  // While upstream connections are kept idle on a context, a sweep on its
  // thread looks at them every so often and closes those that upstream
  // has closed (or that hold bytes no request asked for): a connection
  // whose peer has gone is not held half-closed until it is next taken. A
  // timer rather than a watch per connection, so that reuse costs nothing.
  static constexpr std::chrono::seconds kIdleSweep{1};
  std::vector<std::unique_ptr<asio::steady_timer>> idle_sweeps = [this] {
    std::vector<std::unique_ptr<asio::steady_timer>> out;
    for (auto& context : ios) out.push_back(std::make_unique<asio::steady_timer>(*context));
    return out;
  }();
  std::vector<char> idle_sweep_armed = std::vector<char>(ios.size(), 0);  // per context's thread

  // Thread of context home.
  void armIdleSweep(size_t home) {
    if (idle_sweep_armed[home] || shutting_down.load()) return;
    idle_sweep_armed[home] = 1;
    idle_sweeps[home]->expires_after(kIdleSweep);
    idle_sweeps[home]->async_wait([this, home](beast::error_code ec) {
      idle_sweep_armed[home] = 0;
      if (!ec && !shutting_down.load()) sweepIdle(home);
    });
  }

  // Thread of context home: closes the idle upstream connections of the
  // context's pool and of its client connections that can be read (the
  // peer's close, or a reply nobody asked for), in one poll.
  void sweepIdle(size_t home) {
    auto& idle = upstream_idle[home];
    std::vector<std::shared_ptr<Conn>> holders;
    {
      std::scoped_lock lock(conns_mu);
      for (auto& [_, w] : conns) {
        auto c = w.lock();
        if (c && c->home == home && c->upstream) holders.push_back(std::move(c));
      }
    }
    std::vector<pollfd> fds;
    fds.reserve(idle.size() + holders.size());
    for (auto& [_, socket] : idle) fds.push_back(pollfd{socket.native_handle(), POLLIN, 0});
    for (auto& c : holders) fds.push_back(pollfd{c->upstream->native_handle(), POLLIN, 0});
    if (fds.empty()) return;
    if (::poll(fds.data(), fds.size(), 0) < 0) {
      armIdleSweep(home);
      return;
    }
    auto gone = [](const pollfd& p) { return p.fd < 0 || p.revents != 0; };
    size_t at = 0;
    idlePool still;
    for (auto& entry : idle) {
      if (!gone(fds[at++])) still.push_back(std::move(entry));
    }
    idle = std::move(still);
    bool kept = !idle.empty();
    for (auto& c : holders) {
      if (gone(fds[at++])) {
        c->upstream.reset();
        c->upstream_key.clear();
      } else {
        kept = true;
      }
    }
    if (kept) armIdleSweep(home);
  }

  // A relayed reply's view of its connection (detail/relay.hpp).
  class relayConnImpl final : public detail::relayConn {
   public:
    relayConnImpl(Impl& server, std::shared_ptr<Conn> c, BodyReaderImpl* body,
                  const ServerResponse& response, bool chunked, bool head_request)
        : server_(server), c_(std::move(c)), body_(body), frame_(response, chunked, head_request) {}
    ~relayConnImpl() override {
      if (holds_stream_) server_.releaseStream();
    }
    relayConnImpl(const relayConnImpl&) = delete;
    relayConnImpl& operator=(const relayConnImpl&) = delete;

    std::optional<ServerResponse> holdStream() override {
      if (holds_stream_) return std::nullopt;
      if (!server_.holdStream()) return busyReply("the server has no room for another stream");
      holds_stream_ = true;
      return std::nullopt;
    }

    asio::any_io_executor executor() override { return c_->stream.get_executor(); }
    tcp::socket newSocket() override {
      // Every context of this server is an io_context.
      return tcp::socket(static_cast<asio::io_context&>(
          asio::query(c_->stream.get_executor(), asio::execution::context)));
    }

    asio::awaitable<Result<std::string>> readBody() override {
      if (!body_) co_return std::string();
      co_return co_await body_->ReadOnStrand();
    }
    bool bodyDone() const override { return !body_ || body_->Done(); }
    std::string bufferedBody() override { return body_ ? body_->TakeBuffered() : std::string(); }

    asio::awaitable<Error> writeHead(int status, const Headers& headers) override {
      if (frame_.headBuilt()) co_return Error();
      closeIfBodyUnread();
      frame_.head(status, headers);
      co_return co_await send();
    }
    void deferHead(int status, const Headers& headers) override {
      closeIfBodyUnread();
      frame_.head(status, headers);
    }
    asio::awaitable<Error> flush() override { co_return co_await send(); }
    asio::awaitable<Error> write(std::string_view data) override {
      if (aborted_) co_return clientGoneError();
      if (!frame_.body(data)) co_return Error();
      co_return co_await send();
    }
    asio::awaitable<Error> writeLast(std::string_view data) override {
      if (aborted_) co_return clientGoneError();
      if (!frame_.last(data)) co_return Error();
      co_return co_await send();
    }
    void abort() override {
      if (aborted_) return;
      aborted_ = true;
      closeSocket(*c_);
      c_->markGone();
    }

    void watchClient() override {
      if (c_->watch_pending || (body_ && !body_->Done())) return;
      c_->watch_stop = false;
      c_->startWatch(c_);
    }

    asio::awaitable<void> offload(std::function<void()> fn) override {
      std::exception_ptr failure;
      co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
          [&](auto handler) {
            auto ex = asio::get_associated_executor(handler, c_->stream.get_executor());
            auto h = std::make_shared<decltype(handler)>(std::move(handler));
            server_.pool.Submit([&fn, &failure, h, ex] {
              try {
                fn();
              } catch (...) {
                failure = std::current_exception();
              }
              asio::post(ex, [h]() mutable { std::move (*h)(); });
            });
          },
          asio::use_awaitable);
      if (failure) std::rethrow_exception(failure);
    }

    std::optional<tcp::socket> takeIdle(const std::string& key) override {
      if (c_->upstream && c_->upstream_key == key) {
        std::optional<tcp::socket> s = std::move(c_->upstream);
        c_->upstream.reset();
        return s;
      }
      auto& idle = server_.upstream_idle[c_->home];
      for (size_t i = idle.size(); i-- > 0;) {
        if (idle[i].first != key) continue;
        tcp::socket s = std::move(idle[i].second);
        idle.erase(idle.begin() + static_cast<std::ptrdiff_t>(i));
        return s;
      }
      return std::nullopt;
    }
    void putIdle(std::string key, tcp::socket socket) override {
      if (server_.shutting_down.load()) return;
      if (c_->upstream) {
        server_.poolUpstream(c_->home, std::move(c_->upstream_key), std::move(*c_->upstream));
      }
      c_->upstream.emplace(std::move(socket));
      c_->upstream_key = std::move(key);
      server_.armIdleSweep(c_->home);
    }

    // Whether a head has been given (sent or deferred).
    bool started() const { return frame_.headBuilt(); }

    // Ends the body. True when the connection may carry another request.
    asio::awaitable<bool> finish() {
      if (aborted_ || failed_) co_return false;
      bool must_send = false;
      const bool reusable = frame_.finish(must_send);
      if (must_send) {
        if (co_await send()) co_return false;
      }
      co_return reusable;
    }

   private:
    // What is left of an unread body must never be read as the next
    // request, so the connection ends after this reply.
    void closeIfBodyUnread() {
      if (!frame_.headBuilt() && body_ && !body_->Done()) frame_.closeAfter();
    }

    asio::awaitable<Error> send() {
      if (aborted_ || failed_) co_return clientGoneError();
      if (frame_.out.empty()) co_return Error();
      if (c_->isGone()) {
        failed_ = true;
        co_return clientGoneError();
      }
      const auto ec = co_await server_.writeAll(*c_, frame_.out);
      frame_.out.clear();
      if (ec) {
        failed_ = true;
        c_->markGone();
        co_return clientGoneError();
      }
      co_return Error();
    }

    Impl& server_;
    std::shared_ptr<Conn> c_;
    BodyReaderImpl* body_;
    replyFramer frame_;
    bool aborted_ = false;
    bool failed_ = false;
    bool holds_stream_ = false;
  };

  // Whether a new connection could be served now: a slot is free, or one
  // is held by a connection waiting for a request head. conns_mu held.
  bool roomLocked() const {
    const size_t limit = static_cast<size_t>(std::max(1, options.max_connections));
    return slots_used < limit || !waiting.empty();
  }

  // Wakes the accept loop if it waits for room. conns_mu held.
  void wakeAcceptLocked() {
    if (!accept_paused) return;
    accept_paused = false;
    asio::post(acceptor.get_executor(), [this] { room_timer.cancel(); });
  }

  // Acceptor strand: returns once a new connection could be served (or the
  // server shuts down). Until then new connections wait in the listen
  // backlog.
  asio::awaitable<void> awaitRoom() {
    while (!shutting_down.load()) {
      {
        std::scoped_lock lock(conns_mu);
        if (roomLocked()) co_return;
        accept_paused = true;
      }
      room_timer.expires_at(asio::steady_timer::time_point::max());
      co_await room_timer.async_wait(kTok);
    }
  }

  // Registers c when it may be served. At the limit the connection that has
  // waited longest for a request head gives up its slot (it is closed unless
  // a request arrived meanwhile); when none waits, c is not registered.
  bool admit(const std::shared_ptr<Conn>& c) {
    std::shared_ptr<Conn> evicted;
    {
      std::scoped_lock lock(conns_mu);
      const size_t limit = static_cast<size_t>(std::max(1, options.max_connections));
      if (slots_used >= limit) {
        if (waiting.empty()) return false;
        Conn& oldest = waiting.front();
        waiting.pop_front();
        evicted = conns[&oldest].lock();
        oldest.holds_slot = false;
        --slots_used;
      }
      c->holds_slot = true;
      ++slots_used;
      conns.emplace(c.get(), c);
    }
    if (evicted) {
      asio::post(evicted->stream.get_executor(), [this, evicted] {
        if (evicted->waiting || evicted->gathering) {
          closeSocket(*evicted);
          return;
        }
        // A request arrived before the close: it is served, over the limit
        // for as long as it takes.
        std::scoped_lock lock(conns_mu);
        if (conns.count(evicted.get()) && !evicted->holds_slot) {
          evicted->holds_slot = true;
          ++slots_used;
        }
      });
    }
    return true;
  }

  // Strand: c begins or ends waiting for a request head.
  void setWaiting(Conn& c, bool on) {
    c.waiting = on;
    giveWayAtCap(c, on);
  }

  // Strand: c begins or ends reading a body ahead of its handler.
  void setGathering(Conn& c, bool on) {
    c.gathering = on;
    giveWayAtCap(c, on);
  }

  // Strand: c joins or leaves the connections that give their slot up to a
  // new one at the cap, the one that joined first first.
  void giveWayAtCap(Conn& c, bool on) {
    std::scoped_lock lock(conns_mu);
    if (on && c.holds_slot && !c.waiting_hook.is_linked()) {
      waiting.push_back(c);
      wakeAcceptLocked();
    } else if (!on && c.waiting_hook.is_linked()) {
      waiting.erase(waiting.iterator_to(c));
    }
  }

  void unregisterConn(Conn* c) {
    std::scoped_lock lock(conns_mu);
    if (conns.erase(c) == 0) return;
    if (c->waiting_hook.is_linked()) waiting.erase(waiting.iterator_to(*c));
    if (c->holds_slot) {
      c->holds_slot = false;
      --slots_used;
      wakeAcceptLocked();
    }
    if (conns.empty()) conns_cv.notify_all();
  }

  template <typename F>
  void forEachConn(F&& f) {
    std::vector<std::shared_ptr<Conn>> live;
    {
      std::scoped_lock lock(conns_mu);
      for (auto& [_, w] : conns) {
        if (auto c = w.lock()) live.push_back(std::move(c));
      }
    }
    for (auto& c : live) f(c);
  }

  static void closeSocket(Conn& c) {
    beast::error_code ec;
    c.stream.socket().shutdown(tcp::socket::shutdown_both, ec);
    c.stream.socket().close(ec);
  }

  asio::awaitable<void> acceptLoop() {
    while (true) {
      co_await awaitRoom();
      if (shutting_down.load()) co_return;
      const size_t home = next_io++ % ios.size();
      auto [ec, socket] = co_await acceptor.async_accept(*ios[home], kTok);
      if (shutting_down.load() || !acceptor.is_open()) co_return;
      if (ec && acceptCannotGoOn(ec)) {
        acceptFailed(ec.message());
        co_return;
      }
      if (ec) {
        // Out of descriptors and the like: back off instead of spinning.
        asio::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(50));
        co_await pause.async_wait(kTok);
        continue;
      }
      beast::error_code opt_ec;
      socket.set_option(tcp::no_delay(true), opt_ec);
      // A write tried at once returns what the socket did not take instead
      // of waiting (writeAll); every other operation here is asynchronous.
      socket.non_blocking(true, opt_ec);
      auto c = std::make_shared<Conn>(std::move(socket), options);
      c->home = home;
      auto remote = c->stream.socket().remote_endpoint(opt_ec);
      if (!opt_ec) {
        c->remote_address = remote.address().to_string();
        c->remote_port = remote.port();
      }
      // The room seen before the accept may have gone meanwhile: the
      // connection then waits, taken but unread, for the next.
      while (!admit(c)) {
        co_await awaitRoom();
        if (shutting_down.load()) co_return;
      }
      asio::co_spawn(c->stream.get_executor(), session(c), [this, c](std::exception_ptr e) {
        // session catches what serve throws; this is for its own last steps.
        if (!e) return;
        closeSocket(*c);
        unregisterConn(c.get());
        report(*c, e);
      });
    }
  }

  // Sends head and body. What the socket takes at once costs no timer: only
  // a rest that must wait for the client runs under the write time-out.
  asio::awaitable<beast::error_code> writeAll(Conn& c, std::string_view head,
                                              std::string_view body = {}) {
    std::array<asio::const_buffer, 2> bufs{asio::buffer(head.data(), head.size()),
                                           asio::buffer(body.data(), body.size())};
    beast::error_code ec;
    size_t sent = 0;
    if (c.stream.socket().non_blocking()) sent = c.stream.socket().write_some(bufs, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      ec = {};
      sent = 0;
    }
    if (ec || sent == head.size() + body.size()) co_return ec;
    if (sent >= head.size()) {
      body.remove_prefix(sent - head.size());
      head = {};
    } else {
      head.remove_prefix(sent);
    }
    bufs = {asio::buffer(head.data(), head.size()), asio::buffer(body.data(), body.size())};
    c.stream.expires_after(options.write_timeout);
    auto [wec, n] = co_await asio::async_write(c.stream, bufs, kTok);
    co_return wec;
  }

  // Sends r with "Connection: close" and ends the connection's sending side.
  // The lingering read after it (bounded in time and bytes) lets the client
  // see the reply instead of a reset from bytes it sent that were not read.
  asio::awaitable<void> closeWith(Conn& c, const ServerResponse& r,
                                  std::chrono::milliseconds linger = std::chrono::milliseconds(500),
                                  size_t drain = size_t{4} << 20) {
    if (r.drop) co_return;
    const int status = (r.status < 200 || r.status > 999) ? 500 : r.status;
    std::string head;
    appendStatusLine(head, status);
    appendHeaders(head, r.headers);
    const FileBody* file = statusHasBody(status) ? r.file.get() : nullptr;
    std::string_view body = statusHasBody(status) && !file ? std::string_view(r.body) : "";
    fmt::format_to(std::back_inserter(head), "Content-Length: {}\r\nConnection: close\r\n\r\n",
                   file ? file->length : body.size());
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
    c.stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    c.stream.expires_after(linger);
    std::array<char, 4096> scratch;
    while (drain > 0) {
      auto [rec, n] = co_await c.stream.async_read_some(asio::buffer(scratch), kTok);
      if (rec) break;
      drain -= std::min(drain, n);
    }
  }

  // Replies to a request that cannot be read, then closes.
  asio::awaitable<void> rejectAndClose(Conn& c, int status, std::string_view code,
                                       std::string_view detail) {
    co_await closeWith(c, ServerResponse::Problem(status, code, detail));
  }

  asio::awaitable<beast::error_code> writeResponse(Conn& c, const ServerRequest& req,
                                                   const ServerResponse& r, bool keep_alive,
                                                   unsigned version, bool* closed_early) {
    int status = (r.status < 200 || r.status > 999) ? 500 : r.status;
    std::string head;
    head.reserve(256);
    appendStatusLine(head, status);
    appendHeaders(head, r.headers);
    std::string_view body;
    const FileBody* file = nullptr;
    if (statusHasBody(status)) {
      if (r.file) {
        fmt::format_to(std::back_inserter(head), "Content-Length: {}\r\n", r.file->length);
        if (req.method != "HEAD") file = r.file.get();
      } else {
        fmt::format_to(std::back_inserter(head), "Content-Length: {}\r\n", r.body.size());
        if (req.method != "HEAD") body = r.body;
      }
    }
    appendConnection(head, keep_alive, version);
    head.append("\r\n");
    if (file) co_return co_await writeFile(c, head, *file);
    if (r.close_after_body_bytes) {
      body = body.substr(0, std::min(body.size(), *r.close_after_body_bytes));
      *closed_early = true;
    }
    co_return co_await writeAll(c, head, body);
  }

  // Sends head and then the file's range, one piece read at a time (the
  // first with the head). A read that fails or finds the file shorter is
  // an error: the reply cannot be completed, so the connection ends.
  asio::awaitable<beast::error_code> writeFile(Conn& c, std::string_view head,
                                               const FileBody& file) {
    constexpr uint64_t kFilePiece = 64 << 10;
    std::vector<char> piece(static_cast<size_t>(std::min(file.length, kFilePiece)));
    uint64_t at = file.offset;
    uint64_t left = file.length;
    do {
      size_t got = 0;
      const size_t want = static_cast<size_t>(std::min<uint64_t>(left, piece.size()));
      beast::error_code failed;
      while (got < want) {
        const ssize_t n =
            ::pread(file.fd.get(), piece.data() + got, want - got, static_cast<off_t>(at + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          failed = beast::error_code(n < 0 ? errno : EIO, boost::system::system_category());
          break;
        }
        got += static_cast<size_t>(n);
      }
      if (auto ec = co_await writeAll(c, head, std::string_view(piece.data(), got))) co_return ec;
      if (failed) co_return failed;
      head = {};
      at += got;
      left -= got;
    } while (left > 0);
    co_return beast::error_code();
  }

  // Runs the exchange's handler on the pool (and a streamed reply on a stream
  // thread) and resumes on the strand. What the handler or the stream throws
  // is kept in the exchange for the connection to rethrow.
  template <typename Token>
  auto runHandler(std::shared_ptr<Conn> c, std::shared_ptr<Exchange> x, Token&& token) {
    return asio::async_initiate<Token, void()>(
        [this](auto handler, std::shared_ptr<Conn> c, std::shared_ptr<Exchange> x) {
          auto ex = asio::get_associated_executor(handler, c->stream.get_executor());
          auto h = std::make_shared<decltype(handler)>(std::move(handler));
          pool.Submit([this, c = std::move(c), x = std::move(x), h, ex] {
            auto resume = [h, ex] { asio::post(ex, [h]() mutable { std::move (*h)(); }); };
            try {
              x->response = (*x->handler)(x->request);
            } catch (...) {
              x->failure = std::current_exception();
            }
            if (x->failure || !x->response.stream || x->response.drop) {
              resume();
              return;
            }
            std::function<void()> stream = [this, c, x, resume] {
              try {
                StreamImpl s(c, x->response, x->request.context, shutting_down, x->chunked,
                             x->request.method == "HEAD");
                x->response.stream(s);
                x->stream_reusable = s.Finish();
              } catch (...) {
                x->failure = std::current_exception();
              }
              releaseStream();
              resume();
            };
            if (!holdStream()) {
              x->stream_refused = true;
              resume();
              return;
            }
            if (!streams.Submit(std::move(stream))) {
              releaseStream();
              x->stream_refused = true;
              resume();
            }
          });
        },
        token, std::move(c), std::move(x));
  }

  // Tells options.on_error (or standard error) of an exception that ended a
  // connection.
  void report(const Conn& c, const std::exception_ptr& e) {
    try {
      std::string what = exceptionText(e);
      Error err = c.request_line.empty()
                      ? Errorf("connection from {}:{}: {}", c.remote_address, c.remote_port, what)
                      : Errorf("connection from {}:{}: {}: {}", c.remote_address, c.remote_port,
                               c.request_line, what);
      if (options.on_error) {
        options.on_error(err);
      } else {
        fmt::print(stderr, "http server: {}\n", err.Message());
      }
    } catch (...) {
      // Reporting must not take the I/O thread down with it.
    }
  }

  asio::awaitable<void> session(std::shared_ptr<Conn> c) {
    std::exception_ptr failure;
    try {
      co_await serve(c);
    } catch (...) {
      failure = std::current_exception();
    }
    closeSocket(*c);
    c->head_timer.cancel();
    // The upstream connection it held serves the next client.
    if (c->upstream) poolUpstream(c->home, std::move(c->upstream_key), std::move(*c->upstream));
    {
      std::scoped_lock lock(c->mu);
      c->gone = true;
    }
    unregisterConn(c.get());
    if (failure) report(*c, failure);
  }

  asio::awaitable<void> serve(const std::shared_ptr<Conn>& c) {
    while (!shutting_down.load()) {
      requestParser parser(c->buffer);
      parser.header_limit(options.max_header_bytes);
      // Each route's own limit is set once the head says which route it is.
      parser.body_limit(boost::none);
      c->request_line.clear();
      c->idle = c->buffer.size() == 0;
      setWaiting(*c, true);
      c->stream.expires_never();
      c->awaitHead(c);
      auto [ec, n] = co_await bhttp::async_read_header(c->stream, c->buffer, parser, kTok);
      setWaiting(*c, false);
      c->idle = false;
      if (ec) {
        co_await readFailed(*c, ec, options.max_body_bytes, parser.folded());
        co_return;
      }
      const auto& head = parser.get();
      const unsigned version = head.version();
      bool keep_alive = head.keep_alive();

      auto x = std::make_shared<Exchange>();
      ServerRequest& req = x->request;
      req.method.assign(head.method_string());
      req.target.assign(head.target());
      detail::splitTarget(req);
      c->request_line = fmt::format("{} {}", req.method, req.path);
      // Taken from the head alone: trailer fields never join them.
      req.headers.reserve(16);
      for (const auto& f : head) {
        req.headers.push_back(HeaderField{std::string(f.name_string()), std::string(f.value())});
      }
      req.remote_address = c->remote_address;
      req.remote_port = c->remote_port;

      if (auto refusal = fieldProblem(req.headers, version)) {
        co_await closeWith(*c, *refusal);
        co_return;
      }
      if (auto refusal = framingProblem(req.headers, version)) {
        co_await closeWith(*c, *refusal);
        co_return;
      }
      if (req.path.empty() || req.path[0] != '/') {
        co_await rejectAndClose(*c, 400, "bad_request", "the request target is not a path");
        co_return;
      }
      ServerResponse problem;
      const detail::routeEntry* route = routes.Resolve(req, problem);
      std::optional<ServerResponse> refusal;
      if (!route) {
        refusal = std::move(problem);
      } else if (!route->options.anonymous && options.authorize) {
        refusal = options.authorize(req);
      }
      if (shutting_down.load()) keep_alive = false;
      if (refusal) {
        // A body still unread is not skipped: the connection ends instead.
        if (!parser.is_done()) {
          co_await closeWith(*c, *refusal);
          co_return;
        }
        if (refusal->drop) co_return;
        bool closed_early = false;
        if (co_await writeResponse(*c, req, *refusal, keep_alive, version, &closed_early)) {
          co_return;
        }
        if (closed_early || !keep_alive) co_return;
        continue;
      }

      // All of a body's chunk extensions together may be as long as a head.
      const bool own_body = route->options.stream_body;
      std::shared_ptr<BodyReaderImpl> body_reader;
      if (own_body) {
        auto expect = head[bhttp::field::expect];
        const bool wants_continue =
            !parser.is_done() &&
            equalsIgnoreCase(std::string_view(expect.data(), expect.size()), "100-continue");
        parser.limitChunkExtensions(options.max_header_bytes);
        body_reader = std::make_shared<BodyReaderImpl>(c, parser, wants_continue);
        req.body_reader = body_reader;
      } else if (!parser.is_done()) {
        const uint64_t limit = route->options.max_body_bytes.value_or(options.max_body_bytes);
        if (auto length = parser.content_length(); length && *length > limit) {
          co_await readFailed(*c, bhttp::error::body_limit, limit);
          co_return;
        }
        parser.body_limit(limit);
        parser.limitChunkExtensions(options.max_header_bytes);
        auto expect = head[bhttp::field::expect];
        if (equalsIgnoreCase(std::string_view(expect.data(), expect.size()), "100-continue")) {
          if (co_await writeAll(*c, "HTTP/1.1 100 Continue\r\n\r\n")) co_return;
        }
        c->stream.expires_after(options.read_timeout);
        auto [bec, bn] = co_await bhttp::async_read(c->stream, c->buffer, parser, kTok);
        if (bec) {
          co_await readFailed(*c, bec, limit);
          co_return;
        }
        req.body = std::move(parser.get().body());
      }

      x->handler = &route->handler;
      x->chunked = version >= 11;
      auto [ctx, cancel] = WithCancel(root);
      req.context = std::move(ctx);
      {
        std::scoped_lock lock(c->mu);
        c->cancel_request = cancel;
      }
      bool answered = false;
      if (route->options.quick) {
        try {
          if (auto quick = route->options.quick(req)) {
            x->response = std::move(*quick);
            answered = true;
          }
        } catch (...) {
          x->failure = std::current_exception();
          answered = true;
        }
      }
      if (!answered && own_body && !parser.is_done() && route->options.read_ahead) {
        try {
          if (auto want = route->options.read_ahead(req)) {
            co_await readAhead(c, *body_reader, *want);
          }
        } catch (...) {
          x->failure = std::current_exception();
          answered = true;
        }
      }
      // A handler may take its time: the client's leaving ends its context.
      // A quick answer leaves at once, and a relay watches from when its
      // request has gone upstream. A body read ahead whole started the
      // watch as it ended.
      if (!answered && (!own_body || parser.is_done()) && !c->watch_pending) {
        c->watch_stop = false;
        c->startWatch(c);
      }
      if (!answered) co_await runHandler(c, x, asio::use_awaitable);
      // A relayed reply runs here, on the connection's strand, while the
      // watch notices the client going away.
      const bool relayed = !x->failure && x->response.relay && !x->response.drop;
      // The body broke its framing while a relay forwarded it, before any
      // reply: the server answers.
      bool bad_body = false;
      if (relayed) {
        relayConnImpl out(*this, c, body_reader.get(), x->response, x->chunked,
                          req.method == "HEAD");
        try {
          co_await x->response.relay->run(req, out);
          bad_body = !out.started() && body_reader && body_reader->framingFailure();
          if (!bad_body) x->stream_reusable = co_await out.finish();
        } catch (...) {
          x->failure = std::current_exception();
        }
      }
      c->watch_stop = true;
      // The watch is stopped once the reply has gone, when the client is
      // busy with it: this costs the next request nothing.
      if (c->watch_pending) {
        beast::error_code cec;
        c->stream.socket().cancel(cec);
        co_await c->watch_done.async_wait(kTok);
      }
      {
        std::scoped_lock lock(c->mu);
        c->cancel_request = nullptr;
      }
      cancel();
      if (x->failure) std::rethrow_exception(x->failure);
      if (x->stream_refused) {
        x->response = busyReply("the server has no room for another stream");
      }
      const ServerResponse& r = x->response;
      const bool whole = !relayed && !(r.stream && !x->stream_refused);
      // The reply's sent hook runs once the reply has gone, or cannot.
      const std::function<void()>* sent = whole && r.sent ? &r.sent : nullptr;
      if (c->isGone() || r.drop) {
        if (sent) (*sent)();
        co_return;
      }
      if (bad_body) {
        // The relayed reply's own fields go on this answer too.
        ServerResponse problem = bodyProblem(*c, body_reader->framingFailure());
        for (const auto& f : r.headers) {
          std::erase_if(problem.headers,
                        [&](const HeaderField& p) { return equalsIgnoreCase(p.name, f.name); });
        }
        problem.headers.insert(problem.headers.end(), r.headers.begin(), r.headers.end());
        co_await closeWith(*c, problem);
        co_return;
      }
      const bool body_unread = own_body && !parser.is_done();
      if (!whole) {
        if (!x->stream_reusable || !keep_alive || body_unread || shutting_down.load()) co_return;
        continue;
      }
      if (body_unread) {
        // What is left of the body must never be read as the next request.
        co_await closeWith(*c, r);
        if (sent) (*sent)();
        co_return;
      }
      if (shutting_down.load()) keep_alive = false;
      bool closed_early = false;
      const auto wec = co_await writeResponse(*c, req, r, keep_alive, version, &closed_early);
      if (sent) (*sent)();
      if (wec || closed_early || !keep_alive) co_return;
    }
  }

  // Reads at least `want` bytes of a stream_body request's body, or all of
  // it when it is shorter, before its handler takes a thread: a body that
  // trickles in holds this connection and nothing else. The whole reading
  // has read_timeout; meanwhile the connection gives way at the cap as one
  // waiting for its head does. A failure (the client gone, the time-out, a
  // broken framing) is kept for the handler's read after what came.
  asio::awaitable<void> readAhead(const std::shared_ptr<Conn>& c, BodyReaderImpl& body,
                                  uint64_t want) {
    setGathering(*c, true);
    body.SetDeadline(std::chrono::steady_clock::now() + options.read_timeout);
    std::string ahead;
    while (ahead.size() < want) {
      auto piece = co_await body.ReadOnStrand();
      if (!piece.ok() || piece->empty()) break;
      if (ahead.empty()) {
        ahead = std::move(*piece);
      } else {
        ahead.append(*piece);
      }
    }
    body.SetDeadline(std::nullopt);
    body.SetAhead(std::move(ahead));
    setGathering(*c, false);
  }

  // Answers a request that could not be read, when there is anyone to
  // answer, and ends the connection.
  asio::awaitable<void> readFailed(Conn& c, beast::error_code ec, uint64_t body_limit,
                                   bool folded = false) {
    const auto data = c.buffer.cdata();
    const std::string_view unparsed(static_cast<const char*>(data.data()), data.size());
    if (auto refusal = detail::readProblem(ec, folded, unparsed, body_limit)) {
      co_await closeWith(c, *refusal);
    }
  }

  // The answer to a streamed body that broke its framing: as readFailed's,
  // and a body that ended before its framing's end is refused too, since
  // the client may still be there to read why.
  static ServerResponse bodyProblem(Conn& c, beast::error_code ec) {
    const auto data = c.buffer.cdata();
    const std::string_view unparsed(static_cast<const char*>(data.data()), data.size());
    if (auto problem = detail::readProblem(ec, false, unparsed, 0)) return std::move(*problem);
    return ServerResponse::Problem(400, "bad_request",
                                   "the request body ended before its framing did");
  }

  // --- lifecycle ---

  // A server that no longer accepts must not look alive: it records why and
  // shuts down, so its owner's Wait returns and Err says what happened.
  void acceptFailed(std::string_view why) {
    {
      std::scoped_lock lock(failure_mu);
      if (shutting_down.load() || failure) return;
      failure = Errorf("accept connections on {}:{}: {}", options.host, port, why);
    }
    beginShutdown();
  }

  Error err() const {
    std::scoped_lock lock(failure_mu);
    return failure;
  }

  void beginShutdown() {
    {
      std::scoped_lock lock(state_mu);
      if (shutting_down.exchange(true)) return;
    }
    state_cv.notify_all();
    cancel_root();
    if (!started) return;
    asio::post(acceptor.get_executor(), [this] {
      beast::error_code ec;
      acceptor.close(ec);
      room_timer.cancel();
    });
    forEachConn([](const std::shared_ptr<Conn>& c) {
      asio::post(c->stream.get_executor(), [c] {
        if (c->idle) closeSocket(*c);
      });
    });
    asio::post(io, [this] {
      grace_timer.expires_after(options.shutdown_grace);
      grace_timer.async_wait([this](beast::error_code ec) {
        if (ec) return;
        forEachConn([](const std::shared_ptr<Conn>& c) {
          asio::post(c->stream.get_executor(), [c] { closeSocket(*c); });
        });
      });
    });
  }

  void wait() {
    if (t_owner == this) return;
    std::scoped_lock serial(wait_mu);
    {
      std::unique_lock lock(state_mu);
      state_cv.wait(lock, [this] { return shutting_down.load(); });
      if (finished) return;
    }
    if (started) {
      {
        std::unique_lock lock(conns_mu);
        conns_cv.wait_for(lock, options.shutdown_grace + std::chrono::seconds(2),
                          [this] { return conns.empty(); });
      }
      work.clear();
      for (auto& context : ios) context->stop();
      for (auto& t : io_threads) t.join();
      io_threads.clear();
      // Nothing completes any more: wake handlers blocked in a write.
      forEachConn([](const std::shared_ptr<Conn>& c) {
        {
          std::scoped_lock lock(c->mu);
          c->dead = true;
          c->gone = true;
        }
        c->cv.notify_all();
      });
    }
    pool.Stop();
    streams.Stop();
    std::scoped_lock lock(state_mu);
    finished = true;
  }

  Error start() {
    {
      std::scoped_lock lock(state_mu);
      if (started) return New("server already started");
      if (shutting_down.load()) return New("server is shut down");
    }
    beast::error_code ec;
    auto address = asio::ip::make_address(options.host, ec);
    if (ec) {
      tcp::resolver resolver(io);
      auto results = resolver.resolve(options.host, "", ec);
      if (ec || results.empty()) {
        return Errorf("resolve listen address {}: {}", options.host,
                      ec ? ec.message() : "no addresses");
      }
      address = results.begin()->endpoint().address();
    }
    tcp::endpoint endpoint(address, options.port);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      beast::error_code ignored;
      acceptor.close(ignored);
      return Errorf("listen on {}:{}: {}", options.host, options.port, ec.message());
    }
    port = acceptor.local_endpoint(ec).port();
    for (auto& context : ios) work.push_back(asio::make_work_guard(*context));
    asio::co_spawn(acceptor.get_executor(), acceptLoop(), [this](std::exception_ptr e) {
      if (e) acceptFailed(exceptionText(e));
    });
    for (auto& context : ios) {
      io_threads.emplace_back([this, c = context.get()] {
        t_owner = this;
        c->run();
      });
    }
    std::scoped_lock lock(state_mu);
    started = true;
    return {};
  }
};

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Server::~Server() {
  impl_->beginShutdown();
  impl_->wait();
}

void Server::Route(std::string_view method, std::string_view pattern, Handler handler,
                   RouteOptions options) {
  impl_->routes.Add(method, pattern, std::move(handler), std::move(options));
}

void Server::Fallback(Handler handler, RouteOptions options) {
  impl_->routes.SetFallback(std::move(handler), std::move(options));
}

Error Server::Start() { return impl_->start(); }

uint16_t Server::Port() const { return impl_->port; }

void Server::Shutdown() {
  impl_->beginShutdown();
  impl_->wait();
}

void Server::BeginShutdown() { impl_->beginShutdown(); }

void Server::Wait() { impl_->wait(); }

bool Server::ShuttingDown() const { return impl_->shutting_down.load(); }

Error Server::Err() const { return impl_->err(); }

}  // namespace veltra::http
