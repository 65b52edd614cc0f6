// The server record's notices: what a daemon tells every client once (a
// migration, a deprecation). Empty until a test sets them with
// POST /testdaemon/notices {"notices":[{"id":...,"kind":...,"message":...}]}.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/http/server.hpp"
#include "testdaemon/family.hpp"

namespace veltra::testdaemon {

class ServerNotices {
 public:
  // The notices as the server record's raw JSON array.
  std::string JSON() const;
  // Replaces the notices with a raw JSON array.
  void Set(std::string array);
  std::vector<FamilyRoute> Routes();

 private:
  http::ServerResponse set(const http::ServerRequest& request);

  mutable std::mutex mu_;
  std::string json_ = "[]";
};

}  // namespace veltra::testdaemon
