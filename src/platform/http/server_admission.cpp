// Admission: the connection cap, at which the connection that has waited
// longest for a request head (or read a body ahead longest) gives its slot
// to a new one and, when every connection has a request in hand, new ones
// wait in the listen backlog; and the budget of streamed and relayed
// replies, past which a reply is 503 "server_busy".
#include <algorithm>
#include <boost/asio/post.hpp>

#include "platform/http/detail/server_impl.hpp"

namespace veltra::http {

namespace detail {

ServerResponse busyReply(std::string_view detail) {
  ServerResponse r = ServerResponse::Problem(503, "server_busy", detail);
  r.SetHeader("Retry-After", "1");
  return r;
}

}  // namespace detail

bool Server::Impl::holdStream() {
  const int limit = std::max(1, options.max_streams);
  int held = streams_held.load();
  while (held < limit) {
    if (streams_held.compare_exchange_weak(held, held + 1)) return true;
  }
  return false;
}

void Server::Impl::releaseStream() { streams_held.fetch_sub(1); }

bool Server::Impl::roomLocked() const {
  const size_t limit = static_cast<size_t>(std::max(1, options.max_connections));
  return slots_used < limit || !waiting.empty();
}

void Server::Impl::wakeAcceptLocked() {
  if (!accept_paused) return;
  accept_paused = false;
  asio::post(acceptor.get_executor(), [this] { room_timer.cancel(); });
}

asio::awaitable<void> Server::Impl::awaitRoom() {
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

bool Server::Impl::admit(const std::shared_ptr<serverConn>& c) {
  std::shared_ptr<serverConn> evicted;
  {
    std::scoped_lock lock(conns_mu);
    const size_t limit = static_cast<size_t>(std::max(1, options.max_connections));
    if (slots_used >= limit) {
      if (waiting.empty()) return false;
      serverConn& oldest = waiting.front();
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
    asio::post(evicted->socket.get_executor(), [this, evicted] {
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

void Server::Impl::setWaiting(serverConn& c, bool on) {
  c.waiting = on;
  giveWayAtCap(c, on);
}

void Server::Impl::setGathering(serverConn& c, bool on) {
  c.gathering = on;
  giveWayAtCap(c, on);
}

void Server::Impl::giveWayAtCap(serverConn& c, bool on) {
  std::scoped_lock lock(conns_mu);
  if (on && c.holds_slot && !c.waiting_hook.is_linked()) {
    waiting.push_back(c);
    wakeAcceptLocked();
  } else if (!on && c.waiting_hook.is_linked()) {
    waiting.erase(waiting.iterator_to(c));
  }
}

void Server::Impl::unregisterConn(serverConn* c) {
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

}  // namespace veltra::http
