/*
 * Serves personas from a map keyed by workspace and id, and builds each JSON reply on demand from
 * the text an entry was last written with. PUT and import both end in conditionalWrite, which
 * checks the request's conditional headers and raises the revision that the ETag is made from.
 * Reload works differently: it adds entries straight from a workspace's directory and leaves
 * existing ones alone. Members that touch the map or the recorded write take mu_ themselves, so
 * none of them may be called with it held.
 */
#include "testdaemon/personas.hpp"

#include <fmt/format.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <sstream>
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
const RegisterFamily<Personas> kPersonasRegistered("personas");
}  // namespace

namespace {

// Shared by get, update, export and archive, so a missing persona gets the same 404 from each.
ServerResponse noPersona() {
  return ServerResponse::Problem(404, "persona_not_found", "no persona with this id");
}

// A member of the write as raw JSON, or fallback when it is missing.
std::string rawMember(json::Value write, std::string_view key, std::string_view fallback) {
  // The raw text of a string keeps its quotes, so a fallback must be valid JSON too: R"("")" is an
  // empty JSON string, two characters long.
  auto v = write.Find(key);
  return v ? std::string(v->Raw()) : std::string(fallback);
}

// The persona's record: its metadata, and with full its definition.
std::string personaJSON(const Personas::persona& p, bool full) {
  auto doc = json::Parse(p.write);
  const json::Value w = doc.ok() ? doc->Root() : json::Value();
  std::string out;
  json::Writer o(out);
  // Keys go out in alphabetical order, with those of the full form placed among the others.
  o.BeginObject();
  if (full) {
    o.Key("archived");
    // Constant because archive erases the entry: whatever is still in the map is not archived.
    o.Bool(false);
    o.Key("body");
    o.Raw(rawMember(w, "body", R"("")"));
    // Left out when the write has none, unlike the members below, which get a fallback.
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
  // The id, revision and workspace come from the entry, not from the write, so an id inside a PUT
  // body has no effect here.
  o.String(p.id);
  if (full) {
    o.Key("includes");
    o.Raw(rawMember(w, "includes", "[]"));
    o.Key("instructions");
    // The same text as "body": includes are listed but not expanded into it.
    o.Raw(rawMember(w, "body", R"("")"));
  }
  o.Key("model");
  o.Raw(rawMember(w, "model", "null"));
  o.Key("name");
  o.Raw(rawMember(w, "name", R"("")"));
  o.Key("revision");
  o.Int(p.revision);
  o.Key("source");
  // Derived from the id whether or not such a file exists: "reviewer" gives
  // ".veltra/personas/reviewer.md", which is where reload looks within a workspace.
  o.String(fmt::format(".veltra/personas/{}.md", p.id));
  o.Key("workspace");
  o.String(p.workspace);
  o.EndObject();
  return out;
}

// Reads and successful writes both answer with this, so a client gets the tag for its next
// If-Match from either.
ServerResponse personaReply(const Personas::persona& p) {
  auto reply = ServerResponse::Json(200, personaJSON(p, true));
  reply.SetHeader("ETag", p.etag());
  return reply;
}

// Binary mode keeps line endings as they are, which reload's comparison with the stored body
// depends on. An empty file gives an empty string; nullopt means the file could not be opened.
std::optional<std::string> readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The PersonaWrite body a persona file stands for.
std::string fileWrite(const std::string& id, const std::string& workspace,
                      const std::string& content) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("body");
  // The whole file becomes the body, with no header split off, and the id doubles as the name
  // because the file supplies no other.
  w.String(content);
  w.Key("name");
  w.String(id);
  w.Key("workspace");
  w.String(workspace);
  w.EndObject();
  return out;
}

// The decoded text, not raw JSON, so it can be compared with a file's bytes or passed to
// Writer::String again.
std::string bodyOf(const Personas::persona& p) {
  return StringMember(std::string_view(p.write), "body").value_or("");
}

}  // namespace

// The double quotes are part of the value, as HTTP entity tags require: id "reviewer" at revision
// 3 gives "persona-reviewer-3", quotes included.
std::string Personas::persona::etag() const {
  return fmt::format("\"persona-{}-{}\"", id, revision);
}

