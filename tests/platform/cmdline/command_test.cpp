// The command tree as a program's users meet it: which command a word list
// runs, with which flags and arguments, and the exact texts of its errors,
// help and completion replies.
#include "platform/cmdline/command.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

namespace veltra::cmdline {
namespace {

using namespace std::chrono_literals;

// What the last run saw.
struct Seen {
  // Stays empty when no command ran, since Tree::run clears it first. The tests use that to prove
  // that errors, help and completion start nothing.
  std::string path;
  std::vector<std::string> args;
};

// A small program with one command for each feature under test. Its flags write into the fields
// below and its run functions capture this object's address, so a Tree must stay where it was
// built and outlive its root's last run.
struct Tree {
  std::unique_ptr<Command> root = std::make_unique<Command>();
  Seen seen;
  sys::StringWriter out, err;

  std::string prompt, model;
  std::chrono::nanoseconds timeout{0};
  int64_t count = 0;
  // Starts with the same value as the flag's declared default, so a test can tell replacing the
  // default from appending to it.
  std::vector<std::string> tags{"default"};
  bool stop = false, kernels = false, serve = false, a = false, b = false;
  bool verbose = false;

  // Gives a run function that stores the full command path and the positional arguments in seen,
  // then succeeds. An Error() without content tests as false, which is why success is checked with
  // EXPECT_FALSE or ASSERT_FALSE throughout.
  RunFunc record() {
    return [this](const Context&, Command& cmd, const std::vector<std::string>& args) {
      seen = {cmd.CommandPath(), args};
      return Error();
    };
  }

  // Puts a recording command under the root and returns a reference to it, so the caller can add
  // flags and checks afterwards. The order of these calls matters: tests fetch commands by index,
  // and root help lists them in this order.
  Command& add(std::string use, std::string short_help) {
    auto cmd = std::make_unique<Command>();
    cmd->Use = std::move(use);
    cmd->Short = std::move(short_help);
    cmd->Run = record();
    // Ownership moves to the root here, so the returned reference is good only while the root
    // lives.
    return root->AddCommand(std::move(cmd));
  }

  Tree() {
    root->Use = "prog";
    root->Short = "a test program";
    // With this check a stray word on the root is refused as an unknown command instead of being
    // passed on as an argument.
    root->Args = NoArgs;
    root->Run = record();
    // Both are silenced so that failing runs only return their error. The test for printed
    // failures switches them back on.
    root->SilenceErrors = true;
    root->SilenceUsage = true;
    // Set on the root alone; sub-commands write to the same streams, as the stream test shows with
    // daemon.
    root->SetOut(&out);
    root->SetErr(&err);
    root->Flags().StringVar(&prompt, "prompt", "p", "", "send a prompt");
    root->Flags().DurationVar(&timeout, "timeout", "", 0ns, "stop after this long");
    root->Flags().IntVar(&count, "count", "n", 0, "how many");
    root->Flags().StringSliceVar(&tags, "tag", "", {"default"}, "tags (repeatable)");
    root->Flags().BoolVar(&a, "all", "a", false, "everything");
    root->Flags().BoolVar(&b, "brief", "b", false, "less");
    // Declared persistent, so sub-commands accept it too and list it under their global flags.
    root->PersistentFlags().BoolVar(&verbose, "verbose", "v", false, "say more");

    // Must stay the first command added: several tests reach it as Commands()[0].
    Command& daemon = add("daemon", "control the daemon");
    daemon.Args = NoArgs;
    daemon.Flags().BoolVar(&stop, "stop", "", false, "stop the daemon");
    daemon.Flags().BoolVar(&kernels, "kernels", "", false, "with --stop, also the kernels");
    daemon.Flags().BoolVar(&serve, "serve", "", false, "serve here");
    // MarkHidden reports failure through an Error, so this also checks that the name exists at
    // this point; the flag has to be declared before it is hidden.
    EXPECT_FALSE(daemon.Flags().MarkHidden("serve"));

    // Must stay second: the hook test replaces the argument check of Commands()[1].
    Command& send = add("send <session> <prompt>", "send a message");
    send.Args = ExactArgs(2);

    Command& fresh = add("new [workspace]", "start a fresh session");
    fresh.Args = MaximumNArgs(1);
    fresh.Flags().StringVar(&model, "model", "m", "", "model id");

    Command& acp = add("acp", "serve over stdio");
    // Even --help is then an ordinary argument for this command and prints no help.
    acp.DisableFlagParsing = true;

    Command& sessions = add("sessions", "list sessions");
    sessions.Aliases = {"ls"};

    Command& storage = add("storage", "show disk usage");
    storage.Flags().Bool("json", "", false, "print JSON");
    storage.Flags().Bool("sessions", "", false, "by session");
    // Storing the names in this order fixes the error text: it lists [json sessions] even when the
    // user typed --sessions first.
    storage.MarkFlagsMutuallyExclusive({"json", "sessions"});

    // Hidden affects listings only; the command still runs when named in full.
    add("secret", "not listed").Hidden = true;
  }

