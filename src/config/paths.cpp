/*
 * Works out the per-user home directory and the project root from environment variables, the
 * executable's place and the working directory. ProjectRoot tries its sources in a fixed order and
 * tests candidates with isVeltraRoot, climbing with parentDir; a source that fails is skipped, not
 * reported.
 */
#include "config/paths.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <vector>

#include "config/detail/paths.hpp"
#include "platform/sys/files.hpp"
#include "platform/sys/process.hpp"

namespace veltra::config {

using detail::cleanPath;
using detail::isVeltraRoot;

namespace {

// The directory part of a cleaned path, cleaned again ("/" stays "/").
std::string parentDir(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The slash is kept so that "/opt" yields "/" and not "", which would clean to ".". "/" maps to
  // itself, which ends the climb in ProjectRoot.
  return cleanPath(path.substr(0, slash + 1));
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::string HomeDir() {
  const char* env = std::getenv("VELTRA_HOME");
  if (env != nullptr && *env != '\0') {
    std::string_view home(env);
    if (home.front() == '/') return cleanPath(home);
    auto cwd = sys::CurrentDir();
    if (!cwd.ok()) return std::string(home);
    return sys::JoinPath({*cwd, home});
  }
  const char* user = std::getenv("HOME");
  if (user == nullptr || *user == '\0') return ".veltra";
  return sys::JoinPath({user, ".veltra"});
}

bool detail::isVeltraRoot(std::string_view dir) {
  if (dir.empty()) return false;
  std::string base(dir);
  return exists(base + "/apps/veltra/gleam.toml") && exists(base + "/apps/veltra/src/veltra.gleam");
}

std::string ProjectRoot(std::string_view fallback) {
  if (const char* root = std::getenv("VELTRA_ROOT"); root != nullptr && *root != '\0') {
    if (isVeltraRoot(root)) return root;
  }

  if (auto exe = sys::ExecutablePath(); exe.ok()) {
    std::string path = *exe;
    if (auto resolved = sys::ResolvePath(path); resolved.ok()) path = *resolved;
    // An executable in <root>/bin or <root>/<dir>/bin.
    std::string up = parentDir(parentDir(cleanPath(path)));
    // With "/src/v/bin/veltra" the two steps up give "/src/v"; with "/src/v/cli/bin/veltra" they
    // give "/src/v/cli", and the next step gives "/src/v".
    if (isVeltraRoot(up)) return up;
    up = parentDir(up);
    if (isVeltraRoot(up)) return up;
  }

  if (isVeltraRoot(fallback)) return std::string(fallback);

  auto cwd = sys::CurrentDir();
  if (cwd.ok()) {
    std::string dir = cleanPath(*cwd);
    while (true) {
      if (isVeltraRoot(dir)) return dir;
      std::string parent = parentDir(dir);
      if (parent == dir) break;
      dir = std::move(parent);
    }
  }

  // Nothing qualified, so what is returned from here has not passed isVeltraRoot; a caller cannot
  // take the result as proof of a checkout.
  if (!fallback.empty()) return std::string(fallback);
  return cwd.ok() ? *cwd : std::string();
}

}  // namespace veltra::config
