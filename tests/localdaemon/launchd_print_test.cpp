// The strict reader of launchctl's print and print-disabled outputs: one
// well-formed job and the ways an output can differ from it, each refused
// naming what is wrong or read into the observation.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "localdaemon/detail/launchd_print.hpp"
#include "loginservice/bounded_run.hpp"
#include "support/launchctl_print.hpp"

namespace veltra::localdaemon {
namespace {

using testsupport::LaunchdJob;

// A fixed uid works here because it is passed to the parser as an argument. It has to agree with
// the "gui/501" and "user gui: 501" texts in the cases.
constexpr uid_t kUid = 501;
const std::string kLabel = "dev.veltra.daemon-0123456789abcdef";

// The printed output is checked against this unit: another plist path, a log outside this home or
// another VELTRA_HOME is refused.
DaemonUnit unit() {
  return {"/Users/u/Library/LaunchAgents/" + kLabel + ".plist", kLabel, "/Users/u/.veltra", false};
}

// A job whose parts agree with each other: running with a pid, one run, and no exit so far. The
// state cases below break one of these agreements at a time.
LaunchdJob runningJob() {
  LaunchdJob job;
  job.label = kLabel;
  job.uid = kUid;
  job.path = unit().Path;
  job.program = "/usr/local/bin/veltra";
  job.environment = {{"PATH", "/usr/bin:/bin"}, {"VELTRA_HOME", "/Users/u/.veltra"}};
  job.logPath = "/Users/u/.veltra/daemon.log";
  job.state = "running";
  job.pid = 4242;
  job.runs = 1;
  job.lastExit = "(never exited)";
  return job;
}

// text with the first occurrence of from replaced; a test failure when from
// is not there, so that a case cannot silently test the good output.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  // Only the first occurrence is changed, so a pattern must be long enough to hit the intended
  // line. PATH, for example, is printed in both the environment and the default environment.
  size_t at = text.find(from);
  // EXPECT rather than ASSERT, because gtest's fatal assertions need a function returning void.
  // Execution goes on after the failure, so the check below keeps npos away from replace, which
  // would throw.
  EXPECT_NE(at, std::string::npos) << "fixture lacks: " << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(LaunchdPrintTest, AWellFormedJobIsReadWhole) {
  auto obs = parseLaunchd(unit(), testsupport::RenderLaunchdPrint(runningJob()), kUid);
  // Fatal, because the lines below dereference obs.
  ASSERT_TRUE(obs.ok()) << obs.error().Message();
  EXPECT_TRUE(obs->Loaded);
  EXPECT_EQ(obs->State, "running");
  EXPECT_EQ(obs->Path, unit().Path);
  EXPECT_EQ(obs->PID, 4242);
  EXPECT_EQ(obs->Runs, 1u);
  // "(never exited)" is read as a flag of its own, with neither an exit code nor a signal beside
  // it.
  EXPECT_TRUE(obs->NeverExited);
  EXPECT_FALSE(obs->ExitCode.has_value());
  EXPECT_FALSE(obs->Signal.has_value());
  EXPECT_EQ(obs->Definition.Executable, "/usr/local/bin/veltra");
  // OSLogRateLimit and XPC_SERVICE_NAME are launchd's own and are dropped.
  EXPECT_EQ(obs->Definition.Environment,
            (std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"},
                                                {"VELTRA_HOME", "/Users/u/.veltra"}}));
  // Printing a present job sets neither of these flags. The disabled list and the failure texts
  // are read by parseDisabled and launchdAbsent.
  EXPECT_FALSE(obs->DomainAbsent);
  EXPECT_FALSE(obs->Disabled);
}

// A case can act at two stages. A change to the job goes through the renderer, so the places
// printed from it stay consistent, while a change to the text can break a single line or make two
// places disagree. Both functions are called for every case and so must be set. check may stay
// null.
struct printCase {
  const char* name;
  std::function<void(LaunchdJob&)> job;          // changes the job before printing
  std::function<std::string(std::string)> edit;  // then the printed text
  std::string error;                             // expected refusal; empty: accepted
  std::function<void(const LaunchdObservation&)> check = nullptr;
};

// The name is not necessarily a printed key. "state/pid", "pid/runs" and "exit history" name
// values that contradict each other.
auto field(std::string name) { return "unsupported loaded launchd field " + name; }
auto edit(std::string from, std::string to) {
  // Captures by copy, because the lambda is called long after the parameters of edit are gone.
  return [from, to](std::string s) { return replaced(s, from, to); };
}
// The text stage for cases that change only the job.
auto keep() {
  return [](std::string s) { return s; };
}
// The job stage for cases that change only the printed text.
auto same() {
  return [](LaunchdJob&) {};
}

// An empty error means that the difference is tolerated. Many refused rows have an accepted
// neighbour that marks the limit, such as exit code 256 against 255, or pid 2147483648 against
// 2147483647.
TEST(LaunchdPrintTest, OutputsThatDifferFromAJobOfOurs) {
  // The root line has to name exactly this target, so a print of another label is refused before
  // its fields matter.
  const std::string target = "gui/501/" + kLabel;
  const std::vector<printCase> cases = {
      // Layout.
      {"another label", same(), edit(target + " = {", "gui/501/other = {"), "invalid launchd root"},
      {"a line after the closing brace", same(), [](std::string s) { return s + "trailing\n"; },
       "invalid launchd root"},
      {"one line only", same(), [&](std::string) { return target + " = {"; },
       "invalid launchd root"},
      {"over 1 MiB", same(),
       [](std::string s) {
         // The inserted newlines alone are 1 << 20 = 1048576 bytes, so together with the job's own
         // text the output is over 1 MiB. The closing brace is put back, which leaves the size as
         // the reason for the refusal.
         return replaced(s, "\n}\n", "\n" + std::string(1 << 20, '\n') + "}\n");
       },
       "invalid launchd root"},
      {"a field given twice", same(),
       edit("\ttype = LaunchAgent\n", "\ttype = LaunchAgent\n\ttype = LaunchAgent\n"),
       "invalid or duplicate launchd field"},
      {"a field and a block of one name", same(),
       edit("\ttype = LaunchAgent\n", "\ttype = LaunchAgent\n\ttype = {\n\t\tx\n\t}\n"),
       "invalid or duplicate launchd field"},
      {"a field line without separator", same(), edit("\tcpumon = default", "\tcpumon default"),
       "invalid or duplicate launchd field"},
      {"a field with two tabs", same(), edit("\tcpumon = default", "\t\tcpumon = default"),
       "invalid launchd indentation"},
      {"a field without a tab", same(), edit("\tcpumon = default", "cpumon = default"),
       "invalid launchd indentation"},
      {"a block line with three tabs", same(), edit("\t\tdaemon\n", "\t\t\tdaemon\n"),
       "invalid launchd block arguments"},
      {"a block line with an opening brace", same(), edit("\t\tdaemon\n", "\t\tdaemon {\n"),
       "invalid launchd block arguments"},
      {"an empty block line", same(), edit("\t\tdaemon\n", "\n"),
       "invalid launchd block arguments"},
      {"a block left open", same(),
       edit("\tproperties", "\tjetsam coalition2 = {\n\t\tx = y\n\tproperties"),
       "invalid launchd block jetsam coalition2"},
      {"a block open at the end", same(),
       edit("runatload\n}", "runatload\n\tresource coalition = {\n\t\tID = 1\n}"),
       "unterminated launchd block"},
      {"a brace in a scalar", same(), edit("cpumon = default", "cpumon = de}fault"),
       "invalid launchd field cpumon"},
      // Scalars.
      {"minimum runtime 11", same(), edit("minimum runtime = 10", "minimum runtime = 11"),
       field("minimum runtime")},
      {"a required scalar missing", same(), edit("\texit timeout = 45\n", ""),
       field("exit timeout")},
      {"another plist path", same(), edit("path = /Users", "path = /tmp/Users"), field("path")},
      {"a log elsewhere", same(),
       edit("stderr path = /Users/u/.veltra/daemon.log", "stderr path = /tmp/log"),
       field("stderr path")},
      {"an unknown scalar", same(),
       edit("\tcpumon = default\n", "\tcpumon = default\n\tweird = 1\n"), field("weird")},
      {"sanitizer flags 0x0", same(),
       edit("\tcpumon = default\n", "\tcpumon = default\n\tsanitizer flags = 0x0\n"), ""},
      {"sanitizer flags set", same(),
       edit("\tcpumon = default\n", "\tcpumon = default\n\tsanitizer flags = 0x1\n"),
       field("sanitizer flags")},
      {"job state exited", same(),
       edit("\tcpumon = default\n", "\tcpumon = default\n\tjob state = exited\n"), ""},
      {"job state other", same(),
       edit("\tcpumon = default\n", "\tcpumon = default\n\tjob state = gone\n"),
       field("job state")},
      {"properties with LWCR flags", same(),
       edit("| runatload", "| runatload | has LWCR | managed LWCR"), ""},
      {"properties without runatload", same(), edit(" | runatload", ""), field("properties")},
      {"a property twice", same(), edit("| runatload", "| runatload | runatload"),
       field("properties")},
      {"an unknown property", same(), edit("| runatload", "| runatload | keepalive"),
       field("properties")},
      {"a domain of another user", same(), edit("domain = gui/501 ", "domain = gui/502 "),
       field("domain/asid")},
      {"a domain naming another asid", same(), edit("asid = 100008", "asid = 100009"),
       field("domain/asid")},
      {"asid zero", same(),
       [](std::string s) {
         // The asid is printed in two places, and both are changed so that they still agree. That
         // leaves the zero itself to be refused, whereas the case above changes one place and
         // tests the disagreement.
         return replaced(replaced(s, "asid = 100008", "asid = 0"), "[100008]", "[0]");
       },
       field("domain/asid")},
      // Counters.
      {"runs missing", same(), edit("\truns = 1\n", ""), field("runs")},
      {"runs not a decimal", same(), edit("runs = 1", "runs = +1"), field("runs")},
      {"active count too large", same(),
       edit("active count = 1", "active count = 18446744073709551616"), field("active count")},
      {"initialized 2", same(), edit("initialized = 1", "initialized = 2"), field("initialized")},
      {"started suspended 1", same(), edit("\tstarted suspended = 0", "\tstarted suspended = 1"),
       field("started suspended")},
      {"pid past 31 bits", same(), edit("pid = 4242", "pid = 2147483648"), field("pid")},
      {"pid zero", same(), edit("pid = 4242", "pid = 0"), field("pid")},
      {"pid at 31 bits", same(), edit("pid = 4242", "pid = 2147483647"), "",
       [](const LaunchdObservation& o) { EXPECT_EQ(o.PID, 2147483647); }},
      // Diagnostics.
      {"a BTM uuid", same(),
       edit("\tcpumon = default\n",
            "\tcpumon = default\n\tBTM uuid = 0A1B2C3D-0000-1111-2222-33334444ABCD\n"),
       ""},
      {"a lower-case BTM uuid", same(),
       edit("\tcpumon = default\n",
            "\tcpumon = default\n\tBTM uuid = 0a1b2c3d-0000-1111-2222-33334444abcd\n"),
       field("BTM uuid")},
      {"last exit code 256", [](LaunchdJob& j) { j.lastExit = "256"; }, keep(),
       field("last exit code")},
      {"last exit code with a reason",
       [](LaunchdJob& j) { j.lastExit = "1: Operation not permitted"; }, keep(), "",
       [](const LaunchdObservation& o) {
         // The number before the colon is the code and the words after it are not part of it. The
         // next case shows that a colon followed by no words is refused.
         EXPECT_EQ(o.ExitCode, 1);
         EXPECT_FALSE(o.NeverExited);
       }},
      {"last exit code with an empty reason", [](LaunchdJob& j) { j.lastExit = "1: "; }, keep(),
       field("last exit code")},
      {"last exit code 255", [](LaunchdJob& j) { j.lastExit = "255"; }, keep(), "",
       [](const LaunchdObservation& o) { EXPECT_EQ(o.ExitCode, 255); }},
      {"an immediate reason of another kind", same(),
       edit("immediate reason = speculative", "immediate reason = cron"),
       field("immediate reason")},
      {"an OS exit reason", [](LaunchdJob& j) { j.exitReason = "OS_REASON_CODESIGNING"; }, keep(),
       "", [](const LaunchdObservation& o) { EXPECT_EQ(o.OSReason, "OS_REASON_CODESIGNING"); }},
      {"an OS exit reason in lower case", [](LaunchdJob& j) { j.exitReason = "OS_REASON_bad"; },
       keep(), field("last exit reason")},
      {"checked allocations without the count", same(), edit("0 (queried = 1)", "0 (queried = )"),
       field("checked allocations")},
      {"checked allocations flags", same(), edit("flags = 0x0", "flags = 0x1"),
       field("checked allocations flags")},
      {"signal Terminated 15",
       [](LaunchdJob& j) {
         // The exit code line has to go first. Left in, it would stand beside the signal and the
         // job would be refused for its exit history instead.
         j.lastExit.clear();
         j.signal = "Terminated: 15";
       },
       keep(), "", [](const LaunchdObservation& o) { EXPECT_EQ(o.Signal, 15); }},
      {"signal 0",
       [](LaunchdJob& j) {
         // 0 and 32 lie just outside the signals 1 to 31, so this case and the next pin both ends
         // of the range.
         j.lastExit.clear();
         j.signal = "Signal: 0";
       },
       keep(), field("last terminating signal")},
      {"signal 32",
       [](LaunchdJob& j) {
         j.lastExit.clear();
         j.signal = "Signal: 32";
       },
       keep(), field("last terminating signal")},
      {"signal without a name",
       [](LaunchdJob& j) {
         // The number 9 is valid here, so the empty name before the colon is what gets refused.
         j.lastExit.clear();
         j.signal = ": 9";
       },
       keep(), field("last terminating signal")},
      // State.
      {"a signal beside an exit code",
       [](LaunchdJob& j) {
         // A last run ends either by exiting or by a signal, so both lines together are a
         // contradiction even though each is well formed.
         j.lastExit = "0";
         j.signal = "Killed: 9";
       },
       keep(), field("exit history")},
      {"a pid without runs", [](LaunchdJob& j) { j.runs = 0; }, keep(), field("pid/runs")},
      {"running without a pid", [](LaunchdJob& j) { j.pid = 0; }, keep(), field("state/pid")},
      {"not running with a pid", [](LaunchdJob& j) { j.state = "not running"; }, keep(),
       field("state/pid")},
      {"SIGTERMed with a pid", [](LaunchdJob& j) { j.state = "SIGTERMed"; }, keep(), ""},
      {"an unknown state", [](LaunchdJob& j) { j.state = "waiting"; }, keep(), field("state")},
      {"idle after runs without history",
       [](LaunchdJob& j) {
         // Two runs are counted and nothing is running, so the output has to say how the last run
         // ended. With no exit code and no signal it is refused.
         j.state = "not running";
         j.pid = 0;
         j.runs = 2;
         j.lastExit.clear();
       },
       keep(), field("idle history")},
      {"idle without runs",
       [](LaunchdJob& j) {
         j.state = "not running";
         j.pid = 0;
         // With no runs there is no ending to report, so "(never exited)" is a complete history
         // for an idle job.
         j.runs = 0;
         j.lastExit = "(never exited)";
       },
       keep(), ""},
      {"idle after a clean exit",
       [](LaunchdJob& j) {
         j.state = "not running";
         j.pid = 0;
         // The run count and the ending agree here, so the idle job is accepted and both values
         // are checked below.
         j.runs = 3;
         j.lastExit = "0";
       },
       keep(), "",
       [](const LaunchdObservation& o) {
         EXPECT_EQ(o.ExitCode, 0);
         EXPECT_EQ(o.Runs, 3u);
       }},
      // Blocks.
      {"HOME in the environment", [](LaunchdJob& j) { j.environment["HOME"] = "/Users/u"; }, keep(),
       field("environment HOME")},
      {"another service name", same(),
       edit("XPC_SERVICE_NAME => " + kLabel, "XPC_SERVICE_NAME => other"), field("environment")},
      {"a rate limit of another value", same(),
       edit("OSLogRateLimit => 64", "OSLogRateLimit => 32"), field("environment")},
      {"an environment entry twice", same(),
       edit("\t\tPATH => /usr/bin:/bin\n", "\t\tPATH => /usr/bin:/bin\n\t\tPATH => /bin\n"),
       field("environment")},
      {"an environment entry without separator", same(),
       edit("\t\tPATH => /usr/bin:/bin\n", "\t\tPATH /usr/bin:/bin\n"), field("environment")},
      {"another home in the environment",
       [](LaunchdJob& j) { j.environment["VELTRA_HOME"] = "/Users/v/.veltra"; }, keep(),
       field("environment")},
      {"no PATH in the environment", [](LaunchdJob& j) { j.environment.erase("PATH"); }, keep(),
       field("environment")},
      {"an empty PATH", [](LaunchdJob& j) { j.environment["PATH"] = ""; }, keep(), ""},
      {"another default environment", same(),
       edit("PATH => /usr/bin:/bin:/usr/sbin:/sbin", "PATH => /usr/bin"),
       field("default environment")},
      {"inherited DISPLAY", same(), edit("SSH_AUTH_SOCK =>", "DISPLAY =>"), ""},
      {"inherited anything else", same(), edit("SSH_AUTH_SOCK =>", "TERM =>"),
       field("inherited environment")},
      {"nothing inherited", same(),
       edit("\t\tSSH_AUTH_SOCK => /private/tmp/com.apple.launchd.x1/Listeners\n", ""), ""},
      {"other semaphores", same(), edit("successful exit => 0", "successful exit => 1"),
       field("semaphores")},
      {"no semaphores", same(), edit("\tsemaphores = {\n\t\tsuccessful exit => 0\n\t}\n", ""),
       field("semaphores")},
      {"no arguments", same(),
       edit("\targuments = {\n\t\t/usr/local/bin/veltra\n\t\tdaemon\n\t\t--serve\n\t}\n", ""),
       field("arguments")},
      {"arguments of another program", same(),
       edit("program = /usr/local/bin/veltra", "program = /usr/bin/veltra"), field("arguments")},
      {"arguments of another command", same(), edit("\t\t--serve\n", "\t\t--foreground\n"),
       field("arguments")},
      {"a relative program", [](LaunchdJob& j) { j.program = "veltra"; }, keep(),
       field("arguments")},
      {"a Nix declaration's arguments", same(),
       [](std::string s) {
         // The program line and the argument list are changed together because they must agree.
         // The case "arguments of another program" changes only the first and is refused. The
         // executable read back is /bin/sh, not the veltra path inside the shell command.
         s = replaced(s, "program = /usr/local/bin/veltra", "program = /bin/sh");
         return replaced(s, "\t\t/usr/local/bin/veltra\n\t\tdaemon\n\t\t--serve\n",
                         "\t\t/bin/sh\n\t\t-c\n\t\t/bin/wait4path /nix/store && exec "
                         "/nix/store/x-veltra/bin/veltra daemon --serve\n");
       },
       "", [](const LaunchdObservation& o) { EXPECT_EQ(o.Definition.Executable, "/bin/sh"); }},
      {"a coalition of another job", same(), edit("name = " + kLabel, "name = other"),
       field("jetsam coalition")},
      {"a coalition with a sixth entry", same(),
       edit("\t\tstate = active\n", "\t\tstate = active\n\t\textra = 1\n"),
       field("jetsam coalition")},
      {"a coalition with ID zero", same(), edit("ID = 1234", "ID = 0"), field("jetsam coalition")},
      {"a resource coalition", same(),
       edit("\tproperties",
            "\tresource coalition = {\n\t\tID = 7\n\t\ttype = resource\n\t\tstate = "
            "active\n\t\tactive count = 0\n\t\tname = " +
                kLabel + "\n\t}\n\tproperties"),
       ""},
      {"another malloc policy", same(), edit("sample rate = 1/0", "sample rate = 1/10"),
       field("probabilistic guard malloc policy")},
      {"an unknown block", same(),
       edit("\tproperties", "\tsockets = {\n\t\ta => b\n\t}\n\tproperties"), field("sockets")},
      {"a block name too short", same(),
       edit("\tproperties", "\tabc = {\n\t\ta => b\n\t}\n\tproperties"), field("abc")},
      // Launch constraints.
      {"an LWCR block signed by identifier",
       [](LaunchdJob& j) { j.lwcr = testsupport::LaunchdLWCRSigned(); }, keep(), ""},
      {"an LWCR block of hashes", [](LaunchdJob& j) { j.lwcr = testsupport::LaunchdLWCRHashes(); },
       keep(), ""},
      {"LWCR hash indices 0, 2",
       [](LaunchdJob& j) {
         // Hash indices have to count up from 0 without a gap. Renumbering the second entry from 1
         // to 2 leaves the list at 0, 2.
         j.lwcr = replaced(testsupport::LaunchdLWCRHashes(), "\t1 = FFEE", "\t2 = FFEE");
       },
       keep(), "unsupported LWCR metadata"},
      {"LWCR ccat 1",
       [](LaunchdJob& j) {
         // The entry is still well formed, so the value 1 in place of 0 is what gets refused.
         j.lwcr = replaced(testsupport::LaunchdLWCRSigned(), "\"ccat\" => 0", "\"ccat\" => 1");
       },
       keep(), "unsupported LWCR metadata"},
      {"LWCR hashes beside a requirement",
       [](LaunchdJob& j) {
         // Puts a requirement in front of the hash list. A block holds either hashes or such
         // requirements, not both.
         j.lwcr = replaced(testsupport::LaunchdLWCRHashes(), "\t\t\t\"cdhash\"",
                           "\t\t\t\"validation-category\" => 1\n\t\t\t\"cdhash\"");
       },
       keep(), "unsupported LWCR metadata"},
      {"LWCR hash of odd length",
       [](LaunchdJob& j) {
         // Three hex digits do not make whole bytes. FFEE, with four, is accepted in the unedited
         // block beside a 40-digit hash, so an even length is enough and no full hash length is
         // demanded.
         j.lwcr = replaced(testsupport::LaunchdLWCRHashes(), "1 = FFEE", "1 = FFE");
       },
       keep(), "unsupported LWCR metadata"},
      {"LWCR list closed on the last hash",
       [](LaunchdJob& j) {
         // The closing bracket may share a line with the last hash, so the reader must take it off
         // before it judges the digits.
         j.lwcr =
             replaced(testsupport::LaunchdLWCRHashes(), "1 = FFEE\n\t\t\t\t]\n", "1 = FFEE]\n");
       },
       keep(), ""},
      {"LWCR without hashes in the list",
       [](LaunchdJob& j) {
         // Removes both entries but leaves the brackets, so the list is well formed and empty. An
         // empty list is refused.
         j.lwcr = replaced(
             testsupport::LaunchdLWCRHashes(),
             "\t\t\t\t\t0 = 0a1b2c3d4e5f60718293a4b5c6d7e8f901234567\n\t\t\t\t\t1 = FFEE\n", "");
       },
       keep(), "unsupported LWCR metadata"},
      {"LWCR requirements after a top-level entry",
       [](LaunchdJob& j) {
         // Moves the "vers" entry to the front: it is added there and removed from its old place.
         // It still appears once, so the order alone causes the refusal.
         j.lwcr = "\t\t\"vers\" => 1\n" +
                  replaced(testsupport::LaunchdLWCRSigned(), "\t\t\"vers\" => 1\n", "");
       },
       keep(), "unsupported LWCR metadata"},
      {"LWCR requirements left open",
       [](LaunchdJob& j) { j.lwcr = replaced(testsupport::LaunchdLWCRSigned(), "\t\t}\n", ""); },
       keep(), "unsupported LWCR metadata"},
      {"LWCR block without its closing line", same(),
       edit("runatload\n}", "runatload\n\tLWCR = {\n" + testsupport::LaunchdLWCRSigned() + "}"),
       "unsupported LWCR metadata"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh job for each case, so that no edit reaches the next one.
    LaunchdJob job = runningJob();
    c.job(job);
    // The order is fixed: the job is changed first, then rendered, then the text is edited. The
    // text edits look for patterns in the rendered form.
    auto obs = parseLaunchd(unit(), c.edit(testsupport::RenderLaunchdPrint(job)), kUid);
    if (c.error.empty()) {
      EXPECT_TRUE(obs.ok()) << obs.error().Message();
      // The first expectation is not fatal, so obs is tested again before it is dereferenced, and
      // a case without a check is skipped.
      if (obs.ok() && c.check) c.check(*obs);
    } else {
      // If a faulty output is accepted, "accepted" is compared with the expected refusal. The
      // failure then shows what happened, and error() is not called on a successful result.
      EXPECT_EQ(obs.ok() ? std::string("accepted") : obs.error().Message(), c.error);
    }
  }
}

// The whole list is checked, not just the entry asked for, so a malformed name of another service
// refuses it too. A label that is not listed reads as not disabled. A blank line between entries
// and a closing brace without a newline are both tolerated.
TEST(LaunchdPrintTest, DisabledLists) {
  struct disabledCase {
    const char* name;
    std::string out;
    std::string error;  // empty: read
    // Compared only when error is empty, so the refused rows leave it at its default.
    bool disabled = false;
  };
  // Names are printed in quotes, and the bare label is refused as an invalid entry. The rows with
  // a backslash show that escapes are decoded: \" is accepted inside a name, \t gives a control
  // character and is refused, and \q is no escape at all.
  const std::string l = "\"" + kLabel + "\"";
  const std::vector<disabledCase> cases = {
      {"disabled",
       "disabled services = {\n\t\"com.apple.x\" => enabled\n\t" + l + " => disabled\n}\n", "",
       true},
      {"enabled", "disabled services = {\n\t" + l + " => enabled\n}\n", "", false},
      {"only other labels",
       "disabled services = {\n\t\"com.apple.x\" => disabled\n\n\t\"b\" => enabled\n}", "", false},
      {"nothing listed", "disabled services = {\n}\n", "", false},
      {"an escaped name",
       "disabled services = {\n\t\"a\\\"b\" => disabled\n\t" + l + " => disabled\n}\n", "", true},
      {"the label twice",
       "disabled services = {\n\t" + l + " => enabled\n\t" + l + " => disabled\n}\n",
       "invalid or duplicate disabled entry"},
      {"another value", "disabled services = {\n\t" + l + " => maybe\n}\n",
       "invalid or duplicate disabled entry"},
      {"an empty name", "disabled services = {\n\t\"\" => enabled\n}\n",
       "invalid or duplicate disabled entry"},
      {"a control character in the name", "disabled services = {\n\t\"a\\tb\" => enabled\n}\n",
       "invalid or duplicate disabled entry"},
      {"a broken quote", "disabled services = {\n\t\"a\\qb\" => enabled\n}\n",
       "invalid or duplicate disabled entry"},
      {"an unquoted name", "disabled services = {\n\t" + kLabel + " => disabled\n}\n",
       "invalid disabled entry"},
      {"no separator", "disabled services = {\n\t" + l + " disabled\n}\n",
       "invalid disabled entry"},
      {"another heading", "enabled services = {\n}\n", "invalid print-disabled block"},
      {"one line", "disabled services = {}", "invalid print-disabled block"},
      {"no closing brace", "disabled services = {\n\t" + l + " => disabled\n",
       "invalid print-disabled block"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The full output goes in and the answer concerns kLabel alone, so "com.apple.x" being
    // disabled does not change it.
    auto got = parseDisabled(c.out, kLabel);
    if (c.error.empty()) {
      EXPECT_TRUE(got.ok()) << got.error().Message();
      if (got.ok()) {
        EXPECT_EQ(*got, c.disabled);
      }
    } else {
      EXPECT_EQ(got.ok() ? std::string("accepted") : got.error().Message(), c.error);
    }
  }
}

TEST(LaunchdPrintTest, AbsentServiceOrDomain) {
  // Builds a raw wait status, which holds the exit code in its second byte: 113 becomes 113 << 8 =
  // 28928. A bare 9, as in the last case, means killed by signal 9 instead.
  auto exited = [](int code) {
    return MakeError<loginservice::ProgramExitError>(sys::ExitStatus{code << 8});
  };
  // The text names both the label and the uid. The same sentence ending in 502 is not taken as
  // proof that this user's service is absent.
  const std::string missing =
      "Could not find service \"" + kLabel + "\" in domain for user gui: 501";
  // The last two fields are the expected answers. In the rows below at most one is true, and both
  // false means that the failure proves nothing about absence.
  struct absentCase {
    const char* name;
    Error failure;
    std::string out, err;
    bool service, domain;
  };
  // Absence is believed only when the exit status, the empty output and the message all agree.
  // Status 113 goes with a missing service, where a "Bad request." line may come first. Status 112
  // goes with a missing domain, where that line is required. Output made up of just a newline
  // still counts as empty.
  const std::vector<absentCase> cases = {
      {"service", exited(113), "", missing + "\n", true, false},
      {"service after a bad request", exited(113), "\n", "Bad request.\n" + missing, true, false},
      {"service of another user", exited(113), "",
       "Could not find service \"" + kLabel + "\" in domain for user gui: 502", false, false},
      {"service with another status", exited(1), "", missing, false, false},
      {"service with output", exited(113), "something", missing, false, false},
      {"domain", exited(112), "", "Bad request.\nCould not find domain for user gui: 501\n", false,
       true},
      {"domain without the bad request", exited(112), "", "Could not find domain for user gui: 501",
       false, false},
      {"a failure without an exit status", New("context deadline exceeded"), "", missing, false,
       false},
      {"a signal", MakeError<loginservice::ProgramExitError>(sys::ExitStatus{9}), "", missing,
       false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The failure is passed with both streams because none of them is enough alone: the right
    // message with exit status 1, or with output on stdout, yields neither flag.
    auto a = launchdAbsent(c.failure, c.out, c.err, kLabel, kUid);
    // Both flags are compared in each case, so a missing service that is also taken for a missing
    // domain fails the test.
    EXPECT_EQ(a.service, c.service);
    EXPECT_EQ(a.domain, c.domain);
  }
}

}  // namespace
}  // namespace veltra::localdaemon
