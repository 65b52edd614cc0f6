/*
 * Keeps workspaces in groups, in memory, and serves a group's members in pages by GET and the
 * merging of two groups by POST. Both handlers reach a group through groupLocked, which makes a
 * group of one for a workspace it has not met, so even a read can add state. Two maps have to
 * agree: the groups with their members, and the group that each workspace belongs to. Changes to a
 * group raise its version, from which its ETag is made, and a merge must present the current ETags
 * of both groups. One mutex guards all of this together with the request logs; methods named
 * Locked expect the caller to hold it.
 */
#include "testdaemon/links.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "testdaemon/family_json.hpp"
#include "testdaemon/page_json.hpp"
#include "testdaemon/registry.hpp"

namespace veltra::testdaemon {

using http::ServerRequest;
using http::ServerResponse;

// The family registers itself with every test daemon (registry.hpp).
namespace {
const RegisterFamily<Links> kLinksRegistered("links");
}  // namespace

namespace {

constexpr std::string_view kConfigurationView = "configuration";
// Prefix of the page token: "members:4" continues at index 4 of the member list. resourceLocked
// writes it and read parses it.
constexpr std::string_view kMembersToken = "members:";

std::string configurationURL(std::string_view workspace) {
  return fmt::format("/extensions/links/groups?view=configuration&workspace={}",
                     pagejson::QueryEscape(workspace));
}

}  // namespace

// The quotes are part of the value: group-1 at version 3 gives "group-1-3" in quotes. With the id
// in it, groups at equal versions still have different tags.
std::string Links::etagOf(const std::string& id, const group& g) {
  return fmt::format("\"{}-{}\"", id, g.version);
}

// The reference points into groups_. mergeLocked holds one across a second call that may insert,
// so the container must keep references valid on insertion. id may be null when the caller needs
// only the group.
Links::group& Links::groupLocked(std::string_view workspace, std::string* id) {
  auto it = group_of_.find(workspace);
  if (it == group_of_.end()) {
    std::string made = fmt::format("group-{}", next_group_++);
    groups_[made].members = {std::string(workspace)};
    it = group_of_.emplace(std::string(workspace), made).first;
  }
  if (id) *id = it->second;
  return groups_[it->second];
}

void Links::Seed(const std::string& group_id, const std::vector<std::string>& members) {
  std::scoped_lock lock(mu_);
  // Members leave their old groups first, and those groups' versions move so that ETags read
  // earlier go stale. Done after the assignment below, this would strip members that were already
  // in group_id from its new list.
  for (const std::string& m : members) {
    auto it = group_of_.find(m);
    if (it == group_of_.end()) continue;
    auto& old = groups_[it->second].members;
    old.erase(std::remove(old.begin(), old.end(), m), old.end());
    ++groups_[it->second].version;
  }
  group& g = groups_[group_id];
  g.members = members;
  ++g.version;
  for (const std::string& m : members) group_of_[m] = group_id;
}

// Makes earlier ETags of the group stale without changing its members.
void Links::Touch(std::string_view workspace) {
  std::scoped_lock lock(mu_);
  ++groupLocked(workspace).version;
}

void Links::SetPageSize(int64_t size) {
  std::scoped_lock lock(mu_);
  page_size_ = size;
}

std::string Links::GroupOf(std::string_view workspace) {
  std::scoped_lock lock(mu_);
  std::string id;
  groupLocked(workspace, &id);
  return id;
}

std::vector<std::string> Links::Members(std::string_view workspace) {
  std::scoped_lock lock(mu_);
  return groupLocked(workspace).members;
}

std::string Links::ETag(std::string_view workspace) {
  std::scoped_lock lock(mu_);
  std::string id;
  const group& g = groupLocked(workspace, &id);
  return etagOf(id, g);
}

std::vector<Links::MergeRequest> Links::Merges() const {
  std::scoped_lock lock(mu_);
  return merges_;
}

std::vector<std::string> Links::ReadQueries() const {
  std::scoped_lock lock(mu_);
  return read_queries_;
}

// The group's configuration: members[from, from+limit) and the token of the
// rest.
std::string Links::resourceLocked(std::string_view workspace, int64_t limit, int64_t from) {
  std::string id;
  const group& g = groupLocked(workspace, &id);
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("group_id");
  w.String(id);
  w.Key("members");
  w.BeginArray();
  // With 5 members, from 2 and limit 2, this sends indexes 2 and 3 and the token "members:4". A
  // from beyond the list gives an empty array and a null next.
  const size_t end = std::min(g.members.size(), static_cast<size_t>(from + limit));
  for (size_t i = static_cast<size_t>(from); i < end; ++i) w.String(g.members[i]);
  w.EndArray();
  w.Key("next");
  if (end < g.members.size()) {
    w.String(fmt::format("{}{}", kMembersToken, end));
  } else {
    w.Null();
  }
  w.Key("revision");
  w.String(fmt::format("r{}", g.version));
  w.Key("workspace");
  w.String(workspace);
  w.EndObject();
  return out;
}

ServerResponse Links::read(const ServerRequest& request) {
  {
    // Logged before any check, so refused reads are listed too. The block lets the lock go before
    // it is taken again below; the checks in between use only the request.
    std::scoped_lock lock(mu_);
    read_queries_.push_back(request.raw_query);
  }
  auto workspace = request.Query("workspace");
  if (!workspace || workspace->empty()) {
    return ServerResponse::Problem(400, "invalid_request", "workspace is required");
  }
  // Comparing optionals refuses a missing view as well as a different one.
  if (request.Query("view") != std::optional<std::string_view>(kConfigurationView)) {
    return ServerResponse::Problem(400, "invalid_request", "only the configuration view is served");
  }
  int64_t from = 0;
  if (auto next = request.Query("next")) {
    auto n = next->starts_with(kMembersToken) ? ParseInt(next->substr(kMembersToken.size()))
                                              : std::nullopt;
    if (!n || *n < 0) return ServerResponse::Problem(400, "invalid_cursor", "unknown page token");
    from = *n;
  }
  std::scoped_lock lock(mu_);
  int64_t limit = page_size_;
  // Presence is tested apart from the value, so a missing limit means the configured page size
  // while an unreadable one is a 400.
  if (request.Query("limit")) {
    auto asked = IntQuery(request, "limit");
    if (!asked || *asked < 1) {
      return ServerResponse::Problem(400, "invalid_request", "limit must be a positive integer");
    }
    // A client can make the page smaller than page_size_, not larger.
    limit = std::min(limit, *asked);
  }
  std::string id;
  const group& g = groupLocked(*workspace, &id);
  // Taken under the same lock as the body, so the ETag and the members describe one version.
  const std::string etag = etagOf(id, g);
  ServerResponse r = ServerResponse::Json(200, resourceLocked(*workspace, limit, from));
  r.SetHeader("ETag", etag);
  return r;
}

ServerResponse Links::merge(const ServerRequest& request) {
  // Held over both the merge and its record, so merges_ lists requests in the order they took
  // effect, refused ones included.
  std::scoped_lock lock(mu_);
  ServerResponse r = mergeLocked(request);
  merges_.push_back(MergeRequest{
      std::string(request.Query("workspace").value_or("")),
      std::string(request.Query("view").value_or("")), std::string(request.Header("If-Match")),
      std::string(request.Header("Content-Type")), request.body, r.status});
  return r;
}

ServerResponse Links::mergeLocked(const ServerRequest& request) {
  auto workspace = request.Query("workspace");
  if (!workspace || workspace->empty()) {
    return ServerResponse::Problem(400, "invalid_request", "workspace is required");
  }
  if (request.Query("view") != std::optional<std::string_view>(kConfigurationView)) {
    return ServerResponse::Problem(400, "invalid_request", "only the configuration view is served");
  }
  auto other = StringMember(request.body, "other_workspace");
  auto otherETag = StringMember(request.body, "other_etag");
  if (!other || other->empty() || !otherETag) {
    return ServerResponse::Problem(400, "invalid_request",
                                   "other_workspace and other_etag are required");
  }
  std::string currentID;
  group& current = groupLocked(*workspace, &currentID);
  // The workspace's own group is checked before the other one, so when both validators are stale
  // this refusal is the one sent.
  if (auto refused = CheckIfMatch(request, etagOf(currentID, current))) return *refused;
  std::string otherID;
  group& otherGroup = groupLocked(*other, &otherID);
  if (*otherETag != etagOf(otherID, otherGroup)) {
    return ServerResponse::Problem(412, "precondition_failed",
                                   "the other group changed since it was read");
  }
  // Must come before the loop below, which would otherwise append to the very list it walks and
  // then erase the surviving group. Two workspaces of one group get this 409 only if other_etag is
  // current; otherwise the 412 above answers.
  if (otherID == currentID) {
    return ServerResponse::Problem(409, "already_linked", "these workspaces share a group");
  }
  // Merging group-2 {b, c} into group-1 {a} gives group-1 {a, b, c}, with b and c now mapped to
  // group-1.
  for (const std::string& m : otherGroup.members) {
    current.members.push_back(m);
    group_of_[m] = currentID;
  }
  ++current.version;
  // Only after the loop, as otherGroup refers to the entry removed here.
  groups_.erase(otherID);

  // The merged group, all its members on one page.
  group& merged = groups_[currentID];
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("notification_count");
  w.Int(0);
  w.Key("notifications");
  w.BeginArray();
  w.EndArray();
  w.Key("resource");
  w.BeginObject();
  w.Key("etag");
  w.String(etagOf(currentID, merged));
  w.Key("url");
  w.String(configurationURL(*workspace));
  w.Key("value");
  // A limit one above the member count puts the end at the last member, so next is null: 3 members
  // give limit 4 and end 3. page_size_ plays no part here.
  w.Raw(resourceLocked(*workspace, static_cast<int64_t>(merged.members.size()) + 1, 0));
  w.EndObject();
  w.Key("truncated");
  w.Bool(false);
  w.EndObject();
  return ServerResponse::Json(200, std::move(out));
}

// The handlers capture this, so the object must outlive the routes it hands out.
std::vector<FamilyRoute> Links::Routes() {
  return {
      {"GET", "/extensions/links/groups",
       [this](ServerRequest& r, const FaultPlan&) { return read(r); }, 0},
      {"POST", "/extensions/links/groups",
       [this](ServerRequest& r, const FaultPlan&) { return merge(r); }, 1 << 16},
  };
}

}  // namespace veltra::testdaemon
