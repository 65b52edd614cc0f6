// Advisory locks between processes: whole-file flock locks (released when the
// file is closed, so a process that exits releases them) and fcntl byte-range
// locks, plus the query of who holds a range.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/sys/fd.hpp"

namespace veltra::sys {

// Returned (wrapped) by non-blocking lock attempts when another holder has it.
const Error& LockHeld();

// A whole-file flock lock on an open file. Destroying it closes the file,
// which releases the lock.
class FileLock {
 public:
  enum class Mode { kExclusive, kShared };
  static constexpr std::chrono::milliseconds kPollInterval{10};

  // Opens path for reading and writing, creating it with `mode` when missing.
  // The file is not locked yet.
  static Result<FileLock> Open(const std::string& path, mode_t mode = 0600);

  // Open + Lock (blocks until granted).
  static Result<FileLock> Acquire(const std::string& path, Mode lock = Mode::kExclusive);
  // Open + TryLock: nullopt when another holder has it.
  static Result<std::optional<FileLock>> TryAcquire(const std::string& path,
                                                    Mode lock = Mode::kExclusive);
  // Open + LockWait.
  static Result<FileLock> AcquireWait(const Context& ctx, const std::string& path,
                                      Mode lock = Mode::kExclusive);

  FileLock(FileLock&& other) noexcept
      : fd_(std::move(other.fd_)), path_(std::move(other.path_)), held_(other.held_) {
    other.held_ = false;
  }
  FileLock& operator=(FileLock&& other) noexcept;

  // Blocks until the lock is granted (EINTR retried).
  Error Lock(Mode lock = Mode::kExclusive);
  // Without blocking: true when taken, false when another holder has it
  // ("would block"), an error for any other failure.
  Result<bool> TryLock(Mode lock = Mode::kExclusive);
  // Polls TryLock every `poll` until taken or ctx ends (ctx's error).
  Error LockWait(const Context& ctx, Mode lock = Mode::kExclusive,
                 std::chrono::milliseconds poll = kPollInterval);
  // Releases the lock; the file stays open.
  Error Unlock();

  bool held() const { return held_; }
  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }

 private:
  FileLock(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  UniqueFd fd_;
  std::string path_;
  bool held_ = false;
};

// A POSIX record (fcntl) lock on a byte range of a file. These locks belong
// to the process, not the descriptor: closing ANY descriptor of the same file
// in this process releases them, and the process's own locks never conflict
// with its own queries. Destroying the RangeLock unlocks and closes.
class RangeLock {
 public:
  // Opens path read-write (creating it with mode 0600 when missing) and takes
  // a write lock on [start, start+len). len 0 means "to the end of the file,
  // however far it grows". Without wait, a conflicting lock fails with
  // LockHeld().
  static Result<RangeLock> AcquireWrite(const std::string& path, off_t start, off_t len, bool wait);
  // The same with a read (shared) lock; the file is opened read-only and must
  // exist.
  static Result<RangeLock> AcquireRead(const std::string& path, off_t start, off_t len, bool wait);

  RangeLock(RangeLock&& other) noexcept = default;
  RangeLock& operator=(RangeLock&& other) noexcept;
  RangeLock(const RangeLock&) = delete;
  RangeLock& operator=(const RangeLock&) = delete;
  ~RangeLock();

  // Unlocks and closes now.
  void Release();

  int fd() const { return fd_.get(); }

 private:
  RangeLock(UniqueFd fd, off_t start, off_t len) : fd_(std::move(fd)), start_(start), len_(len) {}
  static Result<RangeLock> acquire(const std::string& path, int flags, short type, off_t start,
                                   off_t len, bool wait);
  UniqueFd fd_;
  off_t start_ = 0;
  off_t len_ = 0;
};

// Which process would block a write lock on [start, start+len) of path
// (F_GETLK): nullopt when nothing does; 0 when the holder has no process id
// (such as an open-file-description lock); else its pid. Fails when path
// cannot be opened (IsNotExist tells a missing file) or the query fails.
// Locks of this process itself are not reported (see RangeLock).
Result<std::optional<pid_t>> QueryWriteLockHolder(const std::string& path, off_t start, off_t len);
// The same on an open descriptor.
Result<std::optional<pid_t>> QueryWriteLockHolderFd(int fd, off_t start, off_t len);

}  // namespace veltra::sys
