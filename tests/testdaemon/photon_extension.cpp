#include "testdaemon/photon_extension.hpp"

#include <utility>

#include "platform/json/writer.hpp"
#include "testdaemon/registry.hpp"

namespace veltra::testdaemon {

namespace {
const RegisterFamily<PhotonExtension> kRegistered("photon_extension");
}  // namespace

void PhotonExtension::Set(std::optional<std::string> session, bool ready) {
  std::scoped_lock lock(mu_);
  session_ = std::move(session);
  ready_ = ready;
}

std::vector<FamilyRoute> PhotonExtension::Routes() {
  return {
      {"GET", "/extensions/photon/status",
       [this](http::ServerRequest&, const FaultPlan&) {
         std::string out;
         json::Writer w(out);
         std::scoped_lock lock(mu_);
         w.BeginObject();
         w.Key("session");
         if (session_) {
           w.String(*session_);
         } else {
           w.Null();
         }
         w.Key("ready");
         w.Bool(ready_);
         w.EndObject();
         return http::ServerResponse::Json(200, std::move(out));
       },
       0},
  };
}

}  // namespace veltra::testdaemon
