// veltra-tui: the terminal client. For now it runs the client over the
// least workspace, which draws a plain screen for every route; it takes no
// arguments.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "entrypoint/main.hpp"
#include "platform/cmdline/command.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "terminalui/program.hpp"
#include "tui/client/minimal_workspace.hpp"

namespace {

using namespace veltra;

// Runs the client until the user quits or the context ends; an interrupt
// still lets the program put the terminal back before its error returns.
Error runClient(const Context& ctx) {
  terminalclient::MinimalWorkspace workspace;
  terminalui::Program program(workspace.Client(), {});
  DoneRegistration quitOnDone = ctx.OnDone([&program] { program.Quit(); });
  Error err = program.Run();
  quitOnDone.Release();
  if (err) return err;
  return ctx.Err();
}

std::unique_ptr<cmdline::Command> tuiRoot(localdaemon::DaemonLifecycle*, app::Service*,
                                          storage::Service*, terminal::Service*, std::string,
                                          std::string) {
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

int main(int argc, char** argv) {
  veltra::entrypoint::Main(tuiRoot, "/usr/local/libexec/veltra", false, argc, argv);
  return 0;
}
