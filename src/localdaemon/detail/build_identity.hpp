// The build identity of the daemon runtime this installation would start: a
// build name and a content digest of the compiled daemon application, so
// that a running daemon can be told to come from the same build or not.
#pragma once

#include <string>
#include <vector>

#include "platform/error.hpp"

namespace veltra::localdaemon {

struct selectedBuildResult {
  std::string build;   // empty when unknown
  std::string digest;  // empty when unknown
};

// VELTRA_BUILD, else the fully resolved VELTRA_DAEMON; the digest of the
// compiled application behind VELTRA_DAEMON or the checkout's launcher.
// Never fails: what cannot be determined is empty.
selectedBuildResult selectedBuild(const std::string& projectRoot);

// The compiled application directory that belongs to a launcher path, or "".
std::string appDir(const std::string& launcher);

// dir/ebin exists and is a directory (symbolic links followed).
bool hasEbin(const std::string& dir);

// The digest recorded in dir/.build-digest-v2 when the file is exactly 64
// lower-case hexadecimal digits and a line feed, else "".
std::string readBuildDigest(const std::string& dir);

// The recorded digest of the application, else one computed over the ebin
// and priv trees of it and its sibling applications, else "".
std::string digestTree(const std::string& appDirectory);

// Appends the relative paths of the regular files below dir (named rel) to
// paths, descending at most 256 levels.
Error appendTreePaths(std::vector<std::string>& paths, const std::string& dir,
                      const std::string& rel, int depth);

}  // namespace veltra::localdaemon