// Parsing only checks the text, which is then stored verbatim. Seeding an existing persona
// replaces it and puts its revision back to 1, and the recorded last write is not touched.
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
  // The map is sorted by workspace and then id, so one workspace's items come out in id order. A
  // workspace without personas gives an empty list, not an error.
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
  // A body that is not a JSON object gets 400, and an object lacking a needed member gets 422.
  // Both return before conditionalWrite, so LastWriteConditions and LastWriteBody still describe
  // the write before.
  if (!doc.ok() || !doc->Root().IsObject()) {
    return ServerResponse::Problem(400, "invalid_request", "a persona is an object");
  }
  auto workspace = StringMember(doc->Root(), "workspace");
  auto name = StringMember(doc->Root(), "name");
  if (!workspace || !name) {
    return ServerResponse::Problem(422, "invalid_request",
                                   "a persona needs a workspace and a name");
  }
  // The id comes from the path, and the body is kept whole, including members this code does not
  // read.
  return conditionalWrite(request, *workspace, std::string(request.Param("persona_id")),
                          request.body);
}

ServerResponse Personas::conditionalWrite(const ServerRequest& request,
                                          const std::string& workspace, const std::string& id,
                                          std::string write) {
  const std::string ifMatch(request.Header("If-Match"));
  const std::string ifNoneMatch(request.Header("If-None-Match"));
  std::scoped_lock lock(mu_);
  // Recorded before any precondition is checked, so a test can also look at a write that was
  // refused.
  last_conditions_ = {ifMatch, ifNoneMatch};
  // For an import this is the import request itself, not the write generated from the file.
  last_body_ = request.body;
  auto it = personas_.find({workspace, id});
  // Tested first, so a request with both headers is treated as a create and its If-Match is
  // ignored. Any other If-None-Match value falls through to the If-Match rules.
  if (ifNoneMatch == "*") {
    if (it != personas_.end()) {
      return ServerResponse::Problem(412, "precondition_failed", "the persona exists");
    }
    it = personas_.emplace(key{workspace, id}, persona{id, workspace, std::move(write), 1}).first;
    return personaReply(it->second);
  }
  if (ifMatch.empty()) {
    return ServerResponse::Problem(428, "precondition_required",
                                   "a persona write needs If-Match or If-None-Match");
  }
  // Must precede the comparison, since a missing persona has no tag to compare with.
  if (it == personas_.end()) return noPersona();
  // A refusal returns before the entry is touched. When the tag for revision 3 matches, the entry
  // moves to revision 4 and the reply carries the new tag.
  if (auto refused = CheckIfMatch(request, it->second.etag())) return *refused;
  it->second.write = std::move(write);
  ++it->second.revision;
  return personaReply(it->second);
}

ServerResponse Personas::importFile(const ServerRequest& request) {
  auto path = StringMember(std::string_view(request.body), "path");
  auto workspace = StringMember(std::string_view(request.body), "workspace");
  if (!path || !workspace) {
    return ServerResponse::Problem(400, "invalid_request", "an import needs a path and a scope");
  }
  // The empty test comes first because front() on an empty string is undefined.
  if (path->empty() || path->front() != '/') {
    return ServerResponse::Problem(422, "invalid_request", "the path must be absolute");
  }
  auto content = readWhole(*path);
  if (!content) return ServerResponse::Problem(422, "invalid_request", "cannot read the file");
  // Only the last extension is dropped: "/tmp/reviewer.md" gives "reviewer", and "/tmp/a.b.md"
  // gives "a.b".
  const std::string id = std::filesystem::path(*path).stem().string();
  // An import follows the same rules as a PUT, so it needs If-None-Match "*" to create or a
  // current If-Match to replace.
  return conditionalWrite(request, *workspace, id, fileWrite(id, *workspace, *content));
}

ServerResponse Personas::exportOne(const ServerRequest& request) const {
  const auto workspace = request.Query("workspace");
  if (!workspace) return ServerResponse::Problem(400, "invalid_request", "workspace is required");
  std::scoped_lock lock(mu_);
  auto it = personas_.find({std::string(*workspace), std::string(request.Param("persona_id"))});
  if (it == personas_.end()) return noPersona();
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("content");
  // Only the body is exported; description, model and the other members are not in the content.
  w.String(bodyOf(it->second));
  w.Key("filename");
  w.String(it->second.id + ".md");
  w.EndObject();
  return ServerResponse::Json(200, std::move(out));
}

