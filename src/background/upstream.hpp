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
};

std::shared_ptr<Upstream> FromConnection(std::shared_ptr<daemon::Connection> connection);

}  // namespace veltra::background
