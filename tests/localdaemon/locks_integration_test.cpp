// The home locks, held by child processes: fcntl range locks belong to a
// process, so only another process's lock is visible to the queries.
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "localdaemon/detail/discovery.hpp"
#include "localdaemon/detail/locks.hpp"
#include "localdaemon/detail/timing.hpp"
#include "localdaemon/locks.hpp"
#include "platform/sys/fd.hpp"
#include "platform/sys/lock.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace veltra::localdaemon {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A child process that holds a lock until released or killed.
class Holder {
 public:
  enum class Kind { kRange, kFlock };

  Holder(const std::string& path, Kind kind, off_t start = 0, off_t len = 0) {
    auto ready = sys::MakePipe();
    auto release = sys::MakePipe();
    EXPECT_TRUE(ready.ok() && release.ok());
    int readyW = ready->write.get();
    int releaseR = release->read.get();
    int releaseW = release->write.get();
    pid_ = testsupport::ForkChild([&]() -> int {
      // Only the parent may keep the release pipe's write end open.
      ::close(releaseW);
      std::optional<sys::RangeLock> range;
      std::optional<sys::FileLock> file;
      if (kind == Kind::kRange) {
        auto lock = sys::RangeLock::AcquireWrite(path, start, len, false);
        if (!lock.ok()) return 3;
        range.emplace(std::move(lock).value());
      } else {
        auto lock = sys::FileLock::Acquire(path);
        if (!lock.ok()) return 3;
        file.emplace(std::move(lock).value());
      }
      char c = 'r';
      if (::write(readyW, &c, 1) != 1) return 4;
      (void)!::read(releaseR, &c, 1);  // returns when the parent closes its end
      return 0;
    });
    ready->write.reset();
    release->read.reset();
    release_ = std::move(release->write);
    char c = 0;
    EXPECT_EQ(::read(ready->read.get(), &c, 1), 1) << "the child did not take its lock";
  }
  ~Holder() {
    if (pid_ > 0) Release();
  }
  pid_t pid() const { return pid_; }
  // Lets the child exit and waits for it.
  void Release() {
    release_.reset();
    EXPECT_EQ(testsupport::WaitChild(pid_), 0);
    pid_ = -1;
  }
  void Kill() {
    ::kill(pid_, SIGKILL);
    testsupport::WaitChild(pid_);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  sys::UniqueFd release_;
};

class HomeLockTest : public testsupport::TempDirTest {
 protected:
  std::string lock_ = Path("daemon.lock");
};

TEST_F(HomeLockTest, MissingLockFileIsFree) {
  EXPECT_FALSE(HomeHeld(dir_));
  EXPECT_FALSE(ownsHome(dir_, ::getpid()));
  EXPECT_FALSE(HomeHeld(Path("no-such-home")));
}

TEST_F(HomeLockTest, RangeHolderIsNamedByItsPid) {
  testsupport::WriteFile(lock_, "", 0644);
  EXPECT_FALSE(HomeHeld(dir_)) << "an unlocked file";
  Holder holder(lock_, Holder::Kind::kRange, kDaemonLockStart, kDaemonLockLength);
  EXPECT_TRUE(HomeHeld(dir_));
  EXPECT_TRUE(ownsHome(dir_, holder.pid()));
  EXPECT_FALSE(ownsHome(dir_, holder.pid() + 1));
  holder.Release();
  EXPECT_FALSE(HomeHeld(dir_));
  EXPECT_FALSE(ownsHome(dir_, 0));
}

TEST_F(HomeLockTest, OnlyTheDaemonRangeCounts) {
  struct Case {
    const char* name;
    off_t start;
    off_t len;
    bool held;
  } cases[] = {
      {"before the range", 0, kDaemonLockStart, false},
      {"after the range", kDaemonLockStart + kDaemonLockLength, 100, false},
      {"its last byte", kDaemonLockStart + kDaemonLockLength - 1, 1, true},
      {"its first byte", kDaemonLockStart, 1, true},
      {"the whole file", 0, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Holder holder(lock_, Holder::Kind::kRange, c.start, c.len);
    EXPECT_EQ(HomeHeld(dir_), c.held);
    EXPECT_EQ(ownsHome(dir_, holder.pid()), c.held);
  }
}

TEST_F(HomeLockTest, DoubtCountsAsHeld) {
  // A FIFO in the lock's place must not hang the test, and is no answer.
  ASSERT_EQ(::mkfifo(lock_.c_str(), 0600), 0);
  EXPECT_TRUE(HomeHeld(dir_));
  EXPECT_TRUE(ownsHome(dir_, 12345));
  ASSERT_EQ(::unlink(lock_.c_str()), 0);

  if (::geteuid() != 0) {
    testsupport::WriteFile(lock_, "", 0);
    EXPECT_TRUE(HomeHeld(dir_));
    EXPECT_TRUE(ownsHome(dir_, 12345));
  }
}

TEST_F(HomeLockTest, RecordedDaemonIsGoneOnlyWithoutProcessAndLock) {
  pid_t gone = testsupport::ForkChild([] { return 0; });
  testsupport::WaitChild(gone);
  EXPECT_TRUE(recordedDaemonGone(dir_, gone));
  EXPECT_FALSE(recordedDaemonGone(dir_, ::getpid())) << "a living process";
  if (::geteuid() != 0) {
    EXPECT_FALSE(recordedDaemonGone(dir_, 1)) << "a process we may not signal";
  }
  {
    // The process is gone but something still holds the home.
    Holder holder(lock_, Holder::Kind::kRange, kDaemonLockStart, kDaemonLockLength);
    EXPECT_FALSE(recordedDaemonGone(dir_, gone));
  }
  EXPECT_TRUE(recordedDaemonGone(dir_, gone));
}

class LauncherLockTest : public testsupport::TempDirTest {
 protected:
  std::string home_ = Path("a/b/home");
  std::string lock_ = home_ + "/launcher.lock";
};

TEST_F(LauncherLockTest, CreatesPrivateHomeAndLockFile) {
  auto file = acquireLauncher(Context::Background(), home_);
  ASSERT_TRUE(file.ok()) << file.error().Message();
  EXPECT_TRUE(file->held());
  EXPECT_EQ(testsupport::ModeOf(home_), 0700u);
  EXPECT_EQ(testsupport::ModeOf(Path("a")), 0700u);
  EXPECT_EQ(testsupport::ModeOf(lock_), 0600u);
  // The lock is exclusive to this open file.
  auto other = sys::FileLock::Open(lock_);
  ASSERT_TRUE(other.ok());
  auto taken = tryLauncherLock(*other);
  ASSERT_TRUE(taken.ok());
  EXPECT_FALSE(*taken);
}

TEST_F(LauncherLockTest, WaitsForTheHolderAndTakesTheLockSoonAfterRelease) {
  testsupport::MakeDirs(home_);
  Holder holder(lock_, Holder::Kind::kFlock);
  std::atomic<bool> done{false};
  Clock::time_point acquiredAt;
  Result<sys::FileLock> result = New("not run");
  std::thread waiter([&] {
    result = acquireLauncher(Context::Background(), home_);
    acquiredAt = Clock::now();
    done = true;
  });
  std::this_thread::sleep_for(milliseconds(150));
  EXPECT_FALSE(done.load());
  const Clock::time_point released = Clock::now();
  holder.Release();
  waiter.join();
  ASSERT_TRUE(result.ok()) << result.error().Message();
  // Taken after the release, not left waiting; how soon is the poll's
  // business (10 ms), which a loaded machine stretches.
  EXPECT_LT(acquiredAt - released, std::chrono::seconds(10));
}

TEST_F(LauncherLockTest, KilledHolderReleasesAtOnce) {
  testsupport::MakeDirs(home_);
  Holder holder(lock_, Holder::Kind::kFlock);
  holder.Kill();
  timing t;
  t.poll = std::chrono::seconds(60);  // a second look would show as a long wait
  ScopedTiming slow(t);
  const auto start = Clock::now();
  auto file = acquireLauncher(Context::Background(), home_);
  ASSERT_TRUE(file.ok()) << file.error().Message();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
}

TEST_F(LauncherLockTest, StalledLogEndsTheWaitWithItsText) {
  testsupport::MakeDirs(home_);
  Holder holder(lock_, Holder::Kind::kFlock);
  // A clock that moves a second at every look: sixty looks without growth.
  auto fake = std::make_shared<Clock::time_point>(Clock::time_point() + std::chrono::hours(1));
  timing t;
  t.poll = milliseconds(1);
  t.now = [fake] { return *fake += std::chrono::seconds(1); };
  ScopedTiming quick(t);
  auto file = acquireLauncher(Context::Background(), home_);
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error().Message(), "launcher made no startup log progress for 1m0s; check " +
                                        home_ +
                                        "/daemon.log before retrying: context deadline exceeded");
  EXPECT_TRUE(Is(file.error(), DeadlineExceeded()));
}

TEST_F(LauncherLockTest, GrowingLogKeepsTheWaitAlive) {
  // Real time, with the stall limit cut to 300 ms: the holder's log grows
  // every 50 ms for a second, far beyond the limit, and the wait lasts.
  testsupport::MakeDirs(home_);
  const std::string log = home_ + "/daemon.log";
  testsupport::WriteFile(log, "", 0600);
  timing t;
  t.stallLimit = milliseconds(300);
  t.stallCheck = milliseconds(20);
  ScopedTiming quick(t);
  Holder holder(lock_, Holder::Kind::kFlock);
  std::thread writer([&] {
    for (int i = 0; i < 20; ++i) {
      std::this_thread::sleep_for(milliseconds(50));
      FILE* f = std::fopen(log.c_str(), "a");
      if (f) {
        std::fputs("x\n", f);
        std::fclose(f);
      }
    }
    holder.Release();
  });
  const auto start = Clock::now();
  auto file = acquireLauncher(Context::Background(), home_);
  writer.join();
  ASSERT_TRUE(file.ok()) << file.error().Message();
  EXPECT_GE(Clock::now() - start, milliseconds(900));
  file = New("released");

  // Without growth the same limit ends the wait.
  Holder silent(lock_, Holder::Kind::kFlock);
  const auto silentStart = Clock::now();
  auto stalled = acquireLauncher(Context::Background(), home_);
  ASSERT_FALSE(stalled.ok());
  EXPECT_NE(stalled.error().Message().find("made no startup log progress for 300ms"),
            std::string::npos)
      << stalled.error().Message();
  EXPECT_LT(Clock::now() - silentStart, milliseconds(2000));
}

TEST_F(LauncherLockTest, EndedContextAndUnusableFilesFail) {
  testsupport::MakeDirs(home_);
  Holder holder(lock_, Holder::Kind::kFlock);
  auto [ctx, cancel] = WithTimeout(Context::Background(), milliseconds(50));
  auto file = acquireLauncher(ctx, home_);
  cancel();
  ASSERT_FALSE(file.ok());
  EXPECT_TRUE(Is(file.error(), DeadlineExceeded()));
  holder.Release();

  // A FIFO as launcher.lock is refused, not waited on.
  ASSERT_EQ(::unlink(lock_.c_str()), 0);
  ASSERT_EQ(::mkfifo(lock_.c_str(), 0600), 0);
  file = acquireLauncher(Context::Background(), home_);
  EXPECT_FALSE(file.ok());

  // A home that cannot be made.
  testsupport::WriteFile(Path("file"), "", 0600);
  file = acquireLauncher(Context::Background(), Path("file/home"));
  EXPECT_FALSE(file.ok());
}

TEST(PollWaitTest, WaitsThePollOrEndsWithTheContext) {
  timing t;
  t.poll = milliseconds(30);
  ScopedTiming s(t);
  const auto start = Clock::now();
  EXPECT_FALSE(waitForPoll(Context::Background()));
  EXPECT_GE(Clock::now() - start, milliseconds(30));
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  EXPECT_TRUE(Is(waitForPoll(ctx), ContextCanceled()));
}

}  // namespace
}  // namespace veltra::localdaemon
