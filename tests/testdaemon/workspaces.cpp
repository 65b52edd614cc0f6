/*
 * Serves the directory, host and workspace-move routes of a test daemon from values kept in
 * memory. Tests prepare those values through the setters, requests come in through the table built
 * by Routes, and one mutex guards what the two sides share. The two listing handlers and the probe
 * hold it from their first look at the state until the reply is built, so a setter takes effect
 * between requests and not in the middle of one. The move handler works differently: it checks the
 * request against a session record obtained from the sessions family and takes the mutex only to
 * note the move.
 */
#include "testdaemon/workspaces.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <optional>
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
// The sessions family is fetched from the same Families object that will hold this one, because
// the move route has to check requests against its records.
const RegisterFamily<Workspaces> kWorkspacesRegistered("workspaces", [](Families& f) {
  return std::make_unique<Workspaces>(f.Get<Sessions>());
});
}  // namespace

namespace {

// The page number of a cursor "c<N>"; absent for anything else.
std::optional<size_t> workspacesPageOf(std::string_view cursor, std::string_view prefix) {
  // The prefix comes from the caller: "c" for directory pages, "h" for host listings, where the
  // number is the index of the first host and not a page number. substr stops at the end of the
  // text, so a cursor shorter than the prefix just compares unequal.
  if (cursor.substr(0, prefix.size()) != prefix) return std::nullopt;
  cursor.remove_prefix(prefix.size());
  size_t n = 0;
  auto [end, ec] = std::from_chars(cursor.data(), cursor.data() + cursor.size(), n);
  // The whole rest must be digits: "c" alone and "c-1" fail to parse, a number too large for
  // size_t reports an error, and "c2x" stops before its end.
  if (ec != std::errc() || end != cursor.data() + cursor.size()) return std::nullopt;
  return n;
}

// An absent member and one that is not a string both come back as "", so callers cannot tell these
// cases from an empty string.
std::string workspacesStringMember(json::Value object, std::string_view key) {
  std::string out;
  if (auto v = object.Find(key); v && v->IsString()) v->AppendString(out);
  return out;
}

// A copy of value with the workspace replaced where a session record names
// it: its own "workspace", its location's "path" and its configuration's.
void moved(json::Writer& w, json::Value value, std::string_view path,
           const std::string& workspace) {
  // Only objects are rebuilt member by member; any other value is copied as it was written.
  if (!value.IsObject()) {
    w.Raw(value.Raw());
    return;
  }
  w.BeginObject();
  std::string key;
  for (const json::Member& m : value.Members()) {
    key.clear();
    m.key.AppendString(key);
    w.Key(key);
    // The dotted path tells equal keys at different depths apart. Inside "configuration_resource"
    // and then "value", the key "workspace" becomes "configuration_resource.value.workspace",
    // while a "workspace" below some other member never matches.
    const std::string inner = path.empty() ? key : fmt::format("{}.{}", path, key);
    if (inner == "workspace" || inner == "location.path" ||
        inner == "configuration_resource.value.workspace") {
      w.String(workspace);
    } else if (inner == "location" || inner == "configuration_resource" ||
               inner == "configuration_resource.value") {
      // Recursion enters only the objects that lead to a replaced member, so everything else keeps
      // its exact text. Members are replaced but not added: a record without "location" gets none.
      moved(w, m.value, inner, workspace);
    } else {
      w.Raw(m.value.Raw());
    }
  }
  w.EndObject();
}

ServerResponse badCursor() {
  return ServerResponse::Problem(400, "invalid_cursor", "the page cursor is not known");
}

}  // namespace

Workspaces::Workspaces(Sessions& sessions) : sessions_(sessions) {}

std::vector<FamilyRoute> Workspaces::Routes() {
  // Adapts a member function to the route signature and drops the fault plan, which these handlers
  // do not use. The lambda keeps this, so the object must outlive the routes it returned.
  auto plain = [this](ServerResponse (Workspaces::*fn)(ServerRequest&)) {
    return [this, fn](ServerRequest& r, const FaultPlan&) { return (this->*fn)(r); };
  };
  return {
      {"GET", "/workspaces", plain(&Workspaces::getWorkspaces)},
      {"GET", "/hosts", plain(&Workspaces::listHosts)},
      {"POST", "/hosts/{host}/probe", plain(&Workspaces::probeHost)},
      {"POST", "/sessions/{session_id}/workspace", plain(&Workspaces::moveWorkspace)},
  };
}

