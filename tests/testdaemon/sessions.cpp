#include "testdaemon/sessions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <memory>
#include <span>
#include <utility>

#include "platform/base64.hpp"
#include "platform/http/status.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "platform/rfc3339.hpp"
#include "platform/sys/crypto.hpp"

namespace veltra::testdaemon {

using http::ServerRequest;
using http::ServerResponse;

// One input as the daemon keeps it: what arrived and its receipt.
struct Sessions::Input {
  std::string id;
  std::string kind;
  std::string body;  // as it arrived
  std::optional<std::string> client_id;
  std::string text;  // a message's text, for previews

  bool accepted = false;
  int64_t acceptance_order = 0;  // accepted only
  std::string accepted_at;
  std::string delivery;  // "pending", "committed" or "cancelled"
  std::optional<int64_t> transcript_position;
  std::string turn_started_at;  // committed inputs ran a turn

  int64_t http_status = 202;
  std::string problem_code;  // rejected only
  std::string problem_detail;

  std::optional<std::string> cancel_token;  // of the last cancellation
};

struct Sessions::Session {
  std::string id;
  std::string kind;
  std::string workspace;
  std::string name;
  std::optional<std::string> model;
  std::optional<std::string> effort;
  std::optional<std::string> provider;
  std::optional<std::string> parent_id;
  std::optional<std::string> address;
  std::string root_id;
  int64_t depth = 0;
  std::string created_at;
  std::optional<std::string> activity_at;
  std::string submitted;  // the creation request as the daemon records it

  // The configuration resource; its validator is "cfg-<config_revision>".
  std::optional<std::string> assistant_name;
  std::optional<std::string> cyber_access;
  std::optional<int64_t> context_window;
  bool fast = false;
  bool archived = false;
  bool pinned = false;
  std::optional<int64_t> pin_order;
  std::optional<std::string> prompts;  // the prompt metadata as JSON, or none
  // By kind ("extensions", "instructions", "mcp", "skills"), name to choice.
  std::map<std::string, std::map<std::string, std::optional<bool>>> selection;
  int64_t config_revision = 1;
  bool worktree = false;  // set by tests: the daemon knows no worktrees itself
  // The family's revision, the same in every session of one root; it moves
  // when a member is created or deleted.
  int64_t family = 1;

  std::string generation;  // 22 URL-safe characters
  int64_t sequence = 0;
  std::string phase = "idle";
  std::optional<std::string> run_id;
  int64_t runs = 0;
  int64_t input_order = 0;
  int64_t transcript = 0;  // entries in the transcript
  int64_t revision = 1;
  int64_t rewinds = 0;

