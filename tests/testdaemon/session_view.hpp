// Another family's read-only view of the sessions family: the records it
// serves, taken through its own routes so that the sessions family needs no
// accessor for every use. Families that answer with a session record or read
// a session's configuration use it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testdaemon/family.hpp"

namespace veltra::testdaemon {

class Sessions;

class SessionView {
 public:
  explicit SessionView(Sessions& sessions);

  // The reply of GET /sessions/{id}: the full session record; absent for an
  // unknown session.
  std::optional<std::string> Record(std::string_view id) const;
  // The reply of GET /sessions/{id}/configuration and its ETag header.
  struct Configuration {
    std::string body;
    std::string etag;
  };
  std::optional<Configuration> Config(std::string_view id) const;

 private:
  std::optional<http::ServerResponse> get(std::string_view pattern, std::string_view id) const;

  std::vector<FamilyRoute> routes_;
};

}  // namespace veltra::testdaemon
