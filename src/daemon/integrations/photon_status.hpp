// The daemon's Dizivo extension's readiness (GET /extensions/photon/status):
// the session whose texts it delivers and whether it receives texts.
#pragma once

#include <optional>
#include <string>

#include "daemon/core/connection.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/json/declare.hpp"
#include "platform/json/fields.hpp"

namespace veltra::daemon {

struct PhotonStatus {
  std::optional<std::string> Session;
  bool Ready = false;
};
constexpr auto JsonFields(const PhotonStatus*) {
  using namespace json;
  return Fields("daemon.PhotonStatus",
                Field(&PhotonStatus::Session, "session", MayBeAbsent | MayBeNull),
                Field(&PhotonStatus::Ready, "ready", Required));
}
VELTRA_JSON_DECLARE(PhotonStatus)

// "read Dizivo readiness".
Result<PhotonStatus> GetPhotonStatus(const Context& ctx, Connection* conn);

}  // namespace veltra::daemon
