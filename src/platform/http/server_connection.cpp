// The HTTP server's connections over Boost.Beast/Asio: each connection's
// request loop and its watch for a client that goes away (the routing is in
// server_routing.cpp, the rest of the server in the sources that
// detail/server_impl.hpp lists). Each connection is a coroutine on the I/O context of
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
#include "platform/http/detail/server_impl.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <exception>
#include <memory>
#include <utility>

#include "platform/http/detail/reply_stream.hpp"
#include "platform/http/detail/request_checks.hpp"

namespace veltra::http {

using detail::busyReply;
using detail::equalsIgnoreCase;
using detail::exceptionText;
using detail::fieldProblem;
using detail::framingProblem;
using detail::requestParser;
using detail::streamImpl;

namespace {

// The read buffer's bound: a whole head must fit (so the head limit, not the
// buffer, refuses a large one).
size_t readBufferLimit(const ServerOptions& options) {
  return std::max<size_t>(options.max_header_bytes, 1024);
}

// Parses a head that the buffer already holds (bytes read with the last
// request, or by its watch) with no read: an asynchronous read that finds
// its work done would still complete through the I/O context's queue.
// need_more is no error: the caller reads the rest.
beast::error_code parseBufferedHead(beast::flat_buffer& buffer, requestParser& parser) {
  beast::error_code ec;
  while (buffer.size() > 0 && !parser.is_header_done()) {
    const size_t used = parser.put(buffer.data(), ec);
    buffer.consume(used);
    if (ec == bhttp::error::need_more) return {};
    if (ec || used == 0) break;
  }
  return ec;
}

}  // namespace

namespace detail {

namespace {

// The connection held by a pending watch read. A read destroyed without
// completing (its I/O context gone) lets go of the request loop waiting on
// it too, which would otherwise keep the connection, and itself, alive.
struct watchGuard {
  std::shared_ptr<serverConn> conn;
  explicit watchGuard(std::shared_ptr<serverConn> c) : conn(std::move(c)) {}
  watchGuard(watchGuard&& o) noexcept : conn(std::move(o.conn)) {}
  watchGuard& operator=(watchGuard&&) = delete;
  ~watchGuard() {
    if (conn) conn->watch_waiter.reset();
  }
};

}  // namespace

Error clientGoneError() {
  static const Error err = New("client closed the connection");
  return err;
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

void serverExchange::recycle() {
  // This exchange ends and a new one begins in its place, given only its
  // texts and field list: nothing else of the last request can stay
  // behind. Made in place rather than moved in, which would move every
  // member and then destroy the moved-from ones as well.
  const auto take = [](std::string& from) {
    std::string kept = std::move(from);
    kept.clear();
    return kept;
  };
  std::string method = take(request.method);
  std::string target = take(request.target);
  std::string path = take(request.path);
  std::string raw_query = take(request.raw_query);
  std::string remote_address = take(request.remote_address);
  // Their texts too: the next request's are set in them.
  Headers headers = std::move(request.headers);
  std::destroy_at(this);
  serverExchange* fresh = std::construct_at(this);
  fresh->request.method = std::move(method);
  fresh->request.target = std::move(target);
  fresh->request.path = std::move(path);
  fresh->request.raw_query = std::move(raw_query);
  fresh->request.remote_address = std::move(remote_address);
  fresh->request.headers = std::move(headers);
}

void socketLimit::arm(serverConn& c, std::chrono::steady_clock::time_point at) {
  armed_ = true;
  fired_ = false;
  timer_.expires_at(at);
  // Held weakly: a limit keeps no connection alive, and one that ended
  // meanwhile has nothing left to close.
  timer_.async_wait([this, conn = c.weak_from_this(), tick = tick_](beast::error_code ec) {
    if (ec) return;
    const auto self = conn.lock();
    if (!self || tick != tick_ || !armed_) return;
    fired_ = true;
    beast::error_code ignored;
    self->socket.close(ignored);
  });
}

void socketLimit::disarm(beast::error_code& ec) {
  if (!armed_) return;
  armed_ = false;
  // A firing already on its way belongs to this arming: it is ignored.
  ++tick_;
  timer_.cancel();
  if (std::exchange(fired_, false)) ec = beast::error::timeout;
}

serverConn::serverConn(tcp::socket s, const ServerOptions& opts)
    : socket(std::move(s)),
      buffer(readBufferLimit(opts)),
      head_timer(socket.get_executor()),
      read_limit(socket.get_executor()),
      write_limit(socket.get_executor()),
      options(opts) {}

void serverConn::markGone() {
  std::shared_ptr<const std::function<void()>> cancel;
  {
    std::scoped_lock lock(mu);
    gone = true;
    cancel = cancel_request;
  }
  cv.notify_all();
  if (cancel) (*cancel)();
}

bool serverConn::isGone() { return gone.load(std::memory_order_acquire); }

const Context& serverConn::requestContext(const Context& root) {
  // A context kept from the last request may have been ended since by the
  // client's leaving: nobody saw it, and this request gets a new one.
  if (request_context && request_context->Done()) {
    request_context.reset();
    cancel_context = nullptr;
  }
  if (!request_context) {
    auto [ctx, cancel] = WithCancel(root);
    request_context = std::move(ctx);
    cancel_context = std::make_shared<const std::function<void()>>(std::move(cancel));
  }
  // A context kept from the last request is still the one the client's
  // leaving cancels: nothing to change, and no lock to take.
  if (cancel_request_set != cancel_context.get()) {
    std::scoped_lock lock(mu);
    cancel_request = cancel_context;
    cancel_request_set = cancel_context.get();
  }
  return *request_context;
}

void serverConn::endRequestContext(const Context& used) {
  if (request_context) {
    // Held here, by its cancel and by the request (`used`) alone, with no
    // callback registered and not ended: nobody could see it end, so the
    // next request takes it as it is, and the client's leaving meanwhile
    // may end it unseen.
    const auto& state = request_context->state();
    if (used.state() == state && state.use_count() == 3 && !request_context->Done() &&
        veltra::detail::PendingCallbackCount(*request_context) == 0) {
      return;
    }
  }
  if (cancel_request_set) {
    std::scoped_lock lock(mu);
    cancel_request = nullptr;
    cancel_request_set = nullptr;
  }
  if (!request_context) return;
  (*cancel_context)();
  request_context.reset();
  cancel_context = nullptr;
}

void serverConn::awaitHead(const std::shared_ptr<serverConn>& self) {
  head_since = std::chrono::steady_clock::now();
  if (!head_timer_armed) armHeadTimer(self, head_since + options.idle_timeout);
}

void serverConn::armHeadTimer(const std::shared_ptr<serverConn>& self,
                              std::chrono::steady_clock::time_point at) {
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
    self->socket.shutdown(tcp::socket::shutdown_both, ignored);
    self->socket.close(ignored);
  });
}

void serverConn::startWatch(const std::shared_ptr<serverConn>& self) {
  // A client that fills the buffer is not watched any further.
  const size_t room = buffer.max_size() - buffer.size();
  if (room < 512) return;
  // Nor one whose end a watch has already read: a read now would wait for
  // nothing more to come.
  if (watch_ended) return;
  watch_pending = true;
  auto space = buffer.prepare(std::min<size_t>(room, 4096));
  socket.async_read_some(space, [guard = watchGuard{self}](beast::error_code ec, size_t n) mutable {
    const std::shared_ptr<serverConn> self = std::move(guard.conn);
    self->watch_pending = false;
    if (!ec) {
      self->buffer.commit(n);
      if (!self->watch_stop) {
        self->startWatch(self);
        if (self->watch_pending) return;
      }
    } else if (!self->watch_stop) {
      self->markGone();
    } else if (ec != asio::error::operation_aborted) {
      self->watch_ended = ec;
    }
    if (self->watch_waiter) self->watch_waiter();
  });
}

asio::awaitable<void> serverConn::watchEnded() {
  if (!watch_pending) co_return;
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [this](auto handler) { watch_waiter.set(std::move(handler)); }, asio::use_awaitable);
}

}  // namespace detail

