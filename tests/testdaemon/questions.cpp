/*
 * Keeps question sets and queued inputs in maps that tests and HTTP handlers share under mu_. A
 * set goes from open to settled through settle, which serves both the answer and the dismiss
 * route, while hold, release, edit and drop work on entries keyed by session and input id.
 * Sessions is asked before mu_ is taken, so its calls do not run under this lock. A refused
 * request leaves the maps as they were.
 */
#include "testdaemon/questions.hpp"

#include "platform/json/writer.hpp"
#include "testdaemon/family_json.hpp"
#include "testdaemon/registry.hpp"
#include "testdaemon/sessions.hpp"

namespace veltra::testdaemon {

using http::ServerRequest;
using http::ServerResponse;

// The family registers itself with every test daemon (registry.hpp).
namespace {
// A factory is given because the constructor needs the Sessions family of the same daemon.
const RegisterFamily<QuestionSets> kQuestionsRegistered("question_sets", [](Families& f) {
  return std::make_unique<QuestionSets>(f.Get<Sessions>());
});
}  // namespace

namespace {

// Goes out in the hold reply. No timer here acts on it, so an input stays held until it is
// released, dropped or queued anew.
constexpr int64_t kLeaseMs = 30000;
constexpr std::string_view kDefaultQuestion =
    R"({"id":"q1","label":"Colour","multi":false,"options":[{"description":"warm","label":"red"},)"
    R"({"description":"cold","label":"blue"}],"placeholder":"","question":"Which colour?",)"
    R"("recommended":[0]})";

// Gives list and settle the same record. Much of it is constant: answers stays null even on a
// settled set, whose request body is read through LastSettlement instead.
void writeSet(json::Writer& w, const QuestionSetFixture& s) {
  w.BeginObject();
  w.Key("answers");
  w.Null();
  w.Key("asker_name");
  w.String("agent");
  w.Key("blocking");
  w.Bool(true);
  w.Key("created_at");
  w.Int(1000);
  w.Key("id");
  w.String(s.id);
  w.Key("questions");
  w.BeginArray();
  if (s.questions.empty()) {
    w.Raw(kDefaultQuestion);
  } else {
    for (const std::string& q : s.questions) w.Raw(q);
  }
  w.EndArray();
  w.Key("reason");
  w.String("");
  w.Key("resolved");
  w.Null();
  w.Key("revision");
  w.Int(s.revision);
  w.Key("session_id");
  w.String(s.session_id);
  w.Key("settled_at");
  // Anything but "open" counts as settled, so a fixture added with another status gets a
  // settled_at and "terminal" as well.
  if (s.status == "open") {
    w.Null();
  } else {
    w.Int(2000);
  }
  w.Key("settled_via");
  w.String(s.status == "open" ? "" : "terminal");
  w.Key("status");
  w.String(s.status);
  w.Key("target_name");
  w.String("user");
  w.Key("target_session_id");
  if (s.target_session_id) {
    w.String(*s.target_session_id);
  } else {
    w.Null();
  }
  w.Key("title");
  w.String(s.title);
  w.Key("updated_at");
  // Follows the revision, so a settlement shows as a later update: 1001 at revision 1, then 1002.
  w.Int(1000 + s.revision);
  w.EndObject();
}

ServerResponse questionsNoSession() {
  return ServerResponse::Problem(404, "session_not_found", "no such session");
}

ServerResponse noInput() {
  return ServerResponse::Problem(404, "input_not_found", "no such queued input");
}

}  // namespace

void QuestionSets::Add(QuestionSetFixture set) {
  std::scoped_lock lock(mu_);
  // Copied out first, so the key does not depend on a set that is being moved from. Adding an id
  // again replaces the set but leaves its earlier entry in settlements_.
  std::string id = set.id;
  sets_.insert_or_assign(std::move(id), std::move(set));
}

std::optional<QuestionSetFixture> QuestionSets::Find(const std::string& id) const {
  std::scoped_lock lock(mu_);
  auto it = sets_.find(id);
  if (it == sets_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> QuestionSets::LastSettlement(const std::string& id) const {
  std::scoped_lock lock(mu_);
  auto it = settlements_.find(id);
  if (it == settlements_.end()) return std::nullopt;
  return it->second;
}

void QuestionSets::Queue(const std::string& session, const std::string& input_id) {
  std::scoped_lock lock(mu_);
  // Starts the input afresh: queueing it again clears a hold and forgets an earlier edit.
  queued_[Key{session, input_id}] = QueuedInput{};
}

bool QuestionSets::Held(const std::string& session, const std::string& input_id) const {
  std::scoped_lock lock(mu_);
  auto it = queued_.find(Key{session, input_id});
  return it != queued_.end() && it->second.held;
}

bool QuestionSets::Queued(const std::string& session, const std::string& input_id) const {
  std::scoped_lock lock(mu_);
  return queued_.count(Key{session, input_id}) != 0;
}

std::optional<std::string> QuestionSets::LastEdit(const std::string& session,
                                                  const std::string& input_id) const {
  std::scoped_lock lock(mu_);
  auto it = queued_.find(Key{session, input_id});
  // An input that is not queued and one not edited yet both give nullopt; Queued tells them apart.
  if (it == queued_.end()) return std::nullopt;
  return it->second.edit;
}

ServerResponse QuestionSets::list(ServerRequest& request) {
  const std::string session(request.Param("session_id"));
  if (!sessions_.Exists(session)) return questionsNoSession();
  const std::optional<std::string_view> status = request.Query("status");
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("sets");
  w.BeginArray();
  std::scoped_lock lock(mu_);
  for (const auto& [id, set] : sets_) {
    // Without a status query, sets of any status are listed; with one, the text must match
    // exactly. The map is sorted, so sets come out in id order.
    if (set.session_id != session || (status && set.status != *status)) continue;
    writeSet(w, set);
  }
  w.EndArray();
  w.EndObject();
  return ServerResponse::Json(200, std::move(out));
}

ServerResponse QuestionSets::settle(ServerRequest& request, std::string_view status) {
  const std::optional<int64_t> revision = IntMember(request.body, "revision");
  std::scoped_lock lock(mu_);
  auto it = sets_.find(request.Param("set_id"));
  if (it == sets_.end()) {
    return ServerResponse::Problem(404, "question_set_not_found", "no such question set");
  }
  QuestionSetFixture& set = it->second;
  // Checked before the revision, so a second answer hears that the set is settled, although its
  // revision is stale too.
  if (set.status != "open") {
    return ServerResponse::Problem(409, "question_set_settled", "the question set is settled");
  }
  // A body in which no revision is found gets the same 409 as a stale one.
  if (!revision || *revision != set.revision) {
    return ServerResponse::Problem(409, "revision_mismatch", "the question set changed");
  }
  // Reached once the checks have passed, so the stored body is that of an accepted request. An
  // open set at revision 1 takes a body with revision 1 and goes to 2.
  settlements_[set.id] = request.body;
  set.status = std::string(status);
  ++set.revision;
  std::string out;
  json::Writer w(out);
  writeSet(w, set);
  return ServerResponse::Json(200, std::move(out));
}

std::map<QuestionSets::Key, QuestionSets::QueuedInput>::iterator QuestionSets::queuedLocked(
    Key key, bool pending) {
  // An entry made by Queue is found whatever pending says, while a pending input gets its entry
  // here on its first hold or edit. The iterator must be used under the same lock, since a drop
  // could erase the entry once mu_ is let go.
  auto it = queued_.find(key);
  if (it == queued_.end() && pending) it = queued_.emplace(std::move(key), QueuedInput{}).first;
  return it;
}

ServerResponse QuestionSets::hold(ServerRequest& request) {
  const std::string session(request.Param("session_id"));
  if (!sessions_.Exists(session)) return questionsNoSession();
  const std::string id(request.Param("input_id"));
  const bool pending = sessions_.Pending(session, id);
  std::scoped_lock lock(mu_);
  auto it = queuedLocked(Key{session, id}, pending);
  if (it == queued_.end()) return noInput();
  // Holding an input that is already held succeeds and changes nothing.
  it->second.held = true;
  return ServerResponse::Json(200, R"({"lease_ms":)" + std::to_string(kLeaseMs) + "}");
}

ServerResponse QuestionSets::release(ServerRequest& request) {
  std::scoped_lock lock(mu_);
  // Sessions is not asked here, so an unknown session is answered as an unknown input.
  auto it = queued_.find(
      Key{std::string(request.Param("session_id")), std::string(request.Param("input_id"))});
  if (it == queued_.end()) return noInput();
  if (!it->second.held) return ServerResponse::Problem(409, "not_held", "the input is not held");
  it->second.held = false;
  ServerResponse r;
  r.status = 204;
  return r;
}

ServerResponse QuestionSets::edit(ServerRequest& request) {
  const std::string session(request.Param("session_id"));
  if (!sessions_.Exists(session)) return questionsNoSession();
  const std::string id(request.Param("input_id"));
  // Checked before the input is looked up, so a body without text gets the 400 even when the input
  // is unknown.
  if (!StringMember(request.body, "text")) {
    return ServerResponse::Problem(400, "invalid_request", "text is required");
  }
  const bool pending = sessions_.Pending(session, id);
  std::scoped_lock lock(mu_);
  auto it = queuedLocked(Key{session, id}, pending);
  if (it == queued_.end()) return noInput();
  // Keeps the whole request body, not just the text. The input need not be held, and its hold is
  // left alone.
  it->second.edit = request.body;
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("input");
  w.BeginObject();
  // Apart from id and session_id the record is fixed. The new text is not in it; a test reads that
  // through LastEdit.
  w.Key("acceptance_order");
  w.Int(1);
  w.Key("accepted_at");
  w.String("2026-01-02T03:04:05Z");
  w.Key("admission");
  w.String("accepted");
  w.Key("blocking_reason");
  w.Null();
  w.Key("client_id");
  w.Null();
  w.Key("delivery");
  w.String("pending");
  w.Key("http_status");
  w.Int(202);
  w.Key("id");
  w.String(id);
  w.Key("kind");
  w.String("message");
  w.Key("problem");
  w.Null();
  w.Key("session_id");
  w.String(session);
  w.Key("transcript_position");
  w.Null();
  w.Key("turn");
  w.Null();
  w.EndObject();
  w.EndObject();
  return ServerResponse::Json(200, std::move(out));
}

ServerResponse QuestionSets::drop(ServerRequest& request) {
  std::scoped_lock lock(mu_);
  auto it = queued_.find(
      Key{std::string(request.Param("session_id")), std::string(request.Param("item_id"))});
  if (it == queued_.end()) return noInput();
  // The hold and the edit go with the entry, so Held then gives false and LastEdit nullopt.
  queued_.erase(it);
  return ServerResponse::Json(200, "{}");
}

std::vector<FamilyRoute> QuestionSets::Routes() {
  // Turns a handler method into the shape a route calls, ignoring the FaultPlan. The lambdas
  // capture this, so the object must outlive the routes it hands out. settle also needs a status
  // and so gets lambdas of its own.
  auto plain = [this](ServerResponse (QuestionSets::*fn)(ServerRequest&)) {
    return [this, fn](ServerRequest& r, const FaultPlan&) { return (this->*fn)(r); };
  };
  return {
      {"GET", "/extensions/questions/sessions/{session_id}", plain(&QuestionSets::list), 0},
      {"POST", "/extensions/questions/sets/{set_id}/answer",
       [this](ServerRequest& r, const FaultPlan&) { return settle(r, "answered"); }, 65536},
      {"POST", "/extensions/questions/sets/{set_id}/dismiss",
       [this](ServerRequest& r, const FaultPlan&) { return settle(r, "dismissed"); }, 65536},
      {"POST", "/sessions/{session_id}/inputs/{input_id}/hold", plain(&QuestionSets::hold), 1024},
      {"DELETE", "/sessions/{session_id}/inputs/{input_id}/hold", plain(&QuestionSets::release), 0},
      {"POST", "/sessions/{session_id}/inputs/{input_id}/edit", plain(&QuestionSets::edit),
       1 << 20},
      {"DELETE", "/extensions/mail/sessions/{session_id}/queue/{item_id}",
       plain(&QuestionSets::drop), 1024},
  };
}

}  // namespace veltra::testdaemon
