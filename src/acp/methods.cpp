// The method table and the handlers this build serves.
#include <fmt/format.h>

#include <string>

#include "acp/detail/adapter.hpp"
#include "acp/detail/prompt.hpp"
#include "acp/detail/rpc.hpp"
#include "acp/detail/setup.hpp"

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

// session/new, session/load and session/resume: the setup parameters and
// the editor's MCP servers are checked first; nothing reaches the daemon
// before they pass.
void setup(adapter& a, const request& req) {
  auto params = parseSetup(req.Method, req.Params);
  if (!params.ok()) {
    a.respond(req.ID, {}, params.error());
    return;
  }
  auto servers = decodeMCPServers(params->mcpServers, a.v2(), a.diagnostics());
  if (!servers.ok()) {
    a.respond(req.ID, {}, servers.error());
    return;
  }
  unserved(a, req);
}

// session/prompt: the blocks are checked and translated before the session
// is looked up, so a bad block is reported even for an unknown session.
void prompt(adapter& a, const request& req) {
  // parse has checked that params, when present, is an object.
  if (!req.params || req.params->IsNull()) {
    a.respond(req.ID, {}, newRPCError(-32602, "missing parameters", "invalid_params"));
    return;
  }
  json::Value root = *req.params;
  auto blocks = translatePrompt(lenientMember(root, "prompt"), req.doc);
  if (!blocks.ok()) {
    a.respond(req.ID, {}, blocks.error());
    return;
  }
  std::string id = "\"\"";
  if (auto v = lenientMember(root, "sessionId"); v && v->IsString()) id = std::string(v->Raw());
  a.respond(req.ID, {},
            newRPCError(-32002, "Session not found", "session_not_found", {{"sessionId", id}}));
}

}  // namespace

methodTable defaultMethods() {
  return {
      {"authenticate", {refuseAuthentication, false, false}},
      {"session/list", {unserved, true, false}},
      {"session/new", {setup, true, false}},
      {"session/resume", {setup, true, true}},
      {"session/load", {setup, true, true}},
      {"session/set_config_option", {unserved, true, true}},
      {"session/close", {unserved, true, true}},
      {"session/delete", {unserved, true, true}},
      {"session/prompt", {prompt, false, false}},
  };
}

}  // namespace veltra::acp::detail
