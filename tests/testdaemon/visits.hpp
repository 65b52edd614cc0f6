// The test daemon's session visits: PUT /sessions/{session_id}/visits/{visit_id}
// counts one opening of an existing session under the client's visit
// identifier. A new identifier is counted (201); one already counted is
// answered again with the count it got (200) and counts nothing.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/server.hpp"
#include "testdaemon/family.hpp"

namespace veltra::testdaemon {

class Sessions;

class Visits {
 public:
  explicit Visits(const Sessions& sessions) : sessions_(sessions) {}

  std::vector<FamilyRoute> Routes();

  // How often the session was opened.
  int64_t Opens(std::string_view session) const;

 private:
  http::ServerResponse put(const http::ServerRequest& request);

  const Sessions& sessions_;
  mutable std::mutex mu_;
  std::map<std::string, int64_t, std::less<>> opens_;  // by session
  // (session, visit) to the count that visit got.
  std::map<std::pair<std::string, std::string>, int64_t> visits_;
};

}  // namespace veltra::testdaemon
