/*
 * Execute adds the built-in commands to the root, lets Find walk the tree to a command and its
 * leftover words, and hands both to runCommand, which parses the flags, checks the arguments and
 * the flag groups, and calls Run. Parsing marks flags as changed in the commands' own flag sets,
 * and the help test, the group check and completion read that state back. Streams and the
 * flag-error hook are searched for along the parent chain. Completion requests leave this path
 * early, but answer from the same tree and the same flag parser.
 */
#include "platform/cmdline/command.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "platform/cmdline/detail/parse.hpp"
#include "platform/quote.hpp"
#include "platform/strings.hpp"

namespace veltra::cmdline {

// --- positional-argument checks ---

Error NoArgs(Command& cmd, const std::vector<std::string>& args) {
  if (!args.empty()) {
    return Errorf("unknown command {} for {}", Quote(args[0]), Quote(cmd.CommandPath()));
  }
  return {};
}

Error ArbitraryArgs(Command&, const std::vector<std::string>&) { return {}; }

// The returned check keeps its own copy of n, so it outlives this call. n must not be negative:
// the cast would turn -1 into a huge count that no argument list matches. The checks below cast
// their bounds the same way.
PositionalArgs ExactArgs(int n) {
  return [n](Command&, const std::vector<std::string>& args) -> Error {
    if (args.size() != static_cast<size_t>(n)) {
      return Errorf("accepts {} arg(s), received {}", n, args.size());
    }
    return {};
  };
}

PositionalArgs MaximumNArgs(int n) {
  return [n](Command&, const std::vector<std::string>& args) -> Error {
    if (args.size() > static_cast<size_t>(n)) {
      return Errorf("accepts at most {} arg(s), received {}", n, args.size());
    }
    return {};
  };
}

PositionalArgs MinimumNArgs(int n) {
  return [n](Command&, const std::vector<std::string>& args) -> Error {
    if (args.size() < static_cast<size_t>(n)) {
      return Errorf("requires at least {} arg(s), only received {}", n, args.size());
    }
    return {};
  };
}

PositionalArgs RangeArgs(int min, int max) {
  return [min, max](Command&, const std::vector<std::string>& args) -> Error {
    if (args.size() < static_cast<size_t>(min) || args.size() > static_cast<size_t>(max)) {
      return Errorf("accepts between {} and {} arg(s), received {}", min, max, args.size());
    }
    return {};
  };
}

namespace {

// Stops the process for mistakes in how the tree is built, as opposed to bad command lines, which
// are reported as an Error. Callers have no fallback after it and rely on it not returning.
[[noreturn]] void definitionError(const std::string& what) {
  std::fprintf(stderr, "cmdline: %s\n", what.c_str());
  std::abort();
}

// What a run that only asks for help returns inside Execute.
const Error& helpRequested() {
  // One shared instance, which Execute compares against to turn the result into help output, so
  // callers of Execute do not receive it as a failure.
  static const Error err = New("help requested");
  return err;
}

// Collects the flags a command accepts: its own, its persistent ones, then the persistent sets of
// its ancestors from the parent up to the root. An ancestor's plain Flags() are left out, which is
// what keeps them from being inherited. The view points into the commands' sets, so it must not
// outlive them.
detail::flagView viewOf(Command& cmd) {
  detail::flagView view;
  view.sets.push_back(&cmd.Flags());
  view.sets.push_back(&cmd.PersistentFlags());
  for (Command* p = cmd.Parent(); p != nullptr; p = p->Parent()) {
    view.sets.push_back(&p->PersistentFlags());
  }
  return view;
}

// Every command answers -h/--help, unless it defines a flag of that name
// itself.
void ensureHelpFlag(Command& cmd) {
  // Also makes repeated calls do nothing, which matters because runCommand, UsageString and
  // complete each call this without knowing whether another did.
  if (viewOf(cmd).lookup("help") != nullptr) return;
  // When some flag in view already uses the letter h, the help flag gets no shorthand and answers
  // to --help alone.
  std::string shorthand = viewOf(cmd).lookupShorthand('h') == nullptr ? "h" : "";
  std::string name = cmd.HasParent() ? cmd.Name() : cmd.DisplayNameOrName();
  (void)cmd.Flags().Bool("help", shorthand, false,
                         "help for " + (name.empty() ? std::string("this command") : name));
}

bool helpGiven(Command& cmd) {
  const Flag* f = cmd.Flags().Lookup("help");
  // Being given is not enough: the value must be true as well, so --help=false lets the command
  // run.
  return f != nullptr && f->Changed && f->Value->String() == "true";
}

// Calls itself through HasAvailableSubCommands, so a command without Run is listed only if a
// runnable command that is not hidden can be reached below it through commands that are not hidden
// either.
bool isAvailable(const Command& cmd) {
  return !cmd.Hidden && (cmd.Runnable() || cmd.HasAvailableSubCommands());
}

// The index of the first word that may name a sub-command: flags and the
// values of flags that take one are skipped; "--" ends the search.
std::optional<size_t> firstWord(const detail::flagView& view,
                                const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s == "--") return std::nullopt;
    // A lone "-" also lands here, so it is not taken for a command name.
    if (!s.empty() && s[0] == '-') {
      // Steps over the value too: if --name takes one, {"--name", "x", "run"} yields index 2 and
      // not 1. When the value is missing at the end of the list, the loop simply ends.
      if (detail::takesValue(view, s)) ++i;
      continue;
    }
    if (!s.empty()) return i;
  }
  return std::nullopt;
}

