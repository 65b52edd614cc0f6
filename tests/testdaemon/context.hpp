// The test daemon's prepared contexts, in memory: a test sets a session's
// snapshot (its identifier, window and sections, each section's text cut
// into pages); GET /sessions/{session_id}/context answers with the summary
// and GET .../context/{snapshot_id}/sections/{section_id}?page= with one page.
// A session without a snapshot is "pending".
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testdaemon/family.hpp"

namespace veltra::testdaemon {

class Sessions;

struct ContextFixture {
  std::string snapshot_id = "snap-1";
  std::optional<int64_t> window = 200000;
  std::string captured_at = "2026-01-02T03:04:05.5Z";
  struct Section {
    std::string id;
    std::string label;
    std::vector<std::string> pages;  // at least one
  };
  std::vector<Section> sections;
};

class Contexts {
 public:
  explicit Contexts(const Sessions& sessions) : sessions_(sessions) {}

  std::vector<FamilyRoute> Routes();

  void Set(const std::string& session, ContextFixture fixture);

 private:
  http::ServerResponse summary(http::ServerRequest& request);
  http::ServerResponse section(http::ServerRequest& request);

  const Sessions& sessions_;
  mutable std::mutex mu_;
  std::map<std::string, ContextFixture, std::less<>> contexts_;
};

}  // namespace veltra::testdaemon
