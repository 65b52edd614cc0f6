#include "localdaemon/daemon_log.hpp"

#include "localdaemon/detail/daemon_log.hpp"

namespace veltra::localdaemon {

Result<sys::UniqueFd> openDaemonLog(const std::string&) { return New("not implemented"); }

Result<sys::UniqueFd> lockDaemonLog(const std::string&) { return New("not implemented"); }

Error replaceLog(const std::string&, std::string_view) { return New("not implemented"); }

int64_t rotatedLogStart(const std::string&) { return 0; }

Error prepareDaemonLog(const std::string&, int, int) { return New("not implemented"); }

Error PrepareDaemonLog(const std::string& home) { return prepareDaemonLog(home, 1, 2); }

}  // namespace veltra::localdaemon
