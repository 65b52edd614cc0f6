/*
 * Builds bare subcommands, reaches the daemon through the application service, and writes daemon
 * text according to where it goes.
 */
#include "integrations/common/command.hpp"

#include <unistd.h>

#include <utility>

#include "app/service.hpp"
#include "terminal/safe_text.hpp"

namespace veltra::integrations {

std::unique_ptr<cmdline::Command> newLeaf(std::string use, std::string shortHelp,
                                          cmdline::PositionalArgs args) {
  auto cmd = std::make_unique<cmdline::Command>();
  cmd->Use = std::move(use);
  cmd->Short = std::move(shortHelp);
  cmd->Args = std::move(args);
  return cmd;
}

Result<std::shared_ptr<daemon::Connection>> connectDaemon(const Context& ctx,
                                                          const app::Service* application) {
  // Both a null service and an unset Connect end in an error here, so callers need no check of
  // their own.
  if (application == nullptr || !application->Connect) {
    return New("daemon connection unavailable");
  }
  return application->Connect(ctx);
}

Error writeOutside(sys::Writer& w, std::string_view text) {
  const int fd = w.Fd();
  // A writer without a descriptor counts as no terminal, so its bytes stay unaltered.
  if (fd < 0 || ::isatty(fd) != 1) return sys::WriteString(w, text);
  return sys::WriteString(w, terminal::SafeText(text));
}

}  // namespace veltra::integrations