  std::map<std::string, Input, std::less<>> inputs;
  std::vector<std::string> arrival;  // input ids, oldest first
  std::map<std::string, Upload, std::less<>> uploads;
  std::string plan = "[]";
  std::optional<std::string> last_interrupt;
};

namespace {

std::string now() { return FormatRFC3339Nano(std::chrono::system_clock::now()); }

// The logs tests read keep the last 1024 entries, as the request log does.
template <typename T>
void keepLast(std::vector<T>& log, T entry) {
  constexpr size_t kKept = 1024;
  if (log.size() == kKept) log.erase(log.begin());
  log.push_back(std::move(entry));
}

// A stream generation: 22 characters of the URL-safe alphabet.
std::string newGeneration(std::string_view id) {
  const auto digest = sys::Sha256(fmt::format("{}:{}", id, now()));
  return Base64RawURLEncode(sys::AsBytes(digest).substr(0, 16));
}

ServerResponse invalid(std::string_view detail) {
  return ServerResponse::Problem(422, "invalid_request", detail);
}

ServerResponse noSession() {
  return ServerResponse::Problem(404, "session_not_found", "no session with this id");
}

std::optional<std::string> member(json::Value object, std::string_view key) {
  auto v = object.Find(key);
  if (!v || !v->IsString()) return std::nullopt;
  std::string out;
  v->AppendString(out);
  return out;
}

// The creation request as the daemon records it: the members sent, and null
// for each member of the request's kind that a client leaves out when empty.
std::string recordedCreation(json::Value request, std::string_view kind) {
  static constexpr std::string_view kNew[] = {"name", "provider_profile", "model", "effort",
                                              "cyber_access"};
  static constexpr std::string_view kChild[] = {"model", "effort"};
  static constexpr std::string_view kName[] = {"name"};
  std::span<const std::string_view> optional;
  if (kind == "new") optional = kNew;
  if (kind == "child") optional = kChild;
  if (kind == "fork" || kind == "side_question") optional = kName;
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  std::string name;
  for (const json::Member& m : request.Members()) {
    name.clear();
    m.key.AppendString(name);
    w.Key(name);
    w.Raw(m.value.Raw());
  }
  for (std::string_view key : optional) {
    if (request.Find(key)) continue;
    w.Key(key);
    w.Null();
  }
  w.EndObject();
  return out;
}

// What a creation's prompt set says about the session's prompts.
std::string promptMetadata(json::Value prompts) {
  auto present = [&](std::string_view key) {
    auto v = prompts.Find(key);
    return v && !v->IsNull();
  };
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("has_compaction");
  w.Bool(present("compaction"));
  w.Key("has_system");
  w.Bool(present("system"));
  w.Key("sources");
  if (auto sources = prompts.Find("sources"); sources && sources->IsArray()) {
    w.Raw(sources->Raw());
  } else {
    w.BeginArray();
    w.EndArray();
  }
  w.EndObject();
  return out;
}

void optionalString(json::Writer& w, std::string_view key, const std::optional<std::string>& v) {
  w.Key(key);
  if (v) {
    w.String(*v);
  } else {
    w.Null();
  }
}

void optionalInt(json::Writer& w, std::string_view key, std::optional<int64_t> v) {
  w.Key(key);
  if (v) {
    w.Int(*v);
  } else {
    w.Null();
  }
}

void emptyMaps(json::Writer& w, std::initializer_list<std::string_view> keys) {
  w.BeginObject();
  for (std::string_view k : keys) {
    w.Key(k);
    w.BeginObject();
    w.EndObject();
  }
  w.EndObject();
}

void emptyArray(json::Writer& w, std::string_view key) {
  w.Key(key);
  w.BeginArray();
  w.EndArray();
}

// The turn a committed input ran in.
std::string turnID(const Sessions::Input& in) {
  return fmt::format("turn-{}", in.acceptance_order);
}

// The receipt of an input, as GET /sessions/{s}/inputs/{i} reads it.
void writeInput(json::Writer& w, const std::string& session, const Sessions::Input& in) {
  w.BeginObject();
  if (in.accepted) {
    optionalInt(w, "acceptance_order", in.acceptance_order);
    optionalString(w, "accepted_at", in.accepted_at);
    w.Key("admission");
    w.String("accepted");
  } else {
    optionalInt(w, "acceptance_order", std::nullopt);
    optionalString(w, "accepted_at", std::nullopt);
    w.Key("admission");
    w.String("rejected");
  }
  w.Key("blocking_reason");
  if (in.accepted && in.delivery == "pending") {
    w.BeginObject();
    w.Key("code");
    w.String("queued");
    w.Key("detail");
    w.String("waiting for the current turn");
    w.EndObject();
  } else {
    w.Null();
  }
  optionalString(w, "client_id", in.client_id);
  optionalString(w, "delivery",
                 in.accepted ? std::optional<std::string>(in.delivery) : std::nullopt);
  w.Key("http_status");
  w.Int(in.http_status);
  w.Key("id");
  w.String(in.id);
  w.Key("kind");
  w.String(in.kind);
  w.Key("problem");
  if (in.accepted) {
    w.Null();
  } else {
    w.BeginObject();
    w.Key("code");
    w.String(in.problem_code);
    w.Key("detail");
    w.String(in.problem_detail);
    w.Key("status");
    w.Int(in.http_status);
    w.Key("title");
    w.String(http::StatusText(static_cast<int>(in.http_status)));
    w.Key("type");
    w.String("about:blank");
    w.EndObject();
  }
  w.Key("session_id");
  w.String(session);
  optionalInt(w, "transcript_position", in.transcript_position);
  w.Key("turn");
  if (in.accepted && in.delivery == "committed") {
    w.BeginObject();
    w.Key("ended_at");
    w.String(in.turn_started_at);
    w.Key("id");
    w.String(turnID(in));
    w.Key("outcome");
    w.Null();
    w.Key("started_at");
    w.String(in.turn_started_at);
    w.Key("state");
    w.String("completed");
    w.EndObject();
  } else {
    w.Null();
  }
  w.EndObject();
}

std::string receiptJSON(const std::string& session, const Sessions::Input& in) {
  std::string out;
  json::Writer w(out);
  writeInput(w, session, in);
  return out;
}

void writeStatus(json::Writer& w, std::string_view phase, const std::optional<std::string>& run) {
  w.BeginObject();
  w.Key("blocking_reason");
  w.Null();
  w.Key("interrupt_requested");
  w.Bool(false);
  w.Key("phase");
  w.String(phase);
  optionalString(w, "run_id", run);
  w.EndObject();
}

void writeKernel(json::Writer& w) {
  w.BeginObject();
  for (std::string_view k : {"build", "instance_id", "live_job_count", "running_jobs", "stage"}) {
    w.Key(k);
    w.Null();
  }
  w.Key("stale");
  w.Bool(false);
  emptyArray(w, "staleness_reasons");
  w.Key("state");
  w.String("ready");
  w.EndObject();
}

void writeUsage(json::Writer& w) {
  w.BeginObject();
  emptyArray(w, "cache_fade");
  for (std::string_view k : {"cache_ttl_seconds", "cache_write_tokens", "cached_prompt_tokens",
                             "completion_tokens", "context_window_tokens", "elapsed_ms", "model",
                             "observed_at", "prompt_tokens", "tokens_per_second", "total_tokens"}) {
    w.Key(k);
    w.Null();
  }
  w.EndObject();
}

void writeCursor(json::Writer& w, std::string_view generation, int64_t sequence) {
  w.BeginObject();
  w.Key("generation");
  w.String(generation);
  w.Key("sequence");
  w.Int(sequence);
  w.EndObject();
}

}  // namespace

Sessions::Sessions() = default;
Sessions::~Sessions() = default;

std::vector<FamilyRoute> Sessions::Routes() {
  auto plain = [this](ServerResponse (Sessions::*fn)(ServerRequest&)) {
    return [this, fn](ServerRequest& r, const FaultPlan&) { return (this->*fn)(r); };
  };
  return {
      {"GET", "/sessions", plain(&Sessions::listSessions)},
      {"PUT", "/sessions/{session_id}", plain(&Sessions::putSession)},
      {"DELETE", "/sessions/{session_id}", plain(&Sessions::deleteSession)},
      {"POST", "/sessions/{session_id}/rewind", plain(&Sessions::rewind)},
      {"GET", "/sessions/{session_id}", plain(&Sessions::getSession)},
      {"GET", "/sessions/{session_id}/status", plain(&Sessions::getStatus)},
      {"GET", "/sessions/{session_id}/configuration", plain(&Sessions::getConfiguration)},
      {"PATCH", "/sessions/{session_id}/configuration", plain(&Sessions::patchConfiguration)},
      {"PUT", "/sessions/{session_id}/inputs/{input_id}",
       [this](ServerRequest& r, const FaultPlan& plan) { return putInput(r, plan); }},
      {"GET", "/sessions/{session_id}/inputs/{input_id}", plain(&Sessions::getInput)},
      {"POST", "/sessions/{session_id}/inputs/{input_id}/cancel", plain(&Sessions::cancelInput)},
      {"POST", "/sessions/{session_id}/interrupt", plain(&Sessions::interrupt)},
      {"PUT", "/sessions/{session_id}/uploads/{upload_id}", plain(&Sessions::putUpload)},
      {"GET", "/sessions/{session_id}/acp-plan", plain(&Sessions::getPlan)},
  };
}

// ---- state --------------------------------------------------------------------------------

Sessions::Session* Sessions::findLocked(std::string_view id) {
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second.get();
}

const Sessions::Session* Sessions::findLocked(std::string_view id) const {
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second.get();
}

Result<Sessions::Session*> Sessions::createLocked(const std::string& id,
                                                  std::string_view creation) {
  auto doc = json::Parse(creation);
  if (!doc.ok() || !doc->Root().IsObject()) return New("the body must be a JSON object");
  json::Value root = doc->Root();
  auto s = std::make_unique<Session>();
  s->id = id;
  s->kind = member(root, "kind").value_or("");
  if (s->kind == "new") {
    auto workspace = member(root, "workspace");
    if (!workspace || workspace->empty()) return New("a new session needs a workspace");
    s->workspace = *workspace;
    s->model = member(root, "model");
    s->effort = member(root, "effort");
    s->provider = member(root, "provider_profile");
    s->assistant_name = member(root, "assistant_name");
    s->cyber_access = member(root, "cyber_access");
    if (auto window = root.Find("context_window"); window && window->GetInt64().ok()) {
      s->context_window = *window->GetInt64();
    }
    if (auto prompts = root.Find("prompts"); prompts && prompts->IsObject()) {
      s->prompts = promptMetadata(*prompts);
    }
  } else if (s->kind == "acp") {
    auto workspace = member(root, "workspace");
    if (!workspace || workspace->empty()) return New("an ACP session needs a workspace");
    s->workspace = *workspace;
  } else if (s->kind == "fork" || s->kind == "side_question") {
    auto source = member(root, "source_session_id").value_or("");
    const Session* from = findLocked(source);
    if (!from) return New("the source session does not exist");
    s->workspace = from->workspace;
  } else if (s->kind == "child") {
    auto parent = member(root, "parent_id").value_or("");
    const Session* from = findLocked(parent);
    if (!from) return New("the parent session does not exist");
    s->workspace = from->workspace;
    s->parent_id = parent;
    s->root_id = from->root_id;
    s->family = from->family;
    s->depth = from->depth + 1;
    s->address = member(root, "address");
    s->model = member(root, "model");
    s->effort = member(root, "effort");
  } else {
    return New("unknown creation kind");
  }
  s->name = member(root, "name").value_or("");
  if (s->root_id.empty()) s->root_id = id;
  s->created_at = now();
  s->submitted = recordedCreation(root, s->kind);
  s->generation = newGeneration(id);
  Session* out = s.get();
  sessions_[id] = std::move(s);
  if (out->parent_id) bumpFamilyLocked(out->root_id);
  return out;
}

void Sessions::bumpFamilyLocked(std::string_view root) {
  for (auto& [id, s] : sessions_) {
    if (s->root_id == root) ++s->family;
  }
}

void Sessions::SetWorktree(const std::string& session, bool worktree) {
  std::scoped_lock lock(mu_);
  if (Session* s = findLocked(session)) s->worktree = worktree;
}

Error Sessions::Seed(const std::string& id, std::string_view creation) {
  std::scoped_lock lock(mu_);
  if (findLocked(id)) return Errorf("session {} exists", id);
  auto made = createLocked(id, creation);
  if (!made.ok()) return made.error();
  return {};
}

std::optional<Sessions::Upload> Sessions::FindUpload(const std::string& session,
                                                     const std::string& id) const {
  std::scoped_lock lock(mu_);
  const Session* s = findLocked(session);
  if (!s) return std::nullopt;
  auto it = s->uploads.find(id);
  if (it == s->uploads.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> Sessions::InputBody(const std::string& session,
                                               const std::string& id) const {
  std::scoped_lock lock(mu_);
  const Session* s = findLocked(session);
  if (!s) return std::nullopt;
  auto it = s->inputs.find(id);
  if (it == s->inputs.end()) return std::nullopt;
  return it->second.body;
}

std::vector<std::optional<std::string>> Sessions::CancelTokens() const {
  std::scoped_lock lock(mu_);
  return cancel_tokens_;
}

std::optional<std::string> Sessions::LastInterrupt(const std::string& session) const {
  std::scoped_lock lock(mu_);
  const Session* s = findLocked(session);
  return s ? s->last_interrupt : std::nullopt;
}

size_t Sessions::Count() const {
  std::scoped_lock lock(mu_);
  return sessions_.size();
}

bool Sessions::Exists(std::string_view id) const {
  std::scoped_lock lock(mu_);
  return findLocked(id) != nullptr;
}

void Sessions::SetPlan(const std::string& session, std::string items) {
  std::scoped_lock lock(mu_);
  if (Session* s = findLocked(session)) s->plan = std::move(items);
}

// ---- the session record ----------------------------------------------------------------------

namespace {

// history: the record's history object as it is sent; absent, an empty one.
std::string sessionJSON(const Sessions::Session& s,
                        std::optional<std::string_view> history = std::nullopt);
void writeSummary(json::Writer& w, const Sessions::Session& s);
std::string familyRevision(const Sessions::Session& s);
std::string configurationETag(const Sessions::Session& s);
std::string configurationRevision(const Sessions::Session& s);
void writeConfiguration(json::Writer& w, const Sessions::Session& s);
void writeConfigurationResource(json::Writer& w, const Sessions::Session& s);

}  // namespace

// ---- endpoints ----------------------------------------------------------------------------------

ServerResponse Sessions::putSession(ServerRequest& request) {
  const std::string id(request.Param("session_id"));
  std::scoped_lock lock(mu_);
  logPreconditionLocked(request);
  if (request.Header("If-None-Match") != "*") {
    return ServerResponse::Problem(428, "precondition_required",
                                   "a creation must carry If-None-Match: *");
  }
  if (findLocked(id)) {
    return ServerResponse::Problem(412, "session_exists", "a session with this id exists");
  }
  auto made = createLocked(id, request.body);
  if (!made.ok()) return invalid(made.error().Message());
  return ServerResponse::Json(201, sessionJSON(**made));
}

ServerResponse Sessions::getConfiguration(ServerRequest& request) {
  std::scoped_lock lock(mu_);
  const Session* s = findLocked(request.Param("session_id"));
  if (!s) return noSession();
  std::string out;
  json::Writer w(out);
  writeConfiguration(w, *s);
  ServerResponse reply = ServerResponse::Json(200, std::move(out));
  reply.SetHeader("ETag", configurationETag(*s));
  return reply;
}

namespace {

// A nullable text member of a patch: the text, or none for null.
Result<std::optional<std::string>> nullableText(json::Value v, std::string_view key) {
  if (v.IsNull()) return std::optional<std::string>();
  if (!v.IsString()) return Errorf("{} must be a text or null", key);
  return std::optional<std::string>(*v.GetString());
}

// Applies one member of a configuration merge-patch to s.
Error applyConfigurationMember(Sessions::Session& s, std::string_view key, json::Value v) {
  if (key == "name") {
    VELTRA_ASSIGN_OR_RETURN(auto name, nullableText(v, key));
    s.name = name.value_or("");
  } else if (key == "model" || key == "provider_profile" || key == "catalog_revision") {
    if (!v.IsString()) return Errorf("{} must be a text", key);
    if (key == "model") s.model = *v.GetString();
    if (key == "provider_profile") s.provider = *v.GetString();
  } else if (key == "effort") {
    VELTRA_ASSIGN_OR_RETURN(s.effort, nullableText(v, key));
  } else if (key == "assistant_name") {
    VELTRA_ASSIGN_OR_RETURN(s.assistant_name, nullableText(v, key));
  } else if (key == "cyber_access") {
    VELTRA_ASSIGN_OR_RETURN(s.cyber_access, nullableText(v, key));
  } else if (key == "context_window") {
    if (v.IsNull()) {
      s.context_window.reset();
    } else if (auto n = v.GetInt64(); n.ok() && *n > 0) {
      s.context_window = *n;
    } else {
      return New("context_window must be a positive integer or null");
    }
  } else if (key == "fast") {
    if (!v.IsBool()) return New("fast must be a boolean");
    s.fast = v.AsBool();
  } else if (key == "prompts") {
    if (v.IsNull()) {
      s.prompts.reset();
    } else if (v.IsObject()) {
      s.prompts = promptMetadata(v);
    } else {
      return New("prompts must be an object or null");
    }
  } else if (key == "preferences") {
    if (!v.IsObject()) return New("preferences must be an object");
    for (const json::Member& m : v.Members()) {
      std::string name = *m.key.GetString();
      if ((name == "archived" || name == "pinned") && m.value.IsBool()) {
        (name == "archived" ? s.archived : s.pinned) = m.value.AsBool();
        if (name == "pinned") s.pin_order = s.pinned ? std::optional<int64_t>(0) : std::nullopt;
      } else if (name != "pin_before") {
        return Errorf("unknown or invalid preference {}", name);
      }
    }
  } else if (key == "selection") {
    if (!v.IsObject()) return New("selection must be an object");
    for (const json::Member& m : v.Members()) {
      std::string kind = *m.key.GetString();
      if (kind != "extensions" && kind != "instructions" && kind != "mcp" && kind != "skills") {
        return Errorf("unknown selection kind {}", kind);
      }
      auto& choices = s.selection[kind];
      if (m.value.IsNull()) {
        choices.clear();
        continue;
      }
      if (!m.value.IsObject()) return Errorf("selection {} must be an object or null", kind);
      for (const json::Member& c : m.value.Members()) {
        if (c.value.IsNull()) {
          choices[*c.key.GetString()] = std::nullopt;
        } else if (c.value.IsBool()) {
          choices[*c.key.GetString()] = c.value.AsBool();
        } else {
          return Errorf("selection {} choices are booleans or null", kind);
        }
      }
    }
  } else {
    return Errorf("unknown configuration member {}", key);
  }
  return {};
}

}  // namespace

ServerResponse Sessions::patchConfiguration(ServerRequest& request) {
  const std::string id(request.Param("session_id"));
  std::scoped_lock lock(mu_);
  logPreconditionLocked(request);
  Session* s = findLocked(id);
  if (!s) return noSession();
  const std::string* match = http::FindHeader(request.headers, "If-Match");
  if (!match) {
    return ServerResponse::Problem(428, "precondition_required",
                                   "a configuration change must carry If-Match");
  }
  if (*match != configurationETag(*s)) {
    return ServerResponse::Problem(412, "configuration_changed",
                                   "the configuration changed since it was read");
  }
  if (request.Header("Content-Type") != "application/merge-patch+json") {
    return ServerResponse::Problem(415, "unsupported_media_type",
                                   "a configuration change is a merge-patch");
  }
  auto doc = json::Parse(request.body);
  if (!doc.ok() || !doc->Root().IsObject()) return invalid("the body must be a JSON object");
  Session changed = *s;
  for (const json::Member& m : doc->Root().Members()) {
    if (Error err = applyConfigurationMember(changed, *m.key.GetString(), m.value)) {
      return invalid(err.Message());
    }
  }
  ++changed.config_revision;
  ++changed.revision;
  *s = std::move(changed);

  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("application");
  w.BeginObject();
  w.Key("desired_revision");
  w.String(configurationRevision(*s));
  w.Key("loaded_revision");
  w.String(configurationRevision(*s));
  w.Key("needs_reload");
  w.Bool(false);
  w.EndObject();
  w.Key("resource");
  writeConfigurationResource(w, *s);
  w.EndObject();
  ServerResponse reply = ServerResponse::Json(200, std::move(out));
  reply.SetHeader("ETag", configurationETag(*s));
  return reply;
}

void Sessions::logPreconditionLocked(const ServerRequest& request) {
  Precondition p;
  p.method = request.method;
  p.path = request.path;
  if (const std::string* v = http::FindHeader(request.headers, "If-Match")) p.if_match = *v;
  if (const std::string* v = http::FindHeader(request.headers, "If-None-Match")) {
    p.if_none_match = *v;
  }
  if (const std::string* v = http::FindHeader(request.headers, "Veltra-Attachment-Token")) {
    p.attachment_token = *v;
  }
  keepLast(preconditions_, std::move(p));
}

std::vector<std::string> Sessions::ListQueries() const {
  std::scoped_lock lock(mu_);
  return list_queries_;
}

std::vector<std::string> Sessions::ReadQueries() const {
  std::scoped_lock lock(mu_);
  return read_queries_;
}

void Sessions::SetHistoryTail(HistoryTail tail) { history_tail_ = std::move(tail); }

std::vector<Sessions::Precondition> Sessions::Preconditions() const {
  std::scoped_lock lock(mu_);
  return preconditions_;
}

namespace {

// A boolean query member: absent, "true" or "false"; anything else refused.
Result<std::optional<bool>> queryFlag(const ServerRequest& request, std::string_view name) {
  auto v = request.Query(name);
  if (!v) return std::optional<bool>();
  if (*v == "true") return std::optional<bool>(true);
  if (*v == "false") return std::optional<bool>(false);
  return Errorf("{} must be true or false", name);
}

constexpr std::string_view kPageCursorPrefix = "after-";
// The most history entries a session read carries.
constexpr int64_t kMaxSessionTail = 200;

}  // namespace

ServerResponse Sessions::listSessions(ServerRequest& request) {
  const std::string scope(request.Query("scope").value_or("roots"));
  if (scope != "roots" && scope != "all") return invalid("scope must be roots or all");
  struct Condition {
    std::string_view name;
    std::optional<bool> want;
    bool (*has)(const Session&);
  };
  Condition conditions[] = {
      {"archived", {}, [](const Session& s) { return s.archived; }},
      {"worktree", {}, [](const Session& s) { return s.worktree; }},
      {"pinned", {}, [](const Session& s) { return s.pinned; }},
      {"children", {}, [](const Session& s) { return s.parent_id.has_value(); }},
      {"empty", {}, [](const Session& s) { return s.transcript == 0; }},
  };
  for (Condition& c : conditions) {
    auto flag = queryFlag(request, c.name);
    if (!flag.ok()) return invalid(flag.error().Message());
    c.want = *flag;
  }
  int64_t limit = 50;
  if (auto l = request.Query("limit")) {
    auto n = ParseInt(*l);
    if (!n || *n < 1 || *n > 200) return invalid("limit must be from 1 to 200");
    limit = *n;
  }
  // A page cursor names the last session of the page before it, so a page
  // costs its own rows and not the whole collection.
  std::optional<std::string> after;
  if (auto next = request.Query("next")) {
    if (!next->starts_with(kPageCursorPrefix) || next->size() == kPageCursorPrefix.size()) {
      return ServerResponse::Problem(400, "invalid_cursor", "unknown page cursor");
    }
    after = std::string(next->substr(kPageCursorPrefix.size()));
  }

  std::scoped_lock lock(mu_);
  keepLast(list_queries_, request.raw_query);
  auto matches = [&](const Session& s) {
    if (scope == "roots" && s.parent_id) return false;
    for (const Condition& c : conditions) {
      if (c.want && c.has(s) != *c.want) return false;
    }
    return true;
  };
  std::vector<const Session*> rows;
  bool more = false;
  for (auto it = after ? sessions_.upper_bound(*after) : sessions_.begin(); it != sessions_.end();
       ++it) {
    if (!matches(*it->second)) continue;
    if (rows.size() == static_cast<size_t>(limit)) {
      more = true;
      break;
    }
    rows.push_back(it->second.get());
  }
  std::string out;
  out.reserve(rows.size() * 1500 + 64);
  json::Writer w(out);
  w.BeginObject();
  w.Key("items");
  w.BeginArray();
  for (const Session* row : rows) writeSummary(w, *row);
  w.EndArray();
  w.Key("next");
  if (more) {
    w.String(fmt::format("{}{}", kPageCursorPrefix, rows.back()->id));
  } else {
    w.Null();
  }
  w.EndObject();
  return ServerResponse::Json(200, std::move(out));
}

ServerResponse Sessions::rewind(ServerRequest& request) {
  auto doc = json::Parse(request.body);
  if (!doc.ok() || !doc->Root().IsObject()) return invalid("the body must be a JSON object");
  const std::optional<std::string> checkpoint = member(doc->Root(), "checkpoint_id");
  if (!checkpoint) return invalid("checkpoint_id is required");
  auto summary = doc->Root().Find("summary");
  const bool summarise = summary && summary->IsObject();

  std::scoped_lock lock(mu_);
  Session* s = findLocked(request.Param("session_id"));
  if (!s) return noSession();
  auto it = s->inputs.find(*checkpoint);
  if (it == s->inputs.end() || !it->second.transcript_position ||
      *it->second.transcript_position > s->transcript) {
    return ServerResponse::Problem(404, "checkpoint_not_found", "no checkpoint with this id");
  }
  const Input& at = it->second;
  const int64_t moved = s->transcript - *at.transcript_position + 1;

  // Everything from the checkpoint on goes to an archived session.
  std::string archive_id = fmt::format("{}-archive-{}", s->id, ++s->rewinds);
  std::string creation;
  json::Writer cw(creation);
  cw.BeginObject();
  cw.Key("kind");
  cw.String("new");
  cw.Key("workspace");
  cw.String(s->workspace);
  cw.EndObject();
  auto made = createLocked(archive_id, creation);
  if (!made.ok()) return invalid(made.error().Message());
  (*made)->archived = true;
  (*made)->transcript = moved;
  s->transcript = *at.transcript_position - 1;
  ++s->sequence;
  ++s->revision;

  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("archive_session_id");
  w.String(archive_id);
  optionalString(w, "input",
                 at.kind == "message" ? std::optional<std::string>(at.text) : std::nullopt);
  optionalString(w, "summary",
                 summarise ? std::optional<std::string>(fmt::format("{} entries set aside.", moved))
                           : std::nullopt);
  w.EndObject();
  return ServerResponse::Json(200, std::move(out));
}

ServerResponse Sessions::deleteSession(ServerRequest& request) {
  const std::string id(request.Param("session_id"));
  const std::string scope(request.Query("scope").value_or(""));
  if (scope != "leaf" && scope != "subtree") return invalid("scope must be leaf or subtree");
  std::scoped_lock lock(mu_);
  logPreconditionLocked(request);
  Session* s = findLocked(id);
  if (!s) return noSession();
  const std::string* match = http::FindHeader(request.headers, "If-Match");
  if (!match) {
    return ServerResponse::Problem(428, "precondition_required", "a deletion must carry If-Match");
  }
  if (*match != configurationETag(*s)) {
    return ServerResponse::Problem(412, "configuration_changed",
                                   "the session changed since it was read");
  }
  // The session and, for a subtree, every descendant, parents first.
  std::vector<std::string> targets = {id};
  if (scope == "subtree") {
    if (request.Query("family_revision") != familyRevision(*s)) {
      return ServerResponse::Problem(412, "family_changed",
                                     "the session's family changed since it was read");
    }
    for (size_t i = 0; i < targets.size(); ++i) {
      for (const auto& [other, o] : sessions_) {
        if (o->parent_id == targets[i]) targets.push_back(other);
      }
    }
  } else {
    for (const auto& [other, o] : sessions_) {
      if (o->parent_id == id) {
        return ServerResponse::Problem(409, "session_has_children",
                                       "the session has child sessions; delete its subtree");
      }
    }
  }
  const std::string root = s->root_id;
  std::vector<std::string> deleted;
  std::vector<std::string> remaining;  // running sessions stay
  for (const std::string& t : targets) {
    (findLocked(t)->phase == "idle" ? deleted : remaining).push_back(t);
  }
  for (const std::string& t : deleted) sessions_.erase(t);
  if (!deleted.empty()) bumpFamilyLocked(root);

  constexpr size_t kListed = 50;  // longer lists are cut short
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("deleted_count");
  w.Uint(deleted.size());
  w.Key("deleted_ids");
  w.BeginArray();
  for (size_t i = 0; i < deleted.size() && i < kListed; ++i) w.String(deleted[i]);
  w.EndArray();
  w.Key("remaining");
  w.BeginArray();
  for (size_t i = 0; i < remaining.size() && i < kListed; ++i) {
    w.BeginObject();
    w.Key("id");
    w.String(remaining[i]);
    w.Key("reason");
    w.BeginObject();
    w.Key("code");
    w.String("session_running");
    w.Key("detail");
    w.String("the session is running");
    w.EndObject();
    w.EndObject();
  }
  w.EndArray();
  w.Key("remaining_count");
  w.Uint(remaining.size());
  w.Key("state");
  w.String(remaining.empty() ? "complete" : "partial");
  w.Key("truncated");
  w.Bool(deleted.size() > kListed || remaining.size() > kListed);
  w.EndObject();
  return ServerResponse::Json(200, std::move(out));
}

ServerResponse Sessions::getSession(ServerRequest& request) {
  // The history family's tail is taken before this family's lock: that
  // family asks this one which sessions exist under its own.
  std::optional<std::string> history;
  if (auto text = request.Query("tail")) {
    std::optional<int64_t> tail = ParseInt(*text);
    if (!tail || *tail < 0 || *tail > kMaxSessionTail) {
      return ServerResponse::Problem(400, "invalid_request", "tail must be from 0 to 200");
    }
    if (history_tail_) history = history_tail_(request.Param("session_id"), *tail);
  }
  std::scoped_lock lock(mu_);
  keepLast(read_queries_, request.raw_query);
  const Session* s = findLocked(request.Param("session_id"));
  if (!s) return noSession();
  return ServerResponse::Json(200, sessionJSON(*s, history));
}

ServerResponse Sessions::getStatus(ServerRequest& request) {
  std::scoped_lock lock(mu_);
  const Session* s = findLocked(request.Param("session_id"));
  if (!s) return noSession();
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("cursor");
  writeCursor(w, s->generation, s->sequence);
  emptyArray(w, "glances");
  w.Key("id");
  w.String(s->id);
  w.Key("kernel");
  writeKernel(w);
  w.Key("status");
  writeStatus(w, s->phase, s->run_id);
  w.Key("usage");
  writeUsage(w);
  w.EndObject();
  return ServerResponse::Json(200, std::move(out));
}

ServerResponse Sessions::putInput(ServerRequest& request, const FaultPlan& plan) {
  std::optional<Turn> committed;
  ServerResponse reply = admitInput(request, plan, committed);
  // The turn is published outside the family's lock, before the reply: the
  // history family asks this one which sessions exist under its own lock.
  if (committed && on_committed_) on_committed_(*committed);
  return reply;
}

ServerResponse Sessions::admitInput(ServerRequest& request, const FaultPlan& plan,
                                    std::optional<Turn>& committed) {
  const std::string input_id(request.Param("input_id"));
  std::scoped_lock lock(mu_);
  Session* s = findLocked(request.Param("session_id"));
  if (!s) return noSession();

  // The same input again is answered from its receipt; another body under
  // the same identifier is a conflict.
  if (auto it = s->inputs.find(input_id); it != s->inputs.end()) {
    const Input& in = it->second;
    if (in.body != request.body) {
      return ServerResponse::Problem(409, "input_conflict",
                                     "another input was admitted under this id");
    }
    if (!in.accepted) {
      return ServerResponse::Problem(static_cast<int>(in.http_status), in.problem_code,
                                     in.problem_detail);
    }
    return ServerResponse::Json(202, receiptJSON(s->id, in));
  }

  auto doc = json::Parse(request.body);
  if (!doc.ok() || !doc->Root().IsObject()) return invalid("the body must be a JSON object");
  json::Value root = doc->Root();
  Input in;
  in.id = input_id;
  in.body = request.body;
  in.kind = member(root, "kind").value_or("");
  in.client_id = member(root, "client_id");
  if (in.kind != "message" && in.kind != "command" && in.kind != "skill" && in.kind != "continue") {
    return invalid("unknown input kind");
  }

  // Refusals that the receipt records.
  std::optional<std::pair<std::string, std::string>> refusal;
  int64_t refusal_status = 422;
  if (plan.action && plan.action->kind == FaultKind::kRejectInput) {
    refusal_status = plan.action->status;
    refusal.emplace(plan.action->code, plan.action->detail);
  } else if (in.kind == "message") {
    auto text = member(root, "text");
    if (!text) return invalid("a message needs a text");
    in.text = *text;
    if (auto images = root.Find("images"); images && images->IsArray()) {
      for (json::Value ref : images->Elements()) {
        auto upload = member(ref, "upload");
        if (!upload || s->uploads.find(*upload) == s->uploads.end()) {
          refusal.emplace("unknown_upload", "the message names an image that was not uploaded");
          break;
        }
      }
    }
  }
  if (refusal) {
    in.accepted = false;
    in.http_status = refusal_status;
    in.problem_code = refusal->first;
    in.problem_detail = refusal->second;
    s->arrival.push_back(in.id);
    auto reply = ServerResponse::Problem(static_cast<int>(refusal_status), in.problem_code,
                                         in.problem_detail);
    s->inputs.emplace(in.id, std::move(in));
    return reply;
  }

  if (plan.hold_input && s->phase == "idle") {
    // Earlier work is running: this input waits behind it.
    s->phase = "running";
    s->run_id = fmt::format("run-{}", ++s->runs);
  }
  in.accepted = true;
  in.http_status = 202;
  in.acceptance_order = ++s->input_order;
  in.accepted_at = now();
  if (s->phase == "idle") {
    in.delivery = "committed";
    in.transcript_position = ++s->transcript;
    in.turn_started_at = in.accepted_at;
    ++s->runs;
    s->activity_at = in.accepted_at;
  } else {
    in.delivery = "pending";
  }
  ++s->sequence;
  ++s->revision;
  s->arrival.push_back(in.id);
  std::string receipt = receiptJSON(s->id, in);
  if (in.delivery == "committed" && on_turn_) {
    Turn turn{s->id, in.id, turnID(in), receipt, std::nullopt};
    if (in.kind == "message") {
      turn.text = in.text;
      ++s->transcript;  // the assistant's reply is the transcript's next entry
    }
    if (on_turn_(turn)) {
      s->phase = "running";
      s->run_id = turn.turn_id;
      ++s->sequence;
    }
    committed = std::move(turn);
  }
  s->inputs.emplace(in.id, std::move(in));
  return ServerResponse::Json(202, std::move(receipt));
}

ServerResponse Sessions::getInput(ServerRequest& request) {
  std::scoped_lock lock(mu_);
  const Session* s = findLocked(request.Param("session_id"));
  if (!s) return noSession();
  auto it = s->inputs.find(request.Param("input_id"));
  if (it == s->inputs.end()) {
    return ServerResponse::Problem(404, "input_not_found", "no input with this id");
  }
  return ServerResponse::Json(200, receiptJSON(s->id, it->second));
}

ServerResponse Sessions::cancelInput(ServerRequest& request) {
  std::optional<std::string> token;
  if (const std::string* t = http::FindHeader(request.headers, "Veltra-Attachment-Token")) {
    token = *t;
  }
  std::scoped_lock lock(mu_);
  cancel_tokens_.push_back(token);
  Session* s = findLocked(request.Param("session_id"));
  if (!s) return noSession();
  auto it = s->inputs.find(request.Param("input_id"));
  if (it == s->inputs.end()) {
    return ServerResponse::Problem(404, "input_not_found", "no input with this id");
  }
  Input& in = it->second;
  std::string result = "not_pending";
  if (std::optional<std::string> answer = on_cancel_ ? on_cancel_(s->id, in.id) : std::nullopt) {
    result = std::move(*answer);
  } else if (in.accepted && in.delivery == "pending") {
    in.delivery = "cancelled";
    result = "cancelled";
    ++s->sequence;
  }
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("input");
  writeInput(w, s->id, in);
  w.Key("result");
  w.String(result);
  w.EndObject();
  return ServerResponse::Json(200, std::move(out));
}

ServerResponse Sessions::interrupt(ServerRequest& request) {
  std::scoped_lock lock(mu_);
  Session* s = findLocked(request.Param("session_id"));
  if (!s) return noSession();
  s->last_interrupt = request.body;
  auto doc = json::Parse(request.body);
  if (!doc.ok() || !doc->Root().IsObject()) return invalid("the body must be a JSON object");
  json::Value root = doc->Root();
  auto through = root.Find("through_input_order");
  if (!through || !through->GetInt64().ok()) return invalid("through_input_order is required");
  const std::optional<std::string> run = member(root, "run_id");

  std::vector<std::string> cancelled;
  std::string_view state = "already_ended";
  if (s->phase != "idle" && run && run == s->run_id) {
    state = "requested";
    for (const std::string& id : s->arrival) {
      Input& in = s->inputs.at(id);
      if (in.accepted && in.delivery == "pending" && in.acceptance_order <= *through->GetInt64()) {
        in.delivery = "cancelled";
        cancelled.push_back(id);
      }
    }
    s->phase = "idle";
    s->run_id.reset();
    ++s->sequence;
    if (on_interrupt_) on_interrupt_(s->id, *run);
  }
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("cancelled_input_ids");
  w.BeginArray();
  for (const std::string& id : cancelled) w.String(id);
  w.EndArray();
  optionalString(w, "run_id", run);
  w.Key("state");
  w.String(state);
  emptyArray(w, "warnings");
  w.EndObject();
  return ServerResponse::Json(200, std::move(out));
}

void Sessions::EndTurn(const std::string& session, const std::string& run) {
  std::scoped_lock lock(mu_);
  Session* s = findLocked(session);
  if (!s || s->phase == "idle" || s->run_id != run) return;
  s->phase = "idle";
  s->run_id.reset();
  ++s->sequence;
  ++s->revision;
}

ServerResponse Sessions::putUpload(ServerRequest& request) {
  const std::string id(request.Param("upload_id"));
  std::string type(request.Header("Content-Type"));
  std::scoped_lock lock(mu_);
  Session* s = findLocked(request.Param("session_id"));
  if (!s) return noSession();
  if (!type.starts_with("image/")) {
    return ServerResponse::Problem(415, "unsupported_media_type", "uploads are images");
  }
  auto [it, fresh] = s->uploads.try_emplace(id, Upload{type, request.body});
  if (!fresh && (it->second.bytes != request.body || it->second.content_type != type)) {
    return ServerResponse::Problem(409, "upload_conflict",
                                   "another image was uploaded under this id");
  }
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("bytes");
  w.Uint(request.body.size());
  w.Key("id");
  w.String(id);
  w.Key("mime_type");
  w.String(type);
  w.EndObject();
  return ServerResponse::Json(200, std::move(out));
}

ServerResponse Sessions::getPlan(ServerRequest& request) {
  std::scoped_lock lock(mu_);
  const Session* s = findLocked(request.Param("session_id"));
  if (!s) return noSession();
  return ServerResponse::Json(200, fmt::format("{{\"items\":{}}}", s->plan));
}

// ---- the session record ----------------------------------------------------------------------

namespace {

std::string configurationETag(const Sessions::Session& s) {
  return fmt::format("\"cfg-{}\"", s.config_revision);
}

std::string configurationRevision(const Sessions::Session& s) {
  return fmt::format("cfg-rev-{}", s.config_revision);
}

void writeConfiguration(json::Writer& w, const Sessions::Session& s) {
  w.BeginObject();
  if (s.assistant_name) optionalString(w, "assistant_name", s.assistant_name);
  if (s.context_window) optionalInt(w, "context_window", s.context_window);
  if (s.cyber_access) optionalString(w, "cyber_access", s.cyber_access);
  optionalString(w, "effort", s.effort);
  w.Key("fast");
  w.Bool(s.fast);
  w.Key("id");
  w.String(s.id);
  optionalString(w, "model", s.model);
  w.Key("name");
  w.String(s.name);
  w.Key("preferences");
  w.BeginObject();
  w.Key("archived");
  w.Bool(s.archived);
  optionalInt(w, "pin_order", s.pin_order);
  w.Key("pinned");
  w.Bool(s.pinned);
  w.EndObject();
  if (s.prompts) {
    w.Key("prompts");
    w.Raw(*s.prompts);
  }
  optionalString(w, "provider_profile", s.provider);
  w.Key("revision");
  w.String(configurationRevision(s));
  w.Key("selection");
  w.BeginObject();
  for (std::string_view kind : {"extensions", "instructions", "mcp", "skills"}) {
    w.Key(kind);
    w.BeginObject();
    if (auto it = s.selection.find(std::string(kind)); it != s.selection.end()) {
      for (const auto& [name, choice] : it->second) {
        w.Key(name);
        if (choice) {
          w.Bool(*choice);
        } else {
          w.Null();
        }
      }
    }
    w.EndObject();
  }
  w.EndObject();
  w.Key("workspace");
  w.String(s.workspace);
  w.EndObject();
}

void writeConfigurationResource(json::Writer& w, const Sessions::Session& s) {
  w.BeginObject();
  w.Key("etag");
  w.String(configurationETag(s));
  w.Key("url");
  w.String(fmt::format("/sessions/{}/configuration", s.id));
  w.Key("value");
  writeConfiguration(w, s);
  w.EndObject();
}

std::string familyRevision(const Sessions::Session& s) {
  return fmt::format("family-{}", s.family);
}

void writeActivity(json::Writer& w, const Sessions::Session& s) {
  w.BeginObject();
  w.Key("latest_answer");
  w.Null();
  w.Key("latest_input");
  w.Null();
  emptyArray(w, "lines");
  w.Key("observed_at");
  w.String(s.activity_at.value_or(s.created_at));
  w.Key("output_scalars");
  w.Int(0);
  w.Key("output_utf8_bytes");
  w.Int(0);
  w.EndObject();
}

void writeLocation(json::Writer& w, const Sessions::Session& s) {
  w.BeginObject();
  w.Key("host");
  w.Null();
  w.Key("label");
  w.Null();
  w.Key("path");
  w.String(s.workspace);
  w.Key("user");
  w.Null();
  w.EndObject();
}

void writeSessionPreferences(json::Writer& w, const Sessions::Session& s) {
  w.BeginObject();
  w.Key("archived");
  w.Bool(s.archived);
  w.Key("opens");
  w.Int(0);
  optionalInt(w, "pin_order", s.pin_order);
  w.Key("pinned");
  w.Bool(s.pinned);
  w.EndObject();
}

void writePreview(json::Writer& w, const Sessions::Session& s) {
  w.BeginObject();
  w.Key("text");
  w.String("");
  w.Key("transcript_count");
  w.Int(s.transcript);
  w.Key("truncated");
  w.Bool(false);
  w.EndObject();
}

// One row of a session list: the summary members of the full record.
void writeSummary(json::Writer& w, const Sessions::Session& s) {
  w.BeginObject();
  w.Key("activity");
  writeActivity(w, s);
  optionalString(w, "activity_at", s.activity_at);
  optionalString(w, "address", s.address);
  if (s.assistant_name) optionalString(w, "assistant_name", s.assistant_name);
  w.Key("automatic_name");
  w.String("");
  w.Key("closed");
  w.Bool(false);
  w.Key("configuration_etag");
  w.String(configurationETag(s));
  optionalString(w, "created_at", s.created_at);
  emptyArray(w, "current_progress");
  w.Key("cursor");
  writeCursor(w, s.generation, s.sequence);
  if (s.cyber_access) optionalString(w, "cyber_access", s.cyber_access);
  w.Key("depth");
  w.Int(s.depth);
  optionalString(w, "effort", s.effort);
  w.Key("fast");
  w.Bool(s.fast);
  w.Key("id");
  w.String(s.id);
  w.Key("location");
  writeLocation(w, s);
  optionalString(w, "model", s.model);
  w.Key("name");
  w.String(s.name);
  optionalString(w, "parent_id", s.parent_id);
  w.Key("preferences");
  writeSessionPreferences(w, s);
  w.Key("preview");
  writePreview(w, s);
  if (s.prompts) {
    w.Key("prompts");
    w.Raw(*s.prompts);
  }
  optionalString(w, "provider_profile", s.provider);
  w.Key("role");
  w.String(s.parent_id ? "child" : "root");
  w.Key("root_id");
  w.String(s.root_id);
  w.Key("started_by");
  w.Null();
  w.Key("status");
  writeStatus(w, s.phase, s.run_id);
  w.Key("workspace");
  w.String(s.workspace);
  w.EndObject();
}

std::string sessionJSON(const Sessions::Session& s, std::optional<std::string_view> history) {
  const std::string revision = fmt::format("rev-{}", s.revision);
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  emptyArray(w, "active_output");
  w.Key("activity");
  writeActivity(w, s);
  optionalString(w, "activity_at", s.activity_at);
  optionalString(w, "address", s.address);
  if (s.assistant_name) optionalString(w, "assistant_name", s.assistant_name);
  if (s.cyber_access) optionalString(w, "cyber_access", s.cyber_access);
  w.Key("automatic_name");
  w.String("");
  w.Key("closed");
  w.Bool(false);
  w.Key("composition");
  w.BeginObject();
  w.Key("availability");
  w.BeginObject();
  w.EndObject();
  w.Key("dependencies");
  w.BeginObject();
  w.EndObject();
  w.Key("desired_revision");
  w.String(revision);
  w.Key("loaded_revision");
  w.String(revision);
  w.Key("needs_reload");
  w.Bool(false);
  emptyArray(w, "quarantine");
  w.EndObject();
  w.Key("configuration_etag");
  w.String(configurationETag(s));
  w.Key("configuration_resource");
  writeConfigurationResource(w, s);
  optionalString(w, "created_at", s.created_at);
  w.Key("creation");
  w.BeginObject();
  w.Key("resolved");
  w.BeginObject();
  optionalString(w, "effort", s.effort);
  optionalString(w, "model", s.model);
  optionalString(w, "provider_profile", s.provider);
  w.Key("workspace");
  w.String(s.workspace);
  w.EndObject();
  w.Key("submitted");
  w.Raw(s.submitted);
  w.EndObject();
  emptyArray(w, "current_progress");
  w.Key("cursor");
  writeCursor(w, s.generation, s.sequence);
  w.Key("depth");
  w.Int(s.depth);
  optionalString(w, "effort", s.effort);
  w.Key("family_revision");
  w.String(familyRevision(s));
  w.Key("fast");
  w.Bool(s.fast);
  emptyArray(w, "glances");
  w.Key("history");
  if (history) {
    w.Raw(*history);
  } else {
    w.BeginObject();
    w.Key("high_water");
    w.Int(s.transcript);
    emptyArray(w, "items");
    w.Key("newer");
    w.Null();
    w.Key("older");
    w.Null();
    w.EndObject();
  }
  w.Key("id");
  w.String(s.id);
  w.Key("input_order");
  w.Int(s.input_order);
  w.Key("kernel");
  writeKernel(w);
  w.Key("location");
  writeLocation(w, s);
  optionalString(w, "model", s.model);
  w.Key("name");
  w.String(s.name);
  optionalString(w, "parent_id", s.parent_id);
  w.Key("pending_inputs");
  w.BeginArray();
  for (const std::string& id : s.arrival) {
    const Sessions::Input& in = s.inputs.at(id);
    if (!in.accepted || in.delivery != "pending") continue;
    w.BeginObject();
    w.Key("acceptance_order");
    w.Int(in.acceptance_order);
    w.Key("accepted_at");
    w.String(in.accepted_at);
    w.Key("blocking_reason");
    w.Null();
    w.Key("delivery");
    w.String(in.delivery);
    w.Key("id");
    w.String(in.id);
    w.Key("kind");
    w.String(in.kind);
    w.Key("preview");
    w.BeginObject();
    w.Key("text");
    w.String(in.text);
    w.Key("transcript_count");
    w.Int(0);
    w.Key("truncated");
    w.Bool(false);
    w.EndObject();
    w.EndObject();
  }
  w.EndArray();
  w.Key("preferences");
  writeSessionPreferences(w, s);
  if (s.prompts) {
    w.Key("prompts");
    w.Raw(*s.prompts);
  }
  w.Key("preview");
  writePreview(w, s);
  optionalString(w, "provider_profile", s.provider);
  w.Key("revision");
  w.String(revision);
  w.Key("role");
  w.String(s.parent_id ? "child" : "root");
  w.Key("root_id");
  w.String(s.root_id);
  w.Key("selection");
  w.BeginObject();
  w.Key("effective");
  emptyMaps(w, {"extensions", "instructions", "mcp", "skills"});
  w.Key("overrides");
  emptyMaps(w, {"extensions", "instructions", "mcp", "skills"});
  w.EndObject();
  emptyArray(w, "shell_commands");
  w.Key("started_by");
  w.Null();
  w.Key("status");
  writeStatus(w, s.phase, s.run_id);
  w.Key("usage");
  writeUsage(w);
  w.Key("workspace");
  w.String(s.workspace);
  w.Key("workspace_change");
  w.Null();
  w.EndObject();
  return out;
}

}  // namespace

}  // namespace veltra::testdaemon
