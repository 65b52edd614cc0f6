// The test daemon's declared extension routes: what the pages, page actions
// and declared commands of a session's catalog point at. Any GET, PUT, POST,
// PATCH or DELETE under /extensions/pages/ (one to four segments below it)
// is recorded as it arrived and answered with the reply a test set for its
// method and path, else a default: {"path": <path>} for GET, {} otherwise.
// The session's own PATCH /sessions/{id}/fast-mode and POST
// /sessions/{id}/title-generation are served and recorded the same way
// (404 for an unknown session).
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/server.hpp"
#include "testdaemon/family.hpp"

namespace veltra::testdaemon {

class Sessions;

// One request that reached a declared route, exactly as sent.
struct DeclaredRequest {
  std::string method;
  std::string path;   // still percent-encoded, without the query
  std::string query;  // the raw query, without "?"
  std::string if_match;
  std::string content_type;
  std::string body;  // empty when none was sent
};

class DeclaredPages {
 public:
  explicit DeclaredPages(Sessions& sessions);

  std::vector<FamilyRoute> Routes();

  // The reply to every later request of method on path (as sent, without
  // query); replaces an earlier one.
  void SetReply(std::string method, std::string path, int status, std::string body);
  // The requests that arrived, oldest first, and forgetting them.
  std::vector<DeclaredRequest> Received() const;
  void Clear();

 private:
  http::ServerResponse serve(http::ServerRequest& request);
  http::ServerResponse serveSession(http::ServerRequest& request);

  Sessions& sessions_;
  mutable std::mutex mu_;
  std::map<std::pair<std::string, std::string>, std::pair<int, std::string>> replies_;
  std::vector<DeclaredRequest> received_;
};

}  // namespace veltra::testdaemon
