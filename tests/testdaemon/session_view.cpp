/*
 * Answers questions about a session by running the sessions family's own GET handlers in process
 * and handing back what they reply. Record and Config both go through get, which finds the route
 * by its exact pattern and calls its handler without any network or router.
 */
#include "testdaemon/session_view.hpp"

#include <fmt/format.h>

#include "testdaemon/sessions.hpp"

namespace veltra::testdaemon {

// The copied handlers point at the Sessions object, which must outlive this view.
SessionView::SessionView(Sessions& sessions) : routes_(sessions.Routes()) {}

std::optional<http::ServerResponse> SessionView::get(std::string_view pattern,
                                                     std::string_view id) const {
  for (const FamilyRoute& route : routes_) {
    if (route.method != "GET" || route.pattern != pattern) continue;
    http::ServerRequest request;
    request.method = "GET";
    request.path = fmt::format("/sessions/{}", id);
    request.target = request.path;
    // No router has matched the path, so the parameter the handler looks up is filled in by hand.
    request.path_params = {{"session_id", std::string(id)}};
    request.raw_path_params = request.path_params;
    http::ServerResponse reply = route.handler(request, FaultPlan{});
    if (reply.status != 200) return std::nullopt;
    return reply;
  }
  return std::nullopt;
}

std::optional<std::string> SessionView::Record(std::string_view id) const {
  auto reply = get("/sessions/{session_id}", id);
  if (!reply) return std::nullopt;
  return std::move(reply->body);
}

std::optional<SessionView::Configuration> SessionView::Config(std::string_view id) const {
  auto reply = get("/sessions/{session_id}/configuration", id);
  if (!reply) return std::nullopt;
  Configuration out;
  out.body = std::move(reply->body);
  // A reply without the header still counts, with etag left empty.
  if (const std::string* etag = http::FindHeader(reply->headers, "ETag")) out.etag = *etag;
  return out;
}

}  // namespace veltra::testdaemon