  // Runs the tree on a word list, without the program name. Only seen is reset here: flag targets
  // and the texts in out and err are left alone, so the table tests build a new Tree for each
  // case.
  Error run(std::vector<std::string> args) {
    seen = {};
    return root->Execute(Context::Background(), args);
  }
};

// Each case gives the words, the path and arguments the command must see, and an optional look at
// the flag targets.
TEST(CommandTest, WordListsSelectCommandFlagsAndArguments) {
  struct Case {
    std::vector<std::string> args;
    std::string path;
    std::vector<std::string> positional;
    std::function<void(const Tree&)> check;
  } cases[] = {
      {{}, "prog", {}, nullptr},
      {{"daemon", "--stop"}, "prog daemon", {}, [](const Tree& t) { EXPECT_TRUE(t.stop); }},
      // A boolean given as "=false" still counts as given.
      {{"daemon", "--stop=false"},
       "prog daemon",
       {},
       [](const Tree& t) {
         EXPECT_FALSE(t.stop);
         // The value alone can't show this, as stop is false by default; Changed tells a flag that
         // was given from one left alone.
         EXPECT_TRUE(t.root->Commands()[0]->Changed("stop"));
         EXPECT_FALSE(t.root->Commands()[0]->Changed("kernels"));
       }},
      // Flags may come between arguments; a flag's value may start with "-".
      {{"new", "ws", "--model", "-x"},
       "prog new",
       {"ws"},
       [](const Tree& t) { EXPECT_EQ(t.model, "-x"); }},
      {{"new", "-mgpt"}, "prog new", {}, [](const Tree& t) { EXPECT_EQ(t.model, "gpt"); }},
      {{"new", "-m=gpt"}, "prog new", {}, [](const Tree& t) { EXPECT_EQ(t.model, "gpt"); }},
      {{"--prompt=--x", "-n", "0x1f"},
       "prog",
       {},
       [](const Tree& t) {
         EXPECT_EQ(t.prompt, "--x");
         // The base prefix is honoured: 0x1f = 1 * 16 + 15 = 31.
         EXPECT_EQ(t.count, 31);
       }},
      // Grouped boolean shorthands, then one that takes the rest as value.
      {{"-abpvalue"},
       "prog",
       {},
       [](const Tree& t) {
         EXPECT_TRUE(t.a && t.b);
         EXPECT_EQ(t.prompt, "value");
       }},
      {{"--timeout", "1h30m"}, "prog", {}, [](const Tree& t) { EXPECT_EQ(t.timeout, 90min); }},
      // A list flag: the first occurrence replaces the default, later ones append.
      {{"--tag", "a,b", "--tag=c"},
       "prog",
       {},
       [](const Tree& t) {
         // The starting "default" goes, "a,b" is split in two, and the second --tag adds "c".
         EXPECT_EQ(t.tags, (std::vector<std::string>{"a", "b", "c"}));
       }},
      // "--" ends the flags and is not passed on; "-" alone is an argument.
      {{"send", "--", "-a", "--b"}, "prog send", {"-a", "--b"}, nullptr},
      {{"send", "-", "x"}, "prog send", {"-", "x"}, nullptr},
      // Unparsed arguments reach the command exactly, "--" included.
      {{"acp", "--help", "-x", "--", "y"}, "prog acp", {"--help", "-x", "--", "y"}, nullptr},
      // Aliases, and a persistent flag of the root on a sub-command.
      {{"ls", "-v"}, "prog sessions", {}, [](const Tree& t) { EXPECT_TRUE(t.verbose); }},
      // A root flag's value is not taken for a sub-command name.
      {{"--prompt", "daemon"}, "prog", {}, [](const Tree& t) { EXPECT_EQ(t.prompt, "daemon"); }},
      {{"secret"}, "prog secret", {}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Tree t;
    // The streamed part is evaluated only when the assertion fails, so the second run happens just
    // to fetch the message.
    ASSERT_FALSE(t.run(c.args)) << t.run(c.args).Message();
    EXPECT_EQ(t.seen.path, c.path);
    EXPECT_EQ(t.seen.args, c.positional);
    // Cases without a check hold nullptr, and calling an empty std::function would throw.
    if (c.check) c.check(t);
    EXPECT_EQ(t.err.str(), "");
  }
}

// Compares whole messages, since users read them as they are. An empty message marks a case that
// must succeed.
TEST(CommandTest, ParserErrorsHaveTheirExactTexts) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"daemon", "--bogus"}, "unknown flag: --bogus"},
      {{"daemon", "--bogus=1"}, "unknown flag: --bogus"},
      {{"daemon", "-x"}, "unknown shorthand flag: 'x' in -x"},
      // The shorthands still to read are quoted, not the whole word.
      {{"-abxy"}, "unknown shorthand flag: 'x' in -xy"},
      {{"--prompt"}, "flag needs an argument: --prompt"},
      {{"-p"}, "flag needs an argument: 'p' in -p"},
      {{"-ap"}, "flag needs an argument: 'p' in -p"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"--timeout", "abc"},
       "invalid argument \"abc\" for \"--timeout\" flag: time: invalid duration \"abc\""},
      {{"--timeout=10"},
       "invalid argument \"10\" for \"--timeout\" flag: time: missing unit in duration \"10\""},
      {{"-n", "x"},
       "invalid argument \"x\" for \"-n, --count\" flag: strconv.ParseInt: parsing \"x\": invalid "
       "syntax"},
      {{"daemon", "--stop=maybe"},
       "invalid argument \"maybe\" for \"--stop\" flag: strconv.ParseBool: parsing \"maybe\": "
       "invalid syntax"},
      {{"bogus"}, "unknown command \"bogus\" for \"prog\""},
      {{"daemon", "stray"}, "unknown command \"stray\" for \"prog daemon\""},
      {{"new", "a", "b"}, "accepts at most 1 arg(s), received 2"},
      {{"send", "x"}, "accepts 2 arg(s), received 1"},
      {{"storage", "--sessions", "--json"},
       "if any flags in the group [json sessions] are set none of the others can be; [json "
       "sessions] were all set"},
      // A flag given after "--" is an argument, so the group holds.
      {{"storage", "--json", "--", "--sessions"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Tree t;
    Error err = t.run(c.args);
    EXPECT_EQ(err.Message(), c.message);
    // The one case that succeeds does run its command and fills seen, so it is left out of this
    // check.
    if (!c.message.empty()) {
      EXPECT_EQ(t.seen.path, "") << "the command must not run";
    }
  }
}

