// The sessions family: its routes, and the state that the routes of its other
// files work on (the sessions and the logs tests read). What each route
// serves lives in a file of its own: session_collection.cpp (creation,
// listing and reads), session_configuration.cpp, session_removal.cpp (rewind
// and deletion), session_inputs.cpp (inputs, uploads, interruptions), and
// session_record.cpp the JSON they answer with.
#include "testdaemon/sessions.hpp"

#include <fmt/format.h>

#include <memory>
#include <utility>

#include "testdaemon/detail/session_records.hpp"
#include "testdaemon/registry.hpp"

namespace veltra::testdaemon {

using http::ServerRequest;
using http::ServerResponse;
using namespace detail;

// The family registers itself with every test daemon (registry.hpp).
namespace {
const RegisterFamily<Sessions> kSessionsRegistered("sessions");
}  // namespace

// Defined here because the header only declares Session, and destroying the map's unique_ptrs
// needs the complete type from detail/session_records.hpp.
Sessions::Sessions() = default;
Sessions::~Sessions() = default;

std::vector<FamilyRoute> Sessions::Routes() {
  // Wraps a member function as a route handler and drops the fault plan. putInput takes the plan,
  // so it has a lambda of its own below. All the handlers capture this, so the object must outlive
  // every copy of the routes.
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
  // The map's std::less<> comparator allows a lookup by string_view without building a string. The
  // pointer is good only while the caller holds mu_, since a deletion destroys the session.
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second.get();
}

const Sessions::Session* Sessions::findLocked(std::string_view id) const {
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second.get();
}

// Builds the session apart from the map and stores it only once every check has passed, so an
// error leaves the family unchanged. The caller holds mu_ and has made sure that the id is free,
// because the store replaces whatever is there.
Result<Sessions::Session*> Sessions::createLocked(const std::string& id,
                                                  std::string_view creation) {
  auto doc = json::Parse(creation);
  if (!doc.ok() || !doc->Root().IsObject()) return New("the body must be a JSON object");
  json::Value root = doc->Root();
  auto s = std::make_unique<Session>();
  s->id = id;
  // A missing kind becomes an empty string, which matches no branch and ends in the unknown kind
  // error.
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
    // Unlike a missing workspace, a context window that is not an integer is no error: it is
    // passed over and the field keeps its default.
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
    // Only the workspace comes from the source. No parent_id is set, so a fork or side question
    // becomes the root of its own family and does not count as a child of its source.
    s->workspace = from->workspace;
  } else if (s->kind == "child") {
    auto parent = member(root, "parent_id").value_or("");
    const Session* from = findLocked(parent);
    if (!from) return New("the parent session does not exist");
    s->workspace = from->workspace;
    s->parent_id = parent;
    // The root is inherited from the parent, not set to it: with root a, child b and grandchild c,
    // c has parent_id b and root_id a. This lets one comparison of root_id find the whole family,
    // however deep it is.
    s->root_id = from->root_id;
    // Members of a family share one number. The child takes the parent's, say 4, and the bump
    // after it is stored raises all of them, the child included, to 5.
    s->family = from->family;
    s->depth = from->depth + 1;
    s->address = member(root, "address");
    s->model = member(root, "model");
    s->effort = member(root, "effort");
  } else {
    return New("unknown creation kind");
  }
  s->name = member(root, "name").value_or("");
  // Only the child branch sets a root, so this has to follow the branches. Every other session
  // becomes its own root.
  if (s->root_id.empty()) s->root_id = id;
  s->created_at = now();
  s->submitted = recordedCreation(root, s->kind);
  s->generation = newGeneration(id);
  // Taken before the move empties s. It stays valid because the map owns the session through a
  // pointer.
  Session* out = s.get();
  sessions_[id] = std::move(s);
  if (out->parent_id) bumpFamilyLocked(out->root_id);
  // Comes last, so the session is complete and in the map when the observer hears of it. The
  // observer runs with mu_ held.
  if (on_change_) on_change_({id}, true);
  return out;
}

