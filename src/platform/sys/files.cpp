/*
 * Reads, creates and replaces files and directories, and checks who owns them. Writers put the
 * data in a synced temporary file beside the target and then give it the final name, so that name
 * never shows a half-written file; the directory is synced last. Readers go through openChecked,
 * which accepts only regular files. The directory checks share verifyOwnedDir, and CleanPath and
 * JoinPath work on path text alone, without asking the file system.
 */
#include "platform/sys/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "platform/sys/sys_error.hpp"

namespace veltra::sys {

namespace {

// The last path element, ignoring trailing slashes.
std::string_view baseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// "<dir>/.<base>.tmp-XXXXXX": hidden, in the same directory so rename stays
// on one file system.
std::string tempTemplate(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string tmpl;
  if (slash != std::string_view::npos) tmpl.assign(path.substr(0, slash + 1));
  tmpl += '.';
  tmpl += path.substr(slash == std::string_view::npos ? 0 : slash + 1);
  tmpl += ".tmp-XXXXXX";
  return tmpl;
}

// Refuses paths that name no file before a temporary file is made. A trailing slash counts as no
// name: "a/b/" would otherwise give tempTemplate an empty base.
Error checkFileName(const std::string& path) {
  std::string_view base = path.empty() || path.back() == '/' ? std::string_view() : baseName(path);
  if (base.empty() || base == "." || base == ".." || base == "/") {
    return ErrnoError(EISDIR, "write", path);
  }
  return {};
}

Error fsyncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    return ErrnoError(e, "open", dir);
  }
  // Closes the directory on each return below; fsync's errno is copied before that happens.
  UniqueFd owned(fd);
  // Some file systems cannot sync a directory; the rename itself succeeded.
  if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
    int e = errno;
    return ErrnoError(e, "fsync", dir);
  }
  return {};
}

// A temporary file beside path with the given mode holding data, fsynced and
// closed. On failure nothing is left behind.
Result<std::string> writeTemp(const std::string& path, std::string_view data, mode_t mode) {
  std::string tmp = tempTemplate(path);
  // mkostemp replaces the X's inside tmp, so from here on tmp is the real name.
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    return ErrnoError(e, "create temporary file for", path);
  }
  UniqueFd file(fd);
  // errno arrives as an argument, read before the close and unlink here can overwrite it.
  auto fail = [&](int e, const char* op) {
    file.reset();
    ::unlink(tmp.c_str());
    return ErrnoError(e, op, path);
  };
  // fchmod is not subject to the umask, so the file gets exactly the requested mode.
  if (::fchmod(fd, mode) != 0) return fail(errno, "chmod");
  if (Error err = WriteAll(fd, data.data(), data.size())) return fail(ErrnoOf(err), "write");
  // The data must reach the disk before the caller renames the file; otherwise a crash could leave
  // the final name on incomplete content.
  if (::fsync(fd) != 0) return fail(errno, "fsync");
  if (Error err = file.Close()) return fail(ErrnoOf(err), "close");
  return tmp;
}

// Whether an open with these flags may change or create the file.
bool writes(int flags) { return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0; }

// Opens path and fills st from the open descriptor, not from the path, so the type check concerns
// the very file that was opened even if the name changes meanwhile. The descriptor returned is
// still non-blocking.
Result<UniqueFd> openChecked(const std::string& path, int flags, mode_t mode, struct stat& st) {
  // A file opened for writing is never reached through a symbolic link: a
  // link planted in its place would have us create or append to a file
  // anywhere the program may write.
  if (writes(flags)) flags |= O_NOFOLLOW;
  // Without O_NONBLOCK, opening a FIFO for reading would wait for a writer before the type check
  // could refuse it.
  int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) {
    int e = errno;
    if (e == ELOOP && (flags & O_NOFOLLOW) != 0) return SymbolicLinkRefused(path, "open");
    return ErrnoError(e, "open", path);
  }
  UniqueFd file(fd);
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    return ErrnoError(e, "stat", path);
  }
  if (!S_ISREG(st.st_mode)) {
    return WrapMessage(NotRegularFile(), fmt::format("open {}: not a regular file", path));
  }
  return file;
}

