#include "tui/workspace/root.hpp"

#include <memory>
#include <string>
#include <vector>

#include "platform/cmdline/command.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "terminalui/program.hpp"
#include "tui/workspace/minimal_workspace.hpp"

namespace veltra::workspace {

namespace {

// Runs the client until the user quits or the context ends; an interrupt
// still lets the program put the terminal back before its error returns.
Error runClient(const Context& ctx) {
  MinimalWorkspace workspace;
  terminalui::Program program(workspace.Client(), {});
  DoneRegistration quitOnDone = ctx.OnDone([&program] { program.Quit(); });
  Error err = program.Run();
  quitOnDone.Release();
  if (err) return err;
  return ctx.Err();
}

std::unique_ptr<cmdline::Command> newRoot() {
  auto root = std::make_unique<cmdline::Command>();
  root->Use = "veltra-tui";
  root->Short = "open the terminal client";
  root->Args = cmdline::NoArgs;
  root->Run = [](const Context& ctx, cmdline::Command&, const std::vector<std::string>&) {
    return runClient(ctx);
  };
  return root;
}

}  // namespace

cli::RootConstructor RootCommand() {
  return [](localdaemon::DaemonLifecycle*, app::Service*, storage::Service*, terminal::Service*,
            std::string, std::string) { return newRoot(); };
}

}  // namespace veltra::workspace
