/*
 * Serves lists of raw JSON items as paged inspector views and records the query strings that asked
 * for them. A paged view takes mu_, notes the query, collects pointers to the stored items, cuts
 * one page with pageOf and writes the item text unchanged. The pointers stay good because the lock
 * is held until the reply text is built. The cache-policy and quota views are reached through
 * hooks put in at registration, while the session request records have a route of their own.
 */
#include "testdaemon/provider_views.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "testdaemon/family.hpp"
#include "testdaemon/family_json.hpp"
#include "testdaemon/models.hpp"
#include "testdaemon/registry.hpp"
#include "testdaemon/sessions.hpp"

namespace veltra::testdaemon {

using http::ServerRequest;
using http::ServerResponse;

// The family registers itself with every test daemon (registry.hpp).
namespace {
// The hooks keep a plain pointer, which stays good when the unique_ptr is returned because moving
// it does not move the object. The object must live for as long as the hooks can run.
const RegisterFamily<Inspectors> kInspectorsRegistered("inspectors", [](Families& f) {
  auto inspectors = std::make_unique<Inspectors>(f.Get<Sessions>());
  Inspectors* views = inspectors.get();
  // The cache-policy table is a view of the model catalog.
  f.Get<Models>().DelegateView("cache-policy",
                               [views](http::ServerRequest& r) { return views->CachePolicy(r); });
  // The server record carries the quota, and its history when asked for.
  f.AddServerRecordPart(
      [views](const http::ServerRequest& request, const ServerIncludes& include,
              std::map<std::string, std::string>& members) -> std::optional<http::ServerResponse> {
        // Each of these calls takes mu_ for itself, and the mutex is not recursive, so neither may
        // be made with it held.
        members["quota"] = views->QuotaJSON();
        if (!include.contains("quota_history")) return std::nullopt;
        std::optional<std::string> history = views->QuotaHistoryJSON(request);
        if (!history) {
          return http::ServerResponse::Problem(400, "invalid_cursor",
                                               "the page cursor is not known");
        }
        members["quota_history"] = std::move(*history);
        return std::nullopt;
      });
  return inspectors;
});
}  // namespace

namespace {

// One page of items from the request's cursor: the items and the next
// cursor (absent on the last page); absent when the cursor is unknown.
struct page {
  // Borrowed from the list that was paged, so they are good only until that list changes.
  std::vector<const std::string*> items;
  std::optional<std::string> next;
};

std::optional<page> pageOf(const ServerRequest& request, std::string_view prefix,
                           const std::vector<const std::string*>& items,
                           const InspectorList& list) {
  std::optional<size_t> first = CursorOffset(request.Query("next"), prefix);
  // An offset equal to the item count is accepted and gives an empty page, which an empty list
  // needs at offset 0; a larger one is unknown.
  if (!first || *first > items.size()) return std::nullopt;
  size_t size = list.page_size;
  // The limit can shrink a page but not grow it past page_size. Zero and negative limits are
  // dropped before the cast, which would turn a negative one into a huge size.
  if (auto limit = IntQuery(request, "limit"); limit && *limit > 0) {
    size = std::min(size, static_cast<size_t>(*limit));
  }
  // A size of 0 would give an empty page whose next cursor is its own offset, and a client would
  // never get on.
  size = std::max<size_t>(size, 1);
  const size_t end = std::min(items.size(), *first + size);
  page out;
  out.items.assign(items.begin() + static_cast<std::ptrdiff_t>(*first),
                   items.begin() + static_cast<std::ptrdiff_t>(end));
  // The cursor holds the offset of the next item. With 5 items and a size of 2, offset 2 gives
  // next "entries:4"; offset 4 ends the list, unless repeat_cursor is set, when it gives
  // "entries:2" and the client goes round again.
  if (end < items.size()) {
    out.next = std::string(prefix) + std::to_string(end);
  } else if (list.repeat_cursor && items.size() > size) {
    out.next = std::string(prefix) + std::to_string(size);
  }
  return out;
}

void writeItems(json::Writer& w, std::string_view key,
                const std::vector<const std::string*>& items) {
  w.Key(key);
  w.BeginArray();
  for (const std::string* item : items) w.Raw(*item);
  w.EndArray();
}

void writeNext(json::Writer& w, const std::optional<std::string>& next) {
  w.Key("next");
  if (next) {
    w.String(*next);
  } else {
    w.Null();
  }
}

// Points at the caller's strings instead of copying them, so items must outlive the result.
std::vector<const std::string*> all(const std::vector<std::string>& items) {
  std::vector<const std::string*> out;
  out.reserve(items.size());
  for (const std::string& item : items) out.push_back(&item);
  return out;
}

ServerResponse unknownCursor() {
  return ServerResponse::Problem(400, "invalid_cursor", "the page cursor is not known");
}

// Whether the observation's member matches the query value (an empty or
// missing value matches everything).
bool matches(std::string_view item, const ServerRequest& request, std::string_view query,
             std::string_view member) {
  auto wanted = request.Query(query);
  if (!wanted || wanted->empty()) return true;
  // An item without the member yields an empty optional, which does not equal a wanted value.
  return StringMember(item, member) == std::string(*wanted);
}

}  // namespace

Inspectors::Inspectors(Sessions& sessions) : sessions_(sessions) {}

std::vector<FamilyRoute> Inspectors::Routes() {
  return {{"GET", "/sessions/{session_id}/requests",
           [this](ServerRequest& r, const FaultPlan&) { return requests(r); }, 0}};
}

void Inspectors::SetCachePolicy(CachePolicyFixture fixture) {
  std::scoped_lock lock(mu_);
  cache_policy_ = std::move(fixture);
}

void Inspectors::SetRequests(const std::string& session, InspectorList records) {
  std::scoped_lock lock(mu_);
  requests_[session] = std::move(records);
}

void Inspectors::SetQuota(std::vector<std::string> latest, InspectorList history) {
  std::scoped_lock lock(mu_);
  quota_ = std::move(latest);
  quota_history_ = std::move(history);
}

std::vector<std::string> Inspectors::CachePolicyQueries() const {
  std::scoped_lock lock(mu_);
  return cache_policy_queries_;
}

std::vector<std::string> Inspectors::RequestQueries() const {
  std::scoped_lock lock(mu_);
  return request_queries_;
}

std::vector<std::string> Inspectors::QuotaQueries() const {
  std::scoped_lock lock(mu_);
  return quota_queries_;
}

ServerResponse Inspectors::CachePolicy(ServerRequest& request) {
  std::scoped_lock lock(mu_);
  // Noted before the cursor is checked, so a request answered with 400 is listed too.
  cache_policy_queries_.push_back(request.raw_query);
  auto p = pageOf(request, "entries:", all(cache_policy_.entries.items), cache_policy_.entries);
  if (!p) return unknownCursor();
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  writeItems(w, "entries", p->items);
  writeItems(w, "layers", all(cache_policy_.layers));
  w.Key("matched");
  w.Null();
  writeNext(w, p->next);
  w.EndObject();
  if (!w.ok()) return ServerResponse::Problem(500, "internal", "a fixture item is not JSON");
  return ServerResponse::Json(200, std::move(out));
}

ServerResponse Inspectors::requests(ServerRequest& request) {
  const std::string_view session = request.Param("session_id");
  // Checked before the lock and the log, so a request for an unknown session does not show up in
  // RequestQueries, and Sessions is asked without mu_ held.
  if (!sessions_.Exists(session)) {
    return ServerResponse::Problem(404, "session_not_found", "no session with this id");
  }
  std::scoped_lock lock(mu_);
  request_queries_.push_back(request.raw_query);
  // A session with no records set is treated as having an empty list. Both arms of the conditional
  // below are lvalues, so list refers to the stored one without a copy.
  InspectorList none;
  auto it = requests_.find(session);
  const InspectorList& list = it == requests_.end() ? none : it->second;
  auto p = pageOf(request, "requests:", all(list.items), list);
  if (!p) return unknownCursor();
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  writeItems(w, "items", p->items);
  writeNext(w, p->next);
  w.EndObject();
  if (!w.ok()) return ServerResponse::Problem(500, "internal", "a fixture item is not JSON");
  return ServerResponse::Json(200, std::move(out));
}

std::string Inspectors::QuotaJSON() const {
  std::scoped_lock lock(mu_);
  std::string out;
  json::Writer w(out);
  w.BeginArray();
  for (const std::string& item : quota_) w.Raw(item);
  w.EndArray();
  return out;
}

std::optional<std::string> Inspectors::QuotaHistoryJSON(const ServerRequest& request) {
  std::scoped_lock lock(mu_);
  quota_queries_.push_back(request.raw_query);
  std::vector<const std::string*> listed;
  // Filtering comes before paging, so offsets count the matching items. A client has to repeat its
  // filters with each cursor, as offset 2 under another quota_provider is a different place in the
  // history.
  for (const std::string& item : quota_history_.items) {
    if (matches(item, request, "quota_provider", "provider") &&
        matches(item, request, "quota_account", "account_id") &&
        matches(item, request, "quota_limit", "limit_id")) {
      listed.push_back(&item);
    }
  }
  auto p = pageOf(request, "quota:", listed, quota_history_);
  // Nullopt means a bad cursor and nothing else; the server record hook turns it into the 400.
  if (!p) return std::nullopt;
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  writeItems(w, "items", p->items);
  writeNext(w, p->next);
  w.EndObject();
  return out;
}

}  // namespace veltra::testdaemon
