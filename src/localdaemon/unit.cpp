/*
 * Renders the daemon's service definition, recognises its own service file by rendering it again,
 * and asks systemctl what the user manager knows about the unit. observe ties these together:
 * readUnitDefinition recovers the executable and environment from the file and compares a fresh
 * rendering with it, then command runs show and parseShow splits the answer. In launchd mode
 * Render and observe hand over to the launchd functions, while Run only returns an error. An
 * installed runner, shared under a mutex, takes the place of the systemctl process.
 */
#include "localdaemon/unit.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

#include "localdaemon/detail/launchd_definition.hpp"
#include "localdaemon/detail/launchd_print.hpp"
#include "localdaemon/detail/unit.hpp"
#include "loginservice/bounded_run.hpp"
#include "loginservice/launchd_runner.hpp"
#include "loginservice/login_service.hpp"
#include "loginservice/service_file.hpp"
#include "loginservice/unit_quoting.hpp"
#include "platform/quote.hpp"
#include "platform/strings.hpp"
#include "platform/sys/sys_error.hpp"

namespace veltra::localdaemon {

namespace {

constexpr std::string_view notOwned = "service file is not owned by veltra";

// systemd expands % specifiers in unit files, so a literal one is written twice: 50%/x becomes
// 50%%/x.
std::string doublePercent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

// The inverse of doublePercent for text that came from it; anything else is
// left as it is and fails the comparison with a fresh rendering.
std::string undoublePercent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    // Skips the second sign of a pair: a%%b gives a%b, and %%%% gives %%.
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') ++i;
  }
  return out;
}

std::string getenvOrEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// Covers the keys that Capture can record. A unit file with another key fails in renderSystemd, so
// observe reports it as foreign; a key added to Capture must be added here too.
bool isSupportedKey(std::string_view key) {
  return key == "VELTRA_HOME" || key == "PATH" || key == "VELTRA_DAEMON" || key == "VELTRA_ROOT";
}

// The systemd unit of the daemon, after its checks.
Result<std::string> renderSystemd(const DaemonUnit& unit,
                                  const std::map<std::string, std::string>& env,
                                  const std::string& executable) {
  // A line break would start a new directive in the unit, and a semicolon can separate commands in
  // ExecStart. The length is passed because the set begins with a NUL, at which a plain literal
  // would end.
  if (executable.empty() || executable.front() != '/' ||
      executable.find_first_of(std::string_view("\0\n\r;{}", 7)) != std::string::npos) {
    return New(
        "service requires an absolute executable path without control characters or "
        "semicolons/braces");
  }
  auto home = env.find("VELTRA_HOME");
  // The log path below comes from unit.Home and the daemon's home from this variable, so the two
  // must agree. The check also rejects a unit file that was written for another home.
  if (home == env.end() || home->second != unit.Home) return New("service home does not match");
  for (const auto& [key, value] : env) {
    if (!isSupportedKey(key)) return Errorf("unsupported service environment key {}", key);
    if (value.find_first_of(std::string_view("\0\n\r", 3)) != std::string::npos) {
      return Errorf("invalid service environment value for {}", key);
    }
  }
  // The path needs no line break check of its own: unit.Home equals the VELTRA_HOME value, which
  // the loop has just checked. Appending keeps the earlier log across restarts.
  const std::string logTarget = "append:" + doublePercent(unit.Home + "/daemon.log");
  // readUnitDefinition compares this text byte for byte with the file on disk. After any change to
  // it, units written with the former text no longer match and are reported as foreign.
  std::string out =
      "# veltra daemon service v1\n"
      "[Unit]\n"
      "Description=veltra daemon\n"
      "StartLimitIntervalSec=60\n"
      "StartLimitBurst=5\n"
      "\n"
      "[Service]\n"
      "Type=exec\n";
  out += "ExecStart=:" + loginservice::unitQuote(executable) + " daemon --serve\n";
  // The map iterates in key order, so the same environment gives the same text whatever order the
  // file listed it in.
  for (const auto& [key, value] : env) {
    out += "Environment=" + loginservice::unitQuote(key + "=" + value) + "\n";
  }
  // On a stop only the main process is signalled; its child processes are left running. Failures
  // are retried after 3 seconds, at most 5 starts in 60 seconds, but exits 75 and 78, which
  // startupProgress::refusal reports as a refused home, are not retried.
  out +=
      "KillMode=process\n"
      "Restart=on-failure\n"
      "RestartSec=3\n"
      "RestartPreventExitStatus=75 78\n"
      "TimeoutStopSec=45\n";
  out += "StandardOutput=" + logTarget + "\n";
  out += "StandardError=" + logTarget + "\n";
  out +=
      "\n"
      "[Install]\n"
      "WantedBy=default.target\n";
  return out;
}