// Makes the same walk as firstWord but gathers the words it meets up to "--". The two must skip
// alike, or Find would refuse a flag's value as an unknown command.
std::vector<std::string> wordsOf(const detail::flagView& view,
                                 const std::vector<std::string>& args) {
  std::vector<std::string> words;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s == "--") break;
    if (!s.empty() && s[0] == '-') {
      if (detail::takesValue(view, s)) ++i;
      continue;
    }
    if (!s.empty()) words.push_back(s);
  }
  return words;
}

// Matches exactly, by name or alias. Children are tried in the order they were added, so the
// earliest match wins when two share a name.
Command* findChild(Command& cmd, std::string_view name) {
  for (const auto& child : cmd.Commands()) {
    if (child->Name() == name || child->HasAlias(name)) return child.get();
  }
  return nullptr;
}

std::string trimRight(std::string s) {
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\n' || s.back() == '\t' || s.back() == '\r')) {
    s.pop_back();
  }
  return s;
}

std::string backquotedList(const std::vector<std::string>& words) {
  std::string out = "[";
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ' ';
    out += '`' + words[i] + '`';
  }
  return out + "]";
}

std::string plainList(const std::vector<std::string>& words) {
  std::string out = "[";
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ' ';
    out += words[i];
  }
  return out + "]";
}

