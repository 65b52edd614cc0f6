// The daemon's launchd property list: its exact bytes, the definitions it
// refuses, reading an owned list back, and the bounded launchctl runs behind
// bootstrap, kickstart and bootout.
#include "localdaemon/launchd_definition.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "localdaemon/command.hpp"
#include "localdaemon/detail/launchd_definition.hpp"
#include "loginservice/launchd_runner.hpp"
#include "platform/context.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace veltra::localdaemon {
namespace {

using ::testing::HasSubstr;
using testsupport::EnvGuard;
using testsupport::TempDirTest;
using testsupport::WriteFile;
using Env = std::map<std::string, std::string>;

const DaemonUnit kUnit = {"/Users/u/Library/LaunchAgents/dev.veltra.daemon-0123456789abcdef.plist",
                          "dev.veltra.daemon-0123456789abcdef", "/Users/u/.veltra", false};
const std::string kExecutable = "/opt/veltra/bin/veltra";

// Env is a std::map, so the initializer order does not matter: it iterates by key, and kRendered
// pins the variables in that sorted order, PATH, VELTRA_HOME, VELTRA_ROOT.
Env goodEnv() {
  return {{"VELTRA_ROOT", "/opt/veltra"}, {"VELTRA_HOME", kUnit.Home}, {"PATH", "/usr/bin:/bin"}};
}

// Pinned: launchd and every reader of an installed job see exactly these bytes.
constexpr std::string_view kRendered =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<!-- veltra daemon service v1 -->\n"
    "<plist version=\"1.0\"><dict>\n"
    "<key>Label</key><string>dev.veltra.daemon-0123456789abcdef</string>\n"
    "<key>ProgramArguments</key><array><string>/opt/veltra/bin/veltra</string>"
    "<string>daemon</string><string>--serve</string></array>\n"
    "<key>EnvironmentVariables</key><dict><key>PATH</key><string>/usr/bin:/bin</string>"
    "<key>VELTRA_HOME</key><string>/Users/u/.veltra</string>"
    "<key>VELTRA_ROOT</key><string>/opt/veltra</string></dict>\n"
    "<key>RunAtLoad</key><true/>\n"
    "<key>KeepAlive</key><dict><key>SuccessfulExit</key><false/></dict>\n"
    "<key>AbandonProcessGroup</key><true/>\n"
    "<key>ExitTimeOut</key><integer>45</integer>\n"
    "<key>StandardOutPath</key><string>/Users/u/.veltra/daemon.log</string>\n"
    "<key>StandardErrorPath</key><string>/Users/u/.veltra/daemon.log</string>\n"
    "</dict></plist>\n";

// The definition read back holds the executable and the environment, not the label or the log
// paths. Those are covered because the reader compares the list with the form generated for the
// unit it is given.
TEST(LaunchdPlistTest, RendersTheGeneratedFormByteForByteAndReadsItBack) {
  Result<std::string> rendered = renderLaunchd(kUnit, goodEnv(), kExecutable);
  ASSERT_TRUE(rendered.ok()) << rendered.error().Message();
  EXPECT_EQ(*rendered, kRendered);

  launchdDefinitionRead read = parseLaunchdDefinition(kUnit, *rendered);
  EXPECT_FALSE(read.Err) << read.Err.Message();
  EXPECT_EQ(read.Definition.Executable, kExecutable);
  EXPECT_EQ(read.Definition.Environment, goodEnv());
}

// VELTRA_HOME has to follow unit.Home, since validation refuses a map whose home differs. The home
// also reaches the output through the log paths, so one string exercises both an environment value
// and a path.
TEST(LaunchdPlistTest, EscapedCharactersSurviveTheRoundTrip) {
  DaemonUnit unit = kUnit;
  unit.Label = "dev.veltra.a&b";
  unit.Home = "/Users/u/<home> \"q\" 'a'";
  Env env = goodEnv();
  env["VELTRA_HOME"] = unit.Home;
  env["VELTRA_ROOT"] = "/opt/r&d";
  const std::string exe = "/opt/x&y/veltra";
  Result<std::string> rendered = renderLaunchd(unit, env, exe);
  ASSERT_TRUE(rendered.ok()) << rendered.error().Message();
  EXPECT_THAT(*rendered, HasSubstr("<string>dev.veltra.a&amp;b</string>"));
  EXPECT_THAT(*rendered, HasSubstr("<string>/opt/x&amp;y/veltra</string>"));
  EXPECT_THAT(*rendered,
              HasSubstr("<string>/Users/u/&lt;home&gt; &#34;q&#34; &#39;a&#39;/daemon.log"));

  launchdDefinitionRead read = parseLaunchdDefinition(unit, *rendered);
  EXPECT_FALSE(read.Err) << read.Err.Message();
  EXPECT_EQ(read.Definition.Executable, exe);
  EXPECT_EQ(read.Definition.Environment, env);
}

// Each byte that does not decode as UTF-8 costs one U+FFFD, while a sequence that decodes to a
// character XML forbids costs one as a whole. So ED A0 80, a surrogate that UTF-8 does not allow,
// gives three replacements, and EF BF BE, which decodes to U+FFFE, gives one. Quotes become
// decimal references, tab and line ends hexadecimal ones.
TEST(LaunchdPlistTest, XmlTextEscapesMarkupAndReplacesWhatXmlCannotCarry) {
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"plain/path", "plain/path"},
      {"\"'&<>", "&#34;&#39;&amp;&lt;&gt;"},
      {"a\tb\nc\rd", "a&#x9;b&#xA;c&#xD;d"},
      {std::string("x\0y", 3), "x\xEF\xBF\xBDy"},  // NUL is outside XML
      {"\x01\x1F", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},  // kept as is
      {"\xFF", "\xEF\xBF\xBD"},                                          // invalid byte
      {"\xC3", "\xEF\xBF\xBD"},                                          // truncated sequence
      {"\xEF\xBF\xBE", "\xEF\xBF\xBD"},                                  // U+FFFE
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},          // encoded surrogate
      {"\x7F", "\x7F"},                                                  // DEL is an XML character
  };
  for (const auto& c : cases) EXPECT_EQ(xmlText(c.in), c.want) << c.in;
}

