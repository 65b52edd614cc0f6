/*
 * Finds a sibling front-end beside the running executable and turns this process into it. Exec
 * asks Path for the sibling; Path resolves the executable's symbolic links and leaves the choice
 * and testing of the candidate to detail::beside. Failures in beside and in the exec itself become
 * a LaunchError, whose code selects the message. The resume token is shared state: its first
 * reading also removes the variable, so Exec fetches it before copying the environment.
 */
#include "component/launch.hpp"

#include <errno.h>
#include <sys/stat.h>

#include <cstdlib>
#include <mutex>

#include "component/detail/launch.hpp"
#include "platform/sys/process.hpp"
#include "platform/sys/sys_error.hpp"

namespace veltra::component {

namespace {

constexpr std::string_view kDisplayNameVar = "VELTRA_CLI_DISPLAY_NAME";
constexpr std::string_view kTokenVar = "OSC7577_TOKEN";

std::string_view baseName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Empty when the file can be run: it exists, is no directory and has an
// execute bit.
Error executableTest(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // Saved at once, since building the error may make calls that overwrite errno.
    int e = errno;
    return sys::ErrnoError(e, "stat", path);
  }
  if (S_ISDIR(st.st_mode)) return sys::ErrnoError(EISDIR, "");
  // One execute bit of the three is enough: 0644 & 0111 is 0 and fails, while 0744 passes even for
  // a user who is not the owner. A refusal for that user shows up only in Exec.
  if ((st.st_mode & 0111) == 0) return sys::ErrnoError(EACCES, "");
  return Error();
}

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::string LaunchError::Message() const {
  if (code == 127) {
    return fmt::format(
        "This Veltra installation is missing {}. Expected it at {}. Reinstall Veltra, or, for an "
        "installation built from source, rebuild all five front-end programs (veltra, "
        "veltra-tui, veltra-web, veltra-acp and veltra-server) into the same directory.",
        baseName(path), path);
  }
  return fmt::format("cannot launch {}: {}", path, cause.Message());
}

bool detail::validResumeToken(std::string_view token) {
  if (token.size() < 22 || token.size() > 64) return false;
  for (char c : token) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

const std::string& ResumeToken() {
  // Initialised once, even under concurrent first calls. unsetenv is not synchronised with getenv
  // in other threads, though, so the first call belongs before threads start.
  static const std::string token = [] {
    std::string value;
    if (const char* v = std::getenv(kTokenVar.data())) value = v;
    // Gone from the environment whatever it held, so no process we start
    // inherits it; only the terminal client gets it, from Exec.
    ::unsetenv(kTokenVar.data());
    if (!detail::validResumeToken(value)) value.clear();
    return value;
  }();
  return token;
}

Result<std::string> detail::beside(std::string_view resolvedExe, std::string_view component) {
  const size_t slash = resolvedExe.rfind('/');
  std::string candidate;
  if (slash == std::string_view::npos) {
    candidate = ".";
  } else {
    // For "/opt/bin/veltra" slash is 8, giving "/opt/bin"; for "/veltra" it is 0 and one character
    // is kept, giving "/". So candidate is not empty when back() is read.
    candidate.assign(resolvedExe.substr(0, slash == 0 ? 1 : slash));
  }
  if (candidate.back() != '/') candidate.push_back('/');
  candidate.append("veltra-").append(component);

  Error notRunnable = executableTest(candidate);
  if (!notRunnable) return candidate;
  struct stat st {};
  // Asked again because executableTest yields an Error, not the errno. Only ENOENT counts as
  // missing (127); a directory, a file without execute bits or a failure such as ENOTDIR gets 126
  // with the first reason.
  if (::stat(candidate.c_str(), &st) != 0) {
    int e = errno;
    if (e == ENOENT) {
      return MakeError<LaunchError>(sys::ErrnoError(e, "stat", candidate), candidate, 127);
    }
  }
  return MakeError<LaunchError>(std::move(notRunnable), candidate, 126);
}

Result<std::string> Path(std::string_view component) {
  VELTRA_ASSIGN_OR_RETURN(std::string exe, sys::ExecutablePath());
  VELTRA_ASSIGN_OR_RETURN(std::string resolved, sys::ResolvePath(exe));
  return detail::beside(resolved, component);
}

Error Exec(std::string_view component, std::string_view displayName,
           const std::vector<std::string>& args) {
  VELTRA_ASSIGN_OR_RETURN(std::string path, Path(component));
  const std::string& token = ResumeToken();

  std::vector<std::string> entries = sys::Environment::Current().Entries();
  std::string prefix(kDisplayNameVar);
  prefix.push_back('=');
  // prefix ends in "=", so VELTRA_CLI_DISPLAY_NAME_X=1 survives while earlier values, duplicates
  // included, go before the new one is added.
  std::erase_if(entries, [&](const std::string& e) { return startsWith(e, prefix); });
  entries.push_back(prefix + std::string(displayName));
  if (component == "tui" && !token.empty()) {
    entries.push_back(std::string(kTokenVar) + "=" + token);
  }

  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  // Our own argument zero, as we were invoked; a process started without
  // one hands on the sibling's path instead.
  const char* self = program_invocation_name;
  argv.emplace_back(self != nullptr && *self != '\0' ? self : path.c_str());
  argv.insert(argv.end(), args.begin(), args.end());

  // A successful exec does not return, so reaching the next line already means failure and err
  // needs no test.
  Error err = sys::ExecInPlace(path, argv, sys::Environment(std::move(entries)));
  return MakeError<LaunchError>(std::move(err), path, 126);
}

}  // namespace veltra::component
