// veltra-fake-launchctl: a stand-in for launchctl in tests, with one job
// kept in a state directory. Usage:
//
//   VELTRA_FAKE_LAUNCHCTL_STATE=<dir>   (required) the state directory
//   VELTRA_TESTDAEMON=<path>            the program a start runs instead of
//                                       the job's own (veltra-testdaemon)
//   veltra-fake-launchctl print gui/<uid>/<label>
//   veltra-fake-launchctl print-disabled gui/<uid>
//   veltra-fake-launchctl bootstrap gui/<uid> <plist>
//   veltra-fake-launchctl kickstart gui/<uid>/<label>
//   veltra-fake-launchctl bootout gui/<uid>/<label>
//   veltra-fake-launchctl enable|disable gui/<uid>/<label>
//
// Files in the state directory:
//   calls       every invocation's arguments joined by spaces, one per line
//   job         the job as key=value lines (label, loaded, state, pid, runs,
//               last_exit, signal, exit_reason, disabled, domain_absent,
//               path, program, log, env.<NAME>, spawn, gen); rewritten by the
//               fake, and tests may write it to stage any state
//   print.out   when present, "print" writes it as it is and succeeds
//   fail.<verb> when present, <verb> fails: first line the exit status, the
//               rest goes to standard error
//
// bootstrap reads Label, ProgramArguments and EnvironmentVariables from the
// property list and starts the job (RunAtLoad); kickstart starts a loaded job
// that runs nothing; bootout stops the job's process (SIGTERM, then waits)
// and unloads it. A start runs, as launchd would, under a supervisor in its
// own session: the job's pid is the daemon's, its output goes to "log" (the
// property list's daemon.log), and its exit is recorded ("not running" after
// exit 0, "spawn scheduled" after a failure or signal). The job key "spawn"
// chooses what a start does: "daemon" (default) runs the test daemon,
// "stuck" leaves a process in "xpcproxy" that never runs the daemon,
// "exit:N" records an immediate exit with status N. An unknown service
// exits 113, a missing domain (domain_absent=1) 112, with launchctl's texts.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/launchctl_print.hpp"

namespace {

using Job = std::map<std::string, std::string>;

std::string stateDir;
int lockFd = -1;  // the held state lock; a supervisor must not keep it

std::string readFile(const std::string& path, bool* found = nullptr) {
  std::ifstream in(path, std::ios::binary);
  if (found) *found = bool(in);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, const std::string& data) {
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << data;
  }
  std::rename(tmp.c_str(), path.c_str());
}

Job loadJob() {
  Job job;
  std::istringstream in(readFile(stateDir + "/job"));
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq != std::string::npos) job[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return job;
}

void saveJob(const Job& job) {
  std::string out;
  for (const auto& [k, v] : job) out += k + "=" + v + "\n";
  writeFile(stateDir + "/job", out);
}