// The rule looks at bytes, not characters: FF FE is not valid UTF-8 and still passes, while DEL
// passes xmlText but fails here. The NUL case needs its explicit length, because a string built
// from the bare literal would be empty, and empty is plain.
TEST(LaunchdPlistTest, PlainTextRule) {
  const struct {
    std::string in;
    bool plain;
  } cases[] = {
      {"", true},
      {"/Users/u/a b", true},
      {"caf\xC3\xA9", true},
      {"\xFF\xFE", true},
      {"a{b", false},
      {"a}b", false},
      {"tab\t", false},
      {"lf\n", false},
      {"\x7F", false},
      {std::string("\0", 1), false},
  };
  for (const auto& c : cases) EXPECT_EQ(plainText(c.in), c.plain) << c.in;
}

// The message names the first check that failed, so some cases break two rules to pin the order:
// paths go before the map, and a missing PATH before the scan for unsupported keys. An accepted
// definition gives an empty message.
TEST(LaunchdPlistTest, ValidationRefusesInItsOrder) {
  const std::string paths = "launchd requires absolute executable and unambiguous paths";
  auto with = [](std::function<void(DaemonUnit&, Env&, std::string&)> edit) {
    DaemonUnit unit = kUnit;
    Env env = goodEnv();
    std::string exe = kExecutable;
    edit(unit, env, exe);
    return validateLaunchdDefinition(unit, env, exe).Message();
  };
  const struct {
    const char* name;
    std::function<void(DaemonUnit&, Env&, std::string&)> edit;
    std::string want;
  } cases[] = {
      {"valid", [](DaemonUnit&, Env&, std::string&) {}, ""},
      {"empty PATH is captured", [](DaemonUnit&, Env& e, std::string&) { e["PATH"] = ""; }, ""},
      {"brace in executable", [](DaemonUnit&, Env&, std::string& x) { x = "/opt/v}/veltra"; },
       paths},
      {"line feed in executable", [](DaemonUnit&, Env&, std::string& x) { x = "/opt/v\nx"; },
       paths},
      {"relative executable", [](DaemonUnit&, Env&, std::string& x) { x = "bin/veltra"; }, paths},
      {"empty executable", [](DaemonUnit&, Env&, std::string& x) { x.clear(); }, paths},
      {"tab in home",
       [](DaemonUnit& u, Env& e, std::string&) {
         // The tab goes into both places so that the homes still match; the refusal can then come
         // from the tab alone.
         u.Home = "/Users/u/\t";
         e["VELTRA_HOME"] = u.Home;
       },
       paths},
      {"brace in path", [](DaemonUnit& u, Env&, std::string&) { u.Path = "/Users/{x}.plist"; },
       paths},
      // The path check comes first, before any check of the map.
      {"bad executable and no PATH",
       [](DaemonUnit&, Env& e, std::string& x) {
         x = "veltra";
         e.erase("PATH");
       },
       paths},
      {"other home",
       [](DaemonUnit&, Env& e, std::string&) { e["VELTRA_HOME"] = "/Users/v/.veltra"; },
       "service home does not match"},
      {"no home", [](DaemonUnit&, Env& e, std::string&) { e.erase("VELTRA_HOME"); },
       "service home does not match"},
      {"no PATH",
       [](DaemonUnit&, Env& e, std::string&) {
         e.erase("PATH");
         e["HOME"] = "/Users/u";  // also unsupported, but PATH is checked first
       },
       "launchd service requires a captured PATH"},
      {"unsupported key", [](DaemonUnit&, Env& e, std::string&) { e["HOME"] = "/Users/u"; },
       "unsupported launchd environment key or value for HOME"},
      {"value not plain", [](DaemonUnit&, Env& e, std::string&) { e["VELTRA_ROOT"] = "/r\n"; },
       "unsupported launchd environment key or value for VELTRA_ROOT"},
  };
  for (const auto& c : cases) EXPECT_EQ(with(c.edit), c.want) << c.name;

  // Rendering refuses with the same error.
  Result<std::string> rendered = renderLaunchd(kUnit, {{"VELTRA_HOME", kUnit.Home}}, kExecutable);
  ASSERT_FALSE(rendered.ok());
  EXPECT_EQ(rendered.error().Message(), "launchd service requires a captured PATH");
}

