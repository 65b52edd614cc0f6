#include "cli/executor.hpp"

#include <cstdlib>

#include "cli/detail/checked_writer.hpp"
#include "component/launch.hpp"

namespace veltra::cli {

namespace detail {

Result<size_t> checkedWriter::Write(std::string_view data) {
  std::scoped_lock lock(mu_);
  if (err_) return err_;
  auto n = wrapped_.Write(data);
  if (!n.ok()) {
    err_ = n.error();
    return err_;
  }
  if (*n < data.size()) {
    err_ = sys::ShortWrite();
    return err_;
  }
  return n;
}

Error checkedWriter::Err() const {
  std::scoped_lock lock(mu_);
  return err_;
}

}  // namespace detail

namespace {

// The names a calling program may give this one in its messages.
bool acceptedDisplayName(std::string_view name) {
  return name == "veltra" || name == "veltra acp" || name == "veltra tui" || name == "veltra web";
}

// VELTRA_CLI_DISPLAY_NAME is for this process alone: it is removed before
// any child could inherit it, whether or not it is accepted.
std::string takeDisplayName() {
  const char* value = std::getenv("VELTRA_CLI_DISPLAY_NAME");
  if (value == nullptr || *value == '\0') return {};
  std::string name = value;
  ::unsetenv("VELTRA_CLI_DISPLAY_NAME");
  return acceptedDisplayName(name) ? name : std::string();
}

bool isCompletionRequest(std::string_view word) {
  return word == cmdline::kCompleteRequest || word == cmdline::kCompleteNoDescRequest;
}

// A write failure joins the result unless the result already carries it.
Error withWriteFailure(Error result, const detail::checkedWriter& writer) {
  Error failed = writer.Err();
  if (!failed || Is(result, failed)) return result;
  return Join({std::move(result), std::move(failed)});
}

}  // namespace

Error commandUsageError(cmdline::Command& cmd, const Error& err) {
  if (!err) return err;
  return WrapMessage(err, err.Message() + "\nRun " + cmd.CommandPath() + " --help for usage");
}

void addArgumentHelp(cmdline::Command& cmd) {
  if (cmd.Args) {
    cmd.Args = [check = std::move(cmd.Args)](cmdline::Command& self,
                                             const std::vector<std::string>& args) -> Error {
      return commandUsageError(self, check(self, args));
    };
  }
  for (const auto& child : cmd.Commands()) addArgumentHelp(*child);
}

std::pair<std::string, std::vector<std::string>> companionArgs(std::string_view word,
                                                               std::vector<std::string> args) {
  if (word == "new" || word == "resume" || word == "login") {
    args.insert(args.begin(), std::string(word));
    return {"tui", std::move(args)};
  }
  return {std::string(word), std::move(args)};
}

Error ExecuteComponent(const Context& ctx, const RootConstructor& ctor,
                       std::vector<std::string> args, const Dependencies& deps,
                       const Streams& streams) {
  sys::Reader& in = streams.In != nullptr ? *streams.In : sys::Stdin();
  sys::Writer& out = streams.Out != nullptr ? *streams.Out : sys::Stdout();
  sys::Writer& errOut = streams.Err != nullptr ? *streams.Err : sys::Stderr();
  detail::checkedWriter checkedOut(out);
  detail::checkedWriter checkedErr(errOut);

  // The terminal service keeps the real files, so that terminal detection
  // and raw mode work on them; its writes are therefore not checked.
  Dependencies d = deps;
  terminal::Service term;
  if (deps.Terminal != nullptr) {
    term = *deps.Terminal;
    term.In = &in;
    term.Out = out.Fd() >= 0 ? &out : static_cast<sys::Writer*>(&checkedOut);
    term.Err = errOut.Fd() >= 0 ? &errOut : static_cast<sys::Writer*>(&checkedErr);
    d.Terminal = &term;
  }

  std::unique_ptr<cmdline::Command> root =
      ctor(d.Lifecycle, d.Application, d.Storage, d.Terminal, d.Workspace, d.ProjectRoot);
  if (!root) return New("the program built no command");

  if (std::string name = takeDisplayName(); !name.empty()) root->DisplayName = name;

  root->SetFlagErrorFunc(
      [](cmdline::Command& cmd, Error err) { return commandUsageError(cmd, err); });
  addArgumentHelp(*root);
  // Main prints the error; the parser prints nothing of its own.
  root->SilenceErrors = true;
  root->SilenceUsage = true;
  root->DisableCompletionCommand = true;
  root->SetIn(&in);
  root->SetOut(&checkedOut);
  root->SetErr(&checkedErr);

  // A completion request for a dispatcher is answered by the sibling the
  // dispatcher runs, which knows its own words.
  if (args.size() >= 3 && isCompletionRequest(args[0])) {
    auto found = root->Find({args[1]});
    if (found.ok() && found->cmd->DisableFlagParsing) {
      std::string word = found->cmd->Name();
      auto [component, rest] =
          companionArgs(word, std::vector<std::string>(args.begin() + 2, args.end()));
      std::string display = word == component ? "veltra " + component : "veltra";
      std::vector<std::string> forwarded{args[0]};
      forwarded.insert(forwarded.end(), rest.begin(), rest.end());
      return component::Exec(component, display, forwarded);
    }
  }

  // "help <dispatcher>" becomes "<dispatcher> --help", which the dispatcher
  // hands to its sibling.
  if (args.size() >= 2 && args[0] == "help") {
    std::vector<std::string> topic(args.begin() + 1, args.end());
    auto found = root->Find(topic);
    if (found.ok() && found->cmd->DisableFlagParsing) {
      topic.push_back("--help");
      args = std::move(topic);
    }
  }

  Error result = root->Execute(ctx, args);
  result = withWriteFailure(std::move(result), checkedOut);
  return withWriteFailure(std::move(result), checkedErr);
}

}  // namespace veltra::cli
