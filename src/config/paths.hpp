// Where the per-user home directory (discovery record, locks, logs, the
// front-ends' own files) and the project root (a source checkout of the
// daemon, holding its runtime and the web client) are.
#pragma once

#include <string>
#include <string_view>

namespace veltra::config {

// VELTRA_HOME made absolute when set and non-empty, else "~/.veltra", else
// the relative ".veltra" when the user's home directory is unknown. Never
// fails.
std::string HomeDir();

// The project root: VELTRA_ROOT when it is one (returned as given), then a
// checkout around the running executable, then the fallback (the front-ends
// pass the install root) when it is one, then the working directory or one of
// its parents; failing all of that, the fallback when non-empty, else the
// working directory ("" when even that is unknown).
std::string ProjectRoot(std::string_view fallback);

}  // namespace veltra::config
