/*
 * Counts each visit identifier once per session and remembers the number it was given, so a
 * repeated PUT gets its first count back. put() asks Sessions first, then settles the count in
 * visits_ and opens_ under one lock, and Opens() reads the session's total.
 */
#include "testdaemon/visits.hpp"

#include <utility>

#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "testdaemon/registry.hpp"
#include "testdaemon/sessions.hpp"

namespace veltra::testdaemon {

using http::ServerRequest;
using http::ServerResponse;

// The family registers itself with every test daemon (registry.hpp).
namespace {
// Visits keeps a reference to Sessions, so that object must outlive it.
const RegisterFamily<Visits> kVisitsRegistered("visits", [](Families& f) {
  return std::make_unique<Visits>(f.Get<Sessions>());
});
}  // namespace

int64_t Visits::Opens(std::string_view session) const {
  std::scoped_lock lock(mu_);
  auto it = opens_.find(session);
  return it == opens_.end() ? 0 : it->second;
}

ServerResponse Visits::put(const ServerRequest& request) {
  const std::string session(request.Param("session_id"));
  const std::string visit(request.Param("visit_id"));
  if (!sessions_.Exists(session))
    return ServerResponse::Problem(404, "not_found", "no such session");
  auto body = json::Parse(request.body);
  if (!body.ok() || !body->Root().IsObject()) {
    return ServerResponse::Problem(400, "invalid_request", "a visit is a JSON object");
  }
  int status = 200;
  int64_t opens = 0;
  {
    std::scoped_lock lock(mu_);
    // Finding and inserting are one step: v1, v2 and v1 again for one session give 1 (201), 2
    // (201) and 1 (200), leaving Opens() at 2. The 0 is a placeholder, filled in before the lock
    // is released.
    auto [it, added] = visits_.try_emplace({session, visit}, 0);
    if (added) {
      it->second = ++opens_[session];
      status = 201;
    }
    opens = it->second;
  }
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("opens");
  w.Int(opens);
  w.Key("session_id");
  w.String(session);
  w.Key("visit_id");
  w.String(visit);
  w.EndObject();
  return ServerResponse::Json(status, std::move(out));
}

std::vector<FamilyRoute> Visits::Routes() {
  return {
      {"PUT", "/sessions/{session_id}/visits/{visit_id}",
       [this](ServerRequest& r, const FaultPlan&) { return put(r); }, 1 << 16},
  };
}

}  // namespace veltra::testdaemon