// Guards installedRunner, the pointer only; the runner itself is called without the lock.
std::mutex runnerMu;
std::shared_ptr<const systemctlRunner> installedRunner;

// Returns a shared copy, so a runner in use stays alive when installSystemctlRunner replaces it
// meanwhile.
std::shared_ptr<const systemctlRunner> currentRunner() {
  std::scoped_lock lock(runnerMu);
  return installedRunner;
}

std::string joined(const std::vector<std::string>& args) {
  return fmt::format("{}", fmt::join(args, " "));
}

}  // namespace

// Returns an error whatever the ownership is, even for an owned unit, so the caller has to test
// Ownership first. A declared unit gets the advice about its owner even if Problem is set.
Error Observation::FileOwnershipError() const {
  const Error base = New(std::string(notOwned));
  if (Ownership == OwnershipDeclared) {
    return WrapMessage(base, fmt::format("{}; manage it through its declaration owner, such as "
                                         "home-manager",
                                         notOwned));
  }
  if (Problem.empty()) return base;
  return WrapMessage(base, fmt::format("{}: {}", notOwned, Problem));
}

Result<DaemonUnit> ForDaemon(const std::string& home) {
  VELTRA_ASSIGN_OR_RETURN(loginservice::Service service, loginservice::For("daemon", home));
  DaemonUnit unit;
  unit.Path = std::move(service.Path);
  unit.Label = std::move(service.Label);
  unit.Home = home;
  return unit;
}

Result<Definition> Capture(const DaemonUnit& unit) {
  Definition out;
  VELTRA_ASSIGN_OR_RETURN(out.Executable, loginservice::Executable());
  // Taken from the unit and not from the process environment, as renderSystemd requires the two to
  // match.
  out.Environment["VELTRA_HOME"] = unit.Home;
  for (const char* name : {"PATH", "VELTRA_DAEMON", "VELTRA_ROOT"}) {
    std::string value = getenvOrEmpty(name);
    // An unset and an empty variable are treated alike: neither gets a line in the unit.
    if (value.empty()) continue;
    // A store path of a Nix build changes with every build; the unit would
    // pin an old one.
    if (std::string_view(name) == "VELTRA_DAEMON" && value.starts_with("/nix/store/")) continue;
    out.Environment[name] = std::move(value);
  }
  return out;
}

Result<std::string> Render(const DaemonUnit& unit, const std::map<std::string, std::string>& env,
                           const std::string& executable) {
  if (loginservice::LaunchdMode()) return renderLaunchd(unit, env, executable);
  return renderSystemd(unit, env, executable);
}

// Tells whether the file is still the one observed earlier. A replaced file fails the identity
// test; one rewritten in place can keep its identity, so the bytes are compared as well.
bool Unchanged(const DaemonUnit& unit, const std::optional<ServiceFileInfo>& info,
               std::string_view contents) {
  if (!info) return false;
  Result<ServiceFileInfo> now = loginservice::statServiceFile(unit.Path);
  if (!now.ok() || !now->Regular() || !now->SameFile(*info)) return false;
  Result<std::string> bytes = loginservice::readServiceFile(unit.Path);
  return bytes.ok() && *bytes == contents;
}

// systemctl stop waits for the unit to end, which TimeoutStopSec allows to take 45 seconds, so
// this verb has a limit of its own.
std::chrono::milliseconds runLimit(std::string_view verb) {
  return verb == "stop" ? systemctlStopLimit : systemctlLimit;
}

