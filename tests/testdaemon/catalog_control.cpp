// A control route for the session catalogs, so that a test that reaches the
// daemon only over HTTP (an end-to-end run of a program) can give a session
// its catalog: PUT /testdaemon/catalogs/{session_id} with {"candidates":
// [...]} serves those raw candidates as the session's catalog from then on.
#include <memory>
#include <string>
#include <utility>

#include "platform/json/reader.hpp"
#include "testdaemon/catalogs.hpp"
#include "testdaemon/registry.hpp"

namespace veltra::testdaemon {
namespace {

struct CatalogControl {
  SessionCatalogs* catalogs = nullptr;

  std::vector<FamilyRoute> Routes() {
    auto put = [this](http::ServerRequest& request, const FaultPlan&) {
      auto doc = json::Parse(request.body);
      if (!doc.ok() || !doc->Root().IsObject()) {
        return http::ServerResponse::Problem(422, "invalid_request", "a catalog is an object");
      }
      CatalogFixture fixture;
      if (auto list = doc->Root().Find("candidates"); list && list->IsArray()) {
        for (const json::Value& c : list->Elements()) fixture.candidates.emplace_back(c.Raw());
      }
      catalogs->Set(std::string(request.Param("session_id")), std::move(fixture));
      return http::ServerResponse::Json(200, "{}");
    };
    return {{"PUT", "/testdaemon/catalogs/{session_id}", put, 1 << 20}};
  }
};

const RegisterFamily<CatalogControl> kCatalogControlRegistered("catalog control", [](Families& f) {
  auto control = std::make_unique<CatalogControl>();
  control->catalogs = &f.Get<SessionCatalogs>();
  return control;
});

}  // namespace
}  // namespace veltra::testdaemon
