// The reverse proxy's idle upstream connections, kept by the server: the
// one a client connection's last relay left it, and a pool per I/O context
// for the rest, each touched only by its context's thread and so without a
// lock; while any wait, a sweep on that thread closes those that upstream
// has closed.
#include <poll.h>

#include <cstddef>
#include <utility>
#include <vector>

#include "platform/http/detail/server_impl.hpp"

namespace veltra::http {

void Server::Impl::poolUpstream(size_t home, std::string key, tcp::socket socket) {
  if (shutting_down.load()) return;
  auto& idle = upstream_idle[home];
  if (idle.size() >= kMaxIdleUpstream) idle.erase(idle.begin());
  idle.emplace_back(std::move(key), std::move(socket));
  armIdleSweep(home);
}

void Server::Impl::armIdleSweep(size_t home) {
  if (idle_sweep_armed[home] || shutting_down.load()) return;
  idle_sweep_armed[home] = 1;
  idle_sweeps[home]->expires_after(kIdleSweep);
  idle_sweeps[home]->async_wait([this, home](beast::error_code ec) {
    idle_sweep_armed[home] = 0;
    if (!ec && !shutting_down.load()) sweepIdle(home);
  });
}

void Server::Impl::sweepIdle(size_t home) {
  auto& idle = upstream_idle[home];
  std::vector<std::shared_ptr<serverConn>> holders;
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

std::optional<tcp::socket> Server::Impl::relayConnImpl::takeIdle(const std::string& key) {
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

void Server::Impl::relayConnImpl::putIdle(const std::string& key, tcp::socket socket) {
  if (server_.shutting_down.load()) return;
  if (c_->upstream) {
    server_.poolUpstream(c_->home, std::move(c_->upstream_key), std::move(*c_->upstream));
  }
  c_->upstream.emplace(std::move(socket));
  // In the room of the key it held before: most often the same.
  c_->upstream_key.assign(key);
  server_.armIdleSweep(c_->home);
}

}  // namespace veltra::http
