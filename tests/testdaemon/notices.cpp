/*
 * Keeps one raw JSON array of notices and puts it into every server record under "notices". The
 * POST route replaces the array, and the next record shows the new one. Both paths meet at json_,
 * which is read and written only under mu_.
 */
#include "testdaemon/notices.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/json/reader.hpp"
#include "testdaemon/registry.hpp"

namespace veltra::testdaemon {

// The family registers itself with every test daemon (registry.hpp).
namespace {
const RegisterFamily<ServerNotices> kNoticesRegistered("notices", [](Families& f) {
  auto notices = std::make_unique<ServerNotices>();
  // The raw pointer is taken before ownership leaves through the return; moving the unique_ptr
  // does not move the object.
  ServerNotices* own = notices.get();
  f.AddServerRecordPart(
      [own](const http::ServerRequest&, const ServerIncludes&,
            std::map<std::string, std::string>& members) -> std::optional<http::ServerResponse> {
        members["notices"] = own->JSON();
        return std::nullopt;
      });
  return notices;
});
}  // namespace

std::string ServerNotices::JSON() const {
  std::scoped_lock lock(mu_);
  return json_;
}

void ServerNotices::Set(std::string array) {
  std::scoped_lock lock(mu_);
  json_ = std::move(array);
}

std::vector<FamilyRoute> ServerNotices::Routes() {
  return {{"POST", "/testdaemon/notices",
           [this](http::ServerRequest& request, const FaultPlan&) { return set(request); }}};
}

http::ServerResponse ServerNotices::set(const http::ServerRequest& request) {
  auto doc = json::Parse(request.body);
  if (!doc.ok() || !doc->Root().IsObject()) {
    return http::ServerResponse::Problem(400, "invalid_request", "the body must be an object");
  }
  auto list = doc->Root().Find("notices");
  if (!list || !list->IsArray()) {
    return http::ServerResponse::Problem(400, "invalid_request", "notices must be an array");
  }
  // Set takes mu_ itself, so set must not hold it here. Only the array's own text is kept, without
  // the object around it.
  Set(std::string(list->Raw()));
  return http::ServerResponse::Json(200, "{}");
}

}  // namespace veltra::testdaemon
