// The test daemon's shared settings: seven groups, each a JSON object with an
// ETag that changes on every write. GET /settings shows them all with their
// ETags; PATCH /settings/<group> is a JSON merge-patch (RFC 7396) that must
// carry the group's current ETag as If-Match: a missing one is refused with
// 428, a stale one with 412, and nothing changes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/http/server.hpp"
#include "testdaemon/family.hpp"

namespace veltra::testdaemon {

class SettingsGroups {
 public:
  SettingsGroups();

  // GET /settings and PATCH /settings/{group}.
  std::vector<FamilyRoute> Routes();

  // GET /settings.
  http::ServerResponse Read() const;
  // PATCH /settings/{group}.
  http::ServerResponse Patch(const http::ServerRequest& request);

  // Replaces a group's value (a JSON object) and gives the group a new ETag.
  Error Set(std::string_view group, std::string_view value);
  // Sets a group's ETag as given, "" included (a daemon that reports none).
  Error SetETag(std::string_view group, std::string etag);
  // A group's value and ETag; empty for a group outside the seven.
  std::string Value(std::string_view group) const;
  std::string ETag(std::string_view group) const;
  // How many patches changed the group.
  int64_t Writes(std::string_view group) const;

 private:
  struct group {
    std::string value;  // a JSON object
    std::string etag;
    int64_t version = 1;
    int64_t writes = 0;
  };
  group* findLocked(std::string_view key);
  const group* findLocked(std::string_view key) const;
  static std::string etagFor(std::string_view key, int64_t version);

  mutable std::mutex mu_;
  std::map<std::string, group, std::less<>> groups_;
};

// A JSON merge-patch (RFC 7396) of target by patch, both JSON texts: members
// of an object patch replace or (when null) remove the target's, recursively;
// any other patch replaces the target. The result is compact, with the
// target's members in their order and new ones after them.
Result<std::string> MergePatch(std::string_view target, std::string_view patch);

}  // namespace veltra::testdaemon