// Replaces the first occurrence of from in s.
std::string edited(std::string_view s, std::string_view from, std::string_view to) {
  std::string out(s);
  const size_t at = out.find(from);
  // Without this check a case whose text is gone would go on with an unedited list. It is EXPECT
  // because the fatal ASSERT form cannot be used in a function that returns a value, and the guard
  // below is needed because replace at npos throws.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) out.replace(at, from.size(), to);
  return out;
}

// The wanted text tells where the refusal arose. A list that the XML reader cannot accept gets a
// reader error, a readable one with an unsupported variable fails validation, and one that reads
// and validates but differs by even one byte from the generated form gets the edits message.
TEST(LaunchdPlistTest, AnyListOtherThanTheGeneratedFormIsRefused) {
  const std::string edits = "plist contains edits outside generated format";
  const struct {
    const char* name;
    std::string contents;
    std::string want;  // the error's message, or a part of it for reader errors
  } cases[] = {
      {"one extra space", edited(kRendered, "<true/>\n", "<true/> \n"), edits},
      {"no final line feed", std::string(kRendered.substr(0, kRendered.size() - 1)), edits},
      {"other log path",
       edited(kRendered, "daemon.log</string>\n<key>StandardError",
              "x.log</string>\n<key>StandardError"),
       edits},
      {"other label", edited(kRendered, "0123456789abcdef</string>", "0123456789abcdee</string>"),
       edits},
      {"extra variable",
       edited(kRendered, "<key>PATH</key>", "<key>HOME</key><string>/h</string><key>PATH</key>"),
       "unsupported launchd environment key or value for HOME"},
      {"truncated", std::string(kRendered.substr(0, 300)), "XML syntax error"},
      {"empty", "", "XML syntax error"},
      {"undeclared entity", edited(kRendered, "/opt/veltra<", "/opt/&ext;<"), "undeclared entity"},
      {"undeclared entity without a document type", "<plist><dict><key>&ext;</key></dict></plist>",
       "XML syntax error"},
      {"internal subset with an entity",
       edited(kRendered, "PropertyList-1.0.dtd\">",
              "PropertyList-1.0.dtd\" [<!ENTITY e \"/opt/veltra\">]>"),
       "internal document type subset"},
  };
  for (const auto& c : cases) {
    launchdDefinitionRead read = parseLaunchdDefinition(kUnit, c.contents);
    ASSERT_TRUE(read.Err) << c.name;
    EXPECT_THAT(read.Err.Message(), HasSubstr(c.want)) << c.name;
  }

  // What was found is returned beside the refusal.
  launchdDefinitionRead read =
      parseLaunchdDefinition(kUnit, edited(kRendered, "<true/>\n", "<true/> \n"));
  EXPECT_EQ(read.Definition.Executable, kExecutable);
  EXPECT_EQ(read.Definition.Environment, goodEnv());
}

