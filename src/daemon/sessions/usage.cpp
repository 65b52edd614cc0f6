/*
 * Runs two daemon reads and turns their wire records into the client's report types. The usage
 * read normalises the query before sending, decodes one reply and converts it, so the caller gets
 * a whole summary or an error. The storage read loops over pages instead, carrying two cursors in
 * one request and writing each page into the caller's report as it arrives. Both hand executeRead
 * an operation and a decoder that fills a local wire record.
 */
#include "daemon/sessions/usage.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "daemon/core/rpc/decode.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "daemon/core/rpc/operation.hpp"
#include "platform/rfc3339.hpp"
#include "protocol/builders.hpp"
#include "protocol/records_usage.hpp"

namespace veltra::daemon {

namespace {

constexpr int64_t kDefaultUsageDays = 7;
constexpr int64_t kMaxUsageDays = 90;
constexpr int64_t kMinUTCOffset = -720;
constexpr int64_t kMaxUTCOffset = 840;
constexpr int64_t kStoragePageLimit = 200;

// Zero stands for an unset count and gives 7; other values are clamped, so -3 becomes 1 and 365
// becomes 90.
int64_t usageDays(int64_t days) {
  if (days == 0) return kDefaultUsageDays;
  return std::clamp<int64_t>(days, 1, kMaxUsageDays);
}

// A template because the day and line wire records are separate types with the same counter names.
template <typename Wire>
UsageTotals totalsOf(const Wire& w) {
  UsageTotals t;
  t.Calls = w.Calls;
  t.Errors = w.Errors;
  t.InputTokens = w.InputTokens;
  t.CachedInputTokens = w.CachedInputTokens;
  t.CacheCreationTokens = w.CacheCreationTokens;
  t.OutputTokens = w.OutputTokens;
  t.ReasoningTokens = w.ReasoningTokens;
  return t;
}

// Takes the wire record by value so that its strings can be moved out. One time that does not
// parse drops the whole summary.
Result<UsageSummary> usageSummary(protocol::UsageSummary wire) {
  UsageSummary out;
  VELTRA_ASSIGN_OR_RETURN(out.GeneratedAt, ParseRFC3339Time(wire.GeneratedAt));
  out.Days.reserve(wire.Days.size());
  for (const protocol::UsageDay& d : wire.Days) {
    UsageDay day;
    // The cast assigns only the counters of the base; the day's own Start follows.
    static_cast<UsageTotals&>(day) = totalsOf(d);
    VELTRA_ASSIGN_OR_RETURN(day.Start, ParseRFC3339Time(d.Start));
    out.Days.push_back(std::move(day));
  }
  out.Lines.reserve(wire.Lines.size());
  for (protocol::UsageLine& l : wire.Lines) {
    UsageLine line;
    static_cast<UsageTotals&>(line) = totalsOf(l);
    line.Profile = std::move(l.Profile);
    line.Provider = std::move(l.Provider);
    line.Account = l.Account.value_or("");
    line.Model = std::move(l.Model);
    out.Lines.push_back(std::move(line));
  }
  out.Scopes.reserve(wire.Scopes.size());
  for (protocol::UsageScope& s : wire.Scopes) {
    out.Scopes.push_back({std::move(s.Provider), s.Account.value_or("")});
  }
  out.UTCOffsetMinutes = wire.UtcOffsetMinutes;
  out.LinesTruncated = wire.LinesTruncated;
  out.ScopesTruncated = wire.ScopesTruncated;
  return out;
}

}  // namespace

Result<UsageSummary> GetUsage(const Context& ctx, Connection* conn, const UsageQuery& query) {
  // A set account counts as a filter even when it is an empty string, whereas an empty provider
  // means no filter.
  if (query.Account && query.Provider.empty()) {
    return New("a usage account filter needs its provider");
  }
  protocol::GetUsageParams params;
  params.Days = usageDays(query.Days);
  // In minutes, so from -12 to +14 hours: 900 is sent as 840.
  params.UtcOffsetMinutes = std::clamp(query.UTCOffsetMinutes, kMinUTCOffset, kMaxUTCOffset);
  if (!query.Provider.empty()) params.Provider = query.Provider;
  params.Account = query.Account;
  operation op =
      endpointOperation("read usage", retryIdempotent, protocol::kGetUsage,
                        [params = std::move(params)](std::string_view base, std::string) {
                          return protocol::NewGetUsageRequest(base, &params);
                        });
  op.Capability = "usage_summary";
  protocol::UsageSummary wire;
  Error err = executeRead(
      ctx, conn, [&](std::string_view body) { return decodeRequired(body, wire); }, op);
  if (err) return err;
  return usageSummary(std::move(wire));
}

Error GetStorageReport(const Context& ctx, Connection* conn, StorageReport& report) {
  // Cleared first so nothing from an earlier call remains, then filled in place so that finished
  // pages survive a later error.
  report = StorageReport{};
  std::set<std::string, std::less<>> sessionsSeen;
  std::set<std::string, std::less<>> filesSeen;
  using cursorPair = std::pair<std::optional<std::string>, std::optional<std::string>>;
  // Holds each cursor pair already sent. The loop goes on only with a new pair, so a daemon that
  // repeats itself cannot keep it running.
  std::set<cursorPair> requested;
  cursorPair cursors;
  requested.insert(cursors);
  for (;;) {
    protocol::GetStorageParams params;
    params.SessionsNext = cursors.first;
    params.FilesNext = cursors.second;
    params.Limit = kStoragePageLimit;
    operation op =
        endpointOperation("read storage", retryIdempotent, protocol::kGetStorage,
                          [params = std::move(params)](std::string_view base, std::string) {
                            return protocol::NewGetStorageRequest(base, &params);
                          });
    op.Capability = "storage_report";
    protocol::StorageReport page;
    VELTRA_RETURN_IF_ERROR(executeRead(
        ctx, conn, [&](std::string_view body) { return decodeRequired(body, page); }, op));

    // A later page's totals replace an earlier page's.
    report.Database = page.Database.MainFileBytes;
    report.WAL = page.Database.WalBytes;
    report.DB.FreePages = page.Database.FreePageCount;
    report.DB.PageSize = page.Database.PageSizeBytes;
    report.DB.Images = page.Images.Bytes;
    const protocol::StorageFilePageTotals& totals = page.Files.Totals;
    report.Kernels = totals.KernelBytes;
    report.Backups = totals.BackupBytes;
    report.Other = totals.OtherBytes;
    report.ShellOutput = totals.ShellOutputBytes;
    report.RecentBackups = totals.RecentBackupBytes;
    report.RecentBackupCount = totals.RecentBackupCount;

    for (protocol::StorageSession& s : page.Sessions.Items) {
      // The set takes its copy of the ID before the next line moves the string away.
      if (!sessionsSeen.insert(s.ID).second) continue;
      report.DB.Sessions.push_back({std::move(s.ID), s.EstimatedContentBytes});
    }
    for (protocol::StorageFile& f : page.Files.Items) {
      // Recorded before the candidate test. Files that are no candidates, or of another category,
      // count only in the totals.
      if (!filesSeen.insert(f.Path).second) continue;
      if (!f.CleanupCandidate) continue;
      if (f.Category == "backup") {
        report.OldBackups.push_back({std::move(f.Path), f.Bytes});
      } else if (f.Category == "kernel") {
        report.OldKernels.push_back({std::move(f.Path), f.Bytes});
      }
    }

    // A list without a next cursor keeps its last one, so its last page may
    // be read again; its items are then skipped as already seen.
    if (!page.Sessions.Next && !page.Files.Next) return {};
    // If page one returns cursors "a" and "b" and page two only "c" for sessions, the third
    // request sends "c" and "b".
    if (page.Sessions.Next) cursors.first = std::move(page.Sessions.Next);
    if (page.Files.Next) cursors.second = std::move(page.Files.Next);
    // The pair is tested as a whole, since one cursor may rightly stand still while the other
    // advances.
    if (!requested.insert(cursors).second) return newResponseFieldError("storage page cursor");
  }
}

}  // namespace veltra::daemon
