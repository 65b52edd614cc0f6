/*
 * Answers the webhook requests from maps held in memory, with one mutex over all of them. A change
 * with a body parses it first, then takes the lock, finds its record, checks If-Match against the
 * current tag, edits the record and raises its version, which makes the old tag stale. hooks_
 * finds a hook by id while order_ keeps creation order, so create and remove must update both.
 * Functions ending in Locked expect the caller to hold mu_ and do not take it themselves. Replies
 * to changes also report a notification outcome, which tests set beforehand and which never undoes
 * the change.
 */
#include "testdaemon/webhooks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <utility>

#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "platform/sys/crypto.hpp"
#include "testdaemon/family_json.hpp"
#include "testdaemon/registry.hpp"

namespace veltra::testdaemon {

using http::ServerRequest;
using http::ServerResponse;

// The family registers itself with every test daemon (registry.hpp).
namespace {
const RegisterFamily<Webhooks> kWebhooksRegistered("webhooks");
}  // namespace

namespace {

ServerResponse noHook() {
  return ServerResponse::Problem(404, "hook_not_found", "no webhook with this id");
}

std::string newSecret() {
  auto bytes = sys::RandomBytes(16);
  return "whsec_" + (bytes.ok() ? sys::HexEncode(*bytes) : std::string("fixed"));
}

// The secret is not written here; changeLocked adds it beside the resource when asked, so listings
// do not show it. Tag and revision both come from version: hook-1 at version 3 has revision r3 and
// the tag "hook-1-3".
void writeResource(json::Writer& w, const Webhooks::hook& h) {
  w.BeginObject();
  w.Key("etag");
  w.String(h.etag());
  w.Key("url");
  w.String("/extensions/webhooks/hooks/" + h.id);
  w.Key("value");
  w.BeginObject();
  w.Key("enabled");
  w.Bool(h.enabled);
  w.Key("id");
  w.String(h.id);
  w.Key("name");
  w.String(h.name);
  w.Key("revision");
  w.String(fmt::format("r{}", h.version));
  w.Key("session_id");
  w.String(h.session_id);
  w.Key("signature_header");
  w.String(h.header);
  w.Key("signature_prefix");
  w.String(h.prefix);
  w.EndObject();
  w.EndObject();
}

// The quotes belong to the value, as HTTP entity tags need them: session s1 at version 2 gives
// "perm-s1-2", quotes included. GET, PATCH and PermissionETag() all build the tag here, so they
// agree.
std::string permissionETag(std::string_view session, int64_t version) {
  return fmt::format("\"perm-{}-{}\"", session, version);
}

}  // namespace

std::string Webhooks::hook::etag() const { return fmt::format("\"{}-{}\"", id, version); }

// The pointer leads into hooks_, so use it only while mu_ is held and the hook is not erased.
Webhooks::hook* Webhooks::findLocked(std::string_view id) {
  auto it = hooks_.find(id);
  return it == hooks_.end() ? nullptr : &it->second;
}

const Webhooks::hook* Webhooks::findLocked(std::string_view id) const {
  auto it = hooks_.find(id);
  return it == hooks_.end() ? nullptr : &it->second;
}

void Webhooks::SetPageSize(int64_t size) {
  std::scoped_lock lock(mu_);
  page_size_ = size;
}

void Webhooks::SetNotificationFailure(std::string detail) {
  std::scoped_lock lock(mu_);
  notification_failure_ = std::move(detail);
}

// The version stays as it is, so a tag handed out earlier still matches. The reason shows up only
// in list().
Error Webhooks::Defer(const std::string& hookID, std::string detail) {
  std::scoped_lock lock(mu_);
  hook* h = findLocked(hookID);
  if (!h) return Errorf("no hook {}", hookID);
  h->deferral = std::move(detail);
  return {};
}

size_t Webhooks::HookCount() const {
  std::scoped_lock lock(mu_);
  return hooks_.size();
}

std::vector<std::string> Webhooks::HookIDs() const {
  std::scoped_lock lock(mu_);
  return order_;
}

std::optional<std::string> Webhooks::Secret(const std::string& hookID) const {
  std::scoped_lock lock(mu_);
  const hook* h = findLocked(hookID);
  if (!h) return std::nullopt;
  return h->secret;
}

std::optional<std::string> Webhooks::ETag(const std::string& hookID) const {
  std::scoped_lock lock(mu_);
  const hook* h = findLocked(hookID);
  if (!h) return std::nullopt;
  return h->etag();
}

// A session with no record yet gets version 1, the version a new record starts with, so the tag
// here matches what the first GET will send. The lookup uses find because operator[] would insert,
// which a const method cannot do.
std::optional<std::string> Webhooks::PermissionETag(const std::string& sessionID) const {
  std::scoped_lock lock(mu_);
  auto it = permissions_.find(sessionID);
  return permissionETag(sessionID, it == permissions_.end() ? 1 : it->second.version);
}

std::vector<std::string> Webhooks::ListQueries() const {
  std::scoped_lock lock(mu_);
  return list_queries_;
}

// An empty failure text means success: code and detail are null and state is "sent". Otherwise the
// code is fixed and detail is the text set by the test.
void Webhooks::writeNotificationLocked(std::string& out) const {
  json::Writer w(out);
  w.BeginObject();
  w.Key("code");
  if (notification_failure_.empty()) {
    w.Null();
  } else {
    w.String("notification_failed");
  }
  w.Key("detail");
  if (notification_failure_.empty()) {
    w.Null();
  } else {
    w.String(notification_failure_);
  }
  w.Key("state");
  w.String(notification_failure_.empty() ? "sent" : "failed");
  w.EndObject();
}

// The reply to a change; the secret is shown only when given.
std::string Webhooks::changeLocked(const hook& h, const std::string* secret) const {
  std::string notification;
  writeNotificationLocked(notification);
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("notification");
  w.Raw(notification);
  w.Key("resource");
  writeResource(w, h);
  if (secret) {
    w.Key("secret");
    w.String(*secret);
  }
  w.EndObject();
  return out;
}

// ---- hooks -------------------------------------------------------------------------------------

ServerResponse Webhooks::list(const ServerRequest& request) {
  const std::optional<std::string_view> session = request.Query("session_id");
  int64_t limit = 50;
  if (auto l = request.Query("limit")) {
    if (std::from_chars(l->data(), l->data() + l->size(), limit).ec != std::errc() || limit < 1) {
      return ServerResponse::Problem(400, "invalid_request", "limit must be a positive integer");
    }
  }
  size_t offset = 0;
  // A cursor is "p" and a position in the filtered list, so a client must repeat the same
  // session_id on the next page. Without a cursor the list starts at 0.
  if (auto next = request.Query("next")) {
    if (!next->starts_with("p") ||
        std::from_chars(next->data() + 1, next->data() + next->size(), offset).ec != std::errc()) {
      return ServerResponse::Problem(400, "invalid_request", "unknown page cursor");
    }
  }
  std::scoped_lock lock(mu_);
  list_queries_.push_back(request.raw_query);
  // The smaller of the two wins: with page_size_ at 200, a limit of 500 gives at most 200 items,
  // and no limit gives at most 50.
  const size_t size = static_cast<size_t>(std::min(limit, page_size_));
  std::vector<const hook*> matching;
  // Walking order_ keeps creation order; hooks_ is sorted by text, where hook-10 comes before
  // hook-2.
  for (const std::string& id : order_) {
    const hook* h = findLocked(id);
    if (h && (!session || h->session_id == *session)) matching.push_back(h);
  }
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("items");
  w.BeginArray();
  for (size_t i = offset; i < matching.size() && i < offset + size; ++i) {
    const hook& h = *matching[i];
    w.BeginObject();
    w.Key("configuration_resource");
    writeResource(w, h);
    w.Key("deferral_reason");
    if (h.deferral) {
      w.BeginObject();
      w.Key("code");
      w.String("deferred");
      w.Key("detail");
      w.String(*h.deferral);
      w.EndObject();
    } else {
      w.Null();
    }
    w.Key("delivery_url");
    w.String("https://hooks.example/" + h.id);
    w.Key("pending_count");
    w.Int(h.deferral ? 2 : 0);
    w.EndObject();
  }
  w.EndArray();
  w.Key("next");
  // With five matches and a limit of 2, the cursors are p2 and p4; at p4, 4 + 2 is not below 5, so
  // next is null and paging ends.
  if (offset + size < matching.size()) {
    w.String(fmt::format("p{}", offset + size));
  } else {
    w.Null();
  }
  w.EndObject();
  return ServerResponse::Json(200, std::move(out));
}

ServerResponse Webhooks::create(const ServerRequest& request) {
  auto doc = json::Parse(request.body);
  if (!doc.ok() || !doc->Root().IsObject()) {
    return ServerResponse::Problem(400, "invalid_request", "a webhook is an object");
  }
  const json::Value root = doc->Root();
  auto name = StringMember(root, "name");
  auto session = StringMember(root, "session_id");
  if (!name || !session) {
    return ServerResponse::Problem(422, "invalid_request", "a webhook needs a name and a session");
  }
  std::scoped_lock lock(mu_);
  hook h;
  // Numbers come from a counter that only goes up, so a deleted hook's id is not given out again.
  // The body has been checked by now, so a refused request uses up no number.
  h.id = fmt::format("hook-{}", next_++);
  h.session_id = *session;
  h.name = *name;
  h.secret = StringMember(root, "secret").value_or(newSecret());
  if (auto v = StringMember(root, "signature_header")) h.header = *v;
  if (auto v = StringMember(root, "signature_prefix")) h.prefix = *v;
  if (auto v = BoolMember(root, "enabled")) h.enabled = *v;
  order_.push_back(h.id);
  // emplace gets references, and the pair copies its key from h.id before the move empties h;
  // order_ had to take the id earlier for the same reason. From here on read only made: a map
  // keeps its elements in place, so the reference holds while the lock does.
  const hook& made = hooks_.emplace(h.id, std::move(h)).first->second;
  return ServerResponse::Json(201, changeLocked(made, &made.secret));
}

ServerResponse Webhooks::patch(const ServerRequest& request) {
  auto doc = json::Parse(request.body);
  if (!doc.ok() || !doc->Root().IsObject()) {
    return ServerResponse::Problem(400, "invalid_request", "a webhook change is an object");
  }
  const json::Value root = doc->Root();
  std::scoped_lock lock(mu_);
  hook* h = findLocked(request.Param("hook_id"));
  if (!h) return noHook();
  // Check and change happen under one lock, so of two requests with the same tag only the first
  // gets through; the second meets the raised version.
  if (auto refused = CheckIfMatch(request, h->etag())) return *refused;
  if (auto v = BoolMember(root, "enabled")) h->enabled = *v;
  if (auto v = StringMember(root, "name")) h->name = *v;
  if (auto v = StringMember(root, "signature_header")) h->header = *v;
  if (auto v = StringMember(root, "signature_prefix")) h->prefix = *v;
  // Raised even when the body named no known member, so each accepted PATCH gives a new tag.
  ++h->version;
  return ServerResponse::Json(200, changeLocked(*h, nullptr));
}

ServerResponse Webhooks::rotate(const ServerRequest& request) {
  auto doc = json::Parse(request.body);
  if (!doc.ok() || !doc->Root().IsObject()) {
    return ServerResponse::Problem(400, "invalid_request", "a rotation is an object");
  }
  std::optional<std::string> given = StringMember(doc->Root(), "secret");
  std::scoped_lock lock(mu_);
  hook* h = findLocked(request.Param("hook_id"));
  if (!h) return noHook();
  if (auto refused = CheckIfMatch(request, h->etag())) return *refused;
  h->secret = given.value_or(newSecret());
  ++h->version;
  return ServerResponse::Json(200, changeLocked(*h, &h->secret));
}

ServerResponse Webhooks::remove(const ServerRequest& request) {
  std::scoped_lock lock(mu_);
  // The id is copied out because h points at nothing once the hook is erased, and the reply still
  // needs it.
  const std::string id(request.Param("hook_id"));
  hook* h = findLocked(id);
  if (!h) return noHook();
  if (auto refused = CheckIfMatch(request, h->etag())) return *refused;
  hooks_.erase(id);
  std::erase(order_, id);
  std::string notification;
  writeNotificationLocked(notification);
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("id");
  w.String(id);
  w.Key("notification");
  w.Raw(notification);
  w.EndObject();
  return ServerResponse::Json(200, std::move(out));
}

// ---- the agent's permission --------------------------------------------------------------------

namespace {
void writePermission(json::Writer& w, std::string_view session, const Webhooks::permission& p) {
  w.BeginObject();
  w.Key("agent_manage");
  w.Bool(p.agent_manage);
  w.Key("revision");
  w.String(fmt::format("r{}", p.version));
  w.Key("session_id");
  w.String(session);
  w.EndObject();
}
}  // namespace

ServerResponse Webhooks::getPermission(const ServerRequest& request) {
  const std::string session(request.Param("session_id"));
  std::scoped_lock lock(mu_);
  // operator[] makes a record with the defaults (agent_manage false, version 1) for a session not
  // seen before, so the first read already has an answer and a tag.
  const permission& p = permissions_[session];
  std::string out;
  json::Writer w(out);
  writePermission(w, session, p);
  auto reply = ServerResponse::Json(200, std::move(out));
  reply.SetHeader("ETag", permissionETag(session, p.version));
  return reply;
}

ServerResponse Webhooks::patchPermission(const ServerRequest& request) {
  auto doc = json::Parse(request.body);
  if (!doc.ok() || !doc->Root().IsObject()) {
    return ServerResponse::Problem(400, "invalid_request", "a permission change is an object");
  }
  std::optional<bool> allowed = BoolMember(doc->Root(), "agent_manage");
  const std::string session(request.Param("session_id"));
  std::scoped_lock lock(mu_);
  permission& p = permissions_[session];
  if (auto refused = CheckIfMatch(request, permissionETag(session, p.version))) return *refused;
  if (allowed) p.agent_manage = *allowed;
  // Must come before the reply is written, which reads version for both revision and tag. A body
  // without agent_manage changes only the version.
  ++p.version;
  std::string notification;
  writeNotificationLocked(notification);
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("notification");
  w.Raw(notification);
  w.Key("resource");
  w.BeginObject();
  w.Key("etag");
  w.String(permissionETag(session, p.version));
  w.Key("url");
  w.String("/extensions/webhooks/permissions/" + session);
  w.Key("value");
  writePermission(w, session, p);
  w.EndObject();
  w.EndObject();
  return ServerResponse::Json(200, std::move(out));
}

// --- the daemon's routes ---

std::vector<FamilyRoute> Webhooks::Routes() {
  // 64 << 10 is 65536; the GET routes and the DELETE, whose handlers read no body, pass 0 instead.
  constexpr uint64_t kBody = 64 << 10;
  // Each handler captures this, so the object must outlive the routes.
  return {
      {"GET", "/extensions/webhooks/hooks",
       [this](ServerRequest& r, const FaultPlan&) { return list(r); }, 0},
      {"POST", "/extensions/webhooks/hooks",
       [this](ServerRequest& r, const FaultPlan&) { return create(r); }, kBody},
      {"PATCH", "/extensions/webhooks/hooks/{hook_id}",
       [this](ServerRequest& r, const FaultPlan&) { return patch(r); }, kBody},
      {"DELETE", "/extensions/webhooks/hooks/{hook_id}",
       [this](ServerRequest& r, const FaultPlan&) { return remove(r); }, 0},
      {"POST", "/extensions/webhooks/hooks/{hook_id}/secret",
       [this](ServerRequest& r, const FaultPlan&) { return rotate(r); }, kBody},
      {"GET", "/extensions/webhooks/permissions/{session_id}",
       [this](ServerRequest& r, const FaultPlan&) { return getPermission(r); }, 0},
      {"PATCH", "/extensions/webhooks/permissions/{session_id}",
       [this](ServerRequest& r, const FaultPlan&) { return patchPermission(r); }, kBody},
  };
}

}  // namespace veltra::testdaemon
