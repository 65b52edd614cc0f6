// The test daemon's session trees and artifacts, in memory: GET
// /sessions/{session_id}/history?view=checkpoints pages through a session's
// checkpoints by position (after, limit; "newer" set while more follow), and
// GET /extensions/artifacts/items/{artifact_id} answers with a stored
// artifact.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "testdaemon/family.hpp"

namespace veltra::testdaemon {

class Sessions;

struct CheckpointFixture {
  std::string id;
  int64_t position = 0;
  std::string turn_type = "user";
  std::string preview;
};

class Trees {
 public:
  explicit Trees(const Sessions& sessions) : sessions_(sessions) {}

  std::vector<FamilyRoute> Routes();

  // The session's checkpoints, in position order.
  void SetCheckpoints(const std::string& session, std::vector<CheckpointFixture> checkpoints);
  // A minimal artifact record under id with the given number of versions.
  void AddArtifact(const std::string& id, const std::string& session, int64_t versions);
  // The raw queries of the history reads, oldest first.
  std::vector<std::string> HistoryQueries() const;

  // GET /sessions/{id}/history?view=checkpoints; the history family hands
  // such requests here.
  http::ServerResponse history(http::ServerRequest& request);

 private:
  http::ServerResponse artifact(http::ServerRequest& request);

  const Sessions& sessions_;
  mutable std::mutex mu_;
  std::map<std::string, std::vector<CheckpointFixture>, std::less<>> checkpoints_;
  std::map<std::string, std::string, std::less<>> artifacts_;  // id to the record
  std::vector<std::string> history_queries_;
};

}  // namespace veltra::testdaemon
