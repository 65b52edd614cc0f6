/*
 * Reads cache policy, provider request records and quota observations from the daemon, and lays
 * the first two out as inspector pages. One helper per endpoint builds the request and decodes the
 * reply; the public getters return typed records, while loadPlatformInspector also asks for each
 * entry's indented JSON. The multi-page walks remember the cursors they have followed and fail on
 * a repeated one, so a daemon that hands out the same cursor twice cannot keep them looping. A
 * failed page fails the whole read, without partial results.
 */
#include "daemon/sessions/provider_views.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <utility>

#include "daemon/core/rpc/decode.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "daemon/core/rpc/operation.hpp"
#include "daemon/sessions/provider_views.hpp"
#include "daemon/stream/tool_trace.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "platform/rfc3339.hpp"
#include "platform/strings.hpp"
#include "protocol/builders.hpp"

namespace veltra::daemon {

namespace {

constexpr int64_t kMaxInspectorLimit = 200;
constexpr int64_t kQuotaTrailPageLimit = 200;
constexpr int kMaxQuotaTrailPages = 5;
constexpr std::string_view kNoObservations = "No observations yet.";

// Brings a caller's limit into 1 to 200: 0 and negative values become 1, and 500 becomes 200.
int64_t inspectorLimit(int64_t limit) { return std::clamp<int64_t>(limit, 1, kMaxInspectorLimit); }

// Empty filters become absent parameters, so the daemon is not asked to match an empty string.
std::optional<std::string> given(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// The cursor a page hands on; an empty one ends the walk like a missing one.
bool lastPage(const std::optional<std::string>& next) { return !next || next->empty(); }

// Shared by both quota reads, which differ in the operation name and in whether the parameters ask
// for history.
Result<protocol::Server> readServer(const Context& ctx, Connection* conn, std::string name,
                                    protocol::GetServerParams params) {
  operation op =
      endpointOperation(std::move(name), retryIdempotent, protocol::kGetServer,
                        [params = std::move(params)](std::string_view base, std::string) {
                          return protocol::NewGetServerRequest(base, &params);
                        });
  protocol::Server server;
  VELTRA_RETURN_IF_ERROR(executeRead(
      ctx, conn, [&](std::string_view body) { return decodeRequired(body, server); }, op));
  return server;
}

// The items of the reply's list member as the inspector pages show them:
// each one whole, as the daemon sent it (a null list stays null), indented
// by two spaces.
Result<std::vector<std::string>> indentedItems(std::string_view body, std::string_view member) {
  // Parses the body a second time, since the decoded records no longer hold the daemon's own JSON.
  // A missing or non-array list gives no items rather than an error.
  VELTRA_ASSIGN_OR_RETURN(json::Document doc, json::Parse(body));
  std::vector<std::string> out;
  std::optional<json::Value> list = doc.Root().Find(member);
  if (!list || !list->IsArray()) return out;
  for (json::Value item : list->Elements()) {
    std::string text;
    json::Writer w(text, 2);
    w.Raw(item.Raw());
    if (!w.ok()) return w.error();
    out.push_back(std::move(text));
  }
  return out;
}

// GetCachePolicy, and the page's entries indented when details is set.
Result<protocol::CachePolicyPage> readCachePolicy(const Context& ctx, Connection* conn,
                                                  const CachePolicyQuery& query,
                                                  std::vector<std::string>* details) {
  // Cache policy is served by the models endpoint; the View parameter selects it.
  protocol::ListModelsParams params;
  params.View = "cache-policy";
  params.Limit = inspectorLimit(query.Limit);
  params.Extension = given(query.Extension);
  params.Host = given(query.Host);
  params.Model = given(query.Model);
  params.Next = given(query.Next);
  operation op =
      endpointOperation("inspect cache policy", retryIdempotent, protocol::kListModels,
                        [params = std::move(params)](std::string_view base, std::string) {
                          return protocol::NewListModelsRequest(base, &params);
                        });
  protocol::CachePolicyPage page;
  VELTRA_RETURN_IF_ERROR(executeRead(
      ctx, conn,
      [&](std::string_view body) -> Error {
        // The typed entries and the details come from the same body in the same order, so
        // details[i] describes page.Entries[i]. loadPlatformInspector pairs them by index.
        VELTRA_RETURN_IF_ERROR(decodeRequired(body, page));
        if (details) {
          VELTRA_ASSIGN_OR_RETURN(*details, indentedItems(body, "entries"));
        }
        return {};
      },
      op));
  return page;
}

// GetRequestRecords, and the page's records indented when details is set.
Result<RequestRecords> readRequestRecords(const Context& ctx, Connection* conn,
                                          std::string_view sessionID, std::string_view cursor,
                                          int64_t limit, std::vector<std::string>* details) {
  protocol::GetSessionRequestsParams params;
  params.Limit = inspectorLimit(limit);
  if (!cursor.empty()) params.Next = std::string(cursor);
  operation op =
      endpointOperation("inspect provider requests", retryIdempotent, protocol::kGetSessionRequests,
                        [id = std::string(sessionID), params = std::move(params)](
                            std::string_view base, std::string) {
                          return protocol::NewGetSessionRequestsRequest(base, id, &params);
                        });
  op.Capability = "context";
  protocol::RequestRecordPage page;
  VELTRA_RETURN_IF_ERROR(executeRead(
      ctx, conn,
      [&](std::string_view body) -> Error {
        // As with the cache policy, index i in details belongs to index i in page.Items, so both
        // must be filled from this one body.
        VELTRA_RETURN_IF_ERROR(decodeRequired(body, page));
        if (details) {
          VELTRA_ASSIGN_OR_RETURN(*details, indentedItems(body, "items"));
        }
        return {};
      },
      op));
  return RequestRecords{std::move(page.Items), std::move(page.Next)};
}

}  // namespace

Result<protocol::CachePolicyPage> GetCachePolicy(const Context& ctx, Connection* conn,
                                                 const CachePolicyQuery& query) {
  return readCachePolicy(ctx, conn, query, nullptr);
}

Result<RequestRecords> GetRequestRecords(const Context& ctx, Connection* conn,
                                         std::string_view sessionID, std::string_view cursor,
                                         int64_t limit) {
  return readRequestRecords(ctx, conn, sessionID, cursor, limit, nullptr);
}

Result<std::vector<protocol::QuotaObservation>> GetLatestQuota(const Context& ctx,
                                                               Connection* conn) {
  VELTRA_ASSIGN_OR_RETURN(protocol::Server server, readServer(ctx, conn, "read latest quota", {}));
  return std::move(server.Quota);
}

// Collects the pages in the daemon's order and reverses the whole run at the end, so the last item
// of the last page comes first. At most five pages of 200 are requested; when more remain, the
// walk stops there without an error and returns what it has.
Result<std::vector<protocol::QuotaObservation>> GetQuotaTrail(const Context& ctx, Connection* conn,
                                                              const QuotaTrailQuery& query) {
  std::vector<protocol::QuotaObservation> items;
  std::set<std::string, std::less<>> followed;
  std::optional<std::string> next;
  for (int page = 0; page < kMaxQuotaTrailPages; ++page) {
    protocol::GetServerParams params;
    params.Include = "quota_history";
    params.Limit = kQuotaTrailPageLimit;
    params.QuotaProvider = query.Provider;
    params.QuotaAccount = query.Account;
    params.QuotaLimit = query.Limit;
    // A default time point means that no start was given, so the parameter is left out instead of
    // being sent as a date.
    if (query.Since != std::chrono::system_clock::time_point{}) {
      params.QuotaSince = FormatRFC3339Nano(query.Since);
    }
    params.Next = next;
    VELTRA_ASSIGN_OR_RETURN(protocol::Server server,
                            readServer(ctx, conn, "inspect quota trail", std::move(params)));
    // The history was asked for by name, so a reply without it is an error and not an empty trail.
    if (!server.QuotaHistory) return newResponseFieldError("quota history");
    protocol::QuotaPage& history = *server.QuotaHistory;
    for (protocol::QuotaObservation& o : history.Items) items.push_back(std::move(o));
    if (lastPage(history.Next)) break;
    // The set stores a copy of the cursor, which leaves the original free to be moved into next
    // below.
    if (!followed.insert(*history.Next).second) {
      return newResponseFieldError("quota trail page cursor");
    }
    next = std::move(history.Next);
  }
  std::reverse(items.begin(), items.end());
  return items;
}

// Loads every page of "/ttl" or "/requests" into one document, with no page limit; another path is
// refused before anything is read. The session may be null, in which case the spending part of the
// summary is left out.
Result<PageDocument> loadPlatformInspector(const Context& ctx, Connection* conn,
                                           std::string_view path,
                                           std::shared_ptr<const Session> session) {
  PageDocument doc;
  // The title is the path without its leading slash, so "/ttl" is shown as "ttl".
  doc.Title = std::string(path.starts_with('/') ? path.substr(1) : path);
  doc.Session = std::move(session);
  const bool ttl = path == "/ttl";
  if (!ttl && path != "/requests") return Errorf("unknown platform inspector {}", path);

  std::set<std::string, std::less<>> followed;
  std::string cursor;
  for (bool first = true;; first = false) {
    std::optional<std::string> next;
    if (ttl) {
      CachePolicyQuery query;
      query.Limit = kMaxInspectorLimit;
      query.Next = cursor;
      std::vector<std::string> details;
      VELTRA_ASSIGN_OR_RETURN(protocol::CachePolicyPage page,
                              readCachePolicy(ctx, conn, query, &details));
      // Layers are taken from the first page alone; adding them for later pages would repeat their
      // lines in the summary.
      if (first) {
        for (const protocol::CachePolicyLayer& layer : page.Layers) {
          // An error takes precedence over the loaded flag, so a layer with both shows the error's
          // detail.
          std::string state = layer.Error    ? layer.Error->Detail
                              : layer.Loaded ? std::string("loaded")
                                             : std::string("not loaded");
          doc.Summary += fmt::format("{}: {} · {}\n", layer.Name, state, layer.Path);
        }
      }
      for (size_t i = 0; i < page.Entries.size(); ++i) {
        const protocol::CachePolicyEntry& entry = page.Entries[i];
        protocol::PageRow wire;
        wire.ID = entry.ID;
        wire.Text = entry.ID;
        wire.Badge = entry.Policy;
        wire.Detail = std::move(details[i]);
        wire.Tone = "plain";
        doc.Rows.emplace_back(std::move(wire));
      }
      next = std::move(page.Next);
    } else {
      const std::string sessionID = doc.Session ? doc.Session->ID : std::string();
      std::vector<std::string> details;
      VELTRA_ASSIGN_OR_RETURN(
          RequestRecords page,
          readRequestRecords(ctx, conn, sessionID, cursor, kMaxInspectorLimit, &details));
      for (size_t i = 0; i < page.Items.size(); ++i) {
        const protocol::ProviderRequestRecord& record = page.Items[i];
        protocol::PageRow wire;
        wire.ID = std::to_string(record.Sequence);
        wire.Text = record.ProviderProfile + " · " + record.Model;
        wire.Badge = record.Outcome;
        wire.Detail = std::move(details[i]);
        wire.Tone = "plain";
        doc.Rows.emplace_back(std::move(wire));
      }
      // Assigned afresh on each page from the rows so far, so the last page leaves the total: 200
      // rows and then 150 more end as "350 calls".
      doc.Summary = fmt::format("{} calls", doc.Rows.size());
      if (doc.Session) {
        if (const auto& spent = doc.Session->Wire().Usage.Spent) {
          doc.Summary += fmt::format(" · spent {} {}", spent->Basis, FormatCharge(spent->Usd));
        }
      }
      next = std::move(page.Next);
    }
    if (lastPage(next)) {
      // Trimming removes the line feed that follows the last layer line. The empty text is set
      // whether or not there are rows.
      doc.Summary = std::string(TrimSpace(doc.Summary));
      doc.Empty = std::string(kNoObservations);
      return doc;
    }
    // With no page limit in this loop, this check is what ends a walk whose cursors repeat.
    if (!followed.insert(*next).second) return newResponseFieldError("inspector page cursor");
    cursor = std::move(*next);
  }
}

}  // namespace veltra::daemon
