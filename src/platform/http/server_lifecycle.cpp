// The server's life: the I/O contexts and their threads, listening, the
// accept loop (paced by the room admission leaves), a server that stops
// itself when it can no longer accept, and the graceful shutdown (idle
// connections closed at once, the rest after the grace period, then the
// threads joined).
#include "platform/http/server.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>

#include "platform/http/detail/server_impl.hpp"

namespace veltra::http {

using detail::exceptionText;

namespace {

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

}  // namespace

Server::Impl::Impl(ServerOptions opts)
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

std::vector<std::unique_ptr<asio::io_context>> Server::Impl::makeContexts(int threads) {
  std::vector<std::unique_ptr<asio::io_context>> out;
  for (int i = 0; i < std::max(1, threads); ++i) {
    out.push_back(std::make_unique<asio::io_context>(1));
  }
  return out;
}

asio::awaitable<void> Server::Impl::acceptLoop() {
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
    auto c = std::make_shared<serverConn>(std::move(socket), options);
    c->home = home;
    auto remote = c->socket.remote_endpoint(opt_ec);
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
    asio::co_spawn(c->socket.get_executor(), session(c), [this, c](std::exception_ptr e) {
      // session catches what serve throws; this is for its own last steps.
      if (!e) return;
      closeSocket(*c);
      unregisterConn(c.get());
      report(*c, e);
    });
  }
}

void Server::Impl::acceptFailed(std::string_view why) {
  {
    std::scoped_lock lock(failure_mu);
    if (shutting_down.load() || failure) return;
    failure = Errorf("accept connections on {}:{}: {}", options.host, port, why);
  }
  beginShutdown();
}

Error Server::Impl::err() const {
  std::scoped_lock lock(failure_mu);
  return failure;
}

void Server::Impl::beginShutdown() {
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
  forEachConn([](const std::shared_ptr<serverConn>& c) {
    asio::post(c->socket.get_executor(), [c] {
      if (c->idle) closeSocket(*c);
    });
  });
  asio::post(io, [this] {
    grace_timer.expires_after(options.shutdown_grace);
    grace_timer.async_wait([this](beast::error_code ec) {
      if (ec) return;
      forEachConn([](const std::shared_ptr<serverConn>& c) {
        asio::post(c->socket.get_executor(), [c] { closeSocket(*c); });
      });
    });
  });
}

void Server::Impl::wait() {
  if (detail::threadServer() == this) return;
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
    forEachConn([](const std::shared_ptr<serverConn>& c) {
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

Error Server::Impl::start() {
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
      detail::setThreadServer(this);
      c->run();
    });
  }
  std::scoped_lock lock(state_mu);
  started = true;
  return {};
}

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
