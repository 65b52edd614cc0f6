/*
 * Answers a session's action requests from memory: reloads, upgrades and restarts get a stored
 * reply body, while a compaction is a small state machine that PUT creates and GET moves on.
 * Handlers look up the session before taking mu_, which guards the replies, the reload records and
 * the compactions, so a test can change or read them while requests are served. The compaction
 * settings are copied into each compaction as it is created, and receipts are rendered from its
 * own state.
 */
#include "testdaemon/actions.hpp"

#include <fmt/format.h>

#include <utility>

#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "testdaemon/registry.hpp"
#include "testdaemon/sessions.hpp"

namespace veltra::testdaemon {

using http::ServerRequest;
using http::ServerResponse;

// The family registers itself with every test daemon (registry.hpp).
namespace {
const RegisterFamily<SessionActions> kActionsRegistered("session_actions", [](Families& f) {
  return std::make_unique<SessionActions>(f.Get<Sessions>());
});
}  // namespace

namespace {

constexpr std::string_view kDefaultReload =
    R"({"cache_policy":{"failure":null,"state":"refreshed"},)"
    R"("models":[{"failure":null,"observed_at":null,"provider":"openai","state":"refreshed"}],)"
    R"("session":{"failure":null,"loaded_revision":"rev-2","restart_required":false,)"
    R"("state":"applied","warnings":[]}})";
constexpr std::string_view kDefaultPersonaReload =
    R"({"conflicts":[],"errors":[],"imported":[],"unchanged":[]})";
constexpr std::string_view kDefaultUpgrade =
    R"({"failure":null,"new_build":"b2","new_kernel_id":"k2","old_build":"b1",)"
    R"("old_kernel_id":"k1","state":"upgraded","stopped_jobs":[],"warnings":[]})";
constexpr std::string_view kDefaultRestart =
    R"({"ended_cells":[],"old_kernel_id":"k1","stopped_jobs":[]})";

ServerResponse actionsNoSession() {
  return ServerResponse::Problem(404, "session_not_found", "no session with this id");
}

// Nullopt means the body is not a JSON object, which putCompaction answers with 422. An object
// whose strategy is absent or not a string gives an empty string and is accepted, so two such
// bodies count as the same strategy.
std::optional<std::string> strategyOf(std::string_view body) {
  auto doc = json::Parse(body);
  if (!doc.ok() || !doc->Root().IsObject()) return std::nullopt;
  auto v = doc->Root().Find("strategy");
  std::string out;
  if (v && v->IsString()) v->AppendString(out);
  return out;
}

}  // namespace

SessionActions::SessionActions(const Sessions& sessions)
    : sessions_(sessions),
      reload_reply_(kDefaultReload),
      persona_reply_(kDefaultPersonaReload),
      upgrade_reply_(kDefaultUpgrade),
      restart_reply_(kDefaultRestart) {}

std::vector<FamilyRoute> SessionActions::Routes() {
  // The inner lambda copies fn and this, so a route stays callable after plain goes out of scope,
  // but this object must outlive the routes. The fault plan is dropped, as no handler here takes
  // it.
  auto plain = [this](ServerResponse (SessionActions::*fn)(ServerRequest&)) {
    return [this, fn](ServerRequest& r, const FaultPlan&) { return (this->*fn)(r); };
  };
  return {
      {"POST", "/sessions/{session_id}/reload", plain(&SessionActions::reload)},
      {"POST", "/sessions/{session_id}/kernel/upgrade", plain(&SessionActions::upgrade)},
      {"POST", "/sessions/{session_id}/kernel/restart", plain(&SessionActions::restart)},
      {"PUT", "/sessions/{session_id}/compactions/{action_id}",
       plain(&SessionActions::putCompaction)},
      {"GET", "/sessions/{session_id}/compactions/{action_id}",
       plain(&SessionActions::getCompaction)},
  };
}

void SessionActions::SetReloadReply(std::string body) {
  std::scoped_lock lock(mu_);
  reload_reply_ = std::move(body);
}
void SessionActions::SetPersonaReloadReply(std::string body) {
  std::scoped_lock lock(mu_);
  persona_reply_ = std::move(body);
}
void SessionActions::SetUpgradeReply(std::string body) {
  std::scoped_lock lock(mu_);
  upgrade_reply_ = std::move(body);
}
void SessionActions::SetRestartReply(std::string body) {
  std::scoped_lock lock(mu_);
  restart_reply_ = std::move(body);
}

std::optional<std::string> SessionActions::LastReload(const std::string& session) const {
  std::scoped_lock lock(mu_);
  auto it = last_reload_.find(session);
  if (it == last_reload_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> SessionActions::LastReloaded() const {
  std::scoped_lock lock(mu_);
  return last_reloaded_;
}

// Affects only compactions created later; a known one keeps the count that putCompaction gave it.
void SessionActions::SetCompactionReads(int64_t reads) {
  std::scoped_lock lock(mu_);
  compaction_reads_ = reads;
}

void SessionActions::SetCompactionEnd(std::string state) {
  std::scoped_lock lock(mu_);
  compaction_end_ = std::move(state);
}

// Returns a copy made under the lock, so later requests do not show in it.
std::map<std::string, SessionActions::Compaction> SessionActions::Compactions() const {
  std::scoped_lock lock(mu_);
  std::map<std::string, Compaction> out;
  for (const auto& [id, c] : compactions_) out.emplace(id, c.seen);
  return out;
}

// A GET of the id then answers 404, and a PUT creates the compaction afresh, with the settings
// then in force and its counters at zero.
void SessionActions::ForgetCompaction(const std::string& id) {
  std::scoped_lock lock(mu_);
  compactions_.erase(id);
}

ServerResponse SessionActions::reload(ServerRequest& request) {
  const std::string session(request.Param("session_id"));
  if (!sessions_.Exists(session)) return actionsNoSession();
  auto doc = json::Parse(request.body);
  if (!doc.ok() || !doc->Root().IsObject()) {
    return ServerResponse::Problem(422, "invalid_request", "the body must be a JSON object");
  }
  // A target that is absent or not a string stays empty and selects the ordinary reload reply.
  std::string target;
  if (auto v = doc->Root().Find("target"); v && v->IsString()) v->AppendString(target);
  std::scoped_lock lock(mu_);
  // The raw body is recorded only after both checks, so a refused reload leaves the previous
  // record in place.
  last_reload_[session] = request.body;
  last_reloaded_ = session;
  return ServerResponse::Json(200, target == "personas" ? persona_reply_ : reload_reply_);
}

ServerResponse SessionActions::upgrade(ServerRequest& request) {
  if (!sessions_.Exists(request.Param("session_id"))) return actionsNoSession();
  std::scoped_lock lock(mu_);
  return ServerResponse::Json(200, upgrade_reply_);
}

ServerResponse SessionActions::restart(ServerRequest& request) {
  if (!sessions_.Exists(request.Param("session_id"))) return actionsNoSession();
  std::scoped_lock lock(mu_);
  return ServerResponse::Json(200, restart_reply_);
}

// Callers hold mu_, because c lives in compactions_. Running and interrupted compactions both
// carry a null result, so only "state" tells them apart. The figures of a completed one are fixed,
// whatever strategy was requested.
std::string SessionActions::receiptJSON(const std::string& id, const compaction& c) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("id");
  w.String(id);
  w.Key("result");
  if (c.state == "completed") {
    w.BeginObject();
    w.Key("effective_strategy");
    w.String("summary");
    w.Key("failure");
    w.Null();
    w.Key("observation");
    w.BeginObject();
    w.Key("after_tokens");
    w.Int(1000);
    w.Key("before_tokens");
    w.Int(9000);
    w.Key("evicted_entries");
    w.Int(4);
    w.Key("strategy");
    w.String("summary");
    w.Key("summary");
    w.String("the conversation so far");
    w.EndObject();
    w.Key("selection_applied");
    w.Bool(true);
    w.Key("state");
    w.String("compacted");
    w.EndObject();
  } else {
    w.Null();
  }
  w.Key("session_id");
  w.String(c.seen.session);
  w.Key("state");
  w.String(c.state);
  w.EndObject();
  return out;
}

ServerResponse SessionActions::putCompaction(ServerRequest& request) {
  const std::string session(request.Param("session_id"));
  const std::string id(request.Param("action_id"));
  if (!sessions_.Exists(session)) return actionsNoSession();
  std::optional<std::string> strategy = strategyOf(request.body);
  if (!strategy) {
    return ServerResponse::Problem(422, "invalid_request", "the body must be a JSON object");
  }
  std::scoped_lock lock(mu_);
  // The id is the key across all sessions. An existing entry is left untouched, which makes a
  // repeated PUT a replay and not a second compaction.
  auto [it, created] = compactions_.try_emplace(id);
  compaction& c = it->second;
  if (created) {
    c.seen.session = session;
    c.seen.body = request.body;
    if (auto token = request.Header("Veltra-Attachment-Token"); !token.empty()) {
      c.seen.token = std::string(token);
    }
    c.reads_left = compaction_reads_;
    c.end = compaction_end_;
    // With 0 reads the compaction has ended before its first receipt and the PUT answers 200; with
    // 1 it is still running and the PUT answers 202.
    if (c.reads_left == 0) c.state = c.end;
  } else if (c.seen.session != session || strategyOf(c.seen.body) != strategy) {
    // Only the session and the strategy are compared, so a repeat may differ elsewhere in its
    // body; the first body is the one kept. Returning here leaves the write count as it was.
    return ServerResponse::Problem(409, "compaction_conflict",
                                   "the action ID belongs to another compaction");
  }
  ++c.seen.writes;
  return ServerResponse::Json(c.state == "running" ? 202 : 200, receiptJSON(id, c));
}

ServerResponse SessionActions::getCompaction(ServerRequest& request) {
  const std::string session(request.Param("session_id"));
  if (!sessions_.Exists(session)) return actionsNoSession();
  std::scoped_lock lock(mu_);
  auto it = compactions_.find(std::string(request.Param("action_id")));
  if (it == compactions_.end() || it->second.seen.session != session) {
    return ServerResponse::Problem(404, "compaction_unknown", "no compaction with this id");
  }
  compaction& c = it->second;
  ++c.seen.reads;
  // Cleared first, so that a read without the header does not keep showing an earlier read's
  // token.
  c.seen.read_token.reset();
  if (auto token = request.Header("Veltra-Attachment-Token"); !token.empty()) {
    c.seen.read_token = std::string(token);
  }
  // The receipt shows the state after this step. With one read left, the first GET lowers the
  // count to 0 and still reports running; the second finds 0 and reports the end. Repeated PUTs
  // use up no reads.
  if (c.state == "running") {
    if (c.reads_left > 0) {
      --c.reads_left;
    } else {
      c.state = c.end;
    }
  }
  return ServerResponse::Json(200, receiptJSON(it->first, c));
}

}  // namespace veltra::testdaemon