// Calls the checks directly, with no tree and no parsing. The command serves to supply the name
// that NoArgs quotes. Counts on both sides of a limit are tried, such as 1 and 2 for at most one.
TEST(CommandTest, ArgumentChecksCountAsDocumented) {
  Command cmd;
  cmd.Use = "x";
  struct Case {
    PositionalArgs check;
    size_t n;
    std::string message;
  } cases[] = {
      {NoArgs, 0, ""},
      {NoArgs, 1, "unknown command \"a0\" for \"x\""},
      {ArbitraryArgs, 5, ""},
      {ExactArgs(1), 1, ""},
      {ExactArgs(1), 0, "accepts 1 arg(s), received 0"},
      {MaximumNArgs(1), 1, ""},
      {MaximumNArgs(1), 2, "accepts at most 1 arg(s), received 2"},
      {MinimumNArgs(2), 2, ""},
      {MinimumNArgs(2), 1, "requires at least 2 arg(s), only received 1"},
      {RangeArgs(1, 2), 2, ""},
      {RangeArgs(1, 2), 3, "accepts between 1 and 2 arg(s), received 3"},
      {RangeArgs(1, 2), 0, "accepts between 1 and 2 arg(s), received 0"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args;
    // Makes a0, a1 and so on, which is why the NoArgs message quotes "a0", the first word.
    for (size_t i = 0; i < c.n; ++i) args.push_back("a" + std::to_string(i));
    EXPECT_EQ(c.check(cmd, args).Message(), c.message) << c.n;
  }
}

// Find resolves the command without running it.
TEST(CommandTest, FindNamesTheCommandAndKeepsTheRest) {
  Tree t;
  auto found = t.root->Find({"new", "--model", "x", "ws"});
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found->cmd->CommandPath(), "prog new");
  // Only the command word is taken out; flags and their values stay in place, still unparsed.
  EXPECT_EQ(found->args, (std::vector<std::string>{"--model", "x", "ws"}));

  // A word after "--" names no command.
  found = t.root->Find({"--", "daemon"});
  ASSERT_TRUE(found.ok());
  // Compared by address, so it must be the root itself and not merely a command with an equal
  // path.
  EXPECT_EQ(found->cmd, t.root.get());

  // A root without an argument check of its own refuses unknown words.
  Command bare;
  bare.Use = "bare";
  // AddCommand returns the command it now owns, so the name can be set after the command is in the
  // tree.
  bare.AddCommand(std::make_unique<Command>()).Use = "only";
  // The flag "--x=1" carries its own value, so "nope" is left over as a command word and is
  // refused.
  EXPECT_EQ(bare.Find({"--x=1", "nope"}).error().Message(),
            "unknown command \"nope\" for \"bare\"");
  // An unknown flag is taken to have a value, which is not a command word.
  EXPECT_EQ(bare.Find({"-v", "nope"})->cmd, &bare);
  // An extra word after a matched sub-command is no error for Find, unlike an unmatched word at
  // the root.
  EXPECT_TRUE(bare.Find({"only", "more"}).ok());
}

