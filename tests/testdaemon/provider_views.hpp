// The test daemon's inspector views, in memory: the cache-policy table (GET
// /models?view=cache-policy, which the models family hands over), a
// session's provider request records (GET /sessions/{id}/requests) and the
// provider quota observations that GET /server carries ("quota", and
// "quota_history" when asked for with include=quota_history). Every list is
// a set of raw JSON items that a test sets, served in pages under the
// cursors "<list>:<n>"; the query of each request is kept for tests.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/server.hpp"
#include "testdaemon/family.hpp"

namespace veltra::testdaemon {

class Sessions;

// One paged list of raw JSON items.
struct InspectorList {
  std::vector<std::string> items;
  size_t page_size = 200;  // the request's limit caps it too
  // The last page hands back the first cursor again instead of ending the
  // list, as a daemon that repeats a page cursor does.
  bool repeat_cursor = false;
};

struct CachePolicyFixture {
  std::vector<std::string> layers;  // raw layer objects, on every page
  InspectorList entries;
};

class Inspectors {
 public:
  explicit Inspectors(Sessions& sessions);

  // GET /sessions/{session_id}/requests.
  std::vector<FamilyRoute> Routes();

  void SetCachePolicy(CachePolicyFixture fixture);
  void SetRequests(const std::string& session, InspectorList records);
  // The latest observations, and the history behind include=quota_history
  // (filtered by quota_provider, quota_account and quota_limit when given).
  void SetQuota(std::vector<std::string> latest, InspectorList history);

  // GET /models?view=cache-policy.
  http::ServerResponse CachePolicy(http::ServerRequest& request);
  // The server record's "quota" array, and its "quota_history" object for
  // request (absent when the request's cursor is not one this daemon handed
  // out).
  std::string QuotaJSON() const;
  std::optional<std::string> QuotaHistoryJSON(const http::ServerRequest& request);

  // The raw queries of each view's requests, oldest first.
  std::vector<std::string> CachePolicyQueries() const;
  std::vector<std::string> RequestQueries() const;
  std::vector<std::string> QuotaQueries() const;  // requests with quota_history

 private:
  http::ServerResponse requests(http::ServerRequest& request);

  Sessions& sessions_;
  mutable std::mutex mu_;
  CachePolicyFixture cache_policy_;
  std::map<std::string, InspectorList, std::less<>> requests_;
  std::vector<std::string> quota_;
  InspectorList quota_history_;
  std::vector<std::string> cache_policy_queries_;
  std::vector<std::string> request_queries_;
  std::vector<std::string> quota_queries_;
};

}  // namespace veltra::testdaemon
