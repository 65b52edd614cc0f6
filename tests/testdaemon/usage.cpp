/*
 * Answers the usage and storage reports from two fixtures, which tests set directly or, for usage,
 * through a POST route. Usage entries are kept as raw JSON and passed through, while the storage
 * report is computed from the fixture on request. That report pages files and sessions side by
 * side, with a cursor for each list. Fixtures, query logs and the storage request count share mu_,
 * which the handlers hold while they build a reply from them.
 */
#include "testdaemon/usage.hpp"

#include <algorithm>
#include <charconv>

#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "testdaemon/family.hpp"
#include "testdaemon/registry.hpp"

namespace veltra::testdaemon {

using http::ServerRequest;
using http::ServerResponse;

// The family registers itself with every test daemon (registry.hpp).
namespace {
const RegisterFamily<Reports> kUsageRegistered("reports");
}  // namespace

namespace {

constexpr std::string_view kSessionsCursor = "sessions:";
constexpr std::string_view kFilesCursor = "files:";

// A cursor is the list's prefix and the index of the next item, such as "files:2"; null tells the
// client that the list has ended. The prefixes tell the two lists' cursors apart.
void writeCursor(json::Writer& w, std::string_view prefix, std::optional<size_t> next) {
  if (next) {
    w.String(std::string(prefix) + std::to_string(*next));
  } else {
    w.Null();
  }
}

}  // namespace

void Reports::SetUsage(UsageFixture fixture) {
  std::scoped_lock lock(mu_);
  usage_ = std::move(fixture);
}

void Reports::SetStorage(StorageFixture fixture) {
  std::scoped_lock lock(mu_);
  storage_ = std::move(fixture);
  // Restarts the count that fail_request is compared with, so a failure is placed relative to the
  // new fixture. The query log is kept.
  storage_requests_ = 0;
}

std::vector<std::string> Reports::UsageQueries() const {
  std::scoped_lock lock(mu_);
  return usage_queries_;
}

std::vector<std::string> Reports::StorageQueries() const {
  std::scoped_lock lock(mu_);
  return storage_queries_;
}

ServerResponse Reports::usage(ServerRequest& request) {
  int64_t offset = 0;
  if (auto text = request.Query("utc_offset_minutes")) {
    // Text that does not start with a number leaves the offset at 0. The value is only echoed in
    // the reply and does not shift the days.
    std::from_chars(text->data(), text->data() + text->size(), offset);
  }
  std::scoped_lock lock(mu_);
  usage_queries_.push_back(request.raw_query);
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  auto rawList = [&](std::string_view key, const std::vector<std::string>& items) {
    w.Key(key);
    w.BeginArray();
    // Entries go in unchecked, so a fixture entry must itself be valid JSON or the whole reply is
    // broken.
    for (const std::string& item : items) w.Raw(item);
    w.EndArray();
  };
  rawList("days", usage_.days);
  w.Key("generated_at");
  w.String(usage_.generated_at);
  rawList("lines", usage_.lines);
  w.Key("lines_truncated");
  w.Bool(false);
  rawList("scopes", usage_.scopes);
  w.Key("scopes_truncated");
  w.Bool(false);
  w.Key("utc_offset_minutes");
  w.Int(offset);
  w.EndObject();
  return ServerResponse::Json(200, std::move(out));
}

ServerResponse Reports::storage(ServerRequest& request) {
  size_t limit = 200;
  if (auto text = request.Query("limit")) {
    std::from_chars(text->data(), text->data() + text->size(), limit);
  }
  const auto sessionsFrom = CursorOffset(request.Query("sessions_next"), kSessionsCursor);
  const auto filesFrom = CursorOffset(request.Query("files_next"), kFilesCursor);
  // Text that is no number leaves limit at 200, but an explicit 0 is refused, as a page of no
  // items would never advance. Requests refused here are neither logged nor counted.
  if (!sessionsFrom || !filesFrom || limit == 0) {
    return ServerResponse::Problem(400, "invalid_cursor", "unknown storage page cursor");
  }
  std::scoped_lock lock(mu_);
  storage_queries_.push_back(request.raw_query);
  const StorageFixture& f = storage_;
  // Fails exactly one request: with fail_request = 2 the first succeeds, the second gets 500 and a
  // third succeeds again. The failed one is already in the query log.
  if (++storage_requests_ == f.fail_request) {
    return ServerResponse::Problem(500, "storage_unavailable", "the storage report failed");
  }
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("database");
  w.BeginObject();
  w.Key("free_page_count");
  w.Int(3);
  w.Key("main_file_bytes");
  w.Int(f.main_file_bytes);
  w.Key("page_count");
  w.Int(10);
  w.Key("page_size_bytes");
  w.Int(4096);
  w.Key("used_bytes");
  w.Int(f.main_file_bytes);
  w.Key("wal_bytes");
  w.Int(f.wal_bytes);
  w.EndObject();

  // The smaller of the client's limit and the fixture's page size, where a page size of 0 counts
  // as 1 so that paging moves on. Five files at a step of 2 give pages of 2, 2 and 1, with cursors
  // "files:2", "files:4" and null.
  const size_t fileStep = std::min(limit, std::max<size_t>(1, f.files_page));
  const size_t fileEnd = std::min(f.files.size(), *filesFrom + fileStep);
  // Summed over all files and not just this page, so the totals stay the same from page to page.
  // The conditional picks which sum to add to; a category other than kernel or backup counts as
  // other.
  int64_t kernels = 0, backups = 0, other = 0;
  for (const StorageFixture::File& file : f.files) {
    (file.category == "kernel"   ? kernels
     : file.category == "backup" ? backups
                                 : other) += file.bytes;
  }
  w.Key("files");
  w.BeginObject();
  w.Key("items");
  w.BeginArray();
  for (size_t i = *filesFrom; i < fileEnd; ++i) {
    const StorageFixture::File& file = f.files[i];
    w.BeginObject();
    w.Key("bytes");
    w.Int(file.bytes);
    w.Key("category");
    w.String(file.category);
    w.Key("cleanup_candidate");
    w.Bool(file.candidate);
    w.Key("cleanup_reason");
    w.Null();
    w.Key("modified_at");
    w.Null();
    w.Key("path");
    w.String(file.path);
    w.EndObject();
  }
  w.EndArray();
  w.Key("next");
  writeCursor(w, kFilesCursor,
              fileEnd < f.files.size() ? std::optional<size_t>(fileEnd) : std::nullopt);
  w.Key("totals");
  w.BeginObject();
  w.Key("backup_bytes");
  w.Int(backups);
  w.Key("kernel_bytes");
  w.Int(kernels);
  w.Key("other_bytes");
  w.Int(other);
  w.Key("recent_backup_bytes");
  w.Int(0);
  w.Key("recent_backup_count");
  w.Int(0);
  w.Key("shell_output_bytes");
  w.Int(0);
  w.EndObject();
  w.EndObject();

  w.Key("images");
  w.Raw(R"({"bytes":100,"count":1})");
  w.Key("measured_at");
  w.String("2026-01-02T03:04:05Z");

  const size_t sessionStep = std::min(limit, std::max<size_t>(1, f.sessions_page));
  const size_t sessionEnd = std::min(f.sessions.size(), *sessionsFrom + sessionStep);
  int64_t total = 0;
  // Covers the whole list as well, independent of the page served.
  for (const auto& s : f.sessions) total += s.second;
  w.Key("sessions");
  w.BeginObject();
  w.Key("items");
  w.BeginArray();
  for (size_t i = *sessionsFrom; i < sessionEnd; ++i) {
    w.BeginObject();
    w.Key("activity_at");
    w.Null();
    w.Key("created_at");
    w.Null();
    w.Key("estimated_content_bytes");
    w.Int(f.sessions[i].second);
    w.Key("id");
    w.String(f.sessions[i].first);
    w.Key("title");
    w.String("");
    w.Key("workspace");
    w.String("/w");
    w.EndObject();
  }
  w.EndArray();
  w.Key("next");
  std::optional<size_t> next;
  if (sessionEnd < f.sessions.size()) {
    next = sessionEnd;
  } else if (f.repeat_sessions_cursor && f.sessions.size() > sessionStep) {
    next = sessionStep;
  }
  writeCursor(w, kSessionsCursor, next);
  w.Key("total_count");
  w.Int(static_cast<int64_t>(f.sessions.size()));
  w.Key("total_estimated_content_bytes");
  w.Int(total);
  w.EndObject();
  w.EndObject();
  return ServerResponse::Json(200, std::move(out));
}

std::vector<FamilyRoute> Reports::Routes() {
  return {
      {"GET", "/usage", [this](ServerRequest& r, const FaultPlan&) { return usage(r); }, 0},
      {"GET", "/storage", [this](ServerRequest& r, const FaultPlan&) { return storage(r); }, 0},
      {"POST", "/testdaemon/usage",
       [this](ServerRequest& r, const FaultPlan&) { return setUsage(r); }, 1 << 16},
  };
}

ServerResponse Reports::setUsage(const ServerRequest& request) {
  auto doc = json::Parse(request.body);
  if (!doc.ok() || !doc->Root().IsObject()) {
    return ServerResponse::Problem(400, "invalid_request", "the body must be an object");
  }
  // Starts from a fresh fixture, so members left out of the body fall back to their defaults and
  // do not keep earlier values. The body can set generated_at, days and lines.
  UsageFixture f;
  if (auto at = doc->Root().Find("generated_at"); at && at->IsString()) {
    // AppendString adds to what is there, so the default has to be cleared first.
    f.generated_at.clear();
    at->AppendString(f.generated_at);
  }
  auto rawItems = [&](std::string_view key, std::vector<std::string>& into) {
    auto list = doc->Root().Find(key);
    if (!list || !list->IsArray()) return;
    // Copies each item's JSON text into a string of its own, since the fixture outlives the
    // request body. A missing key or one that is not an array leaves the list untouched.
    for (const json::Value& item : list->Elements()) into.emplace_back(item.Raw());
  };
  rawItems("days", f.days);
  rawItems("lines", f.lines);
  // Takes mu_ itself, so this handler must not hold it here.
  SetUsage(std::move(f));
  return ServerResponse::Json(200, "{}");
}

}  // namespace veltra::testdaemon
