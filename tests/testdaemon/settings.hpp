// The test daemon's shared settings: seven groups, each a JSON object with an
// ETag that changes on every write. GET /settings shows them all with their
// ETags; PATCH /settings/<group> is a JSON merge-patch (RFC 7396) that must
// carry the group's current ETag as If-Match: a missing one is refused with
// 428, a stale one with 412, and nothing changes. GET /settings/ui and GET
// /settings/extension_settings read one group, its ETag in the ETag header.
//
// Some groups are not plain merges: the mcp group keeps server secrets apart
// from the definitions (mcp.hpp), the extension_settings group applies values
// to the declared fields (extension_settings.hpp), the capabilities group
// turns choices into preferences, and the providers group applies renames,
// keeps every profile complete and shows only whether a profile has a key.
// The providers group starts with one configured stand-in profile, "work"
// (model "m1", with a key), its default.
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
#include "testdaemon/mcp.hpp"

namespace veltra::testdaemon {

// The providers group of a daemon that has not been set up: no profile and
// no default (Set("providers", kNoProviders) for a test of the first run).
inline constexpr std::string_view kNoProviders = R"({"default_profile":null,"profiles":{}})";

class SettingsGroups {
 public:
  SettingsGroups();

  // GET /settings and PATCH /settings/{group}.
  std::vector<FamilyRoute> Routes();

  // GET /settings.
  http::ServerResponse Read() const;
  // GET /settings/ui, GET /settings/extension_settings.
  http::ServerResponse ReadGroup(std::string_view group) const;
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
  // What the replies to the group's later patches report of how the change
  // was applied: whether open sessions need a reload, and warning details.
  Error SetApplication(std::string_view group, bool composition_changed,
                       std::vector<std::string> warnings);
  // The MCP servers' secrets.
  MCPServers& MCP() { return mcp_; }

 private:
  struct group {
    std::string value;  // a JSON object
    std::string etag;
    int64_t version = 1;
    int64_t writes = 0;
    bool composition_changed = false;
    std::vector<std::string> warnings;
  };
  group* findLocked(std::string_view key);
  const group* findLocked(std::string_view key) const;
  static std::string etagFor(std::string_view key, int64_t version);

  mutable std::mutex mu_;
  std::map<std::string, group, std::less<>> groups_;
  MCPServers mcp_;  // its own lock, taken under mu_
};

// A JSON merge-patch (RFC 7396) of target by patch, both JSON texts: members
// of an object patch replace or (when null) remove the target's, recursively;
// any other patch replaces the target. The result is compact, with the
// target's members in their order and new ones after them.
Result<std::string> MergePatch(std::string_view target, std::string_view patch);

// The JSON object with every member of defaults that it lacks appended, as
// defaults has it.
Result<std::string> FillMissing(std::string_view object, std::string_view defaults);

// The JSON object with each given member set to its raw value: replaced in
// place when the object has it, appended otherwise.
Result<std::string> SetMembers(std::string_view object,
                               const std::vector<std::pair<std::string, std::string>>& members);

}  // namespace veltra::testdaemon
