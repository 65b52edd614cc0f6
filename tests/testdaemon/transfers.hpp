// The test daemon's transfers of sessions to another daemon, in memory: a
// preflight whose reply a test can replace, moves started under the
// client's transfer identifier (a repeat of the same identifier returns the
// same move), reads that find a move ready once it has been read, and the
// finish that completes it.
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

class Transfers {
 public:
  explicit Transfers(const Sessions& sessions);

  std::vector<FamilyRoute> Routes();

  // The preflight reply; empty gives one built from the request.
  void SetPreflightReply(std::string body);
  // The names reads report for a move that is ready to finish and for one
  // that finished ("ready" and "completed" at first), as a daemon that
  // holds a checklist ("checklist", "active") names them.
  void SetStateNames(std::string ready, std::string completed);
  // A move error ({"code","detail"}) that new moves fail with; empty: none.
  void SetMoveError(std::string code, std::string detail);

  struct Transfer {
    std::string session;
    std::string body;   // the first move request's body
    int64_t moves = 0;  // move requests that acted on it
    std::string state;
  };
  std::map<std::string, Transfer> All() const;

 private:
  struct transfer {
    Transfer seen;
    std::string target;
    std::optional<std::pair<std::string, std::string>> error;
  };
  http::ServerResponse preflight(http::ServerRequest& request);
  http::ServerResponse move(http::ServerRequest& request);
  http::ServerResponse get(http::ServerRequest& request);
  http::ServerResponse finish(http::ServerRequest& request);
  std::string moveJSON(const std::string& id, const transfer& t) const;

  const Sessions& sessions_;
  mutable std::mutex mu_;
  std::string preflight_reply_;
  std::optional<std::pair<std::string, std::string>> move_error_;
  std::map<std::string, transfer> transfers_;
  std::string ready_name_ = "ready";
  std::string completed_name_ = "completed";
};

}  // namespace veltra::testdaemon