std::string trimTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Makes missing parents first, by recursion: "a/b/c" leads to "a/b", then "a", whose parent "."
// ends it. A symbolic link to a directory counts as an existing directory, because stat follows
// it.
Error mkdirAll(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? Error() : ErrnoError(ENOTDIR, "mkdir", path);
  }
  std::string parent = DirName(path);
  if (parent != path && parent != "." && parent != "/") {
    VELTRA_RETURN_IF_ERROR(mkdirAll(parent));
  }
  if (::mkdir(path.c_str(), 0700) != 0) {
    int e = errno;
    // Someone else may have made it in the meantime.
    if (e == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return ErrnoError(e, "mkdir", path);
  }
  return {};
}

}  // namespace

// One shared instance, built on first use, which ReadFileLimited wraps with the path and limit.
const Error& FileTooLarge() {
  static const Error err = New("file too large");
  return err;
}

const Error& NotRegularFile() {
  static const Error err = New("not a regular file");
  return err;
}

// Repeated slashes are dropped on both sides of the cut: "a//b/" gives "a", "/a" gives "/", and a
// bare "a" gives ".".
std::string DirName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  std::string_view dir = path.substr(0, slash);
  while (!dir.empty() && dir.back() == '/') dir.remove_suffix(1);
  if (dir.empty()) return "/";
  return std::string(dir);
}

Error EnsurePrivateDir(const std::string& path) {
  if (path.empty()) return ErrnoError(ENOENT, "mkdir", path);
  return mkdirAll(trimTrailingSlashes(path));
}

// Replaces any existing file in one step. An error from the final directory sync comes after the
// rename, so the new content is already in place by then.
Error WritePrivateFile(const std::string& path, std::string_view data) {
  VELTRA_RETURN_IF_ERROR(checkFileName(path));
  VELTRA_ASSIGN_OR_RETURN(std::string tmp, writeTemp(path, data, 0600));
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return ErrnoError(e, "rename", path);
  }
  return fsyncDir(DirName(path));
}

Result<std::string> ReadFileLimited(const std::string& path, size_t limit) {
  struct stat st;
  VELTRA_ASSIGN_OR_RETURN(UniqueFd file, openChecked(path, O_RDONLY, 0, st));
  auto tooLarge = [&] {
    return WrapMessage(FileTooLarge(),
                       fmt::format("read {}: file is larger than {} bytes", path, limit));
  };
  // The reported size only allows an early refusal and a first buffer size; the count of bytes
  // actually read decides.
  size_t size = st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  if (size > limit) return tooLarge();
  // One byte past the expected size (or the limit) shows whether the file
  // grew; files such as those in /proc report a size of 0.
  const size_t ceiling = limit == SIZE_MAX ? limit : limit + 1;
  std::string out;
  // With size 10 and limit 100 the buffer is 11 bytes, so the read after the tenth byte has room
  // and can report the end without growing. With size 0 and limit 4 it is 5 bytes, and a fifth
  // byte read means too large.
  out.resize(std::min(ceiling, (size > 0 ? size : 4096) + 1));
  size_t len = 0;
  while (true) {
    // len <= limit < ceiling here, so the buffer always grows.
    if (len == out.size()) out.resize(std::min(ceiling, out.size() * 2));
    ssize_t n = ::read(file.get(), out.data() + len, out.size() - len);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      return ErrnoError(e, "read", path);
    }
    if (n == 0) break;
    len += static_cast<size_t>(n);
    if (len > limit) return tooLarge();
  }
  out.resize(len);
  return out;
}

Result<UniqueFd> OpenNoBlock(const std::string& path, int flags, mode_t mode) {
  struct stat st;
  VELTRA_ASSIGN_OR_RETURN(UniqueFd file, openChecked(path, flags, mode, st));
  // Non-blocking mode was wanted only for the open; callers get a descriptor with ordinary
  // blocking reads and writes.
  int fl = ::fcntl(file.get(), F_GETFL);
  if (fl < 0 || ::fcntl(file.get(), F_SETFL, fl & ~O_NONBLOCK) != 0) {
    int e = errno;
    return ErrnoError(e, "fcntl", path);
  }
  return file;
}

// Like WritePrivateFile, but an existing path is an error and stays untouched. The complete file
// appears under its name at once, never empty or partial.
Error CreateExclusive(const std::string& path, std::string_view data, mode_t mode) {
  VELTRA_RETURN_IF_ERROR(checkFileName(path));
  VELTRA_ASSIGN_OR_RETURN(std::string tmp, writeTemp(path, data, mode));
  int rc = ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
  // Saved now because the unlink below can change errno. After a successful rename that unlink
  // finds nothing; after a link it removes the extra name.
  int e = rc == 0 ? 0 : errno;
  if (rc != 0 && (e == EINVAL || e == ENOSYS)) {
    // The file system cannot rename without replacing; a hard link is just
    // as exclusive.
    rc = ::link(tmp.c_str(), path.c_str());
    e = rc == 0 ? 0 : errno;
  }
  ::unlink(tmp.c_str());
  if (rc != 0) return ErrnoError(e, "create", path);
  return fsyncDir(DirName(path));
}

