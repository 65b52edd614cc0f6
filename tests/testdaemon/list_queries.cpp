/*
 * Answers a GET with the session family's recorded list queries as {"queries":[...]}. The list is
 * read from the Sessions object at each request, so nothing is cached here.
 */
#include "testdaemon/list_queries.hpp"

#include <memory>
#include <string>

#include "platform/json/writer.hpp"
#include "testdaemon/registry.hpp"
#include "testdaemon/sessions.hpp"

namespace veltra::testdaemon {

// The family registers itself with every test daemon (registry.hpp).
namespace {
// Holds a reference to the Sessions family that f.Get hands out, so that family must outlive this
// one.
const RegisterFamily<SessionListQueries> kListQueriesRegistered("session_lists", [](Families& f) {
  return std::make_unique<SessionListQueries>(f.Get<Sessions>());
});
}  // namespace

std::vector<FamilyRoute> SessionListQueries::Routes() {
  return {{"GET", "/testdaemon/session_lists", [this](http::ServerRequest&, const FaultPlan&) {
             std::string out;
             json::Writer w(out);
             w.BeginObject();
             w.Key("queries");
             w.BeginArray();
             for (const std::string& q : sessions_.ListQueries()) w.String(q);
             w.EndArray();
             w.EndObject();
             return http::ServerResponse::Json(200, out);
           }}};
}

}  // namespace veltra::testdaemon
