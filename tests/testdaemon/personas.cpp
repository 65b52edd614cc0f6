#include "testdaemon/personas.hpp"

#include <fmt/format.h>

#include <utility>

#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "testdaemon/family_json.hpp"
#include "testdaemon/registry.hpp"

namespace veltra::testdaemon {

using http::ServerRequest;
using http::ServerResponse;

// The family registers itself with every test daemon (registry.hpp).
namespace {
const RegisterFamily<Personas> kRegistered("personas");
}  // namespace

namespace {

ServerResponse noPersona() {
  return ServerResponse::Problem(404, "persona_not_found", "no persona with this id");
}

// A member of the write as raw JSON, or fallback when it is missing.
std::string rawMember(json::Value write, std::string_view key, std::string_view fallback) {
  auto v = write.Find(key);
  return v ? std::string(v->Raw()) : std::string(fallback);
}

// The persona's record: its metadata, and with full its definition.
std::string personaJSON(const Personas::persona& p, bool full) {
  auto doc = json::Parse(p.write);
  const json::Value w = doc.ok() ? doc->Root() : json::Value();
  std::string out;
  json::Writer o(out);
  o.BeginObject();
  if (full) {
    o.Key("archived");
    o.Bool(false);
    o.Key("body");
    o.Raw(rawMember(w, "body", R"("")"));
    if (auto c = w.Find("compaction")) {
      o.Key("compaction");
      o.Raw(c->Raw());
    }
  }
  o.Key("description");
  o.Raw(rawMember(w, "description", R"("")"));
  o.Key("effort");
  o.Raw(rawMember(w, "effort", "null"));
  o.Key("id");
  o.String(p.id);
  if (full) {
    o.Key("includes");
    o.Raw(rawMember(w, "includes", "[]"));
    o.Key("instructions");
    o.Raw(rawMember(w, "body", R"("")"));
  }
  o.Key("model");
  o.Raw(rawMember(w, "model", "null"));
  o.Key("name");
  o.Raw(rawMember(w, "name", R"("")"));
  o.Key("revision");
  o.Int(p.revision);
  o.Key("source");
  o.String(fmt::format(".veltra/personas/{}.md", p.id));
  o.Key("workspace");
  o.String(p.workspace);
  o.EndObject();
  return out;
}

ServerResponse personaReply(const Personas::persona& p) {
  auto reply = ServerResponse::Json(200, personaJSON(p, true));
  reply.SetHeader("ETag", p.etag());
  return reply;
}

}  // namespace

std::string Personas::persona::etag() const {
  return fmt::format("\"persona-{}-{}\"", id, revision);
}

Error Personas::Seed(const std::string& workspace, const std::string& id, std::string_view write) {
  auto doc = json::Parse(write);
  if (!doc.ok()) return doc.error();
  std::scoped_lock lock(mu_);
  personas_[{workspace, id}] = persona{id, workspace, std::string(write), 1};
  return {};
}

std::optional<std::string> Personas::ETag(const std::string& workspace,
                                          const std::string& id) const {
  std::scoped_lock lock(mu_);
  auto it = personas_.find({workspace, id});
  if (it == personas_.end()) return std::nullopt;
  return it->second.etag();
}

std::pair<std::string, std::string> Personas::LastWriteConditions() const {
  std::scoped_lock lock(mu_);
  return last_conditions_;
}

std::optional<std::string> Personas::LastWriteBody() const {
  std::scoped_lock lock(mu_);
  return last_body_;
}

ServerResponse Personas::list(const ServerRequest& request) const {
  const auto workspace = request.Query("workspace");
  if (!workspace) return ServerResponse::Problem(400, "invalid_request", "workspace is required");
  std::scoped_lock lock(mu_);
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("items");
  w.BeginArray();
  for (const auto& [k, p] : personas_) {
    if (k.first == *workspace) w.Raw(personaJSON(p, false));
  }
  w.EndArray();
  w.EndObject();
  return ServerResponse::Json(200, std::move(out));
}

ServerResponse Personas::get(const ServerRequest& request) const {
  const auto workspace = request.Query("workspace");
  if (!workspace) return ServerResponse::Problem(400, "invalid_request", "workspace is required");
  std::scoped_lock lock(mu_);
  auto it = personas_.find({std::string(*workspace), std::string(request.Param("persona_id"))});
  if (it == personas_.end()) return noPersona();
  return personaReply(it->second);
}

ServerResponse Personas::put(const ServerRequest& request) {
  auto doc = json::Parse(request.body);
  if (!doc.ok() || !doc->Root().IsObject()) {
    return ServerResponse::Problem(400, "invalid_request", "a persona is an object");
  }
  auto workspace = StringMember(doc->Root(), "workspace");
  auto name = StringMember(doc->Root(), "name");
  if (!workspace || !name) {
    return ServerResponse::Problem(422, "invalid_request",
                                   "a persona needs a workspace and a name");
  }
  const std::string id(request.Param("persona_id"));
  const std::string ifMatch(request.Header("If-Match"));
  const std::string ifNoneMatch(request.Header("If-None-Match"));
  std::scoped_lock lock(mu_);
  last_conditions_ = {ifMatch, ifNoneMatch};
  last_body_ = request.body;
  auto it = personas_.find({*workspace, id});
  if (ifNoneMatch == "*") {
    if (it != personas_.end()) {
      return ServerResponse::Problem(412, "precondition_failed", "the persona exists");
    }
    it = personas_.emplace(key{*workspace, id}, persona{id, *workspace, request.body, 1}).first;
    return personaReply(it->second);
  }
  if (ifMatch.empty()) {
    return ServerResponse::Problem(428, "precondition_required",
                                   "a persona write needs If-Match or If-None-Match");
  }
  if (it == personas_.end()) return noPersona();
  if (auto refused = CheckIfMatch(request, it->second.etag())) return *refused;
  it->second.write = request.body;
  ++it->second.revision;
  return personaReply(it->second);
}

// --- the daemon's routes ---

std::vector<FamilyRoute> Personas::Routes() {
  return {
      {"GET", "/extensions/personas/items",
       [this](ServerRequest& r, const FaultPlan&) { return list(r); }, 0},
      {"GET", "/extensions/personas/items/{persona_id}",
       [this](ServerRequest& r, const FaultPlan&) { return get(r); }, 0},
      {"PUT", "/extensions/personas/items/{persona_id}",
       [this](ServerRequest& r, const FaultPlan&) { return put(r); }, 1 << 20},
  };
}

}  // namespace veltra::testdaemon
