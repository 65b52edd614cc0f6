/*
 * Turns one line of JSON-RPC into a request, notification or response, maps errors to JSON-RPC
 * codes, and writes answers. parse keeps the members as raw JSON text that points into a document
 * shared with the request. response passes each error through toRPCError, which gives daemon
 * failures a code and a reason. The values in an error's data map are themselves JSON text and are
 * written as they stand, so a string must be quoted before it goes in.
 */
#include "acp/detail/rpc.hpp"

#include <fmt/format.h>

#include <utility>

#include "daemon/core/errors.hpp"
#include "platform/json/writer.hpp"
#include "platform/strings.hpp"

namespace veltra::acp::detail {

namespace {

std::string quoted(std::string_view s) {
  std::string out;
  json::AppendQuotedString(out, s);
  return out;
}

// A string member of the message: absent or null leave it empty; any other
// kind fails the message.
bool readString(json::Value root, std::string_view name, std::string& out) {
  auto v = lenientMember(root, name);
  if (!v || v->IsNull()) return true;
  if (!v->IsString()) return false;
  out.clear();
  v->AppendString(out);
  return true;
}

std::string_view raw(json::Value root, std::string_view name) {
  // A missing member gives an empty view, while a JSON null gives the four characters "null".
  // parse depends on this difference. The view points into the document and must not outlive it.
  auto v = lenientMember(root, name);
  return v ? v->Raw() : std::string_view();
}

}  // namespace

Error newRPCError(int64_t code, std::string message, std::string_view reason,
                  std::map<std::string, std::string> extra) {
  // This replaces a "reason" that the caller may have put in extra.
  extra["reason"] = quoted(reason);
  return MakeError<rpcError>(code, std::move(message), std::move(extra));
}

std::optional<json::Value> lenientMember(json::Value obj, std::string_view name) {
  if (!obj.IsObject()) return std::nullopt;
  std::optional<json::Value> found;
  std::string scratch;
  for (const json::Member& m : obj.Members()) {
    // There is no early exit, so the last match wins: {"ID":1,"id":2} yields 2.
    if (EqualFoldASCII(m.key.StringView(scratch), name)) found = m.value;
  }
  return found;
}

parsed parse(std::string line) {
  parsed out;
  auto doc = json::ParseOwned(std::move(line));
  if (!doc.ok()) {
    out.err = newRPCError(-32700, "Malformed JSON", "parse_error");
    return out;
  }
  auto shared = std::make_shared<const json::Document>(std::move(*doc));
  json::Value root = shared->Root();
  request& r = out.req;
  // The views and values stored below point into this document; holding it in the request keeps
  // them valid.
  r.doc = shared;
  if (!root.IsObject() || !readString(root, "jsonrpc", r.JSONRPC) ||
      !readString(root, "method", r.Method) || r.JSONRPC != "2.0") {
    // The request is cleared so that no half-read member of a bad envelope gets used.
    out.req = request{};
    out.err = newRPCError(-32600, "Invalid JSON-RPC request", "invalid_request");
    return out;
  }
  r.Result = raw(root, "result");
  r.Error = raw(root, "error");
  // The id stays raw JSON, so 7 and "7" remain distinct and are echoed exactly as they came.
  r.ID = std::string(raw(root, "id"));
  r.params = lenientMember(root, "params");
  if (r.params) r.Params = r.params->Raw();
  // A method name marks a request, or a notification if there is no id. Without one the message
  // must be a response, which is checked at the end.
  if (!r.Method.empty()) {
    if (!r.ID.empty()) {
      auto id = lenientMember(root, "id");
      // An id of null is present as text but neither string nor number, so it is refused rather
      // than taken for a notification.
      if (!id->IsString() && !id->IsNumber()) {
        out.err = newRPCError(-32600, "Invalid request id", "invalid_request");
        return out;
      }
    }
    // Missing parameters pass, but an explicit null is refused here because it is not an object.
    if (!r.Params.empty() && !lenientMember(root, "params")->IsObject()) {
      out.err = newRPCError(-32602, "Parameters must be an object", "invalid_params");
      out.errID = r.ID;  // empty for a notification, which gets no answer
      return out;
    }
    return out;
  }
  // Exactly one of result and error must be present; the comparison is true for both and for
  // neither. A null counts as present, so {"id":1,"result":null} is a valid response.
  if (r.ID.empty() || r.Result.empty() == r.Error.empty()) {
    out.err = newRPCError(-32600, "Invalid JSON-RPC response", "invalid_request");
  }
  return out;
}

rpcError daemonProblem(std::string_view code, std::string_view message, int status) {
  auto reason = [](std::string_view r) {
    return std::map<std::string, std::string>{{"reason", quoted(r)}};
  };
  if (code == "not_found" || code == "session_not_found") {
    return rpcError(-32002, std::string(message), reason("session_not_found"));
  }
  if (code == "provider_missing" || code == "provider_unconfigured") {
    auto data = reason("provider_missing");
    data["instruction"] = quoted("Run `veltra login` in a terminal, then try again.");
    return rpcError(-32000, "No model provider is configured.", std::move(data));
  }
  if (code == "daemon_incompatible") {
    return rpcError(-32603, std::string(message), reason("daemon_incompatible"));
  }
  // Codes not named above are sorted by status: 409 gives -32602, a problem with the request, and
  // 503 gives -32603, an internal one.
  return rpcError(status < 500 ? -32602 : -32603, std::string(message), reason(code));
}

rpcError toRPCError(const Error& err) {
  if (const rpcError* e = As<rpcError>(err)) return *e;
  // This is the fallback. Each later match overwrites out, so if an error matches several of the
  // types below, the last one decides.
  rpcError out(-32603, err.Message(), {{"reason", quoted("internal_error")}});
  if (const auto* api = As<daemon::APIError>(err)) {
    out = daemonProblem(api->Code, api->Message.empty() ? api->Text() : api->Message,
                        api->StatusCode);
  }
  if (const auto* c = As<daemon::CompatibilityError>(err)) {
    out = rpcError(-32603,
                   c->Message() +
                       " Use matching Veltra builds for the daemon and editor, then relaunch the "
                       "ACP adapter.",
                   {{"reason", quoted("daemon_incompatible")}});
  }
  if (const auto* m = As<daemon::APIMismatchError>(err)) {
    out = rpcError(-32603,
                   fmt::format("Daemon API {} differs from editor adapter API {}. Use matching "
                               "Veltra builds, then relaunch the ACP adapter.",
                               std::string_view(m->Daemon).substr(0, 12),
                               std::string_view(m->Client).substr(0, 12)),
                   {{"reason", quoted("daemon_incompatible")}});
  }
  return out;
}

bool missingSession(const Error& err) {
  // These are the two codes that daemonProblem turns into -32002.
  const auto* api = As<daemon::APIError>(err);
  return api != nullptr && (api->Code == "session_not_found" || api->Code == "not_found");
}

std::string response(std::string_view id, std::string_view result, const Error& err) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.SafeKey("jsonrpc");
  w.String("2.0");
  w.SafeKey("id");
  // The id is raw JSON text and goes out unescaped; an empty one becomes null.
  w.Raw(id.empty() ? std::string_view("null") : id);
  if (err) {
    rpcError e = toRPCError(err);
    w.SafeKey("error");
    w.BeginObject();
    w.SafeKey("code");
    w.Int(e.Code);
    w.SafeKey("message");
    w.String(e.Text);
    if (!e.Data.empty()) {
      w.SafeKey("data");
      w.BeginObject();
      for (const auto& [key, value] : e.Data) {
        w.Key(key);
        w.Raw(value);
      }
      w.EndObject();
    }
    w.EndObject();
  } else {
    // An empty result is written as null, so a successful answer still has its result member.
    w.SafeKey("result");
    w.Raw(result.empty() ? std::string_view("null") : result);
  }
  w.EndObject();
  return out;
}

Result<json::Document> decodeParams(std::string_view params) {
  // Missing and null parameters get the same error. The document that is returned owns a copy of
  // the text, so it may outlive params.
  if (params.empty() || params == "null") return New("missing parameters");
  VELTRA_ASSIGN_OR_RETURN(json::Document doc, json::ParseOwned(std::string(params)));
  if (!doc.Root().IsObject()) {
    return Errorf("json: cannot decode {} as the parameters object",
                  json::KindName(doc.Root().kind()));
  }
  return doc;
}

}  // namespace veltra::acp::detail