// The keys decide what a string means: the first string of the ProgramArguments array becomes the
// executable, and /second and the array under Other are passed over. After follows the closed
// environment dict, so its value must not turn up as a variable.
TEST(LaunchdPlistTest, OnlyTheFirstProgramArgumentAndTheEnvironmentDictAreRead) {
  // A hand-made list in another layout: the reader still finds what it holds
  // by the mode rules, and the byte comparison refuses it.
  const std::string list =
      "<?xml version=\"1.0\"?><plist><dict>"
      "<key>ProgramArguments</key><array><string>/first</string><string>/second</string></array>"
      "<key>Other</key><array><string>/not-an-argument</string></array>"
      "<key>EnvironmentVariables</key><dict><key>PATH</key><string>/bin</string></dict>"
      "<key>After</key><string>/outside</string>"
      "</dict></plist>";
  launchdDefinitionRead read = parseLaunchdDefinition(kUnit, list);
  EXPECT_EQ(read.Definition.Executable, "/first");
  EXPECT_EQ(read.Definition.Environment, (Env{{"PATH", "/bin"}}));
  ASSERT_TRUE(read.Err);
  // The dict holds PATH but no VELTRA_HOME, so the home check is the one that answers here.
  EXPECT_EQ(read.Err.Message(), "service home does not match");
}

// The buffer is filled to one byte short, then exactly, then past the limit. Overflowed reports
// lost bytes, not a full buffer, so b leaves it false and cd turns it true. Write still answers 2
// for cd although neither byte is kept, so the caller sees no short write.
TEST(CappedOutputTest, KeepsAtMostOneMebibyteAndReportsEveryWriteWhole) {
  cappedOutput out;
  const std::string big(cappedOutput::kLimit - 1, 'a');
  EXPECT_EQ(out.Write(big), big.size());
  EXPECT_FALSE(out.Overflowed());
  EXPECT_EQ(out.Write("b"), 1u);
  EXPECT_FALSE(out.Overflowed());  // exactly at the limit
  EXPECT_EQ(out.Write("cd"), 2u);
  EXPECT_TRUE(out.Overflowed());
  EXPECT_EQ(out.Bytes().size(), cappedOutput::kLimit);
  EXPECT_EQ(out.Bytes().back(), 'b');
}