Error Run(const Context& ctx, const DaemonUnit& unit, std::string_view verb) {
  if (loginservice::LaunchdMode()) return New(std::string(SystemdUnavailableUnderLaunchd));
  return command(ctx, runLimit(verb), {std::string(verb), unit.Label}).error();
}

// An empty runner removes the installed one, and command starts the real program again.
void installSystemctlRunner(systemctlRunner runner) {
  std::scoped_lock lock(runnerMu);
  installedRunner = runner ? std::make_shared<const systemctlRunner>(std::move(runner)) : nullptr;
}

Result<std::string> command(const Context& ctx, std::chrono::milliseconds limit,
                            const std::vector<std::string>& args) {
  std::string program = getenvOrEmpty("VELTRA_SYSTEMCTL");
  if (program.empty()) program = "systemctl";
  auto [limited, cancel] = WithTimeout(ctx, limit);
  // Calls cancel on every return path. It holds a reference, so it must be declared after cancel
  // in order to be destroyed before it.
  struct cancelOnReturn {
    std::function<void()>& fn;
    ~cancelOnReturn() { fn(); }
  } release{cancel};
  systemctlOutput ran;
  if (std::shared_ptr<const systemctlRunner> runner = currentRunner()) {
    // The runner gets the arguments without --user, which is added only for the real program.
    ran = (*runner)(limited, args);
  } else {
    loginservice::BoundedRunOptions options;
    options.Program = program;
    options.Args = {"--user"};
    options.Args.insert(options.Args.end(), args.begin(), args.end());
    // The limited context bounds the run.
    options.Limit = limit;
    options.Combined = true;
    loginservice::BoundedRunResult out = loginservice::BoundedRun(limited, options);
    ran = {std::move(out.Stdout), std::move(out.Err)};
  }
  if (ran.Err) {
    // The name of the program is part of the message even when a runner took its place.
    return WrapMessage(ran.Err, fmt::format("{} {}: {}: {}", program, joined(args),
                                            ran.Err.Message(), TrimSpace(ran.Output)));
  }
  return std::move(ran.Output);
}

// classifyUnit decides by LoadState, ActiveState, FragmentPath, NeedDaemonReload, MainPID and Job,
// so these names have to stay in the list.
const std::vector<std::string_view> observedProperties = {
    "LoadState",        "ActiveState",  "SubState", "MainPID", "FragmentPath",  "UnitFileState",
    "NeedDaemonReload", "InvocationID", "Job",      "Result",  "ExecMainStatus"};

// Splits each line at its first equals sign, so a value may contain more of them: "MainPID=412"
// and "Job=" give 412 and an empty value. A line without a name or a repeated name fails the whole
// output instead of leaving a partial map.
Result<std::map<std::string, std::string>> parseShow(std::string_view output) {
  std::map<std::string, std::string> properties;
  while (!output.empty()) {
    const size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    if (line.empty()) continue;
    const size_t eq = line.find('=');
    if (eq == 0 || eq == std::string_view::npos) {
      return Errorf("unexpected systemctl show line {}", Quote(line));
    }
    auto [it, added] =
        properties.emplace(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
    if (!added) return Errorf("systemctl show repeats property {}", it->first);
  }
  return properties;
}

// Succeeds only if the file is exactly what renderSystemd makes for this unit. The loop merely
// collects the inputs for that rendering; the comparison at the end decides.
Result<Definition> readUnitDefinition(const DaemonUnit& unit, std::string_view contents) {
  const Error differs = New("service file differs from the generated unit");
  Definition found;
  bool haveExec = false;
  std::string_view rest = contents;
  // Lines of other kinds are passed over here: an added "Nice=5" does not stop the loop, but the
  // rendering lacks it and the comparison fails.
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.starts_with("ExecStart=")) {
      std::string_view value = line.substr(std::string_view("ExecStart=").size());
      // ":" turns off environment expansion; the generated unit always has it.
      if (haveExec || !value.starts_with(':')) return differs;
      VELTRA_ASSIGN_OR_RETURN(std::vector<std::string> words,
                              loginservice::splitWords(value.substr(1)));
      if (words.size() != 3 || words[1] != "daemon" || words[2] != "--serve") return differs;
      found.Executable = undoublePercent(words[0]);
      haveExec = true;
    } else if (line.starts_with("Environment=")) {
      VELTRA_ASSIGN_OR_RETURN(
          std::vector<std::string> words,
          loginservice::splitWords(line.substr(std::string_view("Environment=").size())));
      // The generated unit has one assignment on each line, quoted as a single word.
      if (words.size() != 1) return differs;
      const std::string assignment = undoublePercent(words[0]);
      const size_t eq = assignment.find('=');
      if (eq == std::string::npos) return differs;
      auto [it, added] =
          found.Environment.emplace(assignment.substr(0, eq), assignment.substr(eq + 1));
      if (!added) return differs;
    }
  }
  if (!haveExec) return differs;
  // Recovered values go through the same checks as new ones, so a foreign home or an unsupported
  // key ends here with its own message.
  VELTRA_ASSIGN_OR_RETURN(std::string rendered,
                          renderSystemd(unit, found.Environment, found.Executable));
  if (rendered != contents) return differs;
  return found;
}

