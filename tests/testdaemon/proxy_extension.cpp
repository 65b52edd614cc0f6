/*
 * Answers an OpenAI-style API with canned models and a chat that echoes, so tests can see what a
 * proxy in front of it forwards. The route lambdas hand over to free functions that keep no state
 * between requests. Successful replies pass through marked, which adds a cookie and a report of
 * the headers seen. Whole completions and stream chunks share their opening members through
 * completionHead.
 */
#include "testdaemon/proxy_extension.hpp"

#include <chrono>
#include <string>
#include <thread>

#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "testdaemon/family_json.hpp"
#include "testdaemon/registry.hpp"

namespace veltra::testdaemon {

using http::ServerRequest;
using http::ServerResponse;

namespace {
const RegisterFamily<ProxyExtension> kProxyExtensionRegistered("proxy_extension");

// The client-only headers that reached the daemon, comma-separated.
std::string seen(const ServerRequest& r) {
  std::string out;
  for (const char* name : {"Origin", "Cookie", "Referer", "Forwarded", "X-Forwarded-For"}) {
    // A header with an empty value counts as absent. Names come out in this fixed order, whatever
    // the order in the request: Referer and Origin together give "Origin,Referer".
    if (!r.Header(name).empty()) out += (out.empty() ? "" : ",") + std::string(name);
  }
  return out.empty() ? "none" : out;
}

ServerResponse marked(ServerResponse r, const ServerRequest& request) {
  // Set on the response before it is returned, so a streamed reply carries them too.
  r.SetHeader("Set-Cookie", "daemon=secret; Path=/");
  r.SetHeader("X-Testdaemon-Saw", seen(request));
  return r;
}

ServerResponse models(const ServerRequest& request) {
  // The list is fixed: it holds echo-large twice, an id with a slash in it, and an errors entry
  // beside the data.
  return marked(
      ServerResponse::Json(200, R"({"object":"list","data":[)"
                                R"({"id":"echo-large","object":"model","owned_by":"echo"},)"
                                R"({"id":"echo-small","object":"model","owned_by":"echo"},)"
                                R"({"id":"echo-large","object":"model","owned_by":"echo"},)"
                                R"({"id":"vendor/name","object":"model","owned_by":"acme"}],)"
                                R"("errors":[{"profile":"broken","message":"no key"}]})"),
      request);
}

ServerResponse model(const ServerRequest& request, const std::string& id) {
  // The id is echoed without a look at the list above, so one that models does not name still gets
  // a 200. It comes from the path, so it goes through the writer, which quotes it as a JSON
  // string.
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("id");
  w.String(id);
  w.Key("object");
  w.String("model");
  w.Key("owned_by");
  w.String("echo");
  w.EndObject();
  return marked(ServerResponse::Json(200, std::move(out)), request);
}

// The members a completion and each of its chunks begin with.
void completionHead(json::Writer& w, std::string_view object) {
  // These values are constants, so equal requests get equal text; the model named in the request
  // is not read.
  w.Key("id");
  w.String("chatcmpl-test");
  w.Key("object");
  w.String(object);
  w.Key("created");
  w.Int(1);
  w.Key("model");
  w.String("echo-large");
}

std::string chunk(std::string_view content, bool last) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  completionHead(w, "chat.completion.chunk");
  w.Key("choices");
  w.BeginArray();
  w.BeginObject();
  w.Key("index");
  w.Int(0);
  w.Key("delta");
  w.BeginObject();
  // The last chunk has an empty delta and "stop", and content is ignored for it; the others carry
  // content and a null finish_reason.
  if (!last) {
    w.Key("content");
    w.String(content);
  }
  w.EndObject();
  w.Key("finish_reason");
  if (last) {
    w.String("stop");
  } else {
    w.Null();
  }
  w.EndObject();
  w.EndArray();
  w.EndObject();
  // A data line followed by a blank line makes one server-sent event, so out has to stay on a
  // single line.
  return "data: " + out + "\n\n";
}

ServerResponse chat(const ServerRequest& request) {
  auto doc = json::Parse(request.body);
  if (!doc.ok() || !doc->Root().IsObject()) {
    return ServerResponse::Problem(400, "invalid_request", "a completion request is an object");
  }
  std::string said;
  if (auto messages = doc->Root().Find("messages"); messages && messages->IsArray()) {
    // Each message with content replaces the text before it, and one without keeps the earlier
    // text. Roles are not looked at.
    for (json::Value m : messages->Elements()) said = StringMember(m, "content").value_or(said);
  }
  const std::string reply = "You said: " + said;
  const bool stream = BoolMember(doc->Root(), "stream").value_or(false);
  if (!stream) {
    std::string out;
    json::Writer w(out);
    w.BeginObject();
    completionHead(w, "chat.completion");
    w.Key("choices");
    w.BeginArray();
    w.BeginObject();
    w.Key("index");
    w.Int(0);
    w.Key("message");
    w.BeginObject();
    w.Key("role");
    w.String("assistant");
    w.Key("content");
    w.String(reply);
    w.EndObject();
    w.Key("finish_reason");
    w.String("stop");
    w.EndObject();
    w.EndArray();
    w.EndObject();
    return marked(ServerResponse::Json(200, std::move(out)), request);
  }
  std::vector<std::string> words;
  // Each piece keeps its trailing space, so the joined deltas give back the exact reply: "You
  // said: hi there" becomes "You ", "said: ", "hi " and "there".
  for (size_t start = 0; start < reply.size();) {
    size_t space = reply.find(' ', start);
    size_t end = space == std::string::npos ? reply.size() : space + 1;
    words.push_back(reply.substr(start, end - start));
    start = end;
  }
  // words is captured by value because the writer leaves with the response and must not depend on
  // this function's locals.
  auto out = ServerResponse::Stream(
      [words](http::ResponseStream& s) {
        for (const std::string& word : words) {
          // A truthy result from Write ends the stream at once, without the closing chunk or
          // "[DONE]".
          if (s.Write(chunk(word, false))) return;
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (s.Write(chunk("", true))) return;
        (void)s.WriteLast("data: [DONE]\n\n");
      },
      200, {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}});
  return marked(std::move(out), request);
}

}  // namespace

std::vector<FamilyRoute> ProxyExtension::Routes() {
  // An id such as vendor/name spans two path segments, so it has a route of its own that joins
  // them again with the slash.
  return {
      {"GET", "/extensions/proxy/v1/models",
       [](ServerRequest& r, const FaultPlan&) { return models(r); }, 0},
      {"GET", "/extensions/proxy/v1/models/{id}",
       [](ServerRequest& r, const FaultPlan&) { return model(r, std::string(r.Param("id"))); }, 0},
      {"GET", "/extensions/proxy/v1/models/{vendor}/{name}",
       [](ServerRequest& r, const FaultPlan&) {
         return model(r, std::string(r.Param("vendor")) + "/" + std::string(r.Param("name")));
       },
       0},
      {"POST", "/extensions/proxy/v1/chat/completions",
       [](ServerRequest& r, const FaultPlan&) { return chat(r); }, 64 << 20},
  };
}

}  // namespace veltra::testdaemon
