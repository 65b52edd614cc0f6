/*
 * Checks whole-file locks (FileLock) and byte-range locks (RangeLock, QueryWriteLockHolder) as
 * another process sees them. LockHolder forks a child that takes a lock, reports over one pipe and
 * then waits on another, so a test can probe the lock while it is held and end the child normally
 * or by SIGKILL. Range locks are probed from a second process because POSIX record locks belong to
 * a process and do not conflict inside it; flock locks belong to the open file, so some FileLock
 * tests need no child.
 */
#include "platform/sys/lock.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

#include "platform/context.hpp"
#include "platform/sys/fd.hpp"
#include "platform/sys/sys_error.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace veltra::sys {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testsupport::ForkChild;
using testsupport::ModeOf;
using testsupport::WaitChild;

// The byte range a database-backed daemon locks: 512 bytes at 1 GiB.
constexpr off_t kStart = off_t{1} << 30;
// The range runs from byte 1073741824 to byte 1073742335. Record locks may lie beyond the end of a
// file, so the lock file needs no content.
constexpr off_t kLen = 512;

// A child process that takes a lock (via take), reports that it holds it and
// keeps it until it is told to go or is killed.
class LockHolder {
 public:
  // ready carries one byte from the child to the parent, while release carries no data: its
  // closing is the signal to go. take runs in the child and must store the lock somewhere that
  // outlives the call, since a local lock would be released before the byte is sent.
  explicit LockHolder(const std::function<bool()>& take) {
    auto ready = MakePipe();
    auto release = MakePipe();
    EXPECT_TRUE(ready.ok() && release.ok());
    pid_ = ForkChild([&] {
      ready->read.reset();
      // If the child kept its own copy of this write end, its read below would never see end of
      // file and it would not exit.
      release->write.reset();
      char c = take() ? 'y' : 'n';
      if (::write(ready->write.get(), &c, 1) != 1) return 2;
      // Blocks until the parent closes its end (or dies).
      ::read(release->read.get(), &c, 1);
      return 0;
    });
    // With the parent's copy closed, a child that dies before it reports gives end of file here,
    // so taken_ becomes false instead of the read blocking forever.
    ready->write.reset();
    release_ = std::move(release->write);
    char c = 0;
    taken_ = ::read(ready->read.get(), &c, 1) == 1 && c == 'y';
  }
  ~LockHolder() {
    // pid_ is -1 after Finish or KillNow, so a child that was already reaped is not waited for
    // again.
    if (pid_ > 0) Finish();
  }
  bool taken() const { return taken_; }
  pid_t pid() const { return pid_; }
  // Lets the child exit normally.
  int Finish() {
    // Closing must come before the wait: the child exits only when its read on this pipe ends.
    release_.reset();
    int rc = WaitChild(pid_);
    pid_ = -1;
    return rc;
  }
  void KillNow() {
    ::kill(pid_, SIGKILL);
    // Once the child is reaped its descriptors are closed, so its locks are gone when this
    // returns.
    WaitChild(pid_);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool taken_ = false;
  UniqueFd release_;
};

class LockTest : public testsupport::TempDirTest {};

TEST_F(LockTest, FileLockSeenByAnotherProcessAndReleasedOnExit) {
  std::string path = Path("launcher.lock");
  LockHolder holder([&] {
    auto lock = FileLock::Acquire(path);
    if (!lock.ok()) return false;
    static std::optional<FileLock> kept;  // held for the child's lifetime
    kept.emplace(std::move(*lock));
    return true;
  });
  ASSERT_TRUE(holder.taken());
  EXPECT_EQ(ModeOf(path), 0600u);

  // A lock held elsewhere is not an error here: the call is ok and its optional is empty.
  auto tried = FileLock::TryAcquire(path);
  ASSERT_TRUE(tried.ok()) << tried.error().Message();
  EXPECT_FALSE(tried->has_value()) << "the other process holds it";

  auto [ctx, cancel] = WithTimeout(Context::Background(), milliseconds(60));
  auto start = steady_clock::now();
  auto waited = FileLock::AcquireWait(ctx, path);
  ASSERT_FALSE(waited.ok());
  EXPECT_TRUE(Is(waited.error(), DeadlineExceeded()));
  // Shows that the call waited for its deadline and did not give up at once; the bound leaves 10
  // ms of slack below the 60 ms timeout.
  EXPECT_GE(steady_clock::now() - start, milliseconds(50));
  cancel();

  // A holder killed while holding the lock releases it with its exit.
  auto open = FileLock::Open(path);
  ASSERT_TRUE(open.ok());
  // The failed try shows that this same open file was locked out before the kill, so the later
  // success is due to the holder's death.
  auto taken = open->TryLock();
  ASSERT_TRUE(taken.ok());
  EXPECT_FALSE(*taken);
  holder.KillNow();
  start = steady_clock::now();
  // This context has no deadline, so only the release of the lock can end the wait with success.
  ASSERT_FALSE(open->LockWait(Context::Background()));
  EXPECT_TRUE(open->held());
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(LockTest, FileLockWaitTakesLockSoonAfterRelease) {
  std::string path = Path("launcher.lock");
  auto first = FileLock::Acquire(path);
  ASSERT_TRUE(first.ok());
  // flock locks belong to the open file, so a second open in this process
  // competes like another process would.
  auto second = FileLock::Open(path);
  ASSERT_TRUE(second.ok());
  std::thread releaser([&] {
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_FALSE(first->Unlock());
  });
  auto start = steady_clock::now();
  ASSERT_FALSE(second->LockWait(Context::Background()));
  auto took = steady_clock::now() - start;
  releaser.join();
  // The bound is below the 50 ms sleep because the releaser may already be sleeping when start is
  // taken.
  EXPECT_GE(took, milliseconds(40));
  EXPECT_LT(took, std::chrono::seconds(10));
}

TEST_F(LockTest, FileLockSharedAndExclusive) {
  std::string path = Path("shared.lock");
  auto a = FileLock::Acquire(path, FileLock::Mode::kShared);
  ASSERT_TRUE(a.ok());
  auto b = FileLock::TryAcquire(path, FileLock::Mode::kShared);
  ASSERT_TRUE(b.ok());
  EXPECT_TRUE(b->has_value()) << "shared locks coexist";
  auto c = FileLock::TryAcquire(path, FileLock::Mode::kExclusive);
  ASSERT_TRUE(c.ok());
  EXPECT_FALSE(c->has_value()) << "exclusive waits for the shared holders";
  { FileLock dropped = std::move(*a); }  // closing releases
  // Both shared locks have to go before the exclusive one fits: a's lock was closed along with
  // dropped, and this removes the second.
  b->reset();
  auto d = FileLock::TryAcquire(path, FileLock::Mode::kExclusive);
  ASSERT_TRUE(d.ok());
  EXPECT_TRUE(d->has_value());
}

TEST_F(LockTest, FileLockOpenRefusesNonRegularFile) {
  auto lock = FileLock::Open(dir_);
  EXPECT_FALSE(lock.ok());
}

TEST_F(LockTest, RangeLockHolderSeenFromAnotherProcess) {
  std::string path = Path("daemon.lock");
  // The query must run before the holder starts, because the holder creates the file. It fails on
  // a missing file, while an existing file with no lock gives an empty optional.
  auto none = QueryWriteLockHolder(path, kStart, kLen);
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(IsNotExist(none.error())) << "a missing file is told apart";

  LockHolder holder([&] {
    auto lock = RangeLock::AcquireWrite(path, kStart, kLen, false);
    if (!lock.ok()) return false;
    static std::optional<RangeLock> kept;  // held for the child's lifetime
    kept.emplace(std::move(*lock));
    return true;
  });
  ASSERT_TRUE(holder.taken());

  struct Case {
    off_t start, len;
    bool held;
  } cases[] = {
      {kStart, kLen, true},       // exactly the range
      {kStart + 511, 1, true},    // its last byte
      {kStart - 10, 11, true},    // overlapping its first byte
      {0, 512, false},            // elsewhere in the file
      {kStart + kLen, 1, false},  // just past it
      {kStart - 1, 1, false},     // just before it
  };
  // The ends are exact: start kStart - 10 with length 11 reaches kStart itself and conflicts,
  // while kStart - 1 with length 1 stops one byte short.
  for (const auto& c : cases) {
    auto q = QueryWriteLockHolder(path, c.start, c.len);
    ASSERT_TRUE(q.ok()) << q.error().Message();
    ASSERT_EQ(q->has_value(), c.held) << c.start << "+" << c.len;
    if (c.held) {
      EXPECT_EQ(**q, holder.pid());
    }
  }

  // Unlike FileLock::TryAcquire, a range held by another process comes back as an error, LockHeld.
  auto mine = RangeLock::AcquireWrite(path, kStart, kLen, false);
  ASSERT_FALSE(mine.ok());
  EXPECT_TRUE(Is(mine.error(), LockHeld())) << mine.error().Message();

  // Finish returns only after the child has exited, so the query that follows cannot still meet
  // its lock.
  EXPECT_EQ(holder.Finish(), 0);
  auto after = QueryWriteLockHolder(path, kStart, kLen);
  ASSERT_TRUE(after.ok());
  EXPECT_FALSE(after->has_value()) << "released when the holder exited";
}

TEST_F(LockTest, RangeLockReleasedOnDestroyAndReadLockConflictsWithWrite) {
  std::string path = Path("daemon.lock");
  {
    auto lock = RangeLock::AcquireWrite(path, kStart, kLen, true);
    ASSERT_TRUE(lock.ok()) << lock.error().Message();
    // Another process sees it while it lives.
    pid_t self = ::getpid();
    // The query has to come from a child, since a process is not shown its own record locks. Exit
    // status 0 means that the reported holder is the parent.
    pid_t child = ForkChild([&] {
      auto q = QueryWriteLockHolder(path, kStart, kLen);
      return q.ok() && q->has_value() && **q == self ? 0 : 1;
    });
    EXPECT_EQ(WaitChild(child), 0);
  }
  pid_t child = ForkChild([&] {
    auto q = QueryWriteLockHolder(path, kStart, kLen);
    return q.ok() && !q->has_value() ? 0 : 1;
  });
  EXPECT_EQ(WaitChild(child), 0) << "unlocked once the RangeLock is gone";

  LockHolder reader([&] {
    auto lock = RangeLock::AcquireRead(path, kStart, kLen, false);
    if (!lock.ok()) return false;
    static std::optional<RangeLock> kept;  // held for the child's lifetime
    kept.emplace(std::move(*lock));
    return true;
  });
  ASSERT_TRUE(reader.taken());
  // The query reports whoever would block a write lock, so a read lock counts as well.
  auto q = QueryWriteLockHolder(path, kStart, kLen);
  ASSERT_TRUE(q.ok());
  ASSERT_TRUE(q->has_value());
  EXPECT_EQ(**q, reader.pid());
  auto shared = RangeLock::AcquireRead(path, kStart, kLen, false);
  EXPECT_TRUE(shared.ok()) << "read locks share";
}

}  // namespace
}  // namespace veltra::sys
