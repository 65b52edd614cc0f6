/*
 * Plays the daemon's side of moving a session elsewhere, with no data copied. A move request
 * creates a record in transfers_, in state "copying", or "failed" when a test has set an error. A
 * read turns "copying" into "ready", and finish turns "ready" into "completed". Move, get and
 * finish share moveJSON for their successful replies, while preflight leaves no record behind.
 * Setters and handlers meet in the members guarded by mu_, a plain mutex, so code that runs with
 * it held must not lock it again.
 */
#include "testdaemon/transfers.hpp"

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
const RegisterFamily<Transfers> kTransfersRegistered("transfers", [](Families& f) {
  return std::make_unique<Transfers>(f.Get<Sessions>());
});
}  // namespace

namespace {

// Used for the preflight estimate and for a move's progress, so the two agree on the size.
constexpr int64_t kTransferBytes = 4096;

ServerResponse transfersNoSession() {
  return ServerResponse::Problem(404, "session_not_found", "no session with this id");
}

ServerResponse noTransfer() {
  return ServerResponse::Problem(404, "transfer_not_found", "no transfer with this id");
}

// A missing member and one that is not a string both come back empty, so move can reject either
// with the same check as an empty string.
std::string transfersStringMember(json::Value object, std::string_view key) {
  std::string out;
  if (auto v = object.Find(key); v && v->IsString()) v->AppendString(out);
  return out;
}

void nullableString(json::Writer& w, std::string_view key, const std::string& v) {
  w.Key(key);
  if (v.empty()) {
    w.Null();
  } else {
    w.String(v);
  }
}

}  // namespace

Transfers::Transfers(const Sessions& sessions) : sessions_(sessions) {}

std::vector<FamilyRoute> Transfers::Routes() {
  // Adapts a member function to the route's handler signature and drops the fault plan. The
  // handlers capture this, so the Transfers object must outlive the routes.
  auto plain = [this](ServerResponse (Transfers::*fn)(ServerRequest&)) {
    return [this, fn](ServerRequest& r, const FaultPlan&) { return (this->*fn)(r); };
  };
  return {
      {"GET", "/transfers/preflight", plain(&Transfers::preflight)},
      {"POST", "/sessions/{session_id}/move", plain(&Transfers::move)},
      {"GET", "/transfers/{transfer_id}", plain(&Transfers::get)},
      {"POST", "/transfers/{transfer_id}/finish", plain(&Transfers::finish)},
  };
}

void Transfers::SetPreflightReply(std::string body) {
  std::scoped_lock lock(mu_);
  preflight_reply_ = std::move(body);
}

void Transfers::SetStateNames(std::string ready, std::string completed) {
  std::scoped_lock lock(mu_);
  ready_name_ = std::move(ready);
  completed_name_ = std::move(completed);
}

void Transfers::SetMoveError(std::string code, std::string detail) {
  std::scoped_lock lock(mu_);
  if (code.empty()) {
    move_error_.reset();
  } else {
    move_error_.emplace(std::move(code), std::move(detail));
  }
}

// Copies out the part of the records that tests may see; the target and the error stay behind. The
// result is a snapshot that later requests do not change.
std::map<std::string, Transfers::Transfer> Transfers::All() const {
  std::scoped_lock lock(mu_);
  std::map<std::string, Transfer> out;
  for (const auto& [id, t] : transfers_) out.emplace(id, t.seen);
  return out;
}

ServerResponse Transfers::preflight(ServerRequest& request) {
  const std::string session(request.Query("session_id").value_or(""));
  const std::string target(request.Query("target").value_or(""));
  // Checked ahead of the canned reply, so an unknown session gives 404 even when a test has
  // replaced the preflight body.
  if (!sessions_.Exists(session)) return transfersNoSession();
  std::scoped_lock lock(mu_);
  if (!preflight_reply_.empty()) return ServerResponse::Json(200, preflight_reply_);
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("available");
  w.Bool(true);
  w.Key("bytes");
  w.Int(kTransferBytes);
  w.Key("reason");
  w.Null();
  w.Key("runs_there");
  w.BeginArray();
  w.BeginObject();
  w.Key("alternatives");
  w.BeginArray();
  w.String("remote");
  w.EndArray();
  w.Key("model");
  w.String("m");
  w.Key("name");
  w.String("one");
  w.Key("ok");
  w.Bool(false);
  w.Key("profile");
  w.String("work");
  w.Key("reason");
  w.String("the profile is not configured there");
  w.Key("session_id");
  w.String(session);
  w.EndObject();
  w.EndArray();
  w.Key("sessions");
  w.BeginArray();
  w.String(session);
  w.EndArray();
  w.Key("target_daemon");
  w.BeginObject();
  w.Key("home");
  w.String("/home/u/.veltra");
  w.Key("host");
  // Drops the port: "box:8080" gives "box". Without a colon find returns npos, and substr then
  // keeps the whole target.
  w.String(target.substr(0, target.find(':')));
  w.Key("protocol");
  w.Int(4);
  w.EndObject();
  w.EndObject();
  return ServerResponse::Json(200, std::move(out));
}