// Err means that the state could not be established. An unreachable manager is not such a case: it
// sets ManagerError, and what was learned about the file stays valid.
ObservedUnit observe(const Context& ctx, const DaemonUnit& unit) {
  if (loginservice::LaunchdMode()) return observeLaunchd(ctx, unit);
  ObservedUnit out;
  Observation& obs = out.Observation;
  obs.Ownership = std::string(OwnershipAbsent);
#if !defined(__linux__) && !defined(__APPLE__)
  // No systemd here: nothing is ever registered.
  return out;
#endif
  Result<ServiceFileInfo> info = loginservice::statServiceFile(unit.Path);
  // Absence is a finding and leaves Ownership at absent; any other failure says nothing about the
  // file and ends the observation.
  if (!info.ok() && !sys::IsNotExist(info.error())) {
    out.Err = info.error();
    return out;
  }
  if (info.ok()) {
    obs.File = *info;
    // A declared unit is not read or compared, so Contents and Definition stay unset.
    if (unit.Declared) {
      obs.Ownership = std::string(OwnershipDeclared);
    } else if (!info->Regular()) {
      obs.Ownership = std::string(OwnershipForeign);
      obs.Problem = "service file is not a regular file";
    } else {
      Result<std::string> contents = loginservice::readServiceFile(unit.Path);
      if (!contents.ok()) {
        out.Err = contents.error();
        return out;
      }
      obs.Contents = std::move(*contents);
      Result<Definition> recorded = readUnitDefinition(unit, obs.Contents);
      if (recorded.ok()) {
        obs.Ownership = std::string(OwnershipOwned);
        obs.Definition = std::move(*recorded);
      } else {
        obs.Ownership = std::string(OwnershipForeign);
        obs.Problem = recorded.error().Message();
      }
    }
  }
  // The manager is asked even if the file is absent, since it may still hold a unit whose file was
  // removed; classifyUnit reports that case.
  std::vector<std::string> args{"show", unit.Label,
                                fmt::format("--property={}", fmt::join(observedProperties, ","))};
  Result<std::string> shown = command(ctx, systemctlLimit, args);
  if (!shown.ok()) {
    // The caller's end is not the manager's failure.
    if (Error ended = ctx.Err()) {
      out.Err = std::move(ended);
    } else {
      obs.ManagerError = shown.error().Message();
    }
    return out;
  }
  Result<std::map<std::string, std::string>> properties = parseShow(*shown);
  if (!properties.ok()) {
    out.Err = properties.error();
    return out;
  }
  obs.Properties = std::move(*properties);
  // Set only after the answer was parsed, because classifyUnit takes it as leave to rely on
  // Properties.
  obs.ManagerQueried = true;
  return out;
}

}  // namespace veltra::localdaemon
