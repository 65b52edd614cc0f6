// A resource family of the test daemon (sessions, inputs, settings, ...)
// lives in its own files with its own state and lock, and hands the daemon
// its routes. The daemon serves them like its own endpoints (token check,
// request log, faults) and passes each handler the fault plan of its request,
// so that a family can act on the rules meant for it (an input held pending,
// an input rejected).
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/http/server.hpp"
#include "testdaemon/faults.hpp"

namespace veltra::testdaemon {

struct FamilyRoute {
  std::string_view method;
  std::string_view pattern;  // with {name} segments, as the server routes them
  std::function<http::ServerResponse(http::ServerRequest& request, const FaultPlan& plan)> handler;
  uint64_t max_body_bytes = 8 << 20;  // of the body as sent
};

}  // namespace veltra::testdaemon