void Sessions::OnChange(ChangeObserver observer) {
  // Takes the lock, unlike the setters that must run before serving, so the observer can be
  // replaced or cleared while requests are handled.
  std::scoped_lock lock(mu_);
  on_change_ = std::move(observer);
}

// Scans every session, as there is no index by root. The root is a view, so it must not point into
// a session that has been erased; deleteSession passes a copy of its own.
void Sessions::bumpFamilyLocked(std::string_view root) {
  for (auto& [id, s] : sessions_) {
    if (s->root_id == root) ++s->family;
  }
}

void Sessions::SetWorktree(const std::string& session, bool worktree) {
  std::scoped_lock lock(mu_);
  // An id that names no session is passed over silently; SetPlan does the same.
  if (Session* s = findLocked(session)) s->worktree = worktree;
}

Error Sessions::Seed(const std::string& id, std::string_view creation) {
  std::scoped_lock lock(mu_);
  // Checked under the same lock as the creation, so no request can take the id in between.
  // createLocked itself would replace the existing session.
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
  // Returned as a copy made under the lock, so the caller can keep it after the session is
  // deleted. InputBody does the same.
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

bool Sessions::Pending(const std::string& session, const std::string& id) const {
  std::scoped_lock lock(mu_);
  const Session* s = findLocked(session);
  if (!s) return false;
  auto it = s->inputs.find(id);
  // Being in the map is not enough, since inputs that were not accepted are kept there too.
  return it != s->inputs.end() && it->second.accepted && it->second.delivery == "pending";
}

// Takes one consistent picture under a single lock: the run and the inputs cannot change between
// the two parts of the answer. An unknown session gives the same empty Work as an idle one with
// nothing waiting.
Sessions::Work Sessions::WorkOf(std::string_view session) const {
  std::scoped_lock lock(mu_);
  Work work;
  const Session* s = findLocked(session);
  if (!s) return work;
  // The phase is tested as well, so a run id still set on an idle session is not reported as a
  // running turn.
  if (s->phase != "idle" && s->run_id) work.turn_id = *s->run_id;
  // Walking arrival gives the waiting inputs oldest first, which the order of the inputs map would
  // not. Each id in arrival must have its entry in inputs, or at() throws.
  for (const std::string& id : s->arrival) {
    const Input& in = s->inputs.at(id);
    if (!in.accepted) continue;
    if (in.delivery == "pending") work.pending_input_ids.push_back(id);
    // Committed prompts of earlier turns are in arrival too, so the turn id decides which of them
    // started the current run.
    if (work.turn_id && in.delivery == "committed" && in.kind == "acp_prompt" &&
        detail::turnID(in) == *work.turn_id) {
      work.acp_input_id = id;
    }
  }
  return work;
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

std::string Sessions::WorkspaceOf(std::string_view id) const {
  std::scoped_lock lock(mu_);
  const Session* s = findLocked(id);
  return s != nullptr ? s->workspace : std::string();
}

void Sessions::SetPlan(const std::string& session, std::string items) {
  std::scoped_lock lock(mu_);
  if (Session* s = findLocked(session)) s->plan = std::move(items);
}

// Headers that were not sent stay absent in the record, which a test can tell apart from one sent
// empty. The caller holds mu_ and calls this before its checks if refused requests are to be
// logged.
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
  p.body = request.body;
  // keepLast bounds the log, so a long run drops the oldest records first.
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

// Written without the lock, and HistoryTailOf reads it the same way, so it must be set before
// requests arrive.
void Sessions::SetHistoryTail(HistoryTail tail) { history_tail_ = std::move(tail); }

std::optional<std::string> Sessions::HistoryTailOf(std::string_view session, int64_t tail) const {
  // Takes no lock: mu_ is not recursive, and a record that is being built already holds it.
  // Nothing is returned both when no source is set and when the source has no history for the
  // session.
  if (!history_tail_) return std::nullopt;
  std::optional<BodyPieces> history = history_tail_(session, tail);
  if (!history) return std::nullopt;
  return GatherPieces(*history);
}

std::vector<Sessions::Precondition> Sessions::Preconditions() const {
  std::scoped_lock lock(mu_);
  return preconditions_;
}

}  // namespace veltra::testdaemon
