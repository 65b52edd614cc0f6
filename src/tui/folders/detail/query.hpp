// The pure pieces of the folder query: the typed text taken apart, the place
// a typed folder names, recent folders by frecency, fuzzy names and the rows
// of known hosts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/session.hpp"
#include "daemon/sessions/folders.hpp"
#include "tui/folders/folders.hpp"

namespace veltra::folders {

struct parsedQuery {
  std::string dir;
  std::string name;
  int kind = 0;  // 0 plain, 1 hosts, 2 path
  friend bool operator==(const parsedQuery&, const parsedQuery&) = default;
};
parsedQuery parseQuery(std::string_view text);

// The weight of a session last used at last (Unix seconds) at now.
double frecency(std::optional<int64_t> last, int64_t now);

struct recentFolder {
  std::optional<int64_t> last;
  std::string path;
  std::string host;
  double score = 0;
};
std::vector<recentFolder> recentFolders(const std::vector<daemon::Session>& sessions,
                                        std::string_view current, int64_t now);

struct nameMatch {
  std::string str;
  std::vector<size_t> matched;  // byte offsets into str
  size_t index = 0;
};
std::vector<nameMatch> fuzzyNames(std::string_view filter, const std::vector<std::string>& names);

std::vector<folderRow> hostRows(int kind, std::string_view name,
                                const std::vector<daemon::KnownHost>& hosts);

// The last element of a place's path part ("/" for the root, "." for none).
std::string baseName(std::string_view path);
// The parent folder of a path ("/" stays "/").
std::string parentPath(std::string_view path);

}  // namespace veltra::folders