// Serialises the fake's invocations and its supervisors.
struct stateLock {
  int fd;
  stateLock() : fd(::open((stateDir + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd >= 0) ::flock(fd, LOCK_EX);
    lockFd = fd;
  }
  ~stateLock() {
    if (fd >= 0) ::close(fd);
    lockFd = -1;
  }
};

long num(const Job& job, const std::string& key) {
  auto it = job.find(key);
  return it == job.end() ? 0 : std::atol(it->second.c_str());
}
bool flag(const Job& job, const std::string& key) { return num(job, key) != 0; }

int fail(int status, const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return status;
}

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

int noService(const std::string& label) {
  return fail(113, "Could not find service " + quoted(label) +
                       " in domain for user gui: " + std::to_string(::getuid()));
}
int noDomain() {
  return fail(112,
              "Bad request.\nCould not find domain for user gui: " + std::to_string(::getuid()));
}

// "gui/<uid>/<label>" → label, or "" when the target is not of this user.
std::string targetLabel(const std::string& target) {
  std::string prefix = "gui/" + std::to_string(::getuid()) + "/";
  return target.rfind(prefix, 0) == 0 ? target.substr(prefix.size()) : std::string();
}

std::string xmlUnescape(const std::string& s) {
  static const std::pair<const char*, const char*> entities[] = {
      {"&#34;", "\""}, {"&#39;", "'"},  {"&amp;", "&"},  {"&lt;", "<"},
      {"&gt;", ">"},   {"&#x9;", "\t"}, {"&#xA;", "\n"}, {"&#xD;", "\r"}};
  std::string out;
  for (size_t i = 0; i < s.size();) {
    bool done = false;
    for (const auto& [from, to] : entities) {
      if (s.compare(i, std::strlen(from), from) == 0) {
        out += to;
        i += std::strlen(from);
        done = true;
        break;
      }
    }
    if (!done) out += s[i++];
  }
  return out;
}

// The texts of the elements named tag, in order, from pos up to end.
std::vector<std::string> elements(const std::string& xml, const std::string& tag, size_t pos,
                                  size_t end) {
  std::vector<std::string> out;
  std::string open = "<" + tag + ">", close = "</" + tag + ">";
  while (true) {
    size_t a = xml.find(open, pos);
    if (a == std::string::npos || a >= end) break;
    size_t b = xml.find(close, a);
    if (b == std::string::npos) break;
    out.push_back(xmlUnescape(xml.substr(a + open.size(), b - a - open.size())));
    pos = b + close.size();
  }
  return out;
}

// Reads the generated property list's label, program and environment.
bool readPlist(const std::string& path, Job& job) {
  bool found = false;
  std::string xml = readFile(path, &found);
  if (!found) return false;
  size_t label = xml.find("<key>Label</key>");
  size_t args = xml.find("<key>ProgramArguments</key>");
  size_t env = xml.find("<key>EnvironmentVariables</key><dict>");
  if (label == std::string::npos || args == std::string::npos || env == std::string::npos)
    return false;
  auto labels = elements(xml, "string", label, xml.size());
  auto programs = elements(xml, "string", args, xml.size());
  size_t envEnd = xml.find("</dict>", env);
  auto keys = elements(xml, "key", env + 32, envEnd);
  auto values = elements(xml, "string", env, envEnd);
  if (labels.empty() || programs.empty() || keys.size() != values.size()) return false;
  for (auto it = job.begin(); it != job.end();) {
    it = it->first.rfind("env.", 0) == 0 ? job.erase(it) : std::next(it);
  }
  job["label"] = labels[0];
  job["program"] = programs[0];
  for (size_t i = 0; i < keys.size(); ++i) job["env." + keys[i]] = values[i];
  job["path"] = path;
  job["log"] = job["env.VELTRA_HOME"] + "/daemon.log";
  return true;
}

bool alive(pid_t pid) {
  if (pid <= 0 || ::kill(pid, 0) != 0) return false;
  // A zombie whose parent has not reaped it yet is gone for launchd.
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  auto paren = stat.rfind(')');
  return !(paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z');
}

// Records the end of the run of generation gen, unless the job moved on.
void recordExit(long gen, int status) {
  stateLock lock;
  Job job = loadJob();
  if (num(job, "gen") != gen || !flag(job, "loaded")) return;
  job["pid"] = "0";
  job.erase("signal");
  job.erase("last_exit");
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    const char* name = ::strsignal(sig);
    job["signal"] = std::string(name ? name : "Signal") + ": " + std::to_string(sig);
    job["state"] = "spawn scheduled";
  } else {
    int code = WEXITSTATUS(status);
    job["last_exit"] = std::to_string(code);
    job["state"] = code == 0 ? "not running" : "spawn scheduled";
  }
  saveJob(job);
}

// Starts the job's process under a detached supervisor; call with the lock.
int start(Job& job) {
  std::string spawn = job.count("spawn") ? job["spawn"] : "daemon";
  long gen = num(job, "gen") + 1;
  job["gen"] = std::to_string(gen);
  job["runs"] = std::to_string(num(job, "runs") + 1);
  if (spawn.rfind("exit:", 0) == 0) {
    int code = std::atoi(spawn.c_str() + 5);
    job["pid"] = "0";
    job.erase("signal");
    job["last_exit"] = std::to_string(code);
    job["state"] = code == 0 ? "not running" : "spawn scheduled";
    return 0;
  }
  const char* daemonPath = std::getenv("VELTRA_TESTDAEMON");
  std::string program = daemonPath && *daemonPath ? daemonPath : job["program"];
  std::vector<std::string> env;
  for (const auto& [k, v] : job) {
    if (k.rfind("env.", 0) == 0) env.push_back(k.substr(4) + "=" + v);
  }
  env.push_back("XPC_SERVICE_NAME=" + job["label"]);
  std::string log = job["log"];
  bool stuck = spawn == "stuck";

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(1, "pipe failed");
  pid_t supervisor = ::fork();
  if (supervisor < 0) return fail(1, "fork failed");
  if (supervisor == 0) {
    ::close(fds[0]);
    // The lock belongs to the open file, which fork shares: let it go here.
    if (lockFd >= 0) ::close(lockFd);
    lockFd = -1;
    ::setsid();
    pid_t child = ::fork();
    if (child == 0) {
      int null = ::open("/dev/null", O_RDWR);
      int out = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
      ::dup2(null, 0);
      ::dup2(out >= 0 ? out : null, 1);
      ::dup2(out >= 0 ? out : null, 2);
      if (stuck) {
        while (true) ::pause();
      }
      std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>("daemon"),
                              const_cast<char*>("--serve"), nullptr};
      std::vector<char*> envp;
      for (auto& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      ::execve(program.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    (void)!::write(fds[1], &child, sizeof child);
    ::close(fds[1]);
    for (int fd = 0; fd < 3; ++fd) {
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, fd);
      ::close(null);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    recordExit(gen, status);
    ::_exit(0);
  }
  ::close(fds[1]);
  pid_t child = 0;
  ssize_t n = ::read(fds[0], &child, sizeof child);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(supervisor, &status, WNOHANG);
  if (n != sizeof child) return fail(1, "spawn failed");
  job["pid"] = std::to_string(child);
  job["state"] = stuck ? "xpcproxy" : "running";
  return 0;
}

veltra::testsupport::LaunchdJob printable(const Job& job) {
  veltra::testsupport::LaunchdJob out;
  out.label = job.at("label");
  out.uid = ::getuid();
  auto get = [&](const char* key) {
    auto it = job.find(key);
    return it == job.end() ? std::string() : it->second;
  };
  out.path = get("path");
  out.program = get("program");
  out.logPath = get("log");
  out.state = get("state").empty() ? "not running" : get("state");
  out.pid = num(job, "pid");
  out.runs = static_cast<uint64_t>(num(job, "runs"));
  out.lastExit = get("last_exit");
  if (out.lastExit.empty() && get("signal").empty() && get("exit_reason").empty())
    out.lastExit = "(never exited)";
  out.signal = get("signal");
  out.exitReason = get("exit_reason");
  for (const auto& [k, v] : job) {
    if (k.rfind("env.", 0) == 0) out.environment[k.substr(4)] = v;
  }
  return out;
}

int run(const std::vector<std::string>& args) {
  const std::string& verb = args[0];
  bool failing = false;
  std::string failure = readFile(stateDir + "/fail." + verb, &failing);
  if (failing) {
    auto nl = failure.find('\n');
    int status = std::atoi(failure.substr(0, nl).c_str());
    std::string text = nl == std::string::npos ? std::string() : failure.substr(nl + 1);
    std::fputs(text.c_str(), stderr);
    return status == 0 ? 1 : status;
  }
  stateLock lock;
  Job job = loadJob();
  std::string domain = "gui/" + std::to_string(::getuid());
  if (flag(job, "domain_absent")) return noDomain();

  if (verb == "print-disabled") {
    if (args.size() != 2 || args[1] != domain)
      return fail(64, "Usage: launchctl print-disabled <domain-target>");
    std::map<std::string, bool> list{{"com.apple.ScreenReaderUIServer", true},
                                     {"com.example.other", false}};
    if (job.count("label") && job.count("disabled")) list[job["label"]] = flag(job, "disabled");
    std::fputs(veltra::testsupport::RenderLaunchdDisabled(list).c_str(), stdout);
    return 0;
  }
  if (verb == "bootstrap") {
    if (args.size() != 3 || args[1] != domain)
      return fail(64, "Usage: launchctl bootstrap <domain-target> <path>");
    if (flag(job, "loaded")) return fail(5, "Bootstrap failed: 5: Input/output error");
    if (flag(job, "disabled")) return fail(5, "Bootstrap failed: 5: Input/output error");
    if (!readPlist(args[2], job)) return fail(5, "Bootstrap failed: 5: Input/output error");
    job["loaded"] = "1";
    job["runs"] = "0";
    job["pid"] = "0";
    job["state"] = "not running";
    job.erase("last_exit");
    job.erase("signal");
    job.erase("exit_reason");
    int rc = start(job);
    saveJob(job);
    return rc;
  }
  if (args.size() != 2) return fail(64, "Usage: launchctl " + verb + " <service-target>");
  std::string label = targetLabel(args[1]);
  bool known = flag(job, "loaded") && !label.empty() && job["label"] == label;
  if (verb == "enable" || verb == "disable") {
    if (label.empty()) return fail(64, "Unrecognized target specifier.");
    job["label"] = label;
    job["disabled"] = verb == "disable" ? "1" : "0";
    saveJob(job);
    return 0;
  }
  if (!known) return noService(label.empty() ? args[1] : label);
  if (verb == "print") {
    bool fixture = false;
    std::string out = readFile(stateDir + "/print.out", &fixture);
    if (!fixture) out = veltra::testsupport::RenderLaunchdPrint(printable(job));
    std::fputs(out.c_str(), stdout);
    return 0;
  }
  if (verb == "kickstart") {
    pid_t pid = static_cast<pid_t>(num(job, "pid"));
    if (pid != 0 && alive(pid)) return 0;
    int rc = start(job);
    saveJob(job);
    return rc;
  }
  if (verb == "bootout") {
    pid_t pid = static_cast<pid_t>(num(job, "pid"));
    job["loaded"] = "0";
    job["pid"] = "0";
    job["gen"] = std::to_string(num(job, "gen") + 1);
    saveJob(job);
    if (pid > 0 && alive(pid)) {
      ::kill(pid, SIGTERM);
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (alive(pid) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (alive(pid)) ::kill(pid, SIGKILL);
    }
    return 0;
  }
  return fail(64, "Unrecognized subcommand: " + verb);
}

}  // namespace

int main(int argc, char** argv) {
  const char* dir = std::getenv("VELTRA_FAKE_LAUNCHCTL_STATE");
  if (!dir || !*dir)
    return fail(70, "veltra-fake-launchctl: VELTRA_FAKE_LAUNCHCTL_STATE is not set");
  stateDir = dir;
  std::vector<std::string> args(argv + 1, argv + argc);
  {
    std::string line;
    for (size_t i = 0; i < args.size(); ++i) line += (i ? " " : "") + args[i];
    std::ofstream calls(stateDir + "/calls", std::ios::app);
    calls << line << "\n";
  }
  if (args.empty()) return fail(64, "Usage: launchctl <subcommand> ...");
  return run(args);
}