// The hook is set on the root but serves flag errors of sub-commands too, and receives the command
// that failed.
TEST(CommandTest, FlagErrorsGoThroughTheHookAndArgumentErrorsDoNot) {
  Tree t;
  std::vector<std::string> hooked;
  t.root->SetFlagErrorFunc([&](Command& cmd, Error err) {
    hooked.push_back(cmd.CommandPath());
    return Wrap(err, "hooked");
  });
  EXPECT_EQ(t.run({"daemon", "--nope"}).Message(), "hooked: unknown flag: --nope");
  EXPECT_EQ(t.run({"send"}).Message(), "accepts 2 arg(s), received 0");
  // Two runs failed but one entry was recorded: the missing arguments of send did not pass through
  // the hook.
  EXPECT_EQ(hooked, (std::vector<std::string>{"prog daemon"}));

  // The executor's way of wrapping a validator: replace it with one that
  // calls the original.
  Command& send = *t.root->Commands()[1];
  // The init-capture copies the old check before the assignment replaces it. Capturing send by
  // reference and calling send.Args would make the new check call itself without end.
  send.Args = [inner = send.Args](Command& cmd, const std::vector<std::string>& args) {
    return Wrap(inner(cmd, args), "usage");
  };
  EXPECT_EQ(t.run({"send"}).Message(), "usage: accepts 2 arg(s), received 0");
}

TEST(CommandTest, UnsilencedFailuresPrintTheErrorAndUsage) {
  Tree t;
  t.root->SilenceErrors = false;
  t.root->SilenceUsage = false;
  EXPECT_TRUE(t.run({"send", "x"}));
  // rfind with position 0 matches only at the start, so this compares the beginning of the text
  // and leaves the rest of the usage open.
  EXPECT_EQ(t.err.str().rfind("Error: accepts 2 arg(s), received 1\nUsage:\n  prog send <session> "
                              "<prompt> [flags]\n",
                              0),
            0u)
      << t.err.str();
  // The usage shown for a failure goes to err, while help that was asked for goes to out.
  EXPECT_EQ(t.out.str(), "");
}

// The name is set after the tree was built, yet paths of existing sub-commands show it, so paths
// must be worked out when asked for and not stored when a command is added.
TEST(CommandTest, DisplayNameReplacesTheRootNameInPathsAndUsage) {
  Tree t;
  t.root->DisplayName = "veltra web";
  EXPECT_EQ(t.root->Commands()[0]->CommandPath(), "veltra web daemon");
  EXPECT_EQ(t.run({"daemon", "extra"}).Message(),
            "unknown command \"extra\" for \"veltra web daemon\"");
  EXPECT_EQ(t.root->UseLine(), "veltra web [flags]");
  ASSERT_FALSE(t.run({"--help"}));
  EXPECT_NE(t.out.str().find("  veltra web [command]\n"), std::string::npos) << t.out.str();
  EXPECT_NE(t.out.str().find("help for veltra web\n"), std::string::npos) << t.out.str();
}

