// The method table and the handlers this build serves.
#include <fmt/format.h>

#include <string>

#include "acp/detail/adapter.hpp"
#include "acp/detail/rpc.hpp"
#include "acp/detail/session.hpp"

namespace veltra::acp::detail {

namespace {

void refuseAuthentication(adapter& a, const request& req) {
  a.respond(req.ID, {},
            newRPCError(-32602, "No authentication methods are available", "invalid_params"));
}

Error notServed(std::string_view method) {
  return newRPCError(-32603, fmt::format("{} is not served by this build of veltra-acp", method),
                     "internal_error");
}

// What no session of this build can serve yet: answered as an internal
// failure, after the checks that come before any daemon call.
void unserved(adapter& a, const request& req) { a.respond(req.ID, {}, notServed(req.Method)); }

}  // namespace

methodTable defaultMethods() {
  return {
      {"authenticate", {refuseAuthentication, false, false}},
      {"session/list", {listRequest, true, false}},
      {"session/new", {setupRequest, true, false}},
      {"session/resume", {setupRequest, true, true}},
      {"session/load", {setupRequest, true, true}},
      {"session/set_config_option", {unserved, true, true}},
      {"session/close", {closeRequest, true, true}},
      {"session/delete", {deleteRequest, true, true}},
      {"session/prompt", {promptRequest, false, false}},
  };
}

}  // namespace veltra::acp::detail
