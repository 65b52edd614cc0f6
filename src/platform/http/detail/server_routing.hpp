// What the server's connection handling takes from its routing: the route
// table and the reading of a request target. Shared by server_routing.cpp and
// the server's other sources only; free of the networking library.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/server.hpp"

namespace veltra::http::detail {

// One segment of a route pattern: literal text, or a {name} parameter.
struct routeSegment {
  std::string text;  // the literal text, or the parameter's name
  bool param = false;
};

struct routeEntry {
  std::string method;
  std::vector<routeSegment> segments;
  int literals = 0;
  Handler handler;
  RouteOptions options;
};

// The routes of one server: added before it starts, only read afterwards (so
// lookups from several threads need no lock).
class routeTable {
 public:
  // See Server::Route.
  void Add(std::string_view method, std::string_view pattern, Handler handler,
           RouteOptions options);

  // The route for request's method and path, with request.path_params and
  // raw_path_params set. Null when there is none; problem is then the reply
  // to send instead: 404 for an unknown path, 405 with Allow for a known path
  // and another method, 400 for a parameter with a malformed percent escape
  // or one that is not a plain segment once decoded.
  const routeEntry* Resolve(ServerRequest& request, ServerResponse& problem) const;
  // See Server::Fallback.
  void SetFallback(Handler handler, RouteOptions options);

 private:
  std::vector<routeEntry> routes_;
  std::optional<routeEntry> fallback_;
};

// Sets request.path, raw_query and the decoded query from request.target.
void splitTarget(ServerRequest& request);

}  // namespace veltra::http::detail