std::string bashScript(const std::string& program) {
  std::string fn = "__";
  // Turns the program name into a usable shell function name: "my-tool" gives
  // "__my_tool_complete". The cast is needed because std::isalnum is undefined for negative char
  // values.
  for (char c : program) fn += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  fn += "_complete";
  // Doubled braces are fmt escapes for single ones. The script depends on the reply format of
  // complete(): the text after the last colon is the directive, whose bits 2 and 4 are NoSpace and
  // NoFileComp. It passes the word under the cursor last, even when empty, because complete()
  // takes the last element as the word being typed.
  return fmt::format(
      R"(# bash completion for {0}
{1}() {{
    local cur out directive
    cur="${{COMP_WORDS[COMP_CWORD]}}"
    out=$("${{COMP_WORDS[0]}}" __completeNoDesc "${{COMP_WORDS[@]:1:COMP_CWORD-1}}" "$cur" 2>/dev/null) || return
    directive=${{out##*:}}
    out=${{out%:*}}
    local IFS=$'\n'
    COMPREPLY=($(compgen -W "$out" -- "$cur"))
    if (( (directive & 2) != 0 )); then compopt -o nospace; fi
    if (( ${{#COMPREPLY[@]}} == 0 && (directive & 4) == 0 )); then
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}}
complete -F {1} {0}
)",
      program, fn);
}

// The built-in help and completion commands of a root with sub-commands.
void addBuiltins(Command& root) {
  // A program without sub-commands keeps "help" and "completion" as ordinary arguments.
  if (!root.HasSubCommands()) return;
  // A child of that name or alias defined by the program takes precedence, and a second Execute
  // does not add the command again.
  if (findChild(root, "help") == nullptr) {
    auto help = std::make_unique<Command>();
    help->Use = "help [command]";
    help->Short = "Help about any command";
    help->Long = fmt::format(
        "Help provides help for any command in the application.\n"
        "Simply type {} help [path to command] for full details.",
        root.DisplayNameOrName());
    help->Run = [](const Context&, Command& self, const std::vector<std::string>& args) -> Error {
      // With no arguments Find yields the root, so a bare "help" prints the root's help text.
      auto found = self.Root().Find(args);
      if (!found.ok() || found->cmd == nullptr) {
        return sys::WriteString(self.OutOrStdout(), "Unknown help topic " + backquotedList(args) +
                                                        "\n" + self.Root().UsageString());
      }
      return found->cmd->Help();
    };
    root.AddCommand(std::move(help));
  }
  if (!root.DisableCompletionCommand && findChild(root, "completion") == nullptr) {
    // Has no Run, so "completion" by itself prints its help, which lists the shells below it.
    auto completion = std::make_unique<Command>();
    completion->Use = "completion";
    completion->Short = "Generate the autocompletion script for the specified shell";
    completion->Args = NoArgs;
    auto bash = std::make_unique<Command>();
    bash->Use = "bash";
    bash->Short = "Generate the autocompletion script for bash";
    bash->Args = NoArgs;
    bash->Run = [](const Context&, Command& self, const std::vector<std::string>&) -> Error {
      return sys::WriteString(self.OutOrStdout(), bashScript(self.Root().Name()));
    };
    completion->AddCommand(std::move(bash));
    root.AddCommand(std::move(completion));
  }
}

// Spells out the bits for the debugging note: 6 gives "ShellCompDirectiveNoSpace,
// ShellCompDirectiveNoFileComp", and 0 gives the default name.
std::string directiveName(int d) {
  static constexpr std::pair<int, std::string_view> kNames[] = {
      {ShellCompDirectiveError, "ShellCompDirectiveError"},
      {ShellCompDirectiveNoSpace, "ShellCompDirectiveNoSpace"},
      {ShellCompDirectiveNoFileComp, "ShellCompDirectiveNoFileComp"},
      {ShellCompDirectiveFilterFileExt, "ShellCompDirectiveFilterFileExt"},
      {ShellCompDirectiveFilterDirs, "ShellCompDirectiveFilterDirs"},
      {ShellCompDirectiveKeepOrder, "ShellCompDirectiveKeepOrder"},
  };
  std::string out;
  for (auto [bit, name] : kNames) {
    if ((d & bit) != 0) {
      if (!out.empty()) out += ", ";
      out += name;
    }
  }
  return out.empty() ? "ShellCompDirectiveDefault" : out;
}

// An empty prefix matches everything, which is how completing an empty word offers all candidates.
// A prefix longer than s does not match, since substr stops at the end of s.
bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The flags the command shows as its own (own and own persistent) and those
// it inherits from its ancestors' persistent sets.
std::vector<const Flag*> localFlags(Command& cmd) {
  std::vector<const Flag*> out;
  for (const auto& f : cmd.Flags().Flags()) out.push_back(f.get());
  for (const auto& f : cmd.PersistentFlags().Flags()) {
    // A name present in both sets is listed once, from the command's own set.
    if (cmd.Flags().Lookup(f->Name) == nullptr) out.push_back(f.get());
  }
  return out;
}

// Walks from the parent upwards and keeps the first flag of each name, so the nearest definition
// hides those farther up, and the command's own flags hide them all.
std::vector<const Flag*> inheritedFlags(Command& cmd) {
  std::vector<const Flag*> out;
  for (Command* p = cmd.Parent(); p != nullptr; p = p->Parent()) {
    for (const auto& f : p->PersistentFlags().Flags()) {
      bool shadowed =
          cmd.Flags().Lookup(f->Name) != nullptr ||
          cmd.PersistentFlags().Lookup(f->Name) != nullptr ||
          std::any_of(out.begin(), out.end(), [&](const Flag* o) { return o->Name == f->Name; });
      if (!shadowed) out.push_back(f.get());
    }
  }
  return out;
}

std::vector<const Flag*> sortedByName(std::vector<const Flag*> flags) {
  std::sort(flags.begin(), flags.end(),
            [](const Flag* a, const Flag* b) { return a->Name < b->Name; });
  return flags;
}

void completeFlagNames(const std::vector<const Flag*>& flags, std::string_view toComplete,
                       std::vector<std::string>& out) {
  for (const Flag* f : sortedByName(flags)) {
    if (f->Hidden) continue;
    std::string type = f->Value->Type();
    // Types with Slice or Array in their name collect several values, so such flags stay on offer
    // after being given once; others are dropped once changed.
    bool repeatable =
        type.find("Slice") != std::string::npos || type.find("Array") != std::string::npos;
    if (f->Changed && !repeatable) continue;
    // Typing "-" matches both forms, while "--po" can match only long names. The tab separates the
    // candidate from its description.
    if (startsWith("--" + f->Name, toComplete)) out.push_back("--" + f->Name + "\t" + f->Usage);
    if (!f->Shorthand.empty() && startsWith("-" + f->Shorthand, toComplete)) {
      out.push_back("-" + f->Shorthand + "\t" + f->Usage);
    }
  }
}

void completeSubCommands(Command& cmd, std::string_view toComplete, std::vector<std::string>& out,
                         int& directive) {
  for (const auto& child : cmd.Commands()) {
    if (isAvailable(*child) || child->Name() == "help") {
      if (startsWith(child->Name(), toComplete)) {
        out.push_back(child->Name() + "\t" + child->Short);
      }
      // Set as soon as one child can be offered, even if the prefix rules it out, so that a
      // mistyped command name does not make the shell suggest files. Without such a child the
      // caller's directive stands.
      directive = ShellCompDirectiveNoFileComp;
    }
  }
}

// Answers "__complete <words...> <word being typed>": candidates one per
// line, then ":<directive>".
Error complete(Command& root, const std::vector<std::string>& request, bool noDesc) {
  if (request.empty()) return Errorf("requires at least 1 arg(s), only received 0");
  // The last element is the unfinished word. It is kept out of the lookup and the flag parsing
  // below, which deal only with the completed words before it.
  std::string toComplete = request.back();
  std::vector<std::string> args(request.begin(), request.end() - 1);
  std::vector<std::string> comps;
  int directive = ShellCompDirectiveDefault;
  Error problem;

  auto found = root.Find(args);
  if (!found.ok()) {
    problem = Errorf("unable to find a command for arguments: {}", plainList(args));
  } else {
    Command& cmd = *found->cmd;
    std::vector<std::string> finalArgs = found->args;
    // Completion does not pass through runCommand, so the help flag has to be added here for
    // --help to be recognised and offered.
    if (!cmd.DisableFlagParsing) ensureHelpFlag(cmd);
    detail::flagView view = viewOf(cmd);

    // Completing a flag's value: "--flag=" or "--flag" before the word.
    const Flag* valueFlag = nullptr;
    if (startsWith(toComplete, "-") && toComplete.find('=') != std::string::npos) {
      std::string name = toComplete.substr(0, toComplete.find('='));
      name.erase(0, name.find_first_not_of('-'));
      // A single letter is tried as a shorthand first and then as a long name, so "-p=80" looks up
      // the shorthand p before a flag named "p".
      valueFlag = name.size() == 1 ? view.lookupShorthand(name[0]) : view.lookup(name);
      if (valueFlag == nullptr) valueFlag = view.lookup(name);
      toComplete = toComplete.substr(toComplete.find('=') + 1);
    } else if (!finalArgs.empty() && startsWith(finalArgs.back(), "-") &&
               finalArgs.back() != "--" && finalArgs.back().find('=') == std::string::npos) {
      const std::string& last = finalArgs.back();
      const Flag* f = startsWith(last, "--") ? view.lookup(std::string_view(last).substr(2))
                      : last.size() == 2     ? view.lookupShorthand(last[1])
                                             : nullptr;
      // An empty NoOptDefVal means the flag needs a value from the next word, so the word being
      // typed is that value. A flag that can stand alone leaves the word to be completed as an
      // ordinary one.
      if (f != nullptr && f->NoOptDefVal.empty()) {
        valueFlag = f;
        // The value is still being typed, so the flag is withheld from parseFlags, which would
        // otherwise find it with no value behind it.
        finalArgs.pop_back();
      }
    }

    bool flagCompletion = true;
    std::vector<std::string> positional;
    if (cmd.DisableFlagParsing) {
      positional = finalArgs;
    } else {
      // Behind "--" words are no longer flags, so a word starting with "-" gets no flag names.
      if (std::find(finalArgs.begin(), finalArgs.end(), "--") != finalArgs.end()) {
        flagCompletion = false;
      }
      // Besides filling positional, this marks the given flags as changed; the help test, the
      // filter in completeFlagNames and the localGiven test below rely on that.
      if (Error err = detail::parseFlags(view, finalArgs, positional)) {
        problem = Errorf("Error while parsing flags from args {}: {}", plainList(finalArgs),
                         err.Message());
      }
    }

    if (problem) {
      // Nothing to offer.
    } else if (!cmd.DisableFlagParsing && helpGiven(cmd)) {
      directive = ShellCompDirectiveNoFileComp;
    } else if (valueFlag != nullptr && flagCompletion) {
      // No value completions are declared.
    } else if (valueFlag == nullptr && startsWith(toComplete, "-") && flagCompletion) {
      completeFlagNames(inheritedFlags(cmd), toComplete, comps);
      completeFlagNames(localFlags(cmd), toComplete, comps);
      directive = ShellCompDirectiveNoFileComp;
    } else if (cmd.Name() == "help" && cmd.HasParent() && cmd.Parent() == &root) {
      // Completes below the command that the words after "help" lead to, so "help completion "
      // offers the children of completion. The directive from that call is dropped because file
      // names do not suit a help topic in any case.
      auto topic = root.Find(positional);
      if (topic.ok()) {
        int ignored = 0;
        completeSubCommands(*topic->cmd, toComplete, comps, ignored);
      }
      directive = ShellCompDirectiveNoFileComp;
    } else {
      bool localGiven = false;
      // Sub-commands are offered only while no positional word and none of the command's own flags
      // has been given. Persistent flags do not count, as they may come before a sub-command.
      for (const auto& f : cmd.Flags().Flags()) localGiven = localGiven || f->Changed;
      if (positional.empty() && !localGiven) {
        completeSubCommands(cmd, toComplete, comps, directive);
      }
    }
  }

  sys::Writer& out = root.OutOrStdout();
  std::string text;
  for (std::string comp : comps) {
    // Cuts "--port\tPort to use" down to "--port". Without a tab, find returns npos and the whole
    // text stays.
    if (noDesc) comp = comp.substr(0, comp.find('\t'));
    // A usage text may span lines, but the reply holds one candidate per line, so only the first
    // line is kept.
    comp = comp.substr(0, comp.find('\n'));
    text += std::string(TrimSpace(comp)) + "\n";
  }
  text += fmt::format(":{}\n", directive);
  // A lookup or parsing problem does not become the return value: the reply then holds no
  // candidates and ":0", the problem goes to the error stream, and only a failed write of the
  // reply is returned.
  Error written = sys::WriteString(out, text);
  std::string note;
  if (problem) note = "[Error] " + problem.Message() + "\n";
  note += "Completion ended with directive: " + directiveName(directive) + "\n";
  IgnoreError(sys::WriteString(root.ErrOrStderr(), note));  // debugging aid the shell discards
  return written;
}

// Parses, checks and runs one command; helpRequested() when the run only
// asks for help.
Error runCommand(const Context& ctx, Command& cmd, const std::vector<std::string>& args) {
  // Has to come before parsing, or -h and --help would be unknown flags.
  ensureHelpFlag(cmd);
  std::vector<std::string> positional;
  if (cmd.DisableFlagParsing) {
    // Help is not intercepted in this mode: --help reaches Run like any other word.
    positional = args;
  } else {
    if (Error err = detail::parseFlags(viewOf(cmd), args, positional)) {
      // The hook's result ends the run whatever it is. If it returns an empty error, Execute
      // reports success although the command did not run.
      return cmd.GetFlagErrorFunc()(cmd, err);
    }
    // Tested before the argument check, so --help works even with a wrong number of arguments.
    if (helpGiven(cmd)) return helpRequested();
  }
  // Comes before the argument check as well, so a command that only groups others prints help
  // instead of complaining about extra words.
  if (!cmd.Runnable()) return helpRequested();
  if (cmd.Args) {
    if (Error err = cmd.Args(cmd, positional)) return err;
  }
  if (Error err = cmd.ValidateFlagGroups()) return err;
  return cmd.Run(ctx, cmd, positional);
}

}  // namespace

// --- the tree ---

Command::~Command() = default;

// The child must not be null. Children are held by pointer, so the returned reference stays valid
// when later additions make the vector grow, and the child's raw parent_ pointer relies on the
// parent staying in place.
Command& Command::AddCommand(std::unique_ptr<Command> child) {
  if (child.get() == this) definitionError("a command cannot be its own sub-command");
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

Command& Command::Root() { return parent_ != nullptr ? parent_->Root() : *this; }

bool Command::HasAvailableSubCommands() const {
  return std::any_of(children_.begin(), children_.end(),
                     [](const auto& c) { return isAvailable(*c); });
}

std::string Command::Name() const { return Use.substr(0, Use.find(' ')); }

std::string Command::DisplayNameOrName() const {
  return DisplayName.empty() ? Name() : DisplayName;
}

// The recursion ends at the root, the one place where DisplayName is used: a root shown as "veltra
// web" with a child "send" gives "veltra web send".
std::string Command::CommandPath() const {
  if (parent_ != nullptr) return parent_->CommandPath() + " " + Name();
  return DisplayNameOrName();
}

std::string Command::UseLine() const {
  std::string use = Use;
  // Swaps only the first word: Use "web [dir]" with the display name "veltra web" becomes "veltra
  // web [dir]".
  if (parent_ == nullptr && !DisplayName.empty()) use = DisplayName + use.substr(Name().size());
  std::string line = parent_ != nullptr ? parent_->CommandPath() + " " + use : use;
  // The flag helpers take a non-const Command, but nothing is modified through this reference.
  auto& self = const_cast<Command&>(*this);
  bool visible = self.Flags().HasAvailable() || self.PersistentFlags().HasAvailable();
  for (const Flag* f : inheritedFlags(self)) visible = visible || !f->Hidden;
  if (visible && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

bool Command::HasAlias(std::string_view name) const {
  return std::find(Aliases.begin(), Aliases.end(), name) != Aliases.end();
}

Result<Command::Found> Command::Find(const std::vector<std::string>& args) {
  Command* cmd = this;
  std::vector<std::string> rest = args;
  while (true) {
    // The view is rebuilt at each level, because the command reached so far decides which flags
    // take a value and so which word comes next.
    auto i = firstWord(viewOf(*cmd), rest);
    if (!i) break;
    Command* next = findChild(*cmd, rest[*i]);
    if (next == nullptr) break;
    // Removes only the command word. Flags before it stay and are parsed later for the command
    // found: if --verbose takes no value, {"--verbose", "send", "hi"} leaves {"--verbose", "hi"}
    // for send.
    rest.erase(rest.begin() + static_cast<ptrdiff_t>(*i));
    cmd = next;
  }
  // Without a check of its own, a root with sub-commands takes no word that
  // names none of them.
  if (!cmd->Args && !cmd->HasParent() && cmd->HasSubCommands()) {
    // Words behind "--" are not collected, so the root still accepts {"--", "x"}.
    auto words = wordsOf(viewOf(*cmd), rest);
    if (!words.empty()) {
      return Errorf("unknown command {} for {}", Quote(words[0]), Quote(cmd->CommandPath()));
    }
  }
  return Found{cmd, std::move(rest)};
}

// --- flags ---

Flag* Command::LookupFlag(std::string_view name) { return viewOf(*this).lookup(name); }

bool Command::Changed(std::string_view name) {
  const Flag* f = LookupFlag(name);
  return f != nullptr && f->Changed;
}

// The names must already resolve from this command, so define the flags first, and attach the
// command to its parent first if a group names an inherited flag. An unknown name aborts the
// process.
void Command::MarkFlagsMutuallyExclusive(std::vector<std::string> names) {
  for (const auto& name : names) {
    if (LookupFlag(name) == nullptr) {
      definitionError("failed to find flag " + Quote(name) +
                      " and mark it as being part of mutually exclusive group");
    }
  }
  exclusive_groups_.push_back(std::move(names));
}

Error Command::ValidateFlagGroups() {
  std::vector<std::pair<std::string, std::vector<std::string>>> groups;
  for (Command* c = this; c != nullptr; c = c->parent_) {
    for (const auto& names : c->exclusive_groups_) {
      std::string key;
      for (const auto& n : names) key += (key.empty() ? "" : " ") + n;
      groups.emplace_back(std::move(key), names);
    }
  }
  // Sorting by the joined names makes the reported group independent of declaration order when
  // several are violated.
  std::sort(groups.begin(), groups.end());
  for (const auto& [key, names] : groups) {
    std::vector<std::string> set;
    for (const auto& n : names) {
      // Flags are looked up from this command even for an ancestor's group, and a name listed
      // twice counts once, so it cannot conflict with itself.
      if (Changed(n) && std::find(set.begin(), set.end(), n) == set.end()) set.push_back(n);
    }
    if (set.size() < 2) continue;
    std::sort(set.begin(), set.end());
    return Errorf(
        "if any flags in the group [{}] are set none of the others can be; {} were all set", key,
        plainList(set));
  }
  return {};
}

FlagErrorFunc Command::GetFlagErrorFunc() const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->flag_error_) return c->flag_error_;
  }
  return [](Command&, Error err) { return err; };
}

// --- streams ---

sys::Reader& Command::InOrStdin() const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    // The stream is a plain pointer that the command does not own, so it must outlive the
    // command's use. The nearest one set on the way up wins, here and in the two functions below.
    if (c->in_ != nullptr) return *c->in_;
  }
  return sys::Stdin();
}

sys::Writer& Command::OutOrStdout() const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->out_ != nullptr) return *c->out_;
  }
  return sys::Stdout();
}

