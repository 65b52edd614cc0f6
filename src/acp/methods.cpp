// The method table and the handlers this build serves.
#include <string>

#include "acp/detail/adapter.hpp"
#include "acp/detail/rpc.hpp"
#include "acp/detail/session.hpp"

namespace veltra::acp::detail {

namespace {

// Every authenticate request gets this error; its parameters are not looked at.
void refuseAuthentication(adapter& a, const request& req) {
  a.respond(req.ID, {},
            newRPCError(-32602, "No authentication methods are available", "invalid_params"));
}

}  // namespace

// The new, resume and load methods share setupRequest, and their rows differ in the last flag:
// false for session/new, which has no session id yet, true for the other two.
methodTable defaultMethods() {
  return {
      {"authenticate", {refuseAuthentication, false, false}},
      {"session/list", {listRequest, true, false}},
      {"session/new", {setupRequest, true, false}},
      {"session/resume", {setupRequest, true, true}},
      {"session/load", {setupRequest, true, true}},
      {"session/set_config_option", {configRequestHandler, true, true}},
      {"session/close", {closeRequest, true, true}},
      {"session/delete", {deleteRequest, true, true}},
      {"session/prompt", {promptRequest, false, false}},
  };
}

}  // namespace veltra::acp::detail
