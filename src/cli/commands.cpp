#include "cli/detail/commands.hpp"

namespace veltra::cli::detail {

std::unique_ptr<cmdline::Command> newSendCommand(const Dependencies&) {
  auto cmd = std::make_unique<cmdline::Command>();
  cmd->Use = "send <session> <prompt>";
  return cmd;
}

}  // namespace veltra::cli::detail
