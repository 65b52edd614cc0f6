/*
 * Writes and reads service files. publishServiceFile controls the write path: it fills a temporary
 * file beside the target, renames it into place, flushes the directory and returns the new file's
 * status. In it a step runs only when those before it succeeded, and tempFileGuard holds the
 * temporary name until the rename has worked.
 */
#include "loginservice/service_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/sys/fd.hpp"
#include "platform/sys/files.hpp"
#include "platform/sys/sys_error.hpp"

namespace veltra::loginservice {
namespace {

// Removes a temporary file on every way out unless it was moved into place.
class tempFileGuard {
 public:
  explicit tempFileGuard(std::string path) : path_(std::move(path)) {}
  ~tempFileGuard() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  void Disarm() { path_.clear(); }
  tempFileGuard(const tempFileGuard&) = delete;
  tempFileGuard& operator=(const tempFileGuard&) = delete;

 private:
  std::string path_;
};

Error writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return sys::ErrnoError(errno, "write", path);
    }
    // write may take fewer bytes than asked: when it takes 4 of 10, the next round offers the
    // remaining 6.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Writes, flushes and closes the temporary file: the first error of these
// steps, the close error when the others succeeded.
Error fillTemp(sys::UniqueFd fd, std::string_view data, const std::string& path) {
  Error err;
  // Sets the mode exactly, because the umask can clear bits of the mode mkostemp asks for.
  if (::fchmod(fd.get(), 0600) != 0) err = sys::ErrnoError(errno, "chmod", path);
  if (!err) err = writeAll(fd.get(), data, path);
  if (!err && ::fsync(fd.get()) != 0) err = sys::ErrnoError(errno, "sync", path);
  Error closed = fd.Close();
  return err ? err : closed;
}

// The fsync of the file covers its contents; its new name is a directory entry, which needs a
// flush of its own.
Error syncDir(const std::string& dir) {
  int raw = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (raw < 0) return sys::ErrnoError(errno, "open", dir);
  sys::UniqueFd fd(raw);
  if (::fsync(fd.get()) != 0) return sys::ErrnoError(errno, "sync", dir);
  return fd.Close();
}

}  // namespace

Result<FileInfo> statServiceFile(const std::string& path) {
  FileInfo info;
  if (::lstat(path.c_str(), &info.Stat) != 0) return sys::ErrnoError(errno, "lstat", path);
  return info;
}

Result<FileInfo> publishServiceFile(const std::string& path, std::string_view data) {
  const std::string dir = sys::DirName(path);
  if (Error err = sys::EnsurePrivateDir(dir)) return err;

  std::string name = dir + "/.veltra-unit-XXXXXX";
  std::vector<char> buf(name.begin(), name.end());
  // mkostemp writes the chosen name over the X's, so it needs a writable, null-terminated copy.
  buf.push_back('\0');
  int raw = ::mkostemp(buf.data(), O_CLOEXEC);
  if (raw < 0) return sys::ErrnoError(errno, "create temporary file in", dir);
  const std::string temp(buf.data());
  tempFileGuard guard(temp);

  if (Error err = fillTemp(sys::UniqueFd(raw), data, temp)) return err;
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    return sys::ErrnoError(errno, "rename " + temp, path);
  }
  // The temporary name is gone after the rename; the guard must not unlink a file that takes that
  // name later.
  guard.Disarm();
  if (Error err = syncDir(dir)) return err;
  return statServiceFile(path);
}

Result<std::string> readServiceFile(const std::string& path) {
  VELTRA_ASSIGN_OR_RETURN(sys::UniqueFd fd, sys::OpenNoBlock(path, O_RDONLY));
  // One byte past the limit tells a file at the limit from a larger one.
  std::string data(kMaxServiceFile + 1, '\0');
  size_t got = 0;
  // read may stop short, so this repeats until end of file or a full buffer. A file of 65536 bytes
  // leaves got at 65536 and passes; a larger one fills all 65537.
  while (got < data.size()) {
    ssize_t n = ::read(fd.get(), data.data() + got, data.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sys::ErrnoError(errno, "read", path);
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > kMaxServiceFile) return Errorf("service file exceeds 64 KiB: {}", path);
  data.resize(got);
  return data;
}

}  // namespace veltra::loginservice
