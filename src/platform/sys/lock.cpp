/*
 * Implements two independent kinds of advisory lock on descriptors that come from OpenNoBlock. A
 * FileLock is opened first and locked second: Acquire, TryAcquire and AcquireWait each run Open
 * and then one flock call path, and LockWait is a loop around TryLock. RangeLock's two public
 * factories meet in acquire, which stores the range beside the descriptor so that Release can
 * unlock exactly what was taken. The holder queries take no lock and share queryHolder.
 */
#include "platform/sys/lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "platform/sys/files.hpp"
#include "platform/sys/sys_error.hpp"

namespace veltra::sys {

namespace {

int flockOp(FileLock::Mode mode) { return mode == FileLock::Mode::kShared ? LOCK_SH : LOCK_EX; }

Error heldError(const std::string& path) {
  return WrapMessage(LockHeld(), fmt::format("lock {}: held by another process", path));
}

// SEEK_SET makes start an absolute offset, so start 100 with len 10 covers bytes 100 to 109.
// Locking, unlocking and querying all build their request here and so agree on what a range means.
struct flock rangeOf(short type, off_t start, off_t len) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = len;
  return fl;
}

}  // namespace

const Error& LockHeld() {
  static const Error err = New("lock held by another process");
  return err;
}

Result<FileLock> FileLock::Open(const std::string& path, mode_t mode) {
  VELTRA_ASSIGN_OR_RETURN(UniqueFd fd, OpenNoBlock(path, O_RDWR | O_CREAT, mode));
  return FileLock(std::move(fd), path);
}

Result<FileLock> FileLock::Acquire(const std::string& path, Mode lock) {
  VELTRA_ASSIGN_OR_RETURN(FileLock file, Open(path));
  VELTRA_RETURN_IF_ERROR(file.Lock(lock));
  return file;
}

// When the lock is taken elsewhere, the local file is dropped on return, which closes its
// descriptor; a file that Open created stays on disk.
Result<std::optional<FileLock>> FileLock::TryAcquire(const std::string& path, Mode lock) {
  VELTRA_ASSIGN_OR_RETURN(FileLock file, Open(path));
  VELTRA_ASSIGN_OR_RETURN(bool taken, file.TryLock(lock));
  if (!taken) return std::optional<FileLock>();
  return std::optional<FileLock>(std::move(file));
}

Result<FileLock> FileLock::AcquireWait(const Context& ctx, const std::string& path, Mode lock) {
  VELTRA_ASSIGN_OR_RETURN(FileLock file, Open(path));
  VELTRA_RETURN_IF_ERROR(file.LockWait(ctx, lock));
  return file;
}

// Replacing fd_ gives up the descriptor this object had, and with it any lock held through it. The
// source's held_ becomes false, so only one object claims the lock.
FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    fd_ = std::move(other.fd_);
    path_ = std::move(other.path_);
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

Error FileLock::Lock(Mode lock) {
  while (::flock(fd_.get(), flockOp(lock)) != 0) {
    if (errno == EINTR) continue;
    int e = errno;
    return ErrnoError(e, "flock", path_);
  }
  held_ = true;
  return {};
}

