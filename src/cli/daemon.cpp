#include "cli/daemon.hpp"

namespace veltra::cli {

std::unique_ptr<cmdline::Command> newDaemon(const Dependencies& deps) {
  auto cmd = std::make_unique<cmdline::Command>();
  cmd->Use = "daemon";
  cmd->AddCommand(newDaemonStatus(deps));
  return cmd;
}

std::unique_ptr<cmdline::Command> newDaemonStatus(const Dependencies&) {
  auto cmd = std::make_unique<cmdline::Command>();
  cmd->Use = "status";
  return cmd;
}

}  // namespace veltra::cli