// A stand-in launchctl: a script that logs its arguments and then does what
// the test asks.
class LaunchctlRunTest : public TempDirTest {
 protected:
  // Each run logs its arguments before the body decides the outcome, so failing runs are logged
  // too. Calling fake again rewrites the script but not the log, so lines add up within a test.
  void fake(const std::string& body) {
    WriteFile(program_, "#!/bin/sh\necho \"$*\" >> '" + log_ + "'\n" + body + "\n", 0755);
    env_.Set("VELTRA_LAUNCHCTL", program_);
  }
  // Without a run there is no log file; the stream then fails to open, nothing is copied and the
  // result is empty. Tests rely on that to show that the program never started.
  std::string logged() const {
    std::ifstream in(log_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  const std::string program_ = Path("launchctl");
  const std::string log_ = Path("calls.log");
  EnvGuard env_;
};

// bootstrap takes the domain and the property list as two arguments, whereas kickstart and bootout
// take one, the domain and label joined by a slash. For user id 501 that is
// gui/501/dev.veltra.daemon-0123456789abcdef. The exact log also fixes that each call runs the
// program once.
TEST_F(LaunchctlRunTest, MutationsNameTheDomainAndFileOrTheTarget) {
  fake("exit 0");
  const std::string domain = "gui/" + std::to_string(::getuid());
  EXPECT_EQ(LaunchdDomain(), domain);
  EXPECT_EQ(Target(kUnit), domain + "/" + kUnit.Label);
  EXPECT_FALSE(Bootstrap(kUnit, Context()));
  EXPECT_FALSE(Kickstart(kUnit, Context()));
  EXPECT_FALSE(Bootout(kUnit, Context()));
  EXPECT_EQ(logged(), "bootstrap " + domain + " " + kUnit.Path + "\n" + "kickstart " + domain +
                          "/" + kUnit.Label + "\n" + "bootout " + domain + "/" + kUnit.Label +
                          "\n");
}

TEST_F(LaunchctlRunTest, AFailedMutationCarriesItsStatusAndTheTrimmedDiagnostic) {
  fake("echo 'some output'\necho '  Boot-out failed: 5: Input/output error  ' >&2\nexit 5");
  Error err = Bootout(kUnit, Context());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "exit status 5: Boot-out failed: 5: Input/output error");
  // The exit status stays reachable under the added text, so callers can test for 5 without
  // parsing the message.
  const ExitError* exit = As<ExitError>(err);
  ASSERT_NE(exit, nullptr);
  EXPECT_EQ(exit->Status.ExitCode(), 5);

  // With nothing on standard error the message ends after the status: no colon, and standard
  // output is not used in its place.
  fake("echo 'only on standard output'\nexit 3");
  err = Kickstart(kUnit, Context());
  EXPECT_EQ(err.Message(), "exit status 3");
}

TEST_F(LaunchctlRunTest, AnEndedContextRunsNothing) {
  fake("exit 0");
  auto [ctx, cancel] = WithCancel(Context());
  cancel();
  Error err = Bootstrap(kUnit, ctx);
  EXPECT_TRUE(Is(err, ContextCanceled()));
  EXPECT_EQ(logged(), "");
}

// 1048577 is one byte over 1 MiB. Both streams then come back empty, even the one that stayed
// small, so a caller cannot take cut-off text for a complete answer. Kickstart gives the same
// error, as the cap covers the mutations too.
TEST_F(LaunchctlRunTest, OutputBeyondOneMebibyteFailsEvenOnSuccess) {
  fake("head -c 1048577 /dev/zero >&2\nexit 0");
  LaunchdOutput out = launchdCommand(Context(), {"print", "gui/1"});
  EXPECT_EQ(out.Err.Message(), "manager output exceeds 1 MiB");
  EXPECT_TRUE(out.Stdout.empty());
  EXPECT_TRUE(out.Stderr.empty());
  EXPECT_EQ(Kickstart(kUnit, Context()).Message(), "manager output exceeds 1 MiB");

  // Exactly the cap on standard output is kept whole, with the other stream apart.
  fake("head -c 1048576 /dev/zero\necho ' warn ' >&2");
  // The streams are returned raw here, spaces and line feed included; the trimming seen in the
  // mutation errors belongs to building the message.
  out = launchdCommand(Context(), {"print", "gui/1"});
  EXPECT_FALSE(out.Err) << out.Err.Message();
  EXPECT_EQ(out.Stdout.size(), 1048576u);
  EXPECT_EQ(out.Stderr, " warn \n");
}

// exec makes the long sleep replace the shell, so it is the process started as launchctl, while
// the background sleep inherits both output pipes. A run that waited for the pipes to close would
// last 30 seconds; the 10 second bound catches that.
TEST_F(LaunchctlRunTest, TheTimeLimitKillsTheRunAndDropsItsOutput) {
  // The limit is returned by reference and outlives this test, so it has to be put back or later
  // tests would run under 300 ms.
  const auto saved = launchctlLimit();
  launchctlLimit() = std::chrono::milliseconds(300);
  // A descendant keeps the pipes open after launchctl itself is killed.
  fake("echo started\n(sleep 30) &\nexec sleep 30");
  const auto began = std::chrono::steady_clock::now();
  LaunchdOutput out = launchdCommand(Context(), {"print", "gui/1"});
  const auto took = std::chrono::steady_clock::now() - began;
  launchctlLimit() = saved;
  EXPECT_TRUE(Is(out.Err, DeadlineExceeded())) << out.Err.Message();
  EXPECT_TRUE(out.Stdout.empty());
  EXPECT_LT(took, std::chrono::seconds(10));
}

TEST_F(LaunchctlRunTest, AMissingProgramIsAnError) {
  env_.Set("VELTRA_LAUNCHCTL", Path("absent"));
  LaunchdOutput out = launchdCommand(Context(), {"print", "gui/1"});
  EXPECT_TRUE(out.Err);
  EXPECT_TRUE(Bootstrap(kUnit, Context()));
}

// The script stays configured so that its empty log at the end proves the runner took its place.
// The runner's result goes through the same error building as a real run: exit status 3 and the
// separate diagnostic become one message, without the line feed.
TEST_F(LaunchctlRunTest, AnInstalledRunnerReplacesTheProgramUnderTheSameLimit) {
  fake("exit 0");  // must not run
  std::vector<std::vector<std::string>> calls;
  loginservice::ScopedLaunchdRunner runner(
      [&calls](const Context& ctx, const std::vector<std::string>& args) {
        calls.push_back(args);
        if (args[0] == "kickstart") {
          return LaunchdOutput{"", "Could not kickstart\n", New("exit status 3")};
        }
        if (args[0] == "bootout") {
          // A runner that outlives the limit: whatever it reports is dropped.
          (void)ctx.SleepFor(std::chrono::seconds(5));
          return LaunchdOutput{"late", "late", {}};
        }
        return LaunchdOutput{"out", "err", {}};
      });
  LaunchdOutput out = launchdCommand(Context(), {"print", "gui/1/x"});
  EXPECT_FALSE(out.Err);
  EXPECT_EQ(out.Stdout, "out");
  EXPECT_EQ(out.Stderr, "err");
  EXPECT_EQ(Kickstart(kUnit, Context()).Message(), "exit status 3: Could not kickstart");

  const auto saved = launchctlLimit();
  // The runner sleeps 5 seconds against a limit of 50 ms and then reports success with output. The
  // expired limit outranks that report, so the call gives the deadline error and empty streams.
  launchctlLimit() = std::chrono::milliseconds(50);
  out = launchdCommand(Context(), {"bootout", "gui/1/x"});
  launchctlLimit() = saved;
  EXPECT_TRUE(Is(out.Err, DeadlineExceeded())) << out.Err.Message();
  EXPECT_EQ(out.Stdout, "");
  EXPECT_EQ(out.Stderr, "");

  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1], (std::vector<std::string>{"kickstart", Target(kUnit)}));
  EXPECT_EQ(logged(), "");
}

}  // namespace
}  // namespace veltra::localdaemon