sys::Writer& Command::ErrOrStderr() const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->err_ != nullptr) return *c->err_;
  }
  return sys::Stderr();
}

// --- help ---

std::string Command::HelpString() {
  std::string text = trimRight(Long.empty() ? Short : Long);
  std::string out = text.empty() ? std::string() : text + "\n\n";
  // A command with neither Run nor sub-commands has nothing to show usage for, so its help is just
  // the descriptive text.
  if (Runnable() || HasSubCommands()) out += UsageString();
  return out;
}

std::string Command::UsageString() {
  // Must come first: the help flag then appears in the flag list, and UseLine sees a visible flag
  // when it decides on "[flags]".
  ensureHelpFlag(*this);
  std::string out = "Usage:";
  if (Runnable()) out += "\n  " + UseLine();
  if (HasAvailableSubCommands()) out += "\n  " + CommandPath() + " [command]";
  if (!Aliases.empty()) {
    out += "\n\nAliases:\n  " + Name();
    for (const auto& a : Aliases) out += ", " + a;
  }
  if (!Example.empty()) out += "\n\nExamples:\n" + trimRight(Example);
  if (HasAvailableSubCommands()) {
    out += "\n\nAvailable Commands:";
    size_t width = 0;
    for (const auto& c : children_) {
      if (isAvailable(*c)) width = std::max(width, c->Name().size());
    }
    for (const auto& c : children_) {
      if (!isAvailable(*c)) continue;
      std::string name = c->Name();
      // Pads names to a common column three spaces past the longest: with "completion" as the
      // longest, "send" is followed by 10 - 4 + 3 = 9 spaces.
      out += "\n  " + name + std::string(width - name.size() + 3, ' ') + c->Short;
      // Removes the padding left behind when Short is empty.
      out = trimRight(out);
    }
  }
  std::string local = trimRight(detail::flagUsages(localFlags(*this)));
  if (!local.empty()) out += "\n\nFlags:\n" + local;
  std::string inherited = trimRight(detail::flagUsages(inheritedFlags(*this)));
  if (!inherited.empty()) out += "\n\nGlobal Flags:\n" + inherited;
  if (HasAvailableSubCommands()) {
    out +=
        "\n\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.";
  }
  return out + "\n";
}