void Workspaces::SetDirectory(std::string location, std::vector<std::string> pages) {
  std::scoped_lock lock(mu_);
  // A second call for the same location replaces its whole list of pages.
  directories_[std::move(location)] = std::move(pages);
}

std::vector<std::string> Workspaces::DirectoryQueries() const {
  std::scoped_lock lock(mu_);
  return directory_queries_;
}

void Workspaces::AddHost(std::string target, std::string state) {
  std::scoped_lock lock(mu_);
  // Targets are not checked for duplicates; a later probe finds the first host with a matching
  // target.
  hosts_.push_back(host{std::move(target), std::move(state), 0});
}

void Workspaces::SetHostPageSize(size_t size) {
  std::scoped_lock lock(mu_);
  // At least 1, because with 0 a page would end where it began and its next cursor would lead back
  // to the same place for ever.
  host_page_size_ = std::max<size_t>(size, 1);
}

void Workspaces::SetProbeListings(int64_t listings) {
  std::scoped_lock lock(mu_);
  probe_listings_ = listings;
}

void Workspaces::SetProbeAnswerTarget(std::string target) {
  std::scoped_lock lock(mu_);
  probe_answer_target_ = std::move(target);
}

ServerResponse Workspaces::getWorkspaces(ServerRequest& request) {
  const std::string location(request.Query("location").value_or(""));
  std::scoped_lock lock(mu_);
  // Noted before the lookup, so requests answered with 404 or a bad cursor are recorded too.
  directory_queries_.push_back(request.raw_query);
  auto it = directories_.find(location);
  if (it == directories_.end()) {
    return ServerResponse::Problem(404, "workspace_not_found", "no such directory");
  }
  size_t page = 0;
  if (auto next = request.Query("next")) {
    auto n = workspacesPageOf(*next, "c");
    // Pages count from 0, so "c1" is valid only when the directory has two pages or more.
    if (!n || *n >= it->second.size()) return badCursor();
    page = *n;
  }
  return ServerResponse::Json(200, it->second[page]);
}

void Workspaces::writeHost(std::string& out, const host& h) {
  json::Writer w(out);
  w.BeginObject();
  w.Key("architecture");
  w.String("x86_64");
  w.Key("authentication");
  w.BeginObject();
  w.Key("control_path");
  w.String(fmt::format("/tmp/ssh-{}", h.target));
  w.Key("instructions");
  w.String("");
  w.Key("ssh_target");
  w.String(h.target);
  w.EndObject();
  w.Key("detail");
  w.Null();
  w.Key("home");
  w.String("/home/u");
  w.Key("observed_at");
  w.Null();
  w.Key("os");
  w.String("linux");
  w.Key("state");
  w.String(h.state);
  // "step" is present only while the host is probing; in other states the member is left out
  // rather than null.
  if (h.state == "probing") {
    w.Key("step");
    w.String("connecting");
  }
  w.Key("target");
  w.String(h.target);
  w.EndObject();
}

