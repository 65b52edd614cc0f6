// The cheapest HTTP hop that the server's own library allows: Beast over
// Asio with C++20 coroutines, as the project's server is built, but doing
// nothing a hop does not have to. One I/O context per I/O thread (two, as
// the server's default, the first also accepting), a coroutine per client
// connection that reads a request head with Beast's parser, forwards head and
// body over the upstream connection it keeps, reads the reply head with
// Beast's parser and relays head and body, a piece at a time, through Beast's
// serializer, with the two cuts the project's server makes to spare the I/O
// context's queue a round (and a system call): a write goes at once on the
// non-blocking socket, and bytes already buffered are parsed without a
// read; no routing, no checks, no time limits, no watch for a client
// leaving, no log. A benchmark sets it beside the project's hops to tell what
// their own work costs from what the library costs.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace veltra::bench {

namespace beasthop {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
constexpr auto kTok = asio::as_tuple(asio::use_awaitable);
constexpr size_t kPiece = 64 << 10;

class BeastHop {
 public:
  BeastHop() = default;
  BeastHop(const BeastHop&) = delete;
  BeastHop& operator=(const BeastHop&) = delete;
  ~BeastHop() { stop(); }

  // Listens on a free loopback port and relays each connection's requests
  // to the upstream port.
  bool start(int upstream, int threads = 2) {
    upstream_ = tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<uint16_t>(upstream));
    for (int i = 0; i < threads; ++i) ios_.push_back(std::make_unique<asio::io_context>(1));
    acceptor_.emplace(*ios_.front());
    boost::system::error_code ec;
    const tcp::endpoint any(asio::ip::address_v4::loopback(), 0);
    acceptor_->open(any.protocol(), ec);
    if (!ec) acceptor_->bind(any, ec);
    if (!ec) acceptor_->listen(1024, ec);
    if (ec) return false;
    port = acceptor_->local_endpoint(ec).port();
    for (auto& io : ios_) work_.push_back(asio::make_work_guard(*io));
    asio::co_spawn(*ios_.front(), accept(), asio::detached);
    for (auto& io : ios_) threads_.emplace_back([c = io.get()] { c->run(); });
    return port != 0;
  }

  void stop() {
    for (auto& io : ios_) io->stop();
    for (auto& t : threads_) t.join();
    threads_.clear();
    work_.clear();
    acceptor_.reset();
    ios_.clear();  // the coroutines left go with their contexts
    port = 0;
  }

  bool running() const { return port != 0; }

  int port = 0;

 private:
  asio::awaitable<void> accept() {
    size_t next = 0;
    while (true) {
      auto& home = *ios_[next++ % ios_.size()];
      auto [ec, socket] = co_await acceptor_->async_accept(home, kTok);
      if (ec) co_return;
      asio::co_spawn(home, serve(std::move(socket)), asio::detached);
    }
  }

  // Parses into the body's space what the buffer already holds, with no
  // read: an asynchronous read that finds its work done would still
  // complete through the I/O context's queue. False when nothing could be
  // parsed (the caller reads from the socket).
  template <bool isRequest>
  static bool parseBuffered(beast::flat_buffer& buffer,
                            bhttp::parser<isRequest, bhttp::buffer_body>& p,
                            beast::error_code& ec) {
    bool progress = false;
    while (buffer.size() > 0 && !p.is_done()) {
      const size_t used = p.put(buffer.data(), ec);
      buffer.consume(used);
      progress = progress || used > 0;
      if (ec == bhttp::error::need_more || ec == bhttp::error::need_buffer) {
        ec = {};
        break;
      }
      if (ec || used == 0) break;
    }
    return progress;
  }

