// Two daemon-wide reports: the model usage of the last days (calls, errors
// and tokens per day and per profile, provider, account and model) and the
// daemon's disk usage (database, write-ahead log, kernels, backups, shell
// output, per-session content). The storage report gathers every page of two
// independently paged lists. The reads need the daemon capabilities
// "usage_summary" and "storage_report".
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "daemon/core/connection.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/json/fields.hpp"

namespace veltra::daemon {

struct UsageQuery {
  std::optional<std::string> Account;  // needs Provider
  std::string Provider;                // empty: every provider
  int64_t Days = 0;                    // 0: 7; kept within 1 to 90
  int64_t UTCOffsetMinutes = 0;        // kept within -720 to 840
};

struct UsageTotals {
  int64_t Calls = 0;
  int64_t Errors = 0;
  int64_t InputTokens = 0;
  int64_t CachedInputTokens = 0;
  int64_t CacheCreationTokens = 0;
  int64_t OutputTokens = 0;
  int64_t ReasoningTokens = 0;
};

struct UsageDay : UsageTotals {
  std::chrono::system_clock::time_point Start;
};

struct UsageLine : UsageTotals {
  std::string Profile;
  std::string Provider;
  std::string Account;  // empty when the daemon sent null
  std::string Model;
};

// A provider and account that have usage.
struct UsageScope {
  std::string Provider;
  std::string Account;  // empty when the daemon sent null
};

// Every list keeps the daemon's order.
struct UsageSummary {
  std::chrono::system_clock::time_point GeneratedAt;
  std::vector<UsageDay> Days;
  std::vector<UsageLine> Lines;
  std::vector<UsageScope> Scopes;
  int64_t UTCOffsetMinutes = 0;
  bool LinesTruncated = false;
  bool ScopesTruncated = false;
};

// GET /usage ("read usage"). An account without a provider fails with "a
// usage account filter needs its provider" before sending; a time that does
// not parse fails the call.
Result<UsageSummary> GetUsage(const Context& ctx, Connection* conn, const UsageQuery& query);

struct StorageSession {
  std::string ID;
  int64_t Bytes = 0;  // estimated content bytes
};

struct StorageFile {
  std::string Path;
  int64_t Bytes = 0;
};

struct StorageDatabase {
  std::vector<StorageSession> Sessions;
  int64_t Images = 0;  // bytes
  int64_t FreePages = 0;
  int64_t PageSize = 0;
};

// The daemon's disk usage, in the form the command line prints. The lists
// are never absent, so an encoded report always carries them as arrays.
struct StorageReport {
  std::vector<StorageFile> OldKernels;  // kernel files that may be cleaned up
  std::vector<StorageFile> OldBackups;  // backup files that may be cleaned up
  StorageDatabase DB;
  int64_t Database = 0;  // main database file bytes
  int64_t WAL = 0;
  int64_t Kernels = 0;
  int64_t Backups = 0;
  int64_t Other = 0;
  int64_t ShellOutput = 0;
  int64_t RecentBackups = 0;
  int64_t RecentBackupCount = 0;
};

template <typename R = StorageSession>
constexpr auto JsonFields(const StorageSession*) {
  using namespace json;
  return Fields("daemon.StorageSession", Field(&R::ID, "id", Required),
                Field(&R::Bytes, "bytes", Required));
}
template <typename R = StorageFile>
constexpr auto JsonFields(const StorageFile*) {
  using namespace json;
  return Fields("daemon.StorageFile", Field(&R::Path, "path", Required),
                Field(&R::Bytes, "bytes", Required));
}
template <typename R = StorageDatabase>
constexpr auto JsonFields(const StorageDatabase*) {
  using namespace json;
  return Fields("daemon.StorageDatabase", Field(&R::Sessions, "sessions", Required),
                Field(&R::Images, "images", Required), Field(&R::FreePages, "free_pages", Required),
                Field(&R::PageSize, "page_size", Required));
}
template <typename R = StorageReport>
constexpr auto JsonFields(const StorageReport*) {
  using namespace json;
  return Fields("daemon.StorageReport", Field(&R::OldKernels, "old_kernels", Required),
                Field(&R::OldBackups, "old_backups", Required), Field(&R::DB, "db", Required),
                Field(&R::Database, "database", Required), Field(&R::WAL, "wal", Required),
                Field(&R::Kernels, "kernels", Required), Field(&R::Backups, "backups", Required),
                Field(&R::Other, "other", Required),
                Field(&R::ShellOutput, "shell_output", Required),
                Field(&R::RecentBackups, "recent_backups", Required),
                Field(&R::RecentBackupCount, "recent_backup_count", Required));
}

// GET /storage ("read storage", one run per page), every page of both
// lists, each session and file once. report receives what was gathered, also
// when a later page fails or repeats a cursor pair ("storage page cursor"):
// the caller may show the partial report beside the error.
Error GetStorageReport(const Context& ctx, Connection* conn, StorageReport& report);

}  // namespace veltra::daemon
