#include "localdaemon/detail/startup_progress.hpp"

namespace veltra::localdaemon {

std::optional<logFileInfo> statLog(const std::string&) { return std::nullopt; }

bool startupProgress::stalled() { return false; }

Error startupProgress::refusal(int, const std::string&) const { return {}; }

startupProgress::Clock::time_point startupProgress::clock() const {
  return now ? now() : Clock::now();
}

startupProgress watchStartup(const std::string&) { return {}; }

startupProgress watchStartupFrom(const std::string&, std::optional<logFileInfo>, int64_t) {
  return {};
}

std::string logSince(const std::string&, int64_t) { return {}; }

}  // namespace veltra::localdaemon
