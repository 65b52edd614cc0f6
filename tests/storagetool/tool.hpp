// A stand-in for the daemon runtime's storage tool, run as VELTRA_DAEMON
// (veltra-server -- storage ...). Each mode is its own file.
#pragma once

#include <string>
#include <vector>

namespace veltra::testsupport::storagetool {

// storage inspect|inspect-owned <db> <tmpdir>; returns the exit status.
int Inspect(const std::vector<std::string>& args);
// storage maintain <home>; returns the exit status.
int Maintain(const std::vector<std::string>& args);

}  // namespace veltra::testsupport::storagetool