// Takes no lock itself but reads the record and the state names, so the caller must hold mu_.
std::string Transfers::moveJSON(const std::string& id, const transfer& t) const {
  const bool done = t.seen.state != "copying";
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("bindings");
  w.BeginArray();
  w.BeginObject();
  w.Key("detail");
  w.String("the webhook follows the session");
  w.Key("error");
  w.Null();
  w.Key("id");
  w.String("h1");
  w.Key("kind");
  w.String("webhook");
  w.Key("label");
  w.String("deploys");
  w.Key("new_url");
  if (t.seen.state == "completed") {
    w.String("https://there/h1");
  } else {
    w.Null();
  }
  w.Key("old_url");
  w.String("https://here/h1");
  w.Key("status");
  w.String(t.seen.state == "completed" ? "moved" : "pending");
  w.EndObject();
  w.EndArray();
  w.Key("error");
  if (t.error) {
    w.BeginObject();
    w.Key("code");
    w.String(t.error->first);
    w.Key("detail");
    w.String(t.error->second);
    w.EndObject();
  } else {
    w.Null();
  }
  w.Key("id");
  w.String(id);
  w.Key("lost");
  w.BeginArray();
  w.String("running shell commands");
  w.EndArray();
  w.Key("progress");
  w.BeginObject();
  w.Key("bytes_done");
  w.Int(done ? kTransferBytes : 0);
  w.Key("bytes_total");
  w.Int(kTransferBytes);
  w.EndObject();
  w.Key("reason");
  w.Null();
  w.Key("session_id");
  w.String(t.seen.session);
  w.Key("state");
  // The record keeps the fixed names "ready" and "completed", which the handlers compare against;
  // the names a test chose are put in only here. With "checklist" set, a ready move reads
  // "checklist" yet can still be finished.
  if (t.seen.state == "ready") {
    w.String(ready_name_);
  } else if (t.seen.state == "completed") {
    w.String(completed_name_);
  } else {
    w.String(t.seen.state);
  }
  w.Key("target");
  w.String(t.target);
  nullableString(w, "target_home", done ? "/home/u/.veltra" : "");
  // The session keeps its own id at the target. Until completion the empty string makes
  // nullableString write null.
  nullableString(w, "target_session_id", t.seen.state == "completed" ? t.seen.session : "");
  w.EndObject();
  return out;
}

ServerResponse Transfers::move(ServerRequest& request) {
  const std::string session(request.Param("session_id"));
  if (!sessions_.Exists(session)) return transfersNoSession();
  auto doc = json::Parse(request.body);
  if (!doc.ok() || !doc->Root().IsObject()) {
    return ServerResponse::Problem(422, "invalid_request", "the body must be a JSON object");
  }
  const std::string id = transfersStringMember(doc->Root(), "transfer_id");
  const std::string target = transfersStringMember(doc->Root(), "target");
  if (id.empty() || target.empty()) {
    return ServerResponse::Problem(422, "invalid_request", "transfer_id and target are required");
  }
  std::scoped_lock lock(mu_);
  // One lookup both finds a repeat and creates a new record, so two requests with the same id
  // cannot both create it while mu_ is held.
  auto [it, created] = transfers_.try_emplace(id);
  transfer& t = it->second;
  if (created) {
    t.seen.session = session;
    t.seen.body = request.body;
    t.target = target;
    // The error is fixed when the move is created; a later SetMoveError affects new moves and
    // leaves this one as it was.
    t.error = move_error_;
    t.seen.state = t.error ? "failed" : "copying";
  } else if (t.seen.session != session) {
    // Returns before the counter, so a conflicting request does not count as a move. Only the
    // session is compared: a repeat with another target or body gets the first move back
    // unchanged.
    return ServerResponse::Problem(409, "transfer_conflict",
                                   "the transfer ID belongs to another move");
  }
  ++t.seen.moves;
  // A new move answers 202 even if it is created as failed, with the error inside the body; a
  // repeat answers 200 with the current state.
  return ServerResponse::Json(created ? 202 : 200, moveJSON(id, t));
}

ServerResponse Transfers::get(ServerRequest& request) {
  std::scoped_lock lock(mu_);
  auto it = transfers_.find(std::string(request.Param("transfer_id")));
  if (it == transfers_.end()) return noTransfer();
  transfer& t = it->second;
  // The reply is built before the state advances, so the first read still shows "copying" with 0
  // bytes done and the second shows "ready" with 4096. Swapping the two lines would hide "copying"
  // from reads.
  const std::string reply = moveJSON(it->first, t);
  if (t.seen.state == "copying") t.seen.state = "ready";
  return ServerResponse::Json(200, reply);
}

ServerResponse Transfers::finish(ServerRequest& request) {
  std::scoped_lock lock(mu_);
  auto it = transfers_.find(std::string(request.Param("transfer_id")));
  if (it == transfers_.end()) return noTransfer();
  transfer& t = it->second;
  // A completed move passes too, which makes a repeated finish answer 200 again. One that is
  // "copying" or "failed" gets 409, so a new move must be read once before it can be finished.
  if (t.seen.state != "ready" && t.seen.state != "completed") {
    return ServerResponse::Problem(409, "transfer_not_ready",
                                   fmt::format("the transfer is {}", t.seen.state));
  }
  t.seen.state = "completed";
  return ServerResponse::Json(200, moveJSON(it->first, t));
}

}  // namespace veltra::testdaemon
