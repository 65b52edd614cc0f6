#include "acp/root.hpp"

#include <memory>
#include <string>
#include <vector>

#include "acp/adapter.hpp"
#include "platform/cmdline/command.hpp"

namespace veltra::acp {

cli::RootConstructor ACPRoot() {
  return [](localdaemon::DaemonLifecycle*, app::Service* application, storage::Service*,
            terminal::Service*, std::string, std::string) {
    auto root = std::make_unique<cmdline::Command>();
    root->Use = "veltra-acp";
    root->Short = "serve Agent Client Protocol over stdio";
    root->Args = cmdline::NoArgs;
    root->Run = [application](const Context& ctx, cmdline::Command& cmd,
                              const std::vector<std::string>&) {
      // The executor checks writes to its own streams; the adapter's writer
      // checks its own, so it is handed the process's standard output.
      return Run(ctx, cmd.InOrStdin(), sys::Stdout(), &cmd.ErrOrStderr(), AppConnector(application),
                 "dev");
    };
    return root;
  };
}

}  // namespace veltra::acp
