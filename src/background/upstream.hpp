// The daemon endpoint a proxying server forwards to: the current snapshot,
// read anew for every forwarded request, and the re-finding of a restarted
// daemon. The daemon Connection is one (FromConnection).
#pragma once

#include <memory>

#include "daemon/core/connection.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"

namespace veltra::background {

class Upstream {
 public:
  virtual ~Upstream() = default;
  // Re-finds a restarted daemon, without the API digest comparison.
  virtual Error Follow(const Context& ctx) = 0;
  virtual daemon::ConnectionSnapshot Snapshot() const = 0;
  // The same endpoint, shared rather than copied (a forwarding server reads
  // it for every request); by default a copy of Snapshot's.
  virtual std::shared_ptr<const daemon::ConnectionSnapshot> Endpoint() const {
    return std::make_shared<const daemon::ConnectionSnapshot>(Snapshot());
  }
};

std::shared_ptr<Upstream> FromConnection(std::shared_ptr<daemon::Connection> connection);

}  // namespace veltra::background