// The hidden --serve is missing, the flags are sorted by name, and --help appears although the
// tree doesn't declare it. The persistent --verbose gets its own section because it comes from the
// root.
const char kDaemonHelp[] =
    "control the daemon\n"
    "\n"
    "Usage:\n"
    "  prog daemon [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help      help for daemon\n"
    "      --kernels   with --stop, also the kernels\n"
    "      --stop      stop the daemon\n"
    "\n"
    "Global Flags:\n"
    "  -v, --verbose   say more\n";

TEST(CommandTest, HelpFlagsAndTheHelpCommandPrintTheSameText) {
  // In the last case help wins over the argument check: "stray" would otherwise be refused by
  // NoArgs.
  for (std::vector<std::string> args : {std::vector<std::string>{"daemon", "--help"},
                                        {"daemon", "-h"},
                                        {"help", "daemon"},
                                        {"daemon", "--stop", "-h", "stray"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    Tree t;
    ASSERT_FALSE(t.run(args));
    EXPECT_EQ(t.out.str(), kDaemonHelp);
    EXPECT_EQ(t.seen.path, "") << "help does not run the command";
  }
}

TEST(CommandTest, RootHelpListsVisibleCommandsAndFlags) {
  Tree t;
  // Otherwise the built-in completion command could appear in the list below.
  t.root->DisableCompletionCommand = true;
  ASSERT_FALSE(t.run({"help"}));
  // Commands keep the order in which they were added, with the built-in help last, while flags are
  // sorted by long name. The hidden command is absent, and --tag alone shows a default because the
  // others are zero, empty or false.
  EXPECT_EQ(t.out.str(),
            "a test program\n"
            "\n"
            "Usage:\n"
            "  prog [flags]\n"
            "  prog [command]\n"
            "\n"
            "Available Commands:\n"
            "  daemon     control the daemon\n"
            "  send       send a message\n"
            "  new        start a fresh session\n"
            "  acp        serve over stdio\n"
            "  sessions   list sessions\n"
            "  storage    show disk usage\n"
            "  help       Help about any command\n"
            "\n"
            "Flags:\n"
            "  -a, --all                everything\n"
            "  -b, --brief              less\n"
            "  -n, --count int          how many\n"
            "  -h, --help               help for prog\n"
            "  -p, --prompt string      send a prompt\n"
            "      --tag strings        tags (repeatable) (default [default])\n"
            "      --timeout duration   stop after this long\n"
            "  -v, --verbose            say more\n"
            "\n"
            "Use \"prog [command] --help\" for more information about a command.\n");
}

TEST(CommandTest, HelpEdgeCases) {
  Tree t;
  // An unknown topic is answered with the root's usage, not an error (a
  // root that checks its own arguments would show its help instead).
  t.root->Args = nullptr;
  ASSERT_FALSE(t.run({"help", "nope"}));
  EXPECT_EQ(t.out.str().rfind("Unknown help topic [`nope`]\nUsage:\n", 0), 0u) << t.out.str();

  // A command without a run function shows its help.
  Tree g;
  // Built from the leaf up: the leaf moves into the group before the group moves into the root,
  // because each pointer is empty after its move. The group gets no Run on purpose of this case.
  auto group = std::make_unique<Command>();
  group->Use = "group";
  group->Short = "a group";
  auto leaf = std::make_unique<Command>();
  leaf->Use = "leaf";
  leaf->Run = g.record();
  group->AddCommand(std::move(leaf));
  g.root->AddCommand(std::move(group));
  ASSERT_FALSE(g.run({"group"}));
  // The usage goes straight to the [command] line; a [flags] line is shown for commands that can
  // run.
  EXPECT_EQ(g.out.str().rfind("a group\n\nUsage:\n  prog group [command]\n", 0), 0u) << g.out.str();

  // A failed help write is the result.
  struct Broken final : sys::Writer {
    // Fails on every write, so the error can only come back if the help code passes on the
    // writer's result.
    Result<size_t> Write(std::string_view) override { return New("write /dev/stdout: EPIPE"); }
  } broken;
  Tree b;
  // SetOut takes a pointer, so the writer has to live for as long as the tree may print to it.
  b.root->SetOut(&broken);
  EXPECT_EQ(b.run({"--help"}).Message(), "write /dev/stdout: EPIPE");
}

TEST(CommandTest, CompletionCommandCanBeSwitchedOff) {
  Tree on;
  ASSERT_FALSE(on.run({"completion", "bash"}));
  // The function name in the script is built from the root's name, here prog.
  EXPECT_NE(on.out.str().find("complete -F __prog_complete prog\n"), std::string::npos);
  EXPECT_NE(on.out.str().find("__completeNoDesc"), std::string::npos);

  Tree off;
  off.root->DisableCompletionCommand = true;
  // Once switched off, the word is an ordinary stray argument and the root's NoArgs refuses it.
  EXPECT_EQ(off.run({"completion"}).Message(), "unknown command \"completion\" for \"prog\"");
}

// The last word of a request is the one being completed, and the words before it set the context.
// The reply has one candidate per line, with a tab and the short help unless __completeNoDesc was
// used, and ends with a colon and the directive number.
TEST(CommandTest, CompletionRequestsListMatchingNamesAndADirective) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      // Sub-commands by prefix, with descriptions; hidden ones left out.
      {{"__complete", "s"},
       "send\tsend a message\nsessions\tlist sessions\nstorage\tshow disk usage\n:4\n"},
      {{"__completeNoDesc", ""}, "daemon\nsend\nnew\nacp\nsessions\nstorage\nhelp\n:4\n"},
      // Flags of the command and inherited ones; hidden flags left out.
      {{"__completeNoDesc", "daemon", "--"}, "--verbose\n--help\n--kernels\n--stop\n:4\n"},
      {{"__complete", "daemon", "--k"}, "--kernels\twith --stop, also the kernels\n:4\n"},
      {{"__completeNoDesc", "daemon", "-"}, "--verbose\n-v\n--help\n-h\n--kernels\n--stop\n:4\n"},
      // A flag already given is not offered again; a list flag is.
      {{"__completeNoDesc", "--prompt", "x", "--tag", "a", "--p"}, ":4\n"},
      {{"__completeNoDesc", "--tag", "a", "--t"}, "--tag\n--timeout\n:4\n"},
      // The value of a flag and positional arguments: nothing declared.
      {{"__complete", "new", "--model", ""}, ":0\n"},
      {{"__complete", "new", "--model="}, ":0\n"},
      {{"__complete", "send", "x", ""}, ":0\n"},
      // The help command completes command names.
      {{"__completeNoDesc", "help", "d"}, "daemon\n:4\n"},
      // An unknown command: nothing, with the default directive.
      {{"__complete", "nope", ""}, ":0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Tree t;
    // Keeps the built-in completion command out of the candidates, so the lists hold just this
    // tree's commands and help.
    t.root->DisableCompletionCommand = true;
    ASSERT_FALSE(t.run(c.args));
    EXPECT_EQ(t.out.str(), c.out);
    // The words before the last may name a command, but a completion request must not run it.
    EXPECT_EQ(t.seen.path, "");
  }
  Tree t;
  ASSERT_FALSE(t.run({"__complete", "d"}));
  // The readable directive goes to err, apart from the candidates in out.
  EXPECT_EQ(t.err.str(), "Completion ended with directive: ShellCompDirectiveNoFileComp\n");
  // Even an empty word to complete has to be passed as "", so a request with no words at all is an
  // error.
  EXPECT_EQ(t.run({"__complete"}).Message(), "requires at least 1 arg(s), only received 0");
}

TEST(CommandTest, StreamsAndContextReachTheRunningCommand) {
  Tree t;
  sys::StringReader in("input");
  t.root->SetIn(&in);
  auto [ctx, cancel] = WithCancel(Context::Background());
  Command& daemon = *t.root->Commands()[0];
  // Capturing by reference works because Execute calls this function before it returns, while the
  // locals still exist.
  daemon.Run = [&](const Context& given, Command& cmd, const std::vector<std::string>&) {
    // Cancelling in mid-run shows that both the parameter and GetContext follow the caller's
    // context: each reports the cancellation at once.
    cancel();
    EXPECT_EQ(given.Err(), ContextCanceled());
    EXPECT_EQ(cmd.GetContext().Err(), ContextCanceled());
    char buf[8];
    auto n = cmd.InOrStdin().Read(buf);
    // Read doesn't end the buffer with a zero, so the string is built from the returned count.
    EXPECT_EQ(std::string(buf, *n), "input");
    // The result of the write becomes the command's own result, which Execute returns.
    return sys::WriteString(cmd.OutOrStdout(), "to out");
  };
  ASSERT_FALSE(t.root->Execute(ctx, {"daemon"}));
  EXPECT_EQ(t.out.str(), "to out");
}

}  // namespace
}  // namespace veltra::cmdline
