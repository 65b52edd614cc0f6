/*
 * Builds one command object for each way in and leaves the choice between interface and JSON to a
 * shared step. The bare program, new and resume differ in the session, workspace, access and fresh
 * flag they pass to open, which asks capable whether to run the interface or print what answerOf
 * makes of the prepared data. Login has no printed form and takes its own path. Each Run closure
 * holds its own copy of the dependencies, because the functions that build the commands return
 * before the commands run.
 */
#include "tui/workspace/root.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/output.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/json/codec.hpp"
#include "tui/workspace/run.hpp"

namespace veltra::workspace {

namespace {

// The JSON answer of a non-interactive open.
struct openAnswer {
  std::string Session;
  // Engaged always, so that an empty list is written as [] and not null.
  std::optional<std::vector<daemon::Session>> Sessions;
};
// The pointer parameter is never read; its type alone selects this overload.
template <typename R = openAnswer>
constexpr auto JsonFields(const openAnswer*) {
  using namespace json;
  return Fields("tui.openAnswer", Field(&R::Session, "session", MayBeAbsent | OmitEmpty),
                Field(&R::Sessions, "sessions", Required));
}

openAnswer answerOf(const app::PreparedOpen& prepared) {
  openAnswer a;
  // With nothing selected Session stays empty and OmitEmpty drops the key, so an answer without
  // sessions is just {"sessions":[]}.
  if (prepared.Selected) a.Session = prepared.Selected->ID;
  a.Sessions = prepared.Sessions;
  return a;
}

bool capable(const cli::Dependencies& deps) {
  return deps.Terminal != nullptr && deps.Terminal->Capable;
}

// Shared by the bare program, new and resume.
Error open(const Context& ctx, cmdline::Command& cmd, const cli::Dependencies& deps,
           const app::CyberAccess& access, std::string_view session, std::string_view workspace,
           bool fresh) {
  if (deps.Application == nullptr) return New("the application service is unavailable");
  if (capable(deps)) {
    // PrepareOpen runs inside PrepareAndOpen, which supplies the beside callback. Capturing by
    // reference holds because PrepareAndOpen calls the lambda before it returns.
    return PrepareAndOpen(*deps.Terminal, ctx, [&](const app::BesideReads& beside) {
      return deps.Application->PrepareOpen(ctx, access, session, workspace, fresh, true, beside);
    });
  }
  auto prepared = deps.Application->PrepareOpen(ctx, access, session, workspace, fresh, false);
  if (!prepared.ok()) return prepared.error();
  return cli::writeJSON(cmd.OutOrStdout(), answerOf(*prepared), false);
}

std::unique_ptr<cmdline::Command> newOpen(const cli::Dependencies& deps) {
  auto cmd = std::make_unique<cmdline::Command>();
  // The flag parser writes through a raw pointer after this function has returned. The Run closure
  // shares ownership of the string, so the address stays valid for as long as the closure lives.
  auto cyberAccess = std::make_shared<std::string>();
  cmd->Use = "new [workspace]";
  cmd->Short = "start a fresh session";
  cmd->Args = cmdline::MaximumNArgs(1);
  cmd->Flags().StringVar(cyberAccess.get(), "cyber-access", "", "",
                         "standard uses the normal session access mode. harbor_slate requires an "
                         "eligible account and model.");
  cmd->Run = [deps, cyberAccess](const Context& ctx, cmdline::Command& self,
                                 const std::vector<std::string>& args) -> Error {
    auto access = cli::parseCyberAccess(self, *cyberAccess);
    if (!access.ok()) return access.error();
    // Without an argument the start-up workspace applies; "new ../lib" uses "../lib" instead. The
    // named string also keeps the view passed to open valid during the call.
    const std::string workspace = args.empty() ? deps.Workspace : args.front();
    return open(ctx, self, deps, *access, "", workspace, true);
  };
  return cmd;
}

std::unique_ptr<cmdline::Command> newResume(const cli::Dependencies& deps) {
  auto cmd = std::make_unique<cmdline::Command>();
  cmd->Use = "resume <session>";
  cmd->Short = "reopen a session by ID or prefix";
  cmd->Args = cmdline::ExactArgs(1);
  cmd->Run = [deps](const Context& ctx, cmdline::Command& self,
                    const std::vector<std::string>& args) -> Error {
    return open(ctx, self, deps, std::nullopt, args.front(), deps.Workspace, false);
  };
  return cmd;
}

std::unique_ptr<cmdline::Command> newLogin(const cli::Dependencies& deps) {
  auto cmd = std::make_unique<cmdline::Command>();
  cmd->Use = "login [name]";
  cmd->Short = "sign in or add an API key";
  cmd->Long =
      "Open accounts to sign in or add an API key. Pass a name to select a saved setup, start a "
      "supported provider sign-in, or set up a new OpenAI-compatible endpoint.";
  cmd->Args = cmdline::MaximumNArgs(1);
  cmd->Run = [deps](const Context& ctx, cmdline::Command&,
                    const std::vector<std::string>& args) -> Error {
    // Tested before the application service, so a run without a capable terminal gets this advice
    // even when the service is missing too.
    if (!capable(deps)) {
      return New(
          "run veltra login in a terminal so you can enter your API key without displaying it");
    }
    if (deps.Application == nullptr) return New("the application service is unavailable");
    const std::string name = args.empty() ? "" : args.front();
    app::PreparedOpen prepared;
    if (Error err = deps.Application->PrepareLogin(ctx, prepared)) return err;
    return Login(*deps.Terminal, ctx, std::move(prepared), deps.Workspace, name);
  };
  return cmd;
}

}  // namespace

std::unique_ptr<cmdline::Command> TUIRoot(localdaemon::DaemonLifecycle* lifecycle,
                                          app::Service* application, storage::Service* storage,
                                          terminal::Service* term, std::string workspace,
                                          std::string projectRoot) {
  // Copied into the closures, so the strings are theirs but the four pointers are only borrowed:
  // what they point to must outlive the returned tree.
  const cli::Dependencies deps{lifecycle, application,          storage,
                               term,      std::move(workspace), std::move(projectRoot)};
  auto root = std::make_unique<cmdline::Command>();
  root->Use = "veltra-tui";
  root->Short = "open the terminal client";
  root->Args = cmdline::NoArgs;
  root->Run = [deps](const Context& ctx, cmdline::Command& self,
                     const std::vector<std::string>&) -> Error {
    return open(ctx, self, deps, std::nullopt, "", deps.Workspace, false);
  };
  root->AddCommand(newOpen(deps));
  root->AddCommand(newResume(deps));
  root->AddCommand(newLogin(deps));
  return root;
}

}  // namespace veltra::workspace
