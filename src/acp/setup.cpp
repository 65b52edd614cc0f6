/*
 * Turns the parameters of a session setup request into checked values, or into the RPC error to
 * send back. parseSetup checks the working directory and session id and keeps the server list as
 * raw JSON, the form decodeMCPServers reads. That function walks the entries, settles each one's
 * transport and passes it to decodeHTTP or decodeStdio, which share readPairs for their name/value
 * lists. The first bad entry fails the whole list. The functions share no state; the v2 flag
 * selects the rules of the protocol version.
 */
#include "acp/detail/setup.hpp"

#include <fmt/format.h>

#include <optional>
#include <set>
#include <utility>

#include "acp/detail/rpc.hpp"
#include "platform/json/writer.hpp"
#include "platform/quote.hpp"

namespace veltra::acp::detail {

namespace {

Error invalidParams(std::string message) {
  return newRPCError(-32602, std::move(message), "invalid_params");
}

// A string member that may also be null (empty then); false for other kinds.
bool stringOrNull(std::optional<json::Value> v, std::string& out) {
  // Cleared first, so an absent, null or wrong member never leaves an earlier value in out.
  out.clear();
  if (!v || v->IsNull()) return true;
  if (!v->IsString()) return false;
  v->AppendString(out);
  return true;
}

// A name/value list of an MCP server: "env" or "headers". Absent (version 1)
// or a wrong shape is shapeError; null means none. Values read as null are
// marked by nullValue.
struct pair {
  std::string name;
  std::string value;
  bool nullValue = false;
};
// Returns a plain error with the caller's text; the caller adds the server's name. Problems of a
// single item, such as an empty name, are left to the caller, which can report the index.
Result<std::vector<pair>> readPairs(std::optional<json::Value> v, bool absentIsEmpty,
                                    const std::string& shapeError) {
  std::vector<pair> out;
  if (!v) {
    if (absentIsEmpty) return out;
    return New(shapeError);
  }
  if (v->IsNull()) return out;
  if (!v->IsArray()) return New(shapeError);
  for (json::Value item : v->Elements()) {
    pair p;
    // A null item is marked instead of refused, so that in [{"name":"A","value":"1"}, null] the
    // caller can point at env[1].
    if (item.IsNull()) {
      p.nullValue = true;
    } else if (!item.IsObject()) {
      return New(shapeError);
    } else {
      auto value = item.Find("value");
      if (!stringOrNull(item.Find("name"), p.name) || !stringOrNull(value, p.value)) {
        return New(shapeError);
      }
      // A missing value counts as null, while an empty string is a proper value.
      p.nullValue = !value || value->IsNull();
    }
    out.push_back(std::move(p));
  }
  return out;
}

Error serverError(std::string_view name, std::string_view detail) {
  return invalidParams(fmt::format("MCP server {}: {}", Quote(name), detail));
}

// Checks command, then args, then env, and reports the first that fails. Type is not set here,
// unlike in decodeHTTP.
Result<protocol::ACPMCPServer> decodeStdio(std::string_view name, json::Value entry, bool v2) {
  protocol::ACPMCPServer out;
  out.Name = std::string(name);
  auto command = entry.Find("command");
  if (!command || !command->IsString() || !command->GetString()->starts_with("/")) {
    return serverError(name, "command must be an absolute path");
  }
  out.Command = *command->GetString();

  std::vector<std::string> args;
  auto argsValue = entry.Find("args");
  // Version 1 requires the member and version 2 may omit it; null gives an empty list in both.
  if (!argsValue && !v2) return serverError(name, "args must be an array of strings");
  if (argsValue && !argsValue->IsNull()) {
    if (!argsValue->IsArray()) return serverError(name, "args must be an array of strings");
    // Wrong kinds anywhere in the list are reported before nulls: [null, 5] gets the general
    // message, while ["a", null] gets "args[1] must be a string".
    for (json::Value a : argsValue->Elements()) {
      if (!a.IsString() && !a.IsNull())
        return serverError(name, "args must be an array of strings");
    }
    size_t k = 0;
    for (json::Value a : argsValue->Elements()) {
      if (a.IsNull()) return serverError(name, fmt::format("args[{}] must be a string", k));
      args.push_back(*a.GetString());
      ++k;
    }
  }
  out.Args = std::move(args);

  auto env = readPairs(entry.Find("env"), v2, "env must contain string name/value pairs");
  if (!env.ok()) return serverError(name, env.error().Message());
  std::vector<protocol::ACPEnvVariable> vars;
  std::set<std::string, std::less<>> seen;
  for (size_t k = 0; k < env->size(); ++k) {
    pair& p = (*env)[k];
    // The insert comes last, so just names that passed the other tests are recorded. It copies the
    // name, which is moved away afterwards.
    if (p.name.empty() || p.nullValue || !seen.insert(p.name).second) {
      return serverError(
          name, fmt::format("env[{}] requires a unique non-empty name and a string value", k));
    }
    vars.push_back({std::move(p.name), std::move(p.value)});
  }
  out.Env = std::move(vars);
  return out;
}

Result<protocol::ACPMCPServer> decodeHTTP(std::string_view name, json::Value entry, bool v2) {
  protocol::ACPMCPServer out;
  out.Name = std::string(name);
  out.Type = "http";
  auto url = entry.Find("url");
  if (!url || !url->IsString() || url->StringEquals("")) {
    return serverError(name, "url must be a non-empty string");
  }
  out.URL = *url->GetString();
  auto headers =
      readPairs(entry.Find("headers"), v2, "headers must contain string name/value pairs");
  if (!headers.ok()) return serverError(name, headers.error().Message());
  std::vector<protocol::ACPHTTPHeader> list;
  for (size_t k = 0; k < headers->size(); ++k) {
    pair& p = (*headers)[k];
    // Unlike environment variables, headers may repeat a name.
    if (p.name.empty() || p.nullValue) {
      return serverError(
          name, fmt::format("headers[{}] requires a non-empty name and a string value", k));
    }
    list.push_back({std::move(p.name), std::move(p.value)});
  }
  out.Headers = std::move(list);
  return out;
}

}  // namespace

// Accepts the 8-4-4-4-12 UUID layout in lowercase hex; uppercase digits fail. The version and
// variant digits are not checked.
bool isSessionID(std::string_view id) {
  if (id.size() != 36) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

// Reads the members that setup methods share. Unreadable parameters and wrong kinds of cwd,
// sessionId or mcpServers all give the same "cwd must be absolute" error.
Result<setupParams> parseSetup(std::string_view method, std::string_view params) {
  const Error notAbsolute = invalidParams("cwd must be absolute");
  auto doc = decodeParams(params);
  if (!doc.ok()) return notAbsolute;
  json::Value root = doc->Root();
  setupParams out;
  auto servers = lenientMember(root, "mcpServers");
  if (!stringOrNull(lenientMember(root, "cwd"), out.cwd) ||
      !stringOrNull(lenientMember(root, "sessionId"), out.sessionID) ||
      (servers && !servers->IsNull() && !servers->IsArray())) {
    return notAbsolute;
  }
  // Also refuses an absent or null cwd, which stringOrNull turned into an empty string.
  if (!out.cwd.starts_with("/")) return notAbsolute;
  if (servers && servers->IsArray()) out.mcpServers = std::string(servers->Raw());
  if (method == "session/new") {
    // An id sent with session/new is dropped, though its kind was still checked above.
    out.sessionID.clear();
    return out;
  }
  if (out.sessionID.empty()) return invalidParams("A session ID is required");
  // A malformed id is answered as an unknown session, with the id quoted as JSON in the error's
  // data, rather than as a bad parameter.
  if (!isSessionID(out.sessionID)) {
    std::string id;
    json::AppendQuotedString(id, out.sessionID);
    return newRPCError(-32002, "Session not found", "session_not_found", {{"sessionId", id}});
  }
  return out;
}

// Empty text and null mean no servers. The result keeps the editor's order without the skipped sse
// entries, and diagnostics may be null, in which case a skip goes unreported.
Result<std::vector<protocol::ACPMCPServer>> decodeMCPServers(std::string_view raw, bool v2,
                                                             sys::Writer* diagnostics) {
  std::vector<protocol::ACPMCPServer> out;
  if (raw.empty() || raw == "null") return out;
  auto doc = json::Parse(raw);
  if (!doc.ok() || !doc->Root().IsArray()) return invalidParams("mcpServers must be an array");
  std::set<std::string, std::less<>> seen;
  size_t i = 0;
  for (json::Value entry : doc->Root().Elements()) {
    std::optional<json::Value> nameValue;
    if (entry.IsObject()) nameValue = entry.Find("name");
    if (!nameValue || !nameValue->IsString() || nameValue->StringEquals("")) {
      return invalidParams(fmt::format("mcpServers[{}].name must be a non-empty string", i));
    }
    const std::string name = *nameValue->GetString();
    // Names are claimed before the transport is known, so a skipped sse server "a" still makes a
    // later "a" a duplicate.
    if (!seen.insert(name).second) {
      return newRPCError(-32602, fmt::format("Duplicate editor MCP server {}", Quote(name)),
                         "mcp_overlay_conflict");
    }
    // Raised ahead of the sse skip, so the index in the name error counts skipped entries too.
    ++i;
    auto type = entry.Find("type");
    // Version 2 must name stdio or http. An sse entry therefore fails here, and the skip below is
    // reached in version 1 alone.
    if (v2 && !(type && (type->StringEquals("stdio") || type->StringEquals("http")))) {
      return invalidParams(fmt::format("MCP server {} has an unsupported transport", Quote(name)));
    }
    std::string kind;
    if (type) {
      // Version 1 means stdio by leaving the type out; writing "stdio" there is refused as
      // unrecognized.
      const bool known =
          type->IsString() && (type->StringEquals("http") || type->StringEquals("sse") ||
                               (v2 && type->StringEquals("stdio")));
      if (!known) {
        return invalidParams(fmt::format("MCP server {} has an unrecognized type", Quote(name)));
      }
      kind = *type->GetString();
    }
    if (kind == "sse") {
      if (diagnostics != nullptr) {
        IgnoreError(sys::WriteString(
            *diagnostics,
            fmt::format("acp: skipping MCP server {}: unsupported sse transport\n", Quote(name))));
      }
      continue;
    }
    // An empty kind, from an entry without a type, goes to decodeStdio.
    auto server = kind == "http" ? decodeHTTP(name, entry, v2) : decodeStdio(name, entry, v2);
    if (!server.ok()) return server.error();
    out.push_back(std::move(*server));
  }
  return out;
}

}  // namespace veltra::acp::detail
