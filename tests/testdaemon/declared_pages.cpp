/*
 * Records requests to a fixed set of routes and answers them with canned replies. The page routes
 * go straight to serve, while the two session routes pass through serveSession first, which turns
 * unknown sessions away. The replies and the log share mu_; Received hands out a copy of the log,
 * and Clear empties the log but leaves the replies in place.
 */
#include "testdaemon/declared_pages.hpp"

#include <array>

#include "platform/json/writer.hpp"
#include "testdaemon/registry.hpp"
#include "testdaemon/sessions.hpp"

namespace veltra::testdaemon {

using http::ServerRequest;
using http::ServerResponse;

// The family registers itself with every test daemon (registry.hpp).
namespace {
const RegisterFamily<DeclaredPages> kDeclaredPagesRegistered("declared_pages", [](Families& f) {
  return std::make_unique<DeclaredPages>(f.Get<Sessions>());
});
}  // namespace

namespace {

constexpr std::array<std::string_view, 5> kMethods = {"GET", "PUT", "POST", "PATCH", "DELETE"};
// A pattern matches a fixed number of segments, so each depth has its own. With five methods this
// makes 20 routes; the segment names are not read, since serve goes by the whole path.
constexpr std::array<std::string_view, 4> kPatterns = {
    "/extensions/pages/{a}", "/extensions/pages/{a}/{b}", "/extensions/pages/{a}/{b}/{c}",
    "/extensions/pages/{a}/{b}/{c}/{d}"};

}  // namespace

DeclaredPages::DeclaredPages(Sessions& sessions) : sessions_(sessions) {}

std::vector<FamilyRoute> DeclaredPages::Routes() {
  std::vector<FamilyRoute> routes;
  for (std::string_view method : kMethods) {
    for (std::string_view pattern : kPatterns) {
      routes.push_back(
          {method, pattern, [this](ServerRequest& r, const FaultPlan&) { return serve(r); }});
    }
  }
  routes.push_back({"PATCH", "/sessions/{session_id}/fast-mode",
                    [this](ServerRequest& r, const FaultPlan&) { return serveSession(r); }});
  routes.push_back({"POST", "/sessions/{session_id}/title-generation",
                    [this](ServerRequest& r, const FaultPlan&) { return serveSession(r); }});
  return routes;
}

void DeclaredPages::SetReply(std::string method, std::string path, int status, std::string body) {
  std::scoped_lock lock(mu_);
  // The key is compared byte for byte with the request's path, so a percent-encoded path must be
  // given in the same encoding.
  replies_[{std::move(method), std::move(path)}] = {status, std::move(body)};
}

std::vector<DeclaredRequest> DeclaredPages::Received() const {
  std::scoped_lock lock(mu_);
  return received_;
}

void DeclaredPages::Clear() {
  std::scoped_lock lock(mu_);
  received_.clear();
}

// A request for an unknown session returns before serve, so it does not show up in Received.
ServerResponse DeclaredPages::serveSession(ServerRequest& request) {
  if (!sessions_.Exists(request.Param("session_id"))) {
    return ServerResponse::Problem(404, "session_not_found", "no session with this id");
  }
  return serve(request);
}

ServerResponse DeclaredPages::serve(ServerRequest& request) {
  // One lock covers both the recording and the choice of reply, so no SetReply or Clear can fall
  // between them.
  std::scoped_lock lock(mu_);
  DeclaredRequest r;
  r.method = request.method;
  r.path = request.path;
  r.query = request.raw_query;
  r.if_match = std::string(request.Header("If-Match"));
  r.content_type = std::string(request.Header("Content-Type"));
  r.body = request.body;
  received_.push_back(std::move(r));
  // Looks up with the request's own fields, because r was moved into the log. A reply stays in the
  // map and serves every later match.
  if (auto it = replies_.find({request.method, request.path}); it != replies_.end()) {
    return ServerResponse::Json(it->second.first, it->second.second);
  }
  if (request.method != "GET") return ServerResponse::Json(200, "{}");
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("path");
  w.String(request.path);
  w.EndObject();
  return ServerResponse::Json(200, std::move(out));
}

}  // namespace veltra::testdaemon