void Server::Impl::closeSocket(serverConn& c) {
  beast::error_code ec;
  c.socket.shutdown(tcp::socket::shutdown_both, ec);
  c.socket.close(ec);
}

template <typename Token>
auto Server::Impl::runHandler(std::shared_ptr<serverConn> c, std::shared_ptr<serverExchange> x,
                              Token&& token) {
  return asio::async_initiate<Token, void()>(
      [this](auto handler, std::shared_ptr<serverConn> c, std::shared_ptr<serverExchange> x) {
        auto ex = asio::get_associated_executor(handler, c->socket.get_executor());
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
              streamImpl s(c, x->response, x->request.context, shutting_down, x->chunked,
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

void Server::Impl::report(const serverConn& c, const std::exception_ptr& e) {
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

asio::awaitable<void> Server::Impl::session(std::shared_ptr<serverConn> c) {
  std::exception_ptr failure;
  try {
    co_await serve(c);
  } catch (...) {
    failure = std::current_exception();
  }
  closeSocket(*c);
  c->head_timer.cancel();
  if (c->cancel_context) (*c->cancel_context)();
  // The upstream connection it held serves the next client.
  if (c->upstream) poolUpstream(c->home, std::move(c->upstream_key), std::move(*c->upstream));
  {
    std::scoped_lock lock(c->mu);
    c->gone = true;
  }
  unregisterConn(c.get());
  if (failure) report(*c, failure);
}

// g++ 12 takes the coroutine frame's own operator delete for a mismatch
// with its operator new (a false positive of -Wmismatched-new-delete).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<void> Server::Impl::serve(const std::shared_ptr<serverConn>& c) {
  while (!shutting_down.load()) {
    std::shared_ptr<serverExchange> x =
        c->spare_exchange ? std::move(c->spare_exchange) : std::make_shared<serverExchange>();
    // An exchange that only this loop held (none was lent to a handler
    // thread) serves the connection's next request.
    bool lent = false;
    struct keepForNext {
      serverConn& c;
      std::shared_ptr<serverExchange>& x;
      const bool& lent;
      ~keepForNext() {
        if (lent || !x || x.use_count() != 1) return;
        x->recycle();
        c.spare_exchange = std::move(x);
      }
    } keep{*c, x, lent};
    ServerRequest& req = x->request;
    // The head's method, target and fields are parsed into the request,
    // in the texts the last request's left when its exchange serves this
    // one; trailer fields never join them.
    req.headers.reserve(16);
    requestParser parser(c->buffer, req);
    parser.header_limit(options.max_header_bytes);
    // Each route's own limit is set once the head says which route it is.
    parser.body_limit(boost::none);
    c->request_line.clear();
    c->idle = c->buffer.size() == 0;
    setWaiting(*c, true);
    c->awaitHead(c);
    // The watch of the last relayed reply, still pending, reads this head,
    // unless what it needs is here already.
    if (c->watch_pending && c->buffer.size() > 0) {
      beast::error_code cec;
      c->socket.cancel(cec);
    }
    co_await c->watchEnded();
    beast::error_code ec = parseBufferedHead(c->buffer, parser);
    if (!ec && !parser.is_header_done()) {
      // A client that closed after its last reply was seen by the watch:
      // the connection ends now, not when the idle limit passes.
      if (c->watch_ended) {
        ec = std::exchange(c->watch_ended, {});
      } else {
        auto [rec, n] = co_await bhttp::async_read_header(c->socket, c->buffer, parser, kTok);
        ec = rec;
      }
    }
    setWaiting(*c, false);
    c->idle = false;
    if (ec) {
      co_await readFailed(*c, ec, options.max_body_bytes, parser.folded());
      co_return;
    }
    const unsigned version = parser.version();
    bool keep_alive = parser.keepAlive();
    detail::splitTarget(req);
    c->request_line.assign(req.method).append(" ").append(req.path);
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
    std::shared_ptr<bodyReaderImpl> body_reader;
    if (own_body) {
      const bool wants_continue = !parser.is_done() && parser.expectsContinue();
      parser.limitChunkExtensions(options.max_header_bytes);
      body_reader = std::make_shared<bodyReaderImpl>(c, parser, wants_continue);
      req.body_reader = body_reader;
    } else if (!parser.is_done()) {
      const uint64_t limit = route->options.max_body_bytes.value_or(options.max_body_bytes);
      if (auto length = parser.content_length(); length && *length > limit) {
        co_await readFailed(*c, bhttp::error::body_limit, limit);
        co_return;
      }
      parser.body_limit(limit);
      parser.limitChunkExtensions(options.max_header_bytes);
      if (parser.expectsContinue()) {
        if (co_await writeAll(*c, "HTTP/1.1 100 Continue\r\n\r\n")) co_return;
      }
      c->read_limit.arm(*c, std::chrono::steady_clock::now() + options.read_timeout);
      auto [bec, bn] = co_await bhttp::async_read(c->socket, c->buffer, parser, kTok);
      c->read_limit.disarm(bec);
      if (bec) {
        co_await readFailed(*c, bec, limit);
        co_return;
      }
      req.body = std::move(parser.body());
    }

    x->handler = &route->handler;
    x->chunked = version >= 11;
    req.context = c->requestContext(root);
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
    if (!answered && own_body && route->options.read_ahead) {
      try {
        std::optional<uint64_t> want;
        if (!parser.is_done()) want = route->options.read_ahead(req);
        if (want) co_await readAhead(c, *body_reader, *want);
        if (parser.is_done() && route->options.quick_read) {
          if (auto quick = route->options.quick_read(req)) {
            x->response = std::move(*quick);
            answered = true;
          }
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
    if (!answered) {
      lent = true;
      co_await runHandler(c, x, asio::use_awaitable);
    }
    // A relayed reply runs here, on the connection's strand, while the
    // watch notices the client going away.
    const bool relayed = !x->failure && x->response.relay && !x->response.drop;
    // The body broke its framing while a relay forwarded it, before any
    // reply: the server answers.
    bool bad_body = false;
    if (relayed) {
      relayConnImpl out(*this, c, body_reader.get(), x->response, x->chunked, req.method == "HEAD");
      try {
        co_await x->response.relay->run(req, out);
        bad_body = !out.started() && body_reader && body_reader->framingFailure();
        if (!bad_body) x->stream_reusable = co_await out.finish();
      } catch (...) {
        x->failure = std::current_exception();
      }
    }
    c->watch_stop = true;
    // A relayed reply that has gone whole, on a connection that goes on,
    // leaves its watch to read the next request's head: the read the loop
    // would start anyway, without a cancellation and its round through the
    // I/O context. Otherwise the watch is stopped once the reply has gone,
    // when the client is busy with it: this costs the next request nothing.
    const bool watch_reads_next = relayed && !bad_body && x->stream_reusable && keep_alive &&
                                  !(own_body && !parser.is_done()) && !shutting_down.load();
    if (c->watch_pending && !watch_reads_next) {
      beast::error_code cec;
      c->socket.cancel(cec);
      co_await c->watchEnded();
    }
    c->endRequestContext(req.context);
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
#pragma GCC diagnostic pop

asio::awaitable<void> Server::Impl::readFailed(serverConn& c, beast::error_code ec,
                                               uint64_t body_limit, bool folded) {
  const auto data = c.buffer.cdata();
  const std::string_view unparsed(static_cast<const char*>(data.data()), data.size());
  if (auto refusal = detail::readProblem(ec, folded, unparsed, body_limit)) {
    co_await closeWith(c, *refusal);
  }
}

}  // namespace veltra::http
