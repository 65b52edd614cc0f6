// What a test run as a separate process asks of the session family's list
// requests: GET /testdaemon/session_lists answers {"queries":[...]}, the
// query of every list request that reached the daemon, as sent, oldest
// first (the last 1024).
#pragma once

#include <vector>

#include "testdaemon/family.hpp"

namespace veltra::testdaemon {

class Sessions;

class SessionListQueries {
 public:
  explicit SessionListQueries(Sessions& sessions) : sessions_(sessions) {}
  std::vector<FamilyRoute> Routes();

 private:
  Sessions& sessions_;
};

}  // namespace veltra::testdaemon