  // Writes what the serializer has ready on the non-blocking socket at
  // once, and only what the socket does not take waits: a write that
  // completes at once would otherwise complete through the I/O context's
  // queue. Stops at the end of the body's piece (need_buffer), as
  // async_write does.
  template <bool isRequest>
  static asio::awaitable<beast::error_code> writeNow(
      tcp::socket& to, bhttp::serializer<isRequest, bhttp::buffer_body>& sr, bool headerOnly) {
    beast::error_code ec;
    if (headerOnly) {
      bhttp::write_header(to, sr, ec);
    } else {
      bhttp::write(to, sr, ec);
    }
    if (ec != asio::error::would_block && ec != asio::error::try_again) co_return ec;
    auto [aec, n] = headerOnly ? co_await bhttp::async_write_header(to, sr, kTok)
                               : co_await bhttp::async_write(to, sr, kTok);
    co_return aec;
  }

  // Relays one message whose head p has read from `from` to `to`: the head
  // goes with the first piece of the body when that is already buffered, or
  // before the hop waits for more; each piece then goes as it came.
  template <bool isRequest>
  static asio::awaitable<bool> relay(tcp::socket& from, beast::flat_buffer& buffer,
                                     bhttp::parser<isRequest, bhttp::buffer_body>& p,
                                     tcp::socket& to, char* piece) {
    bhttp::serializer<isRequest, bhttp::buffer_body> sr{p.get()};
    auto& body = p.get().body();
    while (true) {
      if (!p.is_done()) {
        body.data = piece;
        body.size = kPiece;
        beast::error_code ec;
        if (!parseBuffered(buffer, p, ec)) {
          if (!sr.is_header_done()) {
            body.data = nullptr;
            body.size = 0;
            body.more = true;
            if (co_await writeNow(to, sr, true)) co_return false;
            body.data = piece;
            body.size = kPiece;
          }
          auto [rec, n] = co_await bhttp::async_read_some(from, buffer, p, kTok);
          ec = rec;
        }
        if (ec && ec != bhttp::error::need_buffer) co_return false;
        body.size = kPiece - body.size;
        body.data = piece;
        body.more = !p.is_done();
        // A read that took only framing (a chunk's size line) has nothing
        // to pass on: an empty piece would be sent as the last chunk.
        if (body.size == 0 && body.more) continue;
      } else {
        body.data = nullptr;
        body.size = 0;
        body.more = false;
      }
      const auto ec = co_await writeNow(to, sr, false);
      if (ec && ec != bhttp::error::need_buffer) co_return false;
      if (p.is_done() && sr.is_done()) co_return true;
    }
  }

  asio::awaitable<void> serve(tcp::socket client) {
    boost::system::error_code ignored;
    client.set_option(tcp::no_delay(true), ignored);
    client.non_blocking(true, ignored);
    tcp::socket up(client.get_executor());
    beast::flat_buffer fromClient;
    beast::flat_buffer fromUpstream;
    const auto piece = std::make_unique_for_overwrite<char[]>(kPiece);
    while (true) {
      bhttp::request_parser<bhttp::buffer_body> request;
      request.body_limit(boost::none);
      auto [ec, n] = co_await bhttp::async_read_header(client, fromClient, request, kTok);
      if (ec) break;
      const bool keep = request.keep_alive();
      if (!up.is_open()) {
        auto [cec] = co_await up.async_connect(upstream_, kTok);
        if (cec) break;
        up.set_option(tcp::no_delay(true), ignored);
        up.non_blocking(true, ignored);
        fromUpstream.clear();
      }
      if (!co_await relay<true>(client, fromClient, request, up, piece.get())) break;
      bhttp::response_parser<bhttp::buffer_body> reply;
      reply.body_limit(boost::none);
      auto [rec, rn] = co_await bhttp::async_read_header(up, fromUpstream, reply, kTok);
      if (rec) break;
      const bool upstreamKeeps = reply.keep_alive();
      if (!co_await relay<false>(up, fromUpstream, reply, client, piece.get())) break;
      if (!upstreamKeeps) up.close(ignored);
      if (!keep) break;
    }
    client.shutdown(tcp::socket::shutdown_both, ignored);
  }

  tcp::endpoint upstream_;
  std::vector<std::unique_ptr<asio::io_context>> ios_;
  std::optional<asio::ip::tcp::acceptor> acceptor_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
};

}  // namespace beasthop

using beasthop::BeastHop;

}  // namespace veltra::bench
