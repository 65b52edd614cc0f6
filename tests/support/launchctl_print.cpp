/*
 * Builds launchctl's text output from plain values, without running anything. RenderLaunchdPrint
 * writes one block for a job, mixing the job's fields with constant lines, and the LWCR helpers
 * return inner lines meant for the job's lwcr field. Nothing is shared between calls, so equal
 * input gives equal text.
 */
#include "support/launchctl_print.hpp"

#include <fmt/format.h>

namespace veltra::testsupport {

std::string LaunchdTarget(const LaunchdJob& job) {
  return fmt::format("gui/{}/{}", job.uid, job.label);
}

// Appends line by line in a fixed order. Fields of the job itself stand one tab deep and the
// contents of nested blocks two, so a new line must keep the depth of its block.
std::string RenderLaunchdPrint(const LaunchdJob& job) {
  std::string out = LaunchdTarget(job) + " = {\n";
  // Writes one line at the outer depth; name "pid" and value "42" give a tab, then "pid = 42".
  auto field = [&](const std::string& name, const std::string& value) {
    out += "\t" + name + " = " + value + "\n";
  };
  // Derived from pid alone, whereas state is printed as given. A caller describing a stopped job
  // has to set both: pid 0 gives count 0 but leaves state at its default "running".
  field("active count", job.pid != 0 ? "1" : "0");
  field("path", job.path);
  field("type", "LaunchAgent");
  field("state", job.state);
  out += "\n";
  field("program", job.program);
  // Just the first argument comes from the job; "daemon" and "--serve" are constant.
  out += "\targuments = {\n\t\t" + job.program + "\n\t\tdaemon\n\t\t--serve\n\t}\n\n";
  field("stdout path", job.logPath);
  field("stderr path", job.logPath);
  out +=
      "\tinherited environment = {\n\t\tSSH_AUTH_SOCK => "
      "/private/tmp/com.apple.launchd.x1/Listeners\n\t}\n\n";
  out += "\tdefault environment = {\n\t\tPATH => /usr/bin:/bin:/usr/sbin:/sbin\n\t}\n\n";
  out += "\tenvironment = {\n\t\tOSLogRateLimit => 64\n";
  // The job's variables come out in key order, since they sit in a map, between two entries that
  // are printed for every job.
  for (const auto& [k, v] : job.environment) out += "\t\t" + k + " => " + v + "\n";
  out += "\t\tXPC_SERVICE_NAME => " + job.label + "\n\t}\n\n";
  field("domain", fmt::format("gui/{} [100008]", job.uid));
  field("asid", "100008");
  field("minimum runtime", "10");
  field("exit timeout", "45");
  field("runs", std::to_string(job.runs));
  // Pid 0 means no process, and the line is then left out instead of showing 0.
  if (job.pid != 0) field("pid", std::to_string(job.pid));
  field("immediate reason", "speculative");
  field("forks", "0");
  // Repeats the runs value, so the two counts agree in every rendering.
  field("execs", std::to_string(job.runs));
  field("initialized", "1");
  field("trampolined", "1");
  field("started suspended", "0");
  field("proxy started suspended", "0");
  field("checked allocations", "0 (queried = 1)");
  field("checked allocations reason", "no host");
  field("checked allocations flags", "0x0");
  if (!job.lastExit.empty()) field("last exit code", job.lastExit);
  if (!job.signal.empty()) field("last terminating signal", job.signal);
  if (!job.exitReason.empty()) field("last exit reason", job.exitReason);
  out += "\n\tsemaphores = {\n\t\tsuccessful exit => 0\n\t}\n\n";
  field("spawn type", "daemon (3)");
  field("jetsam priority", "40");
  field("jetsam memory limit (active)", "(unlimited)");
  field("jetsam memory limit (inactive)", "(unlimited)");
  field("jetsamproperties category", "daemon");
  field("jetsam thread limit", "32");
  field("cpumon", "default");
  out +=
      "\tjetsam coalition = {\n\t\tID = 1234\n\t\ttype = jetsam\n\t\tstate = active\n\t\tactive "
      "count = 1\n\t\tname = " +
      job.label + "\n\t}\n\n";
  out +=
      "\tprobabilistic guard malloc policy = {\n\t\tactivation rate = 1/1000\n\t\tsample rate = "
      "1/0\n\t}\n\n";
  // The inner lines are inserted untouched, so lwcr must bring its own two-tab indent and end with
  // a newline, or the closing brace would land on its last line.
  if (!job.lwcr.empty()) out += "\tLWCR = {\n" + job.lwcr + "\t}\n\n";
  field("properties", "abandon process group | inferred program | runatload");
  out += "}\n";
  return out;
}

// True means disabled: {"a", true} prints "a" => disabled. An empty map still gives the header and
// the closing brace.
std::string RenderLaunchdDisabled(const std::map<std::string, bool>& disabled) {
  std::string out = "disabled services = {\n";
  for (const auto& [label, off] : disabled) {
    out += fmt::format("\t\"{}\" => {}\n", label, off ? "disabled" : "enabled");
  }
  return out + "}\n";
}

std::string LaunchdLWCRSigned() {
  return "\t\t\"reqs\" => {\n"
         "\t\t\t\"signing-identifier\" => \"com.apple.sh\"\n"
         "\t\t\t\"validation-category\" => 1\n"
         "\t\t}\n"
         "\t\t\"vers\" => 1\n"
         "\t\t\"comp\" => 1\n"
         "\t\t\"ccat\" => 0\n";
}

// The two hashes differ in length and letter case, so a reader of this block meets both forms.
std::string LaunchdLWCRHashes() {
  return "\t\t\"reqs\" => {\n"
         "\t\t\t\"cdhash\" => {\n"
         "\t\t\t\t\"$in\" => [\n"
         "\t\t\t\t\t0 = 0a1b2c3d4e5f60718293a4b5c6d7e8f901234567\n"
         "\t\t\t\t\t1 = FFEE\n"
         "\t\t\t\t]\n"
         "\t\t\t}\n"
         "\t\t}\n"
         "\t\t\"vers\" => 1\n"
         "\t\t\"comp\" => 1\n"
         "\t\t\"ccat\" => 0\n";
}

// Both paths come from macros that must be defined when this file is compiled.
std::string FakeLaunchctlPath() { return VELTRA_FAKE_LAUNCHCTL_PATH; }
std::string TestDaemonPath() { return VELTRA_TESTDAEMON_PATH; }

}  // namespace veltra::testsupport
