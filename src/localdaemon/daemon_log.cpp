#include "localdaemon/daemon_log.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "localdaemon/detail/daemon_log.hpp"
#include "localdaemon/detail/locks.hpp"
#include "platform/sys/files.hpp"
#include "platform/sys/sys_error.hpp"

namespace veltra::localdaemon {

namespace {

// Everything after the first line feed of text ("" when there is none), so
// that a kept piece of the log starts at a line start.
std::string_view afterFirstLineFeed(std::string_view text) {
  const size_t lf = text.find('\n');
  return lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
}

// Reads up to size bytes at offset; a short read at end of file is fine.
Result<std::string> readAt(int fd, off_t offset, size_t size, const std::string& path) {
  std::string block(size, '\0');
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, block.data() + got, size - got, offset + static_cast<off_t>(got));
    if (n < 0) {
      const int e = errno;
      if (e == EINTR) continue;
      return sys::ErrnoError(e, "read", path);
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  block.resize(got);
  return block;
}

}  // namespace

Result<sys::FileLock> lockDaemonLog(const std::string& home) {
  VELTRA_RETURN_IF_ERROR(verifyHome(home));
  VELTRA_ASSIGN_OR_RETURN(sys::FileLock lock, sys::FileLock::Open(home + "/daemon-log.lock", 0600));
  // On failure the lock is dropped, which closes the file.
  VELTRA_RETURN_IF_ERROR(lock.Lock(sys::FileLock::Mode::kExclusive));
  return lock;
}

Result<sys::UniqueFd> openDaemonLog(const std::string& home) {
  VELTRA_ASSIGN_OR_RETURN(sys::FileLock lock, lockDaemonLog(home));
  const std::string path = home + "/daemon.log";
  {
    // Without blocking, so that a FIFO in the log's place is found by the
    // check below instead of hanging the open; and not through a symbolic
    // link, which the rotation would copy from and the append below refuses.
    sys::UniqueFd reader(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
    if (!reader) {
      const int e = errno;
      if (e == ELOOP) return sys::SymbolicLinkRefused(path, "open");
      if (e != ENOENT) return sys::ErrnoError(e, "open", path);
    } else {
      struct stat st {};
      if (::fstat(reader.get(), &st) != 0) {
        const int e = errno;
        return sys::ErrnoError(e, "stat", path);
      }
      if (!S_ISREG(st.st_mode)) return Errorf("daemon log is not a regular file: {}", path);
      if (st.st_size > kLogRotateThreshold) {
        const off_t start = st.st_size - static_cast<off_t>(kLogKeptTail);
        VELTRA_ASSIGN_OR_RETURN(std::string block, readAt(reader.get(), start, kLogKeptTail, path));
        const std::string_view kept = afterFirstLineFeed(block);
        VELTRA_RETURN_IF_ERROR(replaceLog(path + ".1", kept));
        std::string_view prefix = kept;
        if (prefix.size() > kLogNewPrefix) {
          prefix = afterFirstLineFeed(prefix.substr(prefix.size() - kLogNewPrefix));
        }
        std::string fresh;
        fresh.reserve(prefix.size() + kLogRotationMarker.size());
        fresh.append(prefix);
        fresh.append(kLogRotationMarker);
        VELTRA_RETURN_IF_ERROR(replaceLog(path, fresh));
      }
    }
  }
  return sys::OpenNoBlock(path, O_WRONLY | O_APPEND | O_CREAT, 0600);
}

Error replaceLog(const std::string& path, std::string_view bytes) {
  std::string temp = sys::DirName(path) + "/.daemon-log-XXXXXX";
  sys::UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) {
    const int e = errno;
    return sys::ErrnoError(e, "create", temp);
  }
  Error err = sys::WriteAll(fd.get(), bytes.data(), bytes.size());
  Error closeErr = fd.Close();
  if (!err) err = closeErr;
  if (!err && ::rename(temp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    err = sys::ErrnoError(e, "rename", path);
  }
  // Gone after a successful rename; otherwise the temporary file must not stay.
  ::unlink(temp.c_str());
  return err;
}

int64_t rotatedLogStart(const std::string& path) {
  auto fd = sys::OpenNoBlock(path, O_RDONLY);
  if (!fd.ok()) return 0;
  std::string head(kLogMarkerWindow, '\0');
  size_t got = 0;
  while (got < head.size()) {
    const ssize_t n = ::read(fd->get(), head.data() + got, head.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  head.resize(got);
  const size_t at = head.rfind(kLogRotationMarker);
  if (at == std::string::npos) return 0;
  return static_cast<int64_t>(at + kLogRotationMarker.size());
}

Error prepareDaemonLog(const std::string& home, int outFd, int errFd) {
  const std::string path = home + "/daemon.log";
  struct stat logStat {};
  if (::stat(path.c_str(), &logStat) != 0) {
    const int e = errno;
    if (e == ENOENT) return {};
    return sys::ErrnoError(e, "stat", path);
  }
  // The identity is taken before a rotation can replace the file, so that a
  // log rotated below is still recognised as this output.
  auto isLog = [&](int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_dev == logStat.st_dev && st.st_ino == logStat.st_ino;
  };
  const bool outIsLog = isLog(outFd);
  const bool errIsLog = isLog(errFd);
  if (!outIsLog && !errIsLog) return {};

  VELTRA_ASSIGN_OR_RETURN(sys::UniqueFd fresh, openDaemonLog(home));
  for (int target : {outIsLog ? outFd : -1, errIsLog ? errFd : -1}) {
    if (target < 0) continue;
    while (::dup2(fresh.get(), target) < 0) {
      const int e = errno;
      if (e == EINTR) continue;
      return sys::ErrnoError(e, "dup2", path);
    }
  }
  return fresh.Close();
}

Error PrepareDaemonLog(const std::string& home) {
  return prepareDaemonLog(home, STDOUT_FILENO, STDERR_FILENO);
}

}  // namespace veltra::localdaemon
