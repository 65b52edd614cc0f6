/*
 * Serves the attachment of an ACP adapter to a session: attach records the token as holder and
 * returns where the session stands, renew confirms the token and release gives it up. Each request
 * first passes through admit, which logs it for Calls and refuses unknown sessions. holders_ maps
 * a session to its one current token, and both it and the log are guarded by mu_. Turns, event
 * positions and history come from the three other families given at construction.
 */
#include "testdaemon/acp_attachments.hpp"

#include <utility>

#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "testdaemon/events.hpp"
#include "testdaemon/history.hpp"
#include "testdaemon/registry.hpp"
#include "testdaemon/sessions.hpp"

namespace veltra::testdaemon {

using http::ServerRequest;
using http::ServerResponse;

// The family registers itself with every test daemon (registry.hpp).
namespace {
const RegisterFamily<ACPAttachments> kAcpAttachmentsRegistered("acp_attachments", [](Families& f) {
  return std::make_unique<ACPAttachments>(f.Get<Sessions>(), f.Get<SessionEvents>(),
                                          f.Get<SessionHistories>());
});
}  // namespace

namespace {

ServerResponse noContent() {
  ServerResponse r;
  r.status = 204;
  return r;
}

// Keeps a missing header apart from an empty one; the value is copied, so it can outlive the
// request in the call log.
std::optional<std::string> header(const ServerRequest& request, std::string_view name) {
  if (const std::string* v = http::FindHeader(request.headers, name)) return *v;
  return std::nullopt;
}

}  // namespace

// Returns a copy, so a test can walk the list while further requests are being logged.
std::vector<ACPAttachments::Call> ACPAttachments::Calls() const {
  std::scoped_lock lock(mu_);
  return calls_;
}

std::optional<std::string> ACPAttachments::Holder(std::string_view session) const {
  std::scoped_lock lock(mu_);
  auto it = holders_.find(session);
  if (it == holders_.end()) return std::nullopt;
  return it->second;
}

// Gives a refusal to send back, or nothing when the handler may go on. Call it before locking mu_,
// as it takes that lock itself.
std::optional<ServerResponse> ACPAttachments::admit(const ServerRequest& request) {
  {
    std::scoped_lock lock(mu_);
    // Logged before any check, so refused requests show up in Calls as well.
    calls_.push_back({request.method, request.path, header(request, "Veltra-Attachment-Token"),
                      header(request, "Content-Type"), request.body});
  }
  if (!sessions_.Exists(request.Param("session_id"))) {
    return ServerResponse::Problem(404, "session_not_found", "no such session");
  }
  return std::nullopt;
}

ServerResponse ACPAttachments::attach(const ServerRequest& request) {
  if (auto refused = admit(request)) return *refused;
  const std::string session(request.Param("session_id"));
  auto token = header(request, "Veltra-Attachment-Token");
  auto body = json::Parse(request.body);
  // The workspace and mcp_servers members need only be present; their contents are not examined
  // here. A refusal at this point leaves the current holder in place.
  if (!token || token->empty() || !body.ok() || !body->Root().IsObject() ||
      !body->Root().Find("workspace") || !body->Root().Find("mcp_servers")) {
    return ServerResponse::Problem(400, "invalid_request",
                                   "an attachment needs a token, a workspace and mcp_servers");
  }
  {
    std::scoped_lock lock(mu_);
    // With token A held, an attach with token B succeeds, and A's next renew or release gets 409.
    holders_[session] = *token;  // a new attachment takes over
  }
  // An attached adapter follows one stream for the attachment's life and
  // does not reconnect, so the session's streams stay open while it is held.
  events_.SetHold(session, true);
  events_.SetGreeting(session, true);
  // Where the session's event stream stands now, so that the adapter's
  // stream takes up right after it; then what runs in the session, handed
  // over as it is. Read in this order, a turn that ends in between is seen
  // ending by the new holder's stream rather than missed.
  const std::string generation = events_.Generation(session);
  const int64_t sequence = events_.Sequence(session);
  const int64_t cutoff = histories_.LastPosition(session);
  const Sessions::Work work = sessions_.WorkOf(session);
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("active_turn");
  // Without a running turn active_turn is null as a whole; with one, only acp_input_id may be
  // null.
  if (work.turn_id) {
    w.BeginObject();
    w.Key("acp_input_id");
    if (work.acp_input_id) {
      w.String(*work.acp_input_id);
    } else {
      w.Null();
    }
    w.Key("turn_id");
    w.String(*work.turn_id);
    w.EndObject();
  } else {
    w.Null();
  }
  w.Key("cursor");
  w.BeginObject();
  w.Key("generation");
  w.String(generation);
  w.Key("sequence");
  w.Int(sequence);
  w.EndObject();
  w.Key("history_cutoff");
  w.Int(cutoff);
  w.Key("lease");
  w.BeginObject();
  w.Key("heartbeat_ms");
  // Three heartbeats of 10,000 ms fit into the 30,000 ms lease. These are figures for the adapter:
  // renew starts no timer, and a holder stays until it releases or is replaced.
  w.Int(10000);
  w.Key("lease_ms");
  w.Int(30000);
  w.EndObject();
  w.Key("output_boundaries");
  w.BeginArray();
  w.EndArray();
  w.Key("pending_input_ids");
  w.BeginArray();
  for (const std::string& id : work.pending_input_ids) w.String(id);
  w.EndArray();
  w.Key("session_id");
  w.String(session);
  w.EndObject();
  return ServerResponse::Json(200, std::move(out));
}

ServerResponse ACPAttachments::renew(const ServerRequest& request) {
  if (auto refused = admit(request)) return *refused;
  std::scoped_lock lock(mu_);
  auto it = holders_.find(request.Param("session_id"));
  // A missing header is an empty optional, which never equals a stored token, so it gets the same
  // 409 as a wrong one.
  if (it == holders_.end() || header(request, "Veltra-Attachment-Token") != it->second) {
    return ServerResponse::Problem(409, "attachment_lost", "the attachment is not held");
  }
  return noContent();
}

ServerResponse ACPAttachments::release(const ServerRequest& request) {
  if (auto refused = admit(request)) return *refused;
  std::scoped_lock lock(mu_);
  auto it = holders_.find(request.Param("session_id"));
  if (it == holders_.end() || header(request, "Veltra-Attachment-Token") != it->second) {
    return ServerResponse::Problem(409, "attachment_lost", "the attachment is not held");
  }
  holders_.erase(it);
  // Reached only with the current token, so an adapter that has been replaced cannot end the hold
  // its successor relies on.
  events_.SetHold(std::string(request.Param("session_id")), false);
  return noContent();
}

// The last number is 1 << 20, or 1,048,576, for attach, whose body carries the workspace and
// mcp_servers, and 1 << 16, or 65,536, for the two calls that read only the token.
std::vector<FamilyRoute> ACPAttachments::Routes() {
  return {
      {"PUT", "/sessions/{session_id}/acp-attachment",
       [this](ServerRequest& r, const FaultPlan&) { return attach(r); }, 1 << 20},
      {"POST", "/sessions/{session_id}/acp-attachment/renew",
       [this](ServerRequest& r, const FaultPlan&) { return renew(r); }, 1 << 16},
      {"DELETE", "/sessions/{session_id}/acp-attachment",
       [this](ServerRequest& r, const FaultPlan&) { return release(r); }, 1 << 16},
  };
}

}  // namespace veltra::testdaemon