Error Command::Help() { return sys::WriteString(OutOrStdout(), HelpString()); }

// --- running ---

Error Command::Execute(const Context& ctx, const std::vector<std::string>& args) {
  Command& root = Root();
  root.ctx_ = ctx;
  // Has to precede Find, or "help" and "completion" would be refused as unknown commands.
  addBuiltins(root);
  // Completion requests are recognised only as the very first word, before any flag, and bypass
  // the normal error and usage output.
  if (!args.empty() && (args[0] == kCompleteRequest || args[0] == kCompleteNoDescRequest)) {
    return complete(root, std::vector<std::string>(args.begin() + 1, args.end()),
                    args[0] == kCompleteNoDescRequest);
  }
  auto found = root.Find(args);
  if (!found.ok()) {
    // No command was found, so only the root's setting can apply here.
    if (!root.SilenceErrors) {
      IgnoreError(sys::WriteString(  // the error itself is what the caller gets
          root.ErrOrStderr(), fmt::format("Error: {}\nRun '{} --help' for usage.\n",
                                          found.error().Message(), root.CommandPath())));
    }
    return found.error();
  }
  Command& cmd = *found->cmd;
  cmd.ctx_ = ctx;
  Error err = runCommand(ctx, cmd, found->args);
  // The help marker is itself a non-empty error, so it must be tested before the failure branch.
  // The result is then that of writing the help text, normally success.
  if (err == helpRequested()) return cmd.Help();
  if (err) {
    // Either the command or the root can silence the output; commands between them are not
    // consulted.
    if (!cmd.SilenceErrors && !root.SilenceErrors) {
      IgnoreError(sys::WriteString(cmd.ErrOrStderr(), "Error: " + err.Message() + "\n"));
    }
    if (!cmd.SilenceUsage && !root.SilenceUsage) {
      IgnoreError(sys::WriteString(cmd.ErrOrStderr(), cmd.UsageString() + "\n"));
    }
  }
  // The error is returned even after it was printed, so a caller that prints it again without
  // setting SilenceErrors shows it twice.
  return err;
}

}  // namespace veltra::cmdline
