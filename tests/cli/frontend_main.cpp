// Test helper: a front-end whose command tree stands in for the main
// command line's (dispatchers that hand over to a sibling, and a daemon
// command with a flag), run through the executor as the start-up would.
// Prints a failure on standard error and exits with its launch status.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/executor.hpp"
#include "component/launch.hpp"

using namespace veltra;

namespace {

std::unique_ptr<cmdline::Command> dispatcher(std::string word) {
  auto cmd = std::make_unique<cmdline::Command>();
  cmd->Use = word;
  cmd->Short = "run veltra-" + word;
  cmd->DisableFlagParsing = true;
  cmd->Run = [word](const Context&, cmdline::Command&, const std::vector<std::string>& args) {
    auto [component, rest] = cli::companionArgs(word, args);
    return component::Exec(component, word == component ? "veltra " + word : "veltra", rest);
  };
  return cmd;
}

std::unique_ptr<cmdline::Command> newRoot(localdaemon::DaemonLifecycle*, app::Service*,
                                          storage::Service*, terminal::Service*, std::string,
                                          std::string) {
  auto root = std::make_unique<cmdline::Command>();
  root->Use = "veltra";
  root->Short = "stand-in front-end";
  root->Args = cmdline::NoArgs;
  root->Run = [](const Context&, cmdline::Command& cmd, const std::vector<std::string>&) {
    return sys::WriteString(cmd.OutOrStdout(), "root ran\n");
  };
  for (const char* word : {"acp", "web", "tui", "resume", "login"}) {
    root->AddCommand(dispatcher(word));
  }
  auto daemon = std::make_unique<cmdline::Command>();
  daemon->Use = "daemon";
  daemon->Short = "control the daemon";
  daemon->Args = cmdline::NoArgs;
  daemon->Flags().Bool("stop", "", false, "stop it");
  daemon->Run = [](const Context&, cmdline::Command& cmd, const std::vector<std::string>&) {
    return sys::WriteString(cmd.OutOrStdout(), "daemon ran\n");
  };
  root->AddCommand(std::move(daemon));
  return root;
}

}  // namespace

int main(int argc, char** argv) {
  (void)component::ResumeToken();
  std::signal(SIGPIPE, SIG_IGN);
  cli::Dependencies deps;
  deps.Workspace = ".";
  Error err = cli::ExecuteComponent(Context::Background(), newRoot,
                                    std::vector<std::string>(argv + 1, argv + argc), deps,
                                    {&sys::Stdin(), &sys::Stdout(), &sys::Stderr()});
  if (!err) return 0;
  std::fprintf(stderr, "%s\n", err.Message().c_str());
  if (const auto* launch = As<component::LaunchError>(err)) return launch->code;
  return 1;
}