ServerResponse Personas::archive(const ServerRequest& request) {
  const auto workspace = request.Query("workspace");
  if (!workspace) return ServerResponse::Problem(400, "invalid_request", "workspace is required");
  std::scoped_lock lock(mu_);
  auto it = personas_.find({std::string(*workspace), std::string(request.Param("persona_id"))});
  if (it == personas_.end()) return noPersona();
  if (auto refused = CheckIfMatch(request, it->second.etag())) return *refused;
  // The lock has been held since the lookup, so the iterator is still valid. Later reads of the id
  // give 404, and creating it again starts at revision 1.
  personas_.erase(it);
  return ServerResponse::Text(204, "");
}

ServerResponse Personas::reload(const ServerRequest& request) {
  auto workspace = StringMember(std::string_view(request.body), "workspace");
  if (!workspace) return ServerResponse::Problem(400, "invalid_request", "workspace is required");
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  std::error_code ec;
  const fs::path dir = fs::path(*workspace) / ".veltra" / "personas";
  // With an empty workspace, dir would be the relative path ".veltra/personas" and resolve against
  // the daemon's own working directory, so no files are collected.
  if (!workspace->empty()) {
    // With ec passed, a directory that is missing or cannot be opened yields no entries instead of
    // throwing, and the reply then has empty lists.
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      if (entry.path().extension() == ".md") files.push_back(entry.path());
    }
  }
  // Directory iteration has no defined order; sorting makes the order in the reply repeatable.
  std::sort(files.begin(), files.end());
  std::string imported, unchanged, conflicts;
  // Held across the whole loop, so other requests see the catalog either before the reload or
  // after it.
  std::scoped_lock lock(mu_);
  for (const fs::path& file : files) {
    const std::string id = file.stem().string();
    const std::string content = readWhole(file.string()).value_or("");
    auto it = personas_.find({*workspace, id});
    if (it == personas_.end()) {
      it = personas_
               .emplace(key{*workspace, id},
                        persona{id, *workspace, fileWrite(id, *workspace, content), 1})
               .first;
      if (!imported.empty()) imported += ",";
      imported += personaJSON(it->second, false);
    } else if (bodyOf(it->second) == content) {
      if (!unchanged.empty()) unchanged += ",";
      json::Writer(unchanged).String(id);
    } else {
      // The stored copy differs from the file. It is only reported: the entry keeps its text and
      // its revision.
      std::string c;
      json::Writer w(c);
      w.BeginObject();
      w.Key("id");
      w.String(id);
      w.Key("message");
      w.String("the catalog copy was edited");
      w.Key("workspace");
      w.String(*workspace);
      w.EndObject();
      if (!conflicts.empty()) conflicts += ",";
      conflicts += c;
    }
  }
  // Each string holds comma-separated JSON that goes inside its brackets, and doubled braces are
  // fmt's escape for single ones. One unchanged file "b" alone gives "unchanged":["b"] with the
  // other lists empty.
  return ServerResponse::Json(
      200, fmt::format(R"({{"conflicts":[{}],"errors":[],"imported":[{}],"unchanged":[{}]}})",
                       conflicts, imported, unchanged));
}

// --- the daemon's routes ---

std::vector<FamilyRoute> Personas::Routes() {
  // The handlers capture this, so the object must outlive the routes it returns.
  return {
      {"GET", "/extensions/personas/items",
       [this](ServerRequest& r, const FaultPlan&) { return list(r); }, 0},
      {"GET", "/extensions/personas/items/{persona_id}",
       [this](ServerRequest& r, const FaultPlan&) { return get(r); }, 0},
      {"PUT", "/extensions/personas/items/{persona_id}",
       [this](ServerRequest& r, const FaultPlan&) { return put(r); }, 1 << 20},
      {"GET", "/extensions/personas/items/{persona_id}/export",
       [this](ServerRequest& r, const FaultPlan&) { return exportOne(r); }, 0},
      {"DELETE", "/extensions/personas/items/{persona_id}",
       [this](ServerRequest& r, const FaultPlan&) { return archive(r); }, 0},
      {"POST", "/extensions/personas/import",
       [this](ServerRequest& r, const FaultPlan&) { return importFile(r); }, 1 << 16},
      {"POST", "/extensions/personas/reload",
       [this](ServerRequest& r, const FaultPlan&) { return reload(r); }, 1 << 16},
  };
}

}  // namespace veltra::testdaemon
