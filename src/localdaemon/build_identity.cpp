#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "localdaemon/detail/build_identity.hpp"
#include "localdaemon/detail/command.hpp"
#include "platform/sys/crypto.hpp"
#include "platform/sys/files.hpp"
#include "platform/sys/process.hpp"
#include "platform/sys/sys_error.hpp"

namespace veltra::localdaemon {

namespace {

constexpr int kMaxTreeDepth = 256;
constexpr size_t kDigestFileSize = 65;
constexpr size_t kHashChunk = 32 * 1024;
// A Python environment the application creates for itself when it runs; it
// is not part of the build.
constexpr std::string_view kSkippedTree = "veltra/priv/python/.venv";

std::string getenvString(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string baseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool lowerHex(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The entry names of dir in byte order, without "." and "..".
Result<std::vector<std::string>> readDirNames(const std::string& dir) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), &::closedir);
  if (!d) {
    int e = errno;
    return sys::ErrnoError(e, "open", dir);
  }
  std::vector<std::string> names;
  errno = 0;
  while (dirent* ent = ::readdir(d.get())) {
    std::string_view name = ent->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  if (errno != 0) {
    int e = errno;
    return sys::ErrnoError(e, "readdirent", dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The digest of the files in order, each fed as its relative path and then
// its content. "" when any file cannot be read.
std::string hashFiles(const std::string& base, const std::vector<std::string>& paths) {
  sys::Sha256Stream hash;
  std::string buf(kHashChunk, '\0');
  for (const std::string& rel : paths) {
    if (hash.Update(rel)) return "";
    auto fd = sys::OpenNoBlock(base + "/" + rel, O_RDONLY);
    if (!fd.ok()) return "";
    while (true) {
      ssize_t n = ::read(fd->get(), buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return "";
      if (n == 0) break;
      if (hash.Update(std::string_view(buf.data(), static_cast<size_t>(n)))) return "";
    }
  }
  auto digest = hash.Final();
  if (!digest.ok()) return "";
  return sys::HexEncode(*digest);
}

}  // namespace

bool hasEbin(const std::string& dir) {
  struct stat st {};
  return ::stat((dir + "/ebin").c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string readBuildDigest(const std::string& dir) {
  auto fd = sys::OpenNoBlock(dir + "/.build-digest-v2", O_RDONLY);
  if (!fd.ok()) return "";
  // One byte more than a valid file holds, to tell "exactly 65" from longer.
  char buf[kDigestFileSize + 1];
  size_t got = 0;
  while (got < sizeof buf) {
    ssize_t n = ::read(fd->get(), buf + got, sizeof buf - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got != kDigestFileSize || buf[64] != '\n') return "";
  std::string_view digest(buf, 64);
  if (!lowerHex(digest)) return "";
  return std::string(digest);
}

std::string appDir(const std::string& launcher) {
  const std::string dir = sys::DirName(launcher);
  if (std::string installed = dir + "/../lib/veltra/veltra"; hasEbin(installed)) return installed;
  const std::string priv = sys::DirName(dir);
  if (baseName(launcher) == "veltra-daemon" && baseName(dir) == "bin" && baseName(priv) == "priv") {
    const std::string app = sys::DirName(priv);
    if (hasEbin(app)) return app;
    if (std::string built = app + "/build/dev/erlang/veltra"; hasEbin(built)) return built;
  }
  return "";
}

Error appendTreePaths(std::vector<std::string>& paths, const std::string& dir,
                      const std::string& rel, int depth) {
  if (depth > kMaxTreeDepth) return New("build tree exceeds 256 directory levels");
  VELTRA_ASSIGN_OR_RETURN(std::vector<std::string> names, readDirNames(dir));
  for (const std::string& name : names) {
    const std::string childRel = rel + "/" + name;
    if (childRel == kSkippedTree) continue;
    const std::string child = dir + "/" + name;
    struct stat st {};
    if (::stat(child.c_str(), &st) != 0) {
      int e = errno;
      return sys::ErrnoError(e, "stat", child);
    }
    if (S_ISDIR(st.st_mode)) {
      VELTRA_RETURN_IF_ERROR(appendTreePaths(paths, child, childRel, depth + 1));
    } else if (S_ISREG(st.st_mode)) {
      paths.push_back(childRel);
    }
  }
  return {};
}

std::string digestTree(const std::string& appDirectory) {
  if (std::string recorded = readBuildDigest(appDirectory); !recorded.empty()) return recorded;
  if (!hasEbin(appDirectory)) return "";
  const std::string parent = sys::DirName(appDirectory);
  auto names = readDirNames(parent);
  if (!names.ok()) return "";
  std::vector<std::string> paths;
  bool anyApp = false;
  for (const std::string& name : *names) {
    const std::string entry = parent + "/" + name;
    struct stat st {};
    if (::stat((entry + "/ebin").c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) continue;
      return "";
    }
    if (!S_ISDIR(st.st_mode)) continue;
    anyApp = true;
    for (const char* sub : {"ebin", "priv"}) {
      const std::string subdir = entry + "/" + sub;
      struct stat sst {};
      if (::stat(subdir.c_str(), &sst) != 0) {
        if (errno == ENOENT) continue;
        return "";
      }
      if (!S_ISDIR(sst.st_mode)) continue;
      if (appendTreePaths(paths, subdir, name + "/" + sub, 0)) return "";
    }
  }
  if (!anyApp) return "";
  std::sort(paths.begin(), paths.end());
  return hashFiles(parent, paths);
}

selectedBuildResult selectedBuild(const std::string& projectRoot) {
  selectedBuildResult out;
  const std::string daemon = getenvString("VELTRA_DAEMON");
  out.build = getenvString("VELTRA_BUILD");
  std::string launcher = daemon;
  if (launcher.empty() && !projectRoot.empty()) {
    launcher = projectRoot + "/" + std::string(kCheckoutLauncher);
  }
  if (launcher.empty()) return out;
  // Resolved once: a daemon named by VELTRA_DAEMON is the launcher, and
  // without VELTRA_BUILD its path names the build too.
  auto resolved = sys::ResolvePath(launcher);
  if (!resolved.ok()) return out;
  if (out.build.empty() && !daemon.empty()) out.build = *resolved;
  if (std::string app = appDir(*resolved); !app.empty()) out.digest = digestTree(app);
  return out;
}

}  // namespace veltra::localdaemon
