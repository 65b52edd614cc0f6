// A small command tree for the programs' command lines: commands with
// sub-commands, flags, positional-argument checks, built-in help and shell
// completion requests. Its messages are the ones users of Go command lines
// know ("unknown flag: --port", "accepts at most 1 arg(s), received 2"),
// which the programs' documented behaviour quotes.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cmdline/flags.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/sys/stream.hpp"

namespace veltra::cmdline {

class Command;

// The run function of a command: the context given to Execute, the command
// itself and its positional arguments (flags removed, "--" dropped).
using RunFunc = std::function<Error(const Context&, Command&, const std::vector<std::string>&)>;

// A positional-argument check: empty error when the arguments are accepted.
using PositionalArgs = std::function<Error(Command&, const std::vector<std::string>&)>;

// Called with a flag-parsing failure; its result is what Execute returns.
using FlagErrorFunc = std::function<Error(Command&, Error)>;

// The checks with their usual messages.
// "unknown command %q for %q" (the first argument, the command path).
Error NoArgs(Command& cmd, const std::vector<std::string>& args);
Error ArbitraryArgs(Command& cmd, const std::vector<std::string>& args);
// "accepts %d arg(s), received %d".
PositionalArgs ExactArgs(int n);
// "accepts at most %d arg(s), received %d".
PositionalArgs MaximumNArgs(int n);
// "requires at least %d arg(s), only received %d".
PositionalArgs MinimumNArgs(int n);
// "accepts between %d and %d arg(s), received %d".
PositionalArgs RangeArgs(int min, int max);

// What a completion request asks the shell to do with the candidates; the
// reply's last line is ":" followed by the sum of the bits.
enum ShellCompDirective : int {
  ShellCompDirectiveDefault = 0,
  ShellCompDirectiveError = 1,
  ShellCompDirectiveNoSpace = 2,
  ShellCompDirectiveNoFileComp = 4,
  ShellCompDirectiveFilterFileExt = 8,
  ShellCompDirectiveFilterDirs = 16,
  ShellCompDirectiveKeepOrder = 32,
};

// The hidden completion requests that shells send.
inline constexpr std::string_view kCompleteRequest = "__complete";
inline constexpr std::string_view kCompleteNoDescRequest = "__completeNoDesc";

// A command. Build it by setting the public fields, adding flags and
// sub-commands, then call Execute on the root. A command owns its
// sub-commands; a tree is used from one thread at a time and executed once
// (flags keep what the command line set).
class Command {
 public:
  Command() = default;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;
  ~Command();

  // The use line: the command's name first, then a free-form argument
  // synopsis ("send <session> <prompt>").
  std::string Use;
  std::string Short;    // one-line help, shown in command lists
  std::string Long;     // help text of the command itself
  std::string Example;  // shown under "Examples:", as given
  std::vector<std::string> Aliases;
  bool Hidden = false;  // left out of help lists and completion

  // The positional-argument check. When empty: a root with sub-commands
  // refuses any argument with "unknown command %q for %q"; every other
  // command accepts any. Replace it freely (the executor wraps it).
  PositionalArgs Args;
  // The command's work. A command without one prints its help when run.
  RunFunc Run;

  // The command takes its arguments unparsed: every word after the command's
  // name, options and "--" included, reaches Run as given.
  bool DisableFlagParsing = false;
  // The parser writes neither "Error: ..." nor the usage text on failure.
  bool SilenceErrors = false;
  bool SilenceUsage = false;
  // Switches the built-in "completion" command off (read on the root).
  bool DisableCompletionCommand = false;

  // The name shown in usage lines, help and CommandPath in place of Name()
  // (meaningful on the root; it may contain spaces, "veltra web").
  std::string DisplayName;

  // --- tree ---
  // Adds sub-commands in order; the tree takes ownership.
  Command& AddCommand(std::unique_ptr<Command> child);
  const std::vector<std::unique_ptr<Command>>& Commands() const { return children_; }
  Command* Parent() const { return parent_; }
  bool HasParent() const { return parent_ != nullptr; }
  Command& Root();
  bool HasSubCommands() const { return !children_.empty(); }
  // Sub-commands that help lists and completion show (not hidden).
  bool HasAvailableSubCommands() const;

  // The first word of Use.
  std::string Name() const;
  // DisplayName when set, else Name(); only on the root.
  std::string DisplayNameOrName() const;
  // The root's display name and the names down to this command, separated
  // by spaces ("veltra daemon").
  std::string CommandPath() const;
  // The command path of the parent followed by the use line minus its first
  // word, plus " [flags]" when the command has visible flags.
  std::string UseLine() const;
  bool Runnable() const { return static_cast<bool>(Run); }
  bool HasAlias(std::string_view name) const;

  // The command a word list names, walking sub-commands by name or alias and
  // skipping flags (and the values of flags that take one) on the way; the
  // words left over are returned beside it. The error is "unknown command
  // %q for %q" only where the root with sub-commands would refuse a word.
  struct Found {
    Command* cmd = nullptr;
    std::vector<std::string> args;
  };
  Result<Found> Find(const std::vector<std::string>& args);

  // --- flags ---
  // The command's own flags.
  FlagSet& Flags() { return flags_; }
  const FlagSet& Flags() const { return flags_; }
  // Flags that this command and all its descendants accept.
  FlagSet& PersistentFlags() { return persistent_; }
  const FlagSet& PersistentFlags() const { return persistent_; }
  // A flag of this command, its persistent flags or an ancestor's.
  Flag* LookupFlag(std::string_view name);
  // Whether the command line gave the named flag.
  bool Changed(std::string_view name);
  // At most one flag of the group may be given: "if any flags in the group
  // [a b] are set none of the others can be; [a b] were all set".
  void MarkFlagsMutuallyExclusive(std::vector<std::string> names);
  // Checks the groups of this command and its ancestors against the flags
  // the command line gave (Execute calls it after the argument check).
  Error ValidateFlagGroups();
  // The hook for flag-parsing failures (inherited by sub-commands).
  void SetFlagErrorFunc(FlagErrorFunc fn) { flag_error_ = std::move(fn); }
  // The nearest hook of this command or an ancestor; the identity when none.
  FlagErrorFunc GetFlagErrorFunc() const;

  // --- streams (inherited from the parent when unset) ---
  void SetIn(sys::Reader* in) { in_ = in; }
  void SetOut(sys::Writer* out) { out_ = out; }
  void SetErr(sys::Writer* err) { err_ = err; }
  sys::Reader& InOrStdin() const;
  sys::Writer& OutOrStdout() const;
  sys::Writer& ErrOrStderr() const;

  // --- help ---
  // The help text: Long (else Short), a blank line, then the usage text.
  std::string HelpString();
  // "Usage:", aliases, examples, sub-commands, flags and the help hint.
  std::string UsageString();
  // Writes HelpString to the command's output.
  Error Help();

  // The context of the running Execute (Background before and after).
  const Context& GetContext() const { return ctx_; }

  // Runs the command line: finds the command the arguments name, parses its
  // flags, checks its arguments and flag groups, and runs it. "-h"/"--help"
  // and the "help" command print help; "__complete" and "__completeNoDesc"
  // answer a completion request. Call on the root.
  Error Execute(const Context& ctx, const std::vector<std::string>& args);

 private:
  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
  FlagSet flags_;
  FlagSet persistent_;
  std::vector<std::vector<std::string>> exclusive_groups_;
  FlagErrorFunc flag_error_;
  sys::Reader* in_ = nullptr;
  sys::Writer* out_ = nullptr;
  sys::Writer* err_ = nullptr;
  Context ctx_;
};

}  // namespace veltra::cmdline