Result<bool> FileLock::TryLock(Mode lock) {
  while (::flock(fd_.get(), flockOp(lock) | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return false;
    int e = errno;
    return ErrnoError(e, "flock", path_);
  }
  held_ = true;
  return true;
}

// Polling is used because a blocking flock would not notice ctx ending. The context is checked
// before the first try, so a context that has already ended takes no lock even when it is free.
Error FileLock::LockWait(const Context& ctx, Mode lock, std::chrono::milliseconds poll) {
  while (true) {
    VELTRA_RETURN_IF_ERROR(ctx.Err());
    VELTRA_ASSIGN_OR_RETURN(bool taken, TryLock(lock));
    if (taken) return {};
    VELTRA_RETURN_IF_ERROR(ctx.SleepFor(poll));
  }
}

// Without a held lock this succeeds and makes no system call.
Error FileLock::Unlock() {
  if (!held_) return {};
  held_ = false;
  if (::flock(fd_.get(), LOCK_UN) != 0) {
    int e = errno;
    return ErrnoError(e, "flock", path_);
  }
  return {};
}

Result<RangeLock> RangeLock::acquire(const std::string& path, int flags, short type, off_t start,
                                     off_t len, bool wait) {
  VELTRA_ASSIGN_OR_RETURN(UniqueFd fd, OpenNoBlock(path, flags));
  struct flock fl = rangeOf(type, start, len);
  while (::fcntl(fd.get(), wait ? F_SETLKW : F_SETLK, &fl) != 0) {
    if (errno == EINTR) continue;
    // POSIX lets a conflicting F_SETLK fail with either EAGAIN or EACCES, so both mean "held".
    // With wait set, they are reported as ordinary errors.
    if (!wait && (errno == EAGAIN || errno == EACCES)) return heldError(path);
    int e = errno;
    return ErrnoError(e, "fcntl", path);
  }
  return RangeLock(std::move(fd), start, len);
}

Result<RangeLock> RangeLock::AcquireWrite(const std::string& path, off_t start, off_t len,
                                          bool wait) {
  // fcntl grants a write lock only on a descriptor open for writing, and a read lock only on one
  // open for reading; the flags here and in AcquireRead follow from that.
  return acquire(path, O_RDWR | O_CREAT, F_WRLCK, start, len, wait);
}

Result<RangeLock> RangeLock::AcquireRead(const std::string& path, off_t start, off_t len,
                                         bool wait) {
  return acquire(path, O_RDONLY, F_RDLCK, start, len, wait);
}

RangeLock& RangeLock::operator=(RangeLock&& other) noexcept {
  if (this != &other) {
    // The old range has to be unlocked while fd_, start_ and len_ still describe it, so this comes
    // before the three assignments.
    Release();
    fd_ = std::move(other.fd_);
    start_ = other.start_;
    len_ = other.len_;
  }
  return *this;
}

RangeLock::~RangeLock() { Release(); }

void RangeLock::Release() {
  // Makes a repeated call, or the destructor after an explicit Release, do nothing.
  if (!fd_.valid()) return;
  struct flock fl = rangeOf(F_UNLCK, start_, len_);
  ::fcntl(fd_.get(), F_SETLK, &fl);
  fd_.reset();
}

namespace {

// Probes with F_WRLCK because a write lock conflicts with both read and write locks. The kernel
// overwrites fl: l_type becomes F_UNLCK when nothing conflicts, otherwise fl describes one
// blocking lock. A holder without a process has l_pid -1, which is returned as 0.
Result<std::optional<pid_t>> queryHolder(int fd, off_t start, off_t len, std::string path) {
  struct flock fl = rangeOf(F_WRLCK, start, len);
  if (::fcntl(fd, F_GETLK, &fl) != 0) {
    int e = errno;
    return ErrnoError(e, "fcntl", std::move(path));
  }
  if (fl.l_type == F_UNLCK) return std::optional<pid_t>();
  return std::optional<pid_t>(fl.l_pid > 0 ? fl.l_pid : 0);
}

}  // namespace

Result<std::optional<pid_t>> QueryWriteLockHolderFd(int fd, off_t start, off_t len) {
  return queryHolder(fd, start, len, {});
}

// Closing the descriptor opened here also drops this process's own fcntl locks on the file, so a
// process that holds one must query through QueryWriteLockHolderFd.
Result<std::optional<pid_t>> QueryWriteLockHolder(const std::string& path, off_t start, off_t len) {
  VELTRA_ASSIGN_OR_RETURN(UniqueFd fd, OpenNoBlock(path, O_RDONLY));
  return queryHolder(fd.get(), start, len, path);
}

}  // namespace veltra::sys
