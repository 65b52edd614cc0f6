#include "testdaemon/build_identity.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/sys/crypto.hpp"
#include "platform/sys/files.hpp"
#include "platform/sys/process.hpp"

namespace veltra::testdaemon {

namespace {

// The application's own Python environment, made when it runs: not built.
constexpr std::string_view kUnbuiltTree = "veltra/priv/python/.venv";
constexpr int kMaxDepth = 256;

std::string lastName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

bool isDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The directory's entries in byte order; nothing when it cannot be read.
std::optional<std::vector<std::string>> sortedEntries(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return std::nullopt;
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const bool failed = errno != 0;
  ::closedir(d);
  if (failed) return std::nullopt;
  std::sort(names.begin(), names.end());
  return names;
}

// "dir/.build-digest-v2" when it is 64 lower-case hex digits and a line feed.
std::string recordedDigest(const std::string& dir) {
  auto text = sys::ReadFileLimited(dir + "/.build-digest-v2", 66);
  if (!text.ok() || text->size() != 65 || text->back() != '\n') return "";
  const std::string digest = text->substr(0, 64);
  const bool hex = std::all_of(digest.begin(), digest.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
  return hex ? digest : "";
}

// The compiled application that a launcher at program belongs to: an
// installed one beside bin/, or the checkout's priv/bin/veltra-daemon.
std::string applicationOf(const std::string& program) {
  const std::string bin = sys::DirName(program);
  if (isDir(bin + "/../lib/veltra/veltra/ebin")) return bin + "/../lib/veltra/veltra";
  const std::string priv = sys::DirName(bin);
  if (lastName(program) != "veltra-daemon" || lastName(bin) != "bin" || lastName(priv) != "priv") {
    return "";
  }
  const std::string app = sys::DirName(priv);
  if (isDir(app + "/ebin")) return app;
  if (isDir(app + "/build/dev/erlang/veltra/ebin")) return app + "/build/dev/erlang/veltra";
  return "";
}

// Adds the regular files below root + "/" + rel (followed through links).
bool collectFiles(const std::string& root, const std::string& rel, int depth,
                  std::vector<std::string>& out) {
  if (depth > kMaxDepth) return false;
  auto names = sortedEntries(root + "/" + rel);
  if (!names) return false;
  for (const std::string& name : *names) {
    const std::string child = rel + "/" + name;
    if (child == kUnbuiltTree) continue;
    struct stat st {};
    if (::stat((root + "/" + child).c_str(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode) && !collectFiles(root, child, depth + 1, out)) return false;
    if (S_ISREG(st.st_mode)) out.push_back(child);
  }
  return true;
}

// Each file's path relative to root and then its bytes, in path order.
std::string hashFiles(const std::string& root, const std::vector<std::string>& files) {
  sys::Sha256Stream hash;
  std::string chunk(32 * 1024, '\0');
  for (const std::string& rel : files) {
    if (hash.Update(rel)) return "";
    auto fd = sys::OpenNoBlock(root + "/" + rel, O_RDONLY);
    if (!fd.ok()) return "";
    for (;;) {
      const ssize_t n = ::read(fd->get(), chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return "";
      if (n == 0) break;
      if (hash.Update(std::string_view(chunk.data(), static_cast<size_t>(n)))) return "";
    }
  }
  auto digest = hash.Final();
  return digest.ok() ? sys::HexEncode(*digest) : "";
}

// The recorded digest, else one over the ebin and priv trees of the
// application and of every sibling application beside it.
std::string applicationDigest(const std::string& app) {
  if (std::string recorded = recordedDigest(app); !recorded.empty()) return recorded;
  if (!isDir(app + "/ebin")) return "";
  const std::string root = sys::DirName(app);
  auto siblings = sortedEntries(root);
  if (!siblings) return "";
  std::vector<std::string> files;
  bool found = false;
  for (const std::string& name : *siblings) {
    struct stat st {};
    if (::stat((root + "/" + name + "/ebin").c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) continue;
      return "";
    }
    if (!S_ISDIR(st.st_mode)) continue;
    found = true;
    for (const char* part : {"ebin", "priv"}) {
      const std::string rel = name + "/" + part;
      if (::stat((root + "/" + rel).c_str(), &st) != 0) {
        if (errno == ENOENT) continue;
        return "";
      }
      if (S_ISDIR(st.st_mode) && !collectFiles(root, rel, 0, files)) return "";
    }
  }
  if (!found) return "";
  std::sort(files.begin(), files.end());
  return hashFiles(root, files);
}

}  // namespace

BuildIdentity LaunchedIdentity(const std::string& program) {
  BuildIdentity out;
  if (const char* build = std::getenv("VELTRA_BUILD")) out.build = build;
  auto resolved = sys::ResolvePath(program);
  if (!resolved.ok()) return out;
  if (out.build.empty()) out.build = *resolved;
  if (std::string app = applicationOf(*resolved); !app.empty()) out.digest = applicationDigest(app);
  return out;
}

}  // namespace veltra::testdaemon