// Creates a new directory with a unique name starting with prefix, and returns its path. An empty
// dir means TMPDIR, or /tmp when that is unset or empty.
Result<std::string> MakeTempDir(std::string_view prefix, std::string dir) {
  if (dir.empty()) {
    const char* env = std::getenv("TMPDIR");
    dir = env && *env ? env : "/tmp";
  }
  std::string tmpl = trimTrailingSlashes(std::move(dir));
  if (tmpl.back() != '/') tmpl += '/';
  tmpl += prefix;
  tmpl += "XXXXXX";
  // mkdtemp fills in the X's in place, so tmpl becomes the result.
  if (::mkdtemp(tmpl.data()) == nullptr) {
    int e = errno;
    return ErrnoError(e, "mkdtemp", tmpl);
  }
  return tmpl;
}

namespace {

Error ownedByUser(const std::string& path, const struct stat& st) {
  if (st.st_uid == ::getuid()) return {};
  return Errorf("{}: owned by uid {}, not by uid {}", path, st.st_uid, ::getuid());
}

// The one trust check of a directory others could tamper with: a real
// directory, owned by the real user, with none of the forbidden permission
// bits. follow: a symbolic link is judged by the directory it names, else
// refused.
Error verifyOwnedDir(const std::string& path, bool follow, mode_t forbidden, const char* grants) {
  struct stat st;
  // lstat reports the link itself, which the next check refuses; after stat that check cannot
  // match, since the link was followed.
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
    int e = errno;
    return ErrnoError(e, follow ? "stat" : "lstat", path);
  }
  if (S_ISLNK(st.st_mode)) return Errorf("{}: is a symbolic link, not a directory", path);
  if (!S_ISDIR(st.st_mode)) return Errorf("{}: not a directory", path);
  VELTRA_RETURN_IF_ERROR(ownedByUser(path, st));
  // With forbidden 077, mode 0750 leaves 050 and is refused. VerifyUserDir forbids only 022, so
  // 0755 passes and 0775 fails.
  if ((st.st_mode & forbidden) != 0) {
    return Errorf("{}: mode {:04o} {}", path, st.st_mode & 07777, grants);
  }
  return {};
}

}  // namespace

Error SymbolicLinkRefused(const std::string& path, std::string_view op) {
  return WrapMessage(ErrnoError(ELOOP, std::string(op), path),
                     fmt::format("{} {}: is a symbolic link, which is not followed", op, path));
}

Error VerifyPrivateDir(const std::string& path) {
  return verifyOwnedDir(path, false, 077, "gives access to other users");
}

// Checks the open descriptor; path serves only for the error text.
Error VerifyOwnedFile(int fd, const std::string& path) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    return ErrnoError(e, "stat", path);
  }
  return ownedByUser(path, st);
}

Error VerifyUserDir(const std::string& path) {
  return verifyOwnedDir(path, true, S_IWGRP | S_IWOTH, "lets other users write to it");
}

Error CreateOrVerifyPrivateDir(const std::string& path) {
  // An existing entry is no failure here: VerifyPrivateDir then judges whatever holds the name, a
  // link or plain file included. Parents are not created.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    int e = errno;
    return ErrnoError(e, "mkdir", path);
  }
  return VerifyPrivateDir(path);
}

// Resolves "." and ".." by text: "/a/../../b" gives "/b" and "a/.." gives ".". As links are not
// consulted, "link/.." becomes "." wherever the link points.
std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." removes the name before it. With none left, a relative path keeps it, as in "../a",
      // while a rooted path drops it, since nothing lies above "/".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  out.reserve(path.size());
  if (rooted) out.push_back('/');
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back('/');
    out.append(parts[k]);
  }
  if (out.empty()) return ".";
  return out;
}

// Empty parts are skipped, and a later part with a leading slash does not restart the path: "a"
// and "/b" give "a/b". If all parts are empty the result is empty, not the "." of CleanPath.
std::string JoinPath(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined.push_back('/');
    joined += part;
  }
  return joined.empty() ? std::string() : CleanPath(joined);
}

}  // namespace veltra::sys
