#include "cli/detail/commands.hpp"

#include <string>
#include <vector>

#include "cli/output.hpp"

namespace veltra::cli::detail {

std::unique_ptr<cmdline::Command> newSendCommand(const Dependencies& deps) {
  auto cmd = std::make_unique<cmdline::Command>();
  cmd->Use = "send <session> <prompt>";
  cmd->Short = "send a message to a session without waiting for the reply";
  cmd->Long =
      "Send <prompt> to a session and return at once; it does not wait for the reply.\n"
      "<session> is a full ID or a unique prefix. A message sent while the session is\n"
      "busy is queued. To see the answer, run \"veltra sessions read <session>\" until it\n"
      "no longer ends with a [running] line, or use \"veltra --prompt ... --session <id>\"\n"
      "to send and wait in one step.";
  cmd->Example =
      "  veltra send fdf9c339 \"run the tests\"\n"
      "  veltra sessions send fdf9c339 \"run the tests\"";
  // The path names the copy that was run: "veltra send" or "veltra sessions
  // send".
  cmd->Args = [](cmdline::Command& self, const std::vector<std::string>& args) -> Error {
    if (args.size() == 2) return Error();
    return New(self.CommandPath() + " needs a session ID or unique prefix and a prompt");
  };
  cmd->Run = [deps](const Context& ctx, cmdline::Command& self,
                    const std::vector<std::string>& args) -> Error {
    if (deps.Application == nullptr) return New("the application service is unavailable");
    auto sent = deps.Application->Send(ctx, args[0], args[1]);
    if (!sent.ok()) return sent.error();
    return writeJSON(self.OutOrStdout(), *sent, false);
  };
  return cmd;
}

}  // namespace veltra::cli::detail
