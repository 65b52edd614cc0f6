// The test daemon's daemon-wide reports, in memory: GET /usage answers with
// the usage that a test sets (the query is echoed only as its offset), and GET
// /storage hands out the stored sessions and files in two independently paged
// lists (cursors "sessions:<n>" and "files:<n>"; a list asked for without its
// cursor starts again from its first item, as a daemon does). Both keep the
// query of every request for tests to inspect. POST /testdaemon/usage sets the
// usage from outside: {"generated_at", "days", "lines"}, the lists as raw
// objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testdaemon/family.hpp"

namespace veltra::testdaemon {

struct UsageFixture {
  std::string generated_at = "2026-01-02T03:04:05Z";
  std::vector<std::string> days;    // raw day objects
  std::vector<std::string> lines;   // raw line objects
  std::vector<std::string> scopes;  // raw scope objects
};

struct StorageFixture {
  struct File {
    std::string path;
    std::string category;  // "kernel", "backup", "other", ...
    bool candidate = false;
    int64_t bytes = 0;
  };
  std::vector<std::pair<std::string, int64_t>> sessions;  // id, estimated bytes
  std::vector<File> files;
  size_t sessions_page = 200;  // items per page, at most; the request's limit caps it too
  size_t files_page = 200;
  // The sessions list's last page hands back the cursor of its second page.
  bool repeat_sessions_cursor = false;
  // Set: the request with this number (from 1, counted from SetStorage) is
  // answered with a 500 problem.
  std::optional<size_t> fail_request;
  int64_t main_file_bytes = 4096;
  int64_t wal_bytes = 512;
};

class Reports {
 public:
  std::vector<FamilyRoute> Routes();

  void SetUsage(UsageFixture fixture);
  void SetStorage(StorageFixture fixture);
  // The raw queries of the requests, oldest first.
  std::vector<std::string> UsageQueries() const;
  std::vector<std::string> StorageQueries() const;

 private:
  http::ServerResponse usage(http::ServerRequest& request);
  http::ServerResponse setUsage(const http::ServerRequest& request);
  http::ServerResponse storage(http::ServerRequest& request);

  mutable std::mutex mu_;
  UsageFixture usage_;
  StorageFixture storage_;
  std::vector<std::string> usage_queries_;
  std::vector<std::string> storage_queries_;
  size_t storage_requests_ = 0;  // since SetStorage
};

}  // namespace veltra::testdaemon
