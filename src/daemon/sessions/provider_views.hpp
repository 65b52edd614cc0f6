// Read-only views into the daemon's work with model providers: the
// cache-policy table that says how long provider prompt caches are expected
// to live, the records of the provider requests a session made, and the
// provider quota observations (the latest ones, and a trail over time). The
// built-in "/ttl" and "/requests" pages are built from these reads
// (loadPlatformInspector) and shown like any declared page.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/connection.hpp"
#include "daemon/core/page_values.hpp"
#include "daemon/core/session.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "protocol/records_common.hpp"
#include "protocol/records_usage.hpp"

namespace veltra::daemon {

// Filters and paging of the cache-policy table; an empty text is not sent.
struct CachePolicyQuery {
  std::string Extension;
  std::string Host;
  std::string Model;
  std::string Next;   // the page cursor
  int64_t Limit = 0;  // kept within 1 to 200
};

// GET /models with the view "cache-policy" ("inspect cache policy"): one page
// of the table, as the daemon sent it.
Result<protocol::CachePolicyPage> GetCachePolicy(const Context& ctx, Connection* conn,
                                                 const CachePolicyQuery& query);

// One page of a session's provider request records.
struct RequestRecords {
  std::vector<protocol::ProviderRequestRecord> Items;
  std::optional<std::string> Next;  // absent on the last page
};

// GET /sessions/{id}/requests ("inspect provider requests", capability
// "context"): one page from cursor (empty for the first), limit kept within 1
// to 200.
Result<RequestRecords> GetRequestRecords(const Context& ctx, Connection* conn,
                                         std::string_view sessionID, std::string_view cursor,
                                         int64_t limit);

// GET /server ("read latest quota"): the latest observation of every quota
// limit the daemon knows.
Result<std::vector<protocol::QuotaObservation>> GetLatestQuota(const Context& ctx,
                                                               Connection* conn);

// Which observations a quota trail holds. Provider, Account and Limit are
// always sent, empty or not.
struct QuotaTrailQuery {
  std::string Provider;
  std::string Account;
  std::string Limit;  // the quota limit's identifier
  // The epoch (the default) means no lower bound.
  std::chrono::system_clock::time_point Since{};
};

// The quota history ("inspect quota trail", one read per page), at most five
// pages of 200: a longer trail is cut, keeping the pages that came first.
// The observations come newest first, the reverse of the daemon's order. A
// reply without a history fails on "quota history", a repeated cursor on
// "quota trail page cursor".
Result<std::vector<protocol::QuotaObservation>> GetQuotaTrail(const Context& ctx, Connection* conn,
                                                              const QuotaTrailQuery& query);

// Reads every page of the inspector at path ("/ttl" or "/requests"; anything
// else is "unknown platform inspector <path>") into one page document for
// session. "/requests" reads that session's records, and needs it. A read
// failure, or a cursor already followed ("inspector page cursor"), gives no
// page.
Result<PageDocument> loadPlatformInspector(const Context& ctx, Connection* conn,
                                           std::string_view path,
                                           std::shared_ptr<const Session> session);

}  // namespace veltra::daemon
