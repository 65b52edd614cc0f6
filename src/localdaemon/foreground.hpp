// veltra-server, the foreground daemon launcher: it refuses to run itself
// recursively, selects the daemon runtime, fixes the home directory in its
// environment, makes the daemon log ready when its output is that log, and
// then replaces itself with the runtime. It keeps no state and leaves no
// process behind: the runtime takes over its pid, descriptors and exit status.
#pragma once

#include <string_view>

namespace veltra::localdaemon {

// Where the programs and the daemon runtime are installed; the project-root
// search falls back to it.
inline constexpr std::string_view kInstallRoot = "/usr/local/libexec/veltra";

// The whole program. Returns only when the runtime did not take over: 0
// after the help text, 1 after a failure, whose text and a line break are on
// standard error.
int ServerMain(int argc, char** argv);

}  // namespace veltra::localdaemon
