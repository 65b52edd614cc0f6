/*
 * Builds the veltra command tree and runs the root prompt, new, models, stop and the commands
 * handed to sibling programs. The parser fills option structs that each command shares with its
 * Run closure, so a value is read when the command runs, not while the tree is built. With
 * --prompt, the root and new check their options, fill an app::PromptRequest and meet in
 * runPromptAndPrint; without it both hand over to the tui component. The closures hold copies of
 * Dependencies, whose service pointers are not owned here, so the services must outlive the tree.
 */
#include "cli/root.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cli/daemon.hpp"
#include "cli/detail/commands.hpp"
#include "cli/output.hpp"
#include "cli/sessions.hpp"
#include "cli/storage.hpp"
#include "component/launch.hpp"
#include "daemon/sessions/models.hpp"
#include "integrations/pairing/pair.hpp"
#include "integrations/personas/personas.hpp"
#include "integrations/photon/command.hpp"
#include "integrations/proxy/command.hpp"

namespace veltra::cli {
namespace {

// The root's prompt options, filled by the parser.
struct promptOptions {
  std::string prompt;
  std::string session;
  std::string model;
  std::string persona;
  std::string cyberAccess;
  // Kept as typed, since forms such as 100k need daemon::ParseTokenWindow; runRoot turns it into a
  // number.
  std::string contextWindow;
  // Zero means no limit was asked for, which is why runRoot refuses a zero that the user typed.
  std::chrono::nanoseconds timeout{0};
};

// The options that only mean something beside --prompt, in the order in
// which their absence of --prompt is reported.
constexpr const char* kPromptOnly[] = {"session", "model",          "persona",
                                       "timeout", "context-window", "cyber-access"};

// Runs one prompt under a context that SIGINT and SIGTERM also cancel, and
// prints the reply. The signal registration lives only while the prompt
// runs and its reply is written.
Error runPromptAndPrint(const Context& parent, cmdline::Command& cmd, const Dependencies& deps,
                        const app::PromptRequest& request) {
  // Checked before the signals are registered, so this early return has nothing to undo.
  if (deps.Application == nullptr) return New("the application service is unavailable");
  SignalContext signals = NotifyContext(parent);
  auto reply = deps.Application->RunPrompt(signals.ctx, request);
  if (!reply.ok()) {
    // This path leaves before the shared stop below, so it has to end the registration itself.
    signals.stop();
    return reply.error();
  }
  // The reply gets one line break added and is treated as outside text. The write error is held
  // rather than returned at once, so that stop runs whether or not the write worked.
  Error written =
      writeOutsideText(cmd.OutOrStdout(), reply->Reply + "\n", outputIsTerminal(deps.Terminal));
  signals.stop();
  return written;
}

// Chooses between opening the terminal client and running one prompt. All option checks come
// before the request is built, so a bad value fails without reaching the application service.
Error runRoot(const Context& ctx, cmdline::Command& cmd, const Dependencies& deps,
              const promptOptions& opts) {
  // Changed asks whether the option was given, not what it holds, so defaults never count as a use
  // of an option.
  if (!cmd.Changed("prompt")) {
    // The first match in list order is the one reported: "veltra --timeout 90s --session x" fails
    // with "--session requires --prompt", because session stands before timeout. The names must
    // match those registered in NewRoot.
    for (const char* name : kPromptOnly) {
      if (cmd.Changed(name)) return New("--" + std::string(name) + " requires --prompt");
    }
    return component::Exec("tui", "veltra", {});
  }
  auto access = parseCyberAccess(cmd, opts.cyberAccess);
  if (!access.ok()) return access.error();
  // The default is zero too, so the value is judged only when the option was given: omitting
  // --timeout passes, while "--timeout 0s" fails.
  if (cmd.Changed("timeout") && opts.timeout <= std::chrono::nanoseconds::zero()) {
    return New("--timeout must be positive, such as 90s or 10m");
  }
  // Stays 0 in the request when --context-window is absent. A parse failure is replaced by a
  // message that names the option and shows accepted forms.
  int64_t window = 0;
  if (cmd.Changed("context-window")) {
    auto parsed = daemon::ParseTokenWindow(opts.contextWindow);
    if (!parsed.ok()) {
      return New("--context-window must be a positive token count, such as 100k or 150000");
    }
    window = *parsed;
  }
  app::PromptRequest request;
  request.Access = std::move(*access);
  request.Prompt = opts.prompt;
  request.Session = opts.session;
  // The root has no folder option, so the workspace is the one the command tree was built with.
  request.Workspace = deps.Workspace;
  request.Model = opts.model;
  request.Persona = opts.persona;
  request.TimeLimit = opts.timeout;
  request.Window = window;
  return runPromptAndPrint(ctx, cmd, deps, request);
}

// A command that hands everything after its word, options included, to the
// sibling program that the word names.
std::unique_ptr<cmdline::Command> dispatch(std::string word, std::string shortHelp) {
  auto cmd = std::make_unique<cmdline::Command>();
  cmd->Use = word;
  cmd->Short = std::move(shortHelp);
  // Without this the parser would try to interpret options meant for the sibling program, whose
  // options are not declared here.
  cmd->DisableFlagParsing = true;
  cmd->Args = cmdline::ArbitraryArgs;
  // word is captured by value because the closure outlives this call. companionArgs picks the
  // component and its arguments; if it returns "tui" for the word tui, the program is shown as
  // "veltra tui", and if the component differs from the word, as plain "veltra".
  cmd->Run = [word](const Context&, cmdline::Command&, const std::vector<std::string>& args) {
    auto [component, rest] = companionArgs(word, args);
    return component::Exec(component, companionDisplayName(word, component), rest);
  };
  return cmd;
}

// The options of new, separate from promptOptions: the parser writes them through pointers and Run
// reads them later.
struct newOptions {
  std::string prompt;
  std::string persona;
  std::string model;
  std::string cyberAccess;
};

// Two ways to start a session: with --prompt the first turn runs here and its reply is printed,
// otherwise the terminal client is started with the arguments it needs.
std::unique_ptr<cmdline::Command> newSessionCommand(const Dependencies& deps) {
  auto cmd = std::make_unique<cmdline::Command>();
  auto opts = std::make_shared<newOptions>();
  cmd->Use = "new [workspace]";
  cmd->Short = "start a fresh session";
  cmd->Args = cmdline::MaximumNArgs(1);
  cmd->Flags().StringVar(&opts->prompt, "prompt", "p", "", "first prompt to send");
  cmd->Flags().StringVar(&opts->persona, "persona", "", "", "persona id to pin to the new session");
  cmd->Flags().StringVar(&opts->model, "model", "m", "",
                         "model id or provider/model (overrides the persona default)");
  cmd->Flags().StringVar(&opts->cyberAccess, "cyber-access", "", "", "harbor_slate or standard");
  // Capturing the shared pointer keeps the fields registered above alive after this function
  // returns; a reference to a local struct would dangle by the time the parser writes to it.
  cmd->Run = [deps, opts](const Context& ctx, cmdline::Command& self,
                          const std::vector<std::string>& args) -> Error {
    if (self.Changed("prompt")) {
      if (opts->prompt.empty()) return New("--prompt must not be empty");
      auto access = parseCyberAccess(self, opts->cyberAccess);
      if (!access.ok()) return access.error();
      // Session, TimeLimit and Window are left at their defaults, as new has no options for them.
      app::PromptRequest request;
      request.Access = std::move(*access);
      request.Prompt = opts->prompt;
      // The folder goes to the daemon exactly as typed.
      request.Workspace = args.empty() ? deps.Workspace : args.front();
      request.Model = opts->model;
      request.Persona = opts->persona;
      return runPromptAndPrint(ctx, self, deps, request);
    }
    // Nothing below passes these two on to the client, so they are refused rather than silently
    // dropped.
    if (self.Changed("persona") || self.Changed("model")) {
      return New("--persona and --model require --prompt");
    }
    // The terminal client checks the access mode itself.
    std::vector<std::string> tuiArgs{"new"};
    // The workspace follows the word new and precedes the option: "veltra new /src --cyber-access
    // standard" starts the client with new, /src, --cyber-access, standard.
    if (!args.empty()) tuiArgs.push_back(args.front());
    // Forwarded only when given, so the client can tell an absent option from an empty value.
    if (self.Changed("cyber-access")) {
      tuiArgs.push_back("--cyber-access");
      tuiArgs.push_back(opts->cyberAccess);
    }
    return component::Exec("tui", "veltra", tuiArgs);
  };
  return cmd;
}

std::unique_ptr<cmdline::Command> newModels(const Dependencies& deps) {
  auto cmd = std::make_unique<cmdline::Command>();
  cmd->Use = "models";
  cmd->Short = "list models for configured providers, one provider/model per line";
  cmd->Args = cmdline::NoArgs;
  cmd->Run = [deps](const Context& ctx, cmdline::Command& self,
                    const std::vector<std::string>&) -> Error {
    if (deps.Application == nullptr) return New("the application service is unavailable");
    auto models = deps.Application->Models(ctx);
    if (!models.ok()) return models.error();
    // Model names come from the daemon's provider settings: outside text.
    const bool terminal = outputIsTerminal(deps.Terminal);
    // Each name is its own write. The first failing write ends the loop, with earlier lines
    // already out.
    for (const std::string& model : *models) {
      if (Error err = writeOutsideText(self.OutOrStdout(), model + "\n", terminal)) return err;
    }
    return Error();
  };
  return cmd;
}

// Stops the running turn of one session and reports the outcome as compact JSON on a single line.
std::unique_ptr<cmdline::Command> newStop(const Dependencies& deps) {
  auto cmd = std::make_unique<cmdline::Command>();
  cmd->Use = "stop <session>";
  cmd->Short = "interrupt work in a session";
  cmd->Long = "Interrupt the turn a session is running. <session> is a full ID or a unique prefix.";
  // Exactly one argument is what makes args.front() in Run valid; loosening this needs a check
  // there.
  cmd->Args = cmdline::ExactArgs(1);
  cmd->Run = [deps](const Context& ctx, cmdline::Command& self,
                    const std::vector<std::string>& args) -> Error {
    if (deps.Application == nullptr) return New("the application service is unavailable");
    auto interrupted = deps.Application->Stop(ctx, args.front());
    if (!interrupted.ok()) return interrupted.error();
    return writeJSON(self.OutOrStdout(), app::InterruptionResult{*interrupted}, false);
  };
  return cmd;
}

}  // namespace

// Each subcommand is built here and handed to the root, which owns it from then on. deps is copied
// into the closures, so the caller's struct need not outlive the call.
std::unique_ptr<cmdline::Command> NewRoot(const Dependencies& deps) {
  auto root = std::make_unique<cmdline::Command>();
  // Shared with the Run closure below, because the flag set keeps the addresses of these fields
  // until parsing.
  auto opts = std::make_shared<promptOptions>();
  root->Use = "veltra";
  root->Short = "open the terminal client or run a prompt from the command line";
  root->Args = cmdline::NoArgs;
  root->SilenceErrors = true;
  root->SilenceUsage = true;
  root->DisableCompletionCommand = true;

  cmdline::FlagSet& flags = root->Flags();
  flags.StringVar(&opts->prompt, "prompt", "p", "",
                  "send a prompt and print the reply. Starts a session in the current folder "
                  "unless you pass --session.");
  flags.StringVar(&opts->session, "session", "s", "", "send the prompt to an existing session");
  flags.StringVar(&opts->model, "model", "m", "", "model id or provider/model; requires --prompt");
  flags.StringVar(&opts->persona, "persona", "", "",
                  "persona id for a new session; requires --prompt");
  flags.StringVar(&opts->cyberAccess, "cyber-access", "", "",
                  "standard uses the normal session access mode. harbor_slate requires an "
                  "eligible account and model. Requires --prompt.");
  flags.DurationVar(&opts->timeout, "timeout", "", std::chrono::nanoseconds::zero(),
                    "stop the turn after this long (90s, 10m); unlimited when omitted");
  flags.StringVar(&opts->contextWindow, "context-window", "c", "",
                  "context size used to decide when to compact, such as 100k or 150000. Requires "
                  "--prompt.");

  root->Run = [deps, opts](const Context& ctx, cmdline::Command& cmd,
                           const std::vector<std::string>&) {
    return runRoot(ctx, cmd, deps, *opts);
  };

  root->AddCommand(dispatch("acp", "serve Agent Client Protocol over stdio"));
  root->AddCommand(dispatch("web", "serve the browser client"));
  root->AddCommand(dispatch("tui", "open the terminal client"));
  root->AddCommand(newSessionCommand(deps));
  root->AddCommand(dispatch("resume", "reopen a session"));
  root->AddCommand(newSessions(deps));
  root->AddCommand(newModels(deps));
  // newSessions builds a second send of its own: a command is held by a unique_ptr and so can sit
  // under one parent only.
  root->AddCommand(detail::newSendCommand(deps));
  root->AddCommand(newStop(deps));
  root->AddCommand(newDaemon(deps));
  root->AddCommand(newStorage(deps));
  root->AddCommand(dispatch("login", "sign in or add an API key"));
  root->AddCommand(integrations::newPersonas({deps.Application, deps.Workspace}));
  root->AddCommand(integrations::newPair({deps.Application}));
  root->AddCommand(integrations::newProxy({deps.Application}));
  root->AddCommand(integrations::newPhoton({deps.Application, deps.Workspace}));
  return root;
}

// The returned constructor holds no state. It takes over the two strings and copies the service
// pointers, which stay owned by the caller.
RootConstructor RootCommand() {
  return [](localdaemon::DaemonLifecycle* lifecycle, app::Service* application,
            storage::Service* storage, terminal::Service* term, std::string workspace,
            std::string projectRoot) {
    Dependencies deps;
    deps.Lifecycle = lifecycle;
    deps.Application = application;
    deps.Storage = storage;
    deps.Terminal = term;
    deps.Workspace = std::move(workspace);
    deps.ProjectRoot = std::move(projectRoot);
    return NewRoot(deps);
  };
}

}  // namespace veltra::cli
