// The core hop of the hop benchmarks: the project's own server relaying
// every request through its reverse proxy on the I/O thread, with nothing
// above them, so that a front end's own work is told from the core's cost
// in the same run.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "platform/error.hpp"
#include "platform/http/reverse_proxy.hpp"
#include "platform/http/server.hpp"

namespace veltra::bench {

// Starts server with every request relayed through proxy (both kept by the
// caller); server is reset when it cannot start.
inline Error StartCoreHop(std::unique_ptr<http::Server>& server, http::ReverseProxy& proxy,
                          http::RouteOptions route) {
  route.quick = [&proxy](http::ServerRequest& r) -> std::optional<http::ServerResponse> {
    return proxy.Serve(r);
  };
  server->Fallback([&proxy](http::ServerRequest& r) { return proxy.Serve(r); }, std::move(route));
  Error err = server->Start();
  if (err) server.reset();
  return err;
}

}  // namespace veltra::bench