ServerResponse Workspaces::listHosts(ServerRequest& request) {
  const std::optional<std::string_view> target = request.Query("target");
  std::scoped_lock lock(mu_);
  // Pointers and not copies, so that the countdown below changes the stored hosts. They stay valid
  // because the lock is held and nothing is added to hosts_ meanwhile.
  std::vector<host*> listed;
  for (host& h : hosts_) {
    if (!target || h.target == *target) listed.push_back(&h);
  }
  size_t first = 0;
  if (auto next = request.Query("next")) {
    // The index counts within the filtered list, so a client must repeat the same "target" when it
    // follows a cursor.
    auto n = workspacesPageOf(*next, "h");
    if (!n || *n >= listed.size()) return badCursor();
    first = *n;
  }
  // With five hosts and a page size of 2, the pages start at 0, 2 and 4; their next values are
  // "h2", "h4" and null.
  const size_t end = std::min(listed.size(), first + host_page_size_);
  std::string out = "{\"items\":[";
  for (size_t i = first; i < end; ++i) {
    host& h = *listed[i];
    // Only hosts on the page being sent count down. With two listings set, the first two replies
    // show "probing" (2 to 1, 1 to 0) and the third shows the settled state, since the change
    // happens before the host is written.
    if (h.state == "probing") {
      if (h.listings_left > 0) {
        --h.listings_left;
      } else {
        h.state = probe_settles_;
      }
    }
    if (i > first) out += ",";
    writeHost(out, h);
  }
  out += "],\"next\":";
  out += end < listed.size() ? fmt::format("\"h{}\"", end) : "null";
  out += "}";
  return ServerResponse::Json(200, std::move(out));
}

ServerResponse Workspaces::probeHost(ServerRequest& request) {
  const std::string target(request.Param("host"));
  std::scoped_lock lock(mu_);
  auto it =
      std::find_if(hosts_.begin(), hosts_.end(), [&](const host& h) { return h.target == target; });
  // Probing an unknown target adds it as a host. Its empty state is never seen, as the next line
  // sets it.
  if (it == hosts_.end()) it = hosts_.insert(hosts_.end(), host{target, "", 0});
  it->state = "probing";
  // A repeated probe starts the countdown again from the full number.
  it->listings_left = probe_listings_;
  // The substitute target goes into a copy, so only this reply names it and later listings keep
  // the probed name.
  host answer = *it;
  if (!probe_answer_target_.empty()) answer.target = probe_answer_target_;
  std::string out;
  writeHost(out, answer);
  return ServerResponse::Json(202, std::move(out));
}

void Workspaces::SetProbeSettles(std::string state) {
  std::scoped_lock lock(mu_);
  // Read when a host settles and not when it is probed, so it also affects hosts that are already
  // probing.
  probe_settles_ = std::move(state);
}

std::vector<Workspaces::WorkspaceMove> Workspaces::Moves() const {
  std::scoped_lock lock(mu_);
  return moves_;
}

ServerResponse Workspaces::moveWorkspace(ServerRequest& request) {
  const std::string id(request.Param("session_id"));
  // The checks run in a fixed order, and the first that fails decides the reply: unknown session
  // 404, unusable body 422, no If-Match 428, stale If-Match 412, other family revision 409.
  std::optional<std::string> record = sessions_.Record(id);
  if (!record) return ServerResponse::Problem(404, "session_not_found", "no session with this id");
  auto session = json::Parse(*record);
  auto body = json::Parse(request.body);
  if (!session.ok() || !body.ok() || !body->Root().IsObject()) {
    return ServerResponse::Problem(422, "invalid_request", "the body must be a JSON object");
  }
  const std::string ifMatch(request.Header("If-Match"));
  if (ifMatch.empty()) {
    return ServerResponse::Problem(428, "precondition_required", "send If-Match");
  }
  // An exact text comparison: the header must repeat the record's "configuration_etag" character
  // for character, including any quotes.
  if (ifMatch != workspacesStringMember(session->Root(), "configuration_etag")) {
    return ServerResponse::Problem(412, "precondition_failed", "the session has changed");
  }
  if (workspacesStringMember(body->Root(), "family_revision") !=
      workspacesStringMember(session->Root(), "family_revision")) {
    return ServerResponse::Problem(409, "family_changed", "the session family has changed");
  }
  const std::string workspace = workspacesStringMember(body->Root(), "workspace");
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("move");
  w.Null();
  w.Key("session");
  moved(w, session->Root(), "", workspace);
  w.EndObject();
  std::scoped_lock lock(mu_);
  // Reached only after all checks have passed, so refused moves do not appear in Moves.
  moves_.push_back(WorkspaceMove{id, workspace, ifMatch});
  return ServerResponse::Json(200, std::move(out));
}

}  // namespace veltra::testdaemon
