#include "loginservice/login_service.hpp"

#include <errno.h>
#include <unistd.h>

#include <cstdlib>

#include "loginservice/bounded_run.hpp"
#include "loginservice/detail/login_service.hpp"
#include "loginservice/detail/timing.hpp"
#include "loginservice/launchd_runner.hpp"
#include "loginservice/service_file.hpp"
#include "loginservice/unit_quoting.hpp"
#include "platform/strings.hpp"
#include "platform/sys/crypto.hpp"
#include "platform/sys/files.hpp"
#include "platform/sys/process.hpp"
#include "platform/sys/sys_error.hpp"

namespace veltra::loginservice {
namespace {

std::string getenvString(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string replaceAll(std::string_view s, char from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == from) {
      out += to;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string joinWords(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) {
    if (!out.empty()) out.push_back(' ');
    out += w;
  }
  return out;
}

std::string_view baseName(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string dirName(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

}  // namespace

Result<std::string> absolutePath(const std::string& path) {
  if (!path.empty() && path.front() == '/') return sys::CleanPath(path);
  VELTRA_ASSIGN_OR_RETURN(std::string cwd, sys::CurrentDir());
  return sys::JoinPath({cwd, path});
}

std::string serviceLabel(std::string_view name, std::string_view home) {
  static constexpr char kHex[] = "0123456789abcdef";
  const sys::Sha256Digest digest = sys::Sha256(home);
  std::string label(labelPrefix);
  label.push_back('.');
  label += name;
  label.push_back('-');
  for (size_t i = 0; i < 8; ++i) {
    label.push_back(kHex[digest[i] >> 4]);
    label.push_back(kHex[digest[i] & 0xF]);
  }
  return label;
}

std::string systemdUnitDir(const std::string& userHome) {
  const std::string config = getenvString("XDG_CONFIG_HOME");
  if (!config.empty() && config.front() == '/') return sys::JoinPath({config, "systemd", "user"});
  return sys::JoinPath({userHome, ".config", "systemd", "user"});
}

Result<std::string> userHomeDir() {
  std::string home = getenvString("HOME");
  if (home.empty()) return New("$HOME is not defined");
  return home;
}

Result<std::string> executableFrom(std::string_view arg0, const std::string& selfPath) {
  std::string path;
  Result<std::string> resolved =
      arg0.empty() ? Result<std::string>(New("no argument zero")) : LookPath(std::string(arg0));
  if (resolved.ok()) {
    path = resolved.value();
  } else {
    // A program started without a usable argument zero still knows where
    // it is; a sibling found that way still registers veltra, not itself.
    if (selfPath.empty()) return resolved.error();
    path = selfPath;
  }

  const std::string_view base = baseName(path);
  if (base == "veltra-acp" || base == "veltra-tui" || base == "veltra-web") {
    std::string candidate = sys::JoinPath({dirName(path), "veltra"});
    if (candidate.find('/') == std::string::npos) candidate = "./" + candidate;
    if (!LookPath(candidate).ok()) {
      // Installed as a link to a sibling elsewhere: veltra sits beside the
      // link's target.
      VELTRA_ASSIGN_OR_RETURN(std::string real, sys::ResolvePath(path));
      candidate = sys::JoinPath({dirName(real), "veltra"});
    }
    VELTRA_ASSIGN_OR_RETURN(std::string found, LookPath(candidate));
    return absolutePath(found);
  }
  return absolutePath(path);
}

Result<std::string> Executable() {
  Result<std::string> self = sys::ExecutablePath();
  return executableFrom(program_invocation_name != nullptr ? program_invocation_name : "",
                        self.ok() ? self.value() : std::string());
}

Result<Service> For(std::string_view name, std::string_view home) {
  VELTRA_ASSIGN_OR_RETURN(std::string userHome, userHomeDir());
  Service service;
  service.Name = std::string(name);
  service.Home = std::string(home);
  const std::string label = serviceLabel(name, home);
  if (LaunchdMode()) {
    service.Label = label;
    service.Path = sys::JoinPath({userHome, "Library", "LaunchAgents", label + ".plist"});
    service.Domain = "gui/" + std::to_string(::getuid());
    return service;
  }
#if defined(__linux__)
  service.Label = label + ".service";
  service.Path = sys::JoinPath({systemdUnitDir(userHome), service.Label});
  return service;
#else
  return New("saved services require macOS or Linux");
#endif
}

Result<bool> Service::Installed() const {
  Result<FileInfo> info = statServiceFile(Path);
  if (info.ok()) return true;
  if (sys::IsNotExist(info.error())) return false;
  return info.error();
}

ManagerOutput Service::manager(const Context& ctx, const std::vector<std::string>& args) const {
  std::string program = getenvString("VELTRA_SYSTEMCTL");
  if (program.empty()) program = "systemctl";
  BoundedRunOptions options;
  options.Program = program;
  options.Args.push_back("--user");
  options.Args.insert(options.Args.end(), args.begin(), args.end());
  options.Limit = timing().managerLimit;
  options.Combined = true;
  BoundedRunResult run = BoundedRun(ctx, options);
  ManagerOutput out{std::move(run.Stdout), {}};
  if (run.Err) {
    out.Err = WrapMessage(run.Err, fmt::format("{} {}: {}: {}", program, joinWords(options.Args),
                                               run.Err.Message(), TrimSpace(out.Output)));
  }
  return out;
}

Error Service::Remove(const Context& ctx) const {
  if (Error err = manager(ctx, {"stop", Label}).Err) return err;
  if (::unlink(Path.c_str()) != 0 && errno != ENOENT) {
    return sys::ErrnoError(errno, "remove", Path);
  }
  return {};
}

Error Service::writeRegistration(const Context& ctx, bool start,
                                 const std::map<std::string, std::string>& fallback,
                                 const std::vector<std::string>& extra) const {
  VELTRA_ASSIGN_OR_RETURN(std::string exe, Executable());
  std::vector<std::string> args{exe, Name, "--foreground", "--service"};
  args.insert(args.end(), extra.begin(), extra.end());

  std::vector<std::string> environment{"VELTRA_HOME=" + Home};
  for (std::string_view key : kRecordedVariables) {
    std::string value = getenvString(std::string(key).c_str());
    // A store path names one build of a Nix profile; the registration must
    // outlive it, so the caller's stable fallback is recorded instead.
    const bool storePath =
        (key == "VELTRA_DAEMON" || key == "VELTRA_WEB_DIST") && value.starts_with("/nix/store/");
    if (value.empty() || storePath) {
      auto it = fallback.find(std::string(key));
      value = it == fallback.end() ? std::string() : it->second;
    }
    if (!value.empty()) environment.push_back(std::string(key) + "=" + value);
  }

  if (Error err = publishServiceFile(Path, renderRegistration(args, environment, false)).error()) {
    return err;
  }
  if (start) return manager(ctx, {"start", Label}).Err;
  return {};
}

std::string Service::renderRegistration(const std::vector<std::string>& args,
                                        const std::vector<std::string>& environment,
                                        bool alternateForm) const {
  std::string out = "[Unit]\nDescription=veltra " + Name + "\n\n[Service]\nType=simple\n";
  out += "ExecStart=";
  for (const std::string& arg : args) {
    out += unitQuote(replaceAll(arg, '$', "$$"));
    out.push_back(' ');
  }
  out.push_back('\n');
  if (Name == "web" && !alternateForm) {
    out += "KillMode=process\nRestart=on-failure\nRestartSec=3\n";
  } else {
    out += "Restart=always\nRestartSec=3\n";
  }
  for (const std::string& entry : environment) {
    const size_t eq = entry.find('=');
    const std::string key = entry.substr(0, eq);
    const std::string value = eq == std::string::npos ? std::string() : entry.substr(eq + 1);
    out += "Environment=" + unitQuote(key + "=" + value) + "\n";
  }
  const std::string logPath = sys::JoinPath({Home, Name + ".log"});
  const std::string target =
      alternateForm ? unitQuote("append:" + logPath) : "append:" + replaceAll(logPath, '%', "%%");
  out += "StandardOutput=" + target + "\n";
  out += "StandardError=" + target + "\n";
  out += "\n[Install]\nWantedBy=default.target\n";
  return out;
}

}  // namespace veltra::loginservice
