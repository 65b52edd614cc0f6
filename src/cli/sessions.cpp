#include "cli/sessions.hpp"

namespace veltra::cli {

std::unique_ptr<cmdline::Command> newSessions(const Dependencies&) {
  auto cmd = std::make_unique<cmdline::Command>();
  cmd->Use = "sessions";
  return cmd;
}

std::unique_ptr<cmdline::Command> newSessionRead(const Dependencies&) {
  auto cmd = std::make_unique<cmdline::Command>();
  cmd->Use = "read <session> [turns]";
  return cmd;
}

std::string sessionListing(const std::vector<daemon::Session>&, std::chrono::system_clock::time_point) {
  return "no sessions";
}

std::string renderTurns(std::string_view, const std::vector<daemon::StreamEvent>&, bool) {
  return {};
}

}  // namespace veltra::cli
