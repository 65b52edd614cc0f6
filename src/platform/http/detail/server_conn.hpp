// One connection of the HTTP server, as the server's sources share it: the
// connection's state, its watch for a client that goes away and the limit
// on waiting for a request head. Only the server's own sources include it.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/intrusive/list_hook.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/http/detail/relay.hpp"
#include "platform/http/server.hpp"

namespace veltra::http {

// The names the server's sources use for the networking library (the
// reverse proxy's source declares the same).
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace detail {

// What a read or write of a connection whose client went away (or that was
// closed) fails with.
Error clientGoneError();

struct serverExchange;
struct serverConn;

// A time limit on one direction of a connection's socket (its reads, or its
// writes), armed only around an operation that may wait: once it passes,
// the socket is closed and the operation ends with `timeout`, as Beast's
// timed stream ends it. Operations that are never armed (the watch, the
// head wait under its own timer, a write the socket takes at once) go
// straight to the socket, with no timer or executor layer around them.
class socketLimit {
 public:
  explicit socketLimit(const asio::any_io_executor& ex) : timer_(ex) {}

  // Strand: the operation about to start on c's socket must end by `at`.
  void arm(serverConn& c, std::chrono::steady_clock::time_point at);
  // Strand: the armed operation ended with ec, which becomes `timeout`
  // when the limit closed the socket under it.
  void disarm(beast::error_code& ec);

 private:
  asio::steady_timer timer_;
  uint64_t tick_ = 0;  // which arming a firing belongs to
  bool armed_ = false;
  bool fired_ = false;
};

// A completion handler kept in place, so that handing one over allocates
// nothing; called at most once.
class waiterSlot {
 public:
  waiterSlot() = default;
  waiterSlot(const waiterSlot&) = delete;
  waiterSlot& operator=(const waiterSlot&) = delete;
  ~waiterSlot() { reset(); }

  template <typename H>
  void set(H&& handler) {
    using held = std::decay_t<H>;
    static_assert(sizeof(held) <= kRoom && alignof(held) <= alignof(std::max_align_t));
    reset();
    ::new (static_cast<void*>(room_)) held(std::forward<H>(handler));
    call_ = [](void* p) {
      held& h = *std::launder(static_cast<held*>(p));
      held taken(std::move(h));
      h.~held();
      std::move(taken)();
    };
    drop_ = [](void* p) { std::launder(static_cast<held*>(p))->~held(); };
  }
  explicit operator bool() const { return call_ != nullptr; }
  // Empties the slot first: the call may set it anew.
  void operator()() {
    auto call = std::exchange(call_, nullptr);
    drop_ = nullptr;
    call(room_);
  }
  // Drops the handler uncalled.
  void reset() {
    call_ = nullptr;
    if (auto drop = std::exchange(drop_, nullptr)) drop(room_);
  }

 private:
  static constexpr size_t kRoom = 32;
  alignas(std::max_align_t) unsigned char room_[kRoom];
  void (*call_)(void*) = nullptr;
  void (*drop_)(void*) = nullptr;
};

// One accepted connection. Fields marked "strand" are touched only on the
// connection's strand, "registry" ones under the server's conns_mu; the rest
// are guarded by mu.
struct serverConn : std::enable_shared_from_this<serverConn> {
  serverConn(tcp::socket socket, const ServerOptions& opts);

  tcp::socket socket;
  beast::flat_buffer buffer;  // strand
  // strand: resumes the request loop waiting for the watch read to end
  // (watchEnded), called at once from the read's completion: no hand-off
  // through the I/O context's queue.
  waiterSlot watch_waiter;
  // strand: the limit on waiting for a request head. It is armed once and
  // moved on only when it fires, not per request: a kept-alive connection
  // that sends its requests sooner than the limit costs no timer change.
  asio::steady_timer head_timer;
  bool head_timer_armed = false;  // strand
  // strand: the limits on a body's reads (read_timeout, or a handler's
  // own), and on writes the socket did not take at once (write_timeout).
  socketLimit read_limit;
  socketLimit write_limit;
  std::chrono::steady_clock::time_point head_since;  // strand: when the wait for a head began
  bool watch_pending = false;                        // strand
  bool watch_stop = false;                           // strand
  // strand: how a watch read that was told to stop ended when it met the
  // end of the stream or an error rather than bytes: the next head's read
  // gets it, since a read started anew after the end would wait for an
  // event that never comes.
  beast::error_code watch_ended;
  bool idle = false;         // strand: waiting for a request with nothing buffered
  std::string request_line;  // strand: "METHOD path" of the request in hand
  size_t home = 0;           // the index of the I/O context it runs on
  // strand: the upstream connection its last relayed reply left idle, and
  // that relay's key: the next request on this connection most likely goes
  // the same way, and finds it here without a look through the pool.
  std::optional<tcp::socket> upstream;
  std::string upstream_key;
  relayScratch relay_scratch;  // strand: lent to the relay in hand
  // strand: the last request's exchange, made ready for the next, when
  // nothing but the request loop held it (its request answered on the
  // strand): its texts and field list keep their room.
  std::shared_ptr<serverExchange> spare_exchange;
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
  // The client went away or the connection was closed: set under mu (for
  // cv's waiters), read without it.
  std::atomic<bool> gone{false};
  bool dead = false;  // the I/O threads stopped: pending writes never complete
  // Shared with cancel_context, so that lending it to a request copies no
  // function.
  std::shared_ptr<const std::function<void()>> cancel_request;
  // strand: what cancel_request was last set to, read without the lock.
  const std::function<void()>* cancel_request_set = nullptr;
  // strand: the context of the requests on this connection and its cancel.
  // A request whose context nothing else holds when it ends leaves it to the
  // next one: ending it could be seen by no one, and a new context per
  // request is a registration with the server's root and its undoing.
  std::optional<Context> request_context;
  std::shared_ptr<const std::function<void()>> cancel_context;

  // Strand: the context for the next request, a new one unless the last
  // request's was left unobserved.
  const Context& requestContext(const Context& root);
  // Strand: ends the context of a request that used it, unless it may serve
  // the next request.
  void endRequestContext(const Context& used);

  void markGone();
  bool isGone();

  // Strand: begins the wait for a request head under the idle limit.
  void awaitHead(const std::shared_ptr<serverConn>& self);

  // Strand: the head wait's limit fires at `at`; a wait that began later is
  // given its own full limit then, a connection not waiting is left alone.
  void armHeadTimer(const std::shared_ptr<serverConn>& self,
                    std::chrono::steady_clock::time_point at);

  // Strand: one read that notices the client going away while a handler runs.
  void startWatch(const std::shared_ptr<serverConn>& self);

  // Strand: resumes once the pending watch read has ended (at once when
  // none is pending). What the read received is in the buffer.
  asio::awaitable<void> watchEnded();
};

}  // namespace detail
}  // namespace veltra::http
