// Opening and rotating daemon.log, and making it ready for a runtime whose
// output it is.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "localdaemon/daemon_log.hpp"
#include "localdaemon/detail/daemon_log.hpp"
#include "platform/sys/files.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace veltra::localdaemon {
namespace {

using testsupport::ModeOf;
using testsupport::WriteFile;

// 32 MiB, the largest size at which the log is still left as it is. The tests step over it by a
// single byte, so it has to match the limit that openDaemonLog compares against.
constexpr size_t kThreshold = 33554432;
const std::string kMarker(kLogRotationMarker);

// size bytes of lines of lineLength bytes each (the last one maybe cut).
std::string Lines(size_t size, size_t lineLength) {
  // lineLength counts the line feed and must be at least 1, as 0 would wrap around here.
  // Lines(33554433, 100) gives 335544 full lines and then 33 bytes without a line feed.
  std::string line(lineLength - 1, 'l');
  line += '\n';
  std::string out;
  // The loop below overshoots by less than one line, so this much room avoids reallocating many
  // megabytes.
  out.reserve(size + lineLength);
  while (out.size() < size) out += line;
  out.resize(size);
  return out;
}

std::string Read(const std::string& path) {
  // The limit is 64 MiB, twice kThreshold, so that the largest log written here can be read back
  // whole. A failed read is recorded as a test failure and then looks like an empty file.
  auto bytes = sys::ReadFileLimited(path, 64u << 20);
  EXPECT_TRUE(bytes.ok()) << path;
  return bytes.ok() ? *bytes : std::string();
}

// True if suffix ends whole and begins at the start of one of its lines. In "ab\ncd\n" the suffix
// "cd\n" passes because index 6 - 3 - 1 = 2 holds a line feed, while "d\n" fails because index 3
// holds 'c'.
bool StartsAtLineStart(const std::string& whole, const std::string& suffix) {
  if (suffix.size() > whole.size()) return false;
  if (whole.compare(whole.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
  // The size comparison has to come first: for equal sizes the index would wrap below zero.
  return suffix.size() == whole.size() || whole[whole.size() - suffix.size() - 1] == '\n';
}

bool NoTemporaryLeft(const std::string& dir) {
  for (const auto& name : testsupport::Entries(dir)) {
    // rfind with position 0 matches only at the front of the name, so daemon-log.lock, which stays
    // behind on purpose, does not count.
    if (name.rfind(".daemon-log-", 0) == 0) return false;
  }
  return true;
}

class DaemonLogTest : public testsupport::TempDirTest {
 protected:
  // Opens the log, appends text through the returned handle and closes it.
  void OpenAndAppend(std::string_view text) {
    auto fd = openDaemonLog(dir_);
    ASSERT_TRUE(fd.ok()) << fd.error().Message();
    // WriteAll returns an Error that is true on failure, hence ASSERT_FALSE. A failed ASSERT
    // leaves only this helper, and the calling test goes on.
    ASSERT_FALSE(sys::WriteAll(fd->get(), text.data(), text.size()));
  }
  std::string log_ = Path("daemon.log");
  std::string tail_ = Path("daemon.log.1");
};

TEST_F(DaemonLogTest, MissingLogIsCreatedPrivateWithItsLockFile) {
  // Appending nothing still opens the log, which is enough to create both files.
  OpenAndAppend("");
  EXPECT_EQ(Read(log_), "");
  EXPECT_EQ(ModeOf(log_), 0600u);
  EXPECT_EQ(ModeOf(Path("daemon-log.lock")), 0600u);
  EXPECT_EQ(Read(Path("daemon-log.lock")), "");
  EXPECT_FALSE(testsupport::Exists(tail_));
}

TEST_F(DaemonLogTest, LogAtTheThresholdIsOnlyAppendedTo) {
  // Exactly kThreshold bytes: rotation needs a log larger than the threshold, not one equal to it.
  const std::string old = Lines(kThreshold, 100);
  WriteFile(log_, old, 0600);
  OpenAndAppend("Z");
  EXPECT_FALSE(testsupport::Exists(tail_));
  const std::string now = Read(log_);
  ASSERT_EQ(now.size(), kThreshold + 1);
  EXPECT_EQ(now.back(), 'Z');
}

TEST_F(DaemonLogTest, LogOverTheThresholdIsRotated) {
  const std::string old = Lines(kThreshold + 1, 100);
  // The mode is wider than 0600 so that the checks below can tell that rotation makes the new log
  // private.
  WriteFile(log_, old, 0644);
  OpenAndAppend("new daemon\n");

  const std::string kept = Read(tail_);
  EXPECT_TRUE(StartsAtLineStart(old, kept));
  EXPECT_LE(kept.size(), kLogKeptTail);
  // The kept tail is cut forward to a line start. With lines of 100 bytes that costs at most 99,
  // so a greater loss would mean that whole lines were dropped.
  EXPECT_GT(kept.size(), kLogKeptTail - 100);
  EXPECT_EQ(ModeOf(tail_), 0600u);

  const std::string now = Read(log_);
  // 11 is the length of "new daemon\n". Without this check the subtraction on the next line could
  // wrap around.
  ASSERT_GT(now.size(), kMarker.size() + 11);
  const std::string prefix = now.substr(0, now.size() - kMarker.size() - 11);
  EXPECT_EQ(now.substr(prefix.size()), kMarker + "new daemon\n");
  // The new log opens with the end of what went to daemon.log.1, so the newest old lines are in
  // both files, followed by the marker and then by the new daemon's output.
  EXPECT_TRUE(StartsAtLineStart(kept, prefix));
  EXPECT_LE(prefix.size(), kLogNewPrefix);
  EXPECT_GT(prefix.size(), kLogNewPrefix - 100);
  EXPECT_EQ(ModeOf(log_), 0600u);
  // The offset points just past the marker, where the output of the new daemon begins.
  EXPECT_EQ(rotatedLogStart(log_), static_cast<int64_t>(prefix.size() + kMarker.size()));
  EXPECT_TRUE(NoTemporaryLeft(dir_));

  // The new log is below the threshold: opening again changes nothing.
  OpenAndAppend("again\n");
  EXPECT_EQ(Read(tail_), kept);
  EXPECT_EQ(Read(log_), now + "again\n");
}

TEST_F(DaemonLogTest, TailWithoutLineFeedKeepsNothing) {
  // The only line feed is at offset 10, far ahead of the part that would be kept. With no line
  // start in that part, both the tail and the new log's prefix come out empty.
  WriteFile(log_, "first line\n" + std::string(kThreshold, 'a'), 0600);
  OpenAndAppend("");
  EXPECT_EQ(Read(tail_), "");
  EXPECT_EQ(Read(log_), kMarker);
  EXPECT_EQ(rotatedLogStart(log_), static_cast<int64_t>(kMarker.size()));
}

TEST_F(DaemonLogTest, ShortKeptTailStartsTheNewLogWhole) {
  // 15 + 500000 + 4 = 500019 bytes, little enough to be carried into the new log in full. The
  // unfinished last line "end" is kept too.
  const std::string last = "the last lines\n" + std::string(500000, 'b') + "\nend";
  WriteFile(log_, std::string(kThreshold, 'a') + "\n" + last, 0600);
  OpenAndAppend("");
  EXPECT_EQ(Read(tail_), last);
  EXPECT_EQ(Read(log_), last + kMarker);
}

TEST_F(DaemonLogTest, IrregularLogIsRefusedByName) {
  ASSERT_EQ(::mkdir(log_.c_str(), 0700), 0);
  auto fd = openDaemonLog(dir_);
  ASSERT_FALSE(fd.ok());
  EXPECT_EQ(fd.error().Message(), "daemon log is not a regular file: " + log_);
  // The name has to be free again before the FIFO can take it.
  ASSERT_EQ(::rmdir(log_.c_str()), 0);

  // A FIFO must be refused without waiting for a writer.
  ASSERT_EQ(::mkfifo(log_.c_str(), 0600), 0);
  fd = openDaemonLog(dir_);
  ASSERT_FALSE(fd.ok());
  EXPECT_EQ(fd.error().Message(), "daemon log is not a regular file: " + log_);
}

TEST_F(DaemonLogTest, FailedTailReplacementLeavesTheLogWhole) {
  const std::string old = Lines(kThreshold + 1, 100);
  WriteFile(log_, old, 0600);
  // daemon.log.1 as a directory that is not empty: the rename over it fails.
  testsupport::MakeDirs(tail_ + "/inside");
  auto fd = openDaemonLog(dir_);
  EXPECT_FALSE(fd.ok());
  // The full size shows that the log is not replaced until its tail is in place. In the other
  // order, this failure would lose the old lines.
  EXPECT_EQ(Read(log_).size(), old.size());
  EXPECT_TRUE(NoTemporaryLeft(dir_));
}

TEST_F(DaemonLogTest, ReplaceLogLeavesNoTemporaryFileOnFailure) {
  const std::string target = Path("target");
  ASSERT_FALSE(replaceLog(target, "content"));
  EXPECT_EQ(Read(target), "content");
  EXPECT_EQ(ModeOf(target), 0600u);

  // The rename fails.
  testsupport::MakeDirs(Path("busy/inside"));
  EXPECT_TRUE(replaceLog(Path("busy"), "content"));
  EXPECT_TRUE(NoTemporaryLeft(dir_));

  // The write fails: a child whose file size limit is below the content.
  pid_t child = testsupport::ForkChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    // A write past 16 bytes now fails with an error, since SIGXFSZ is ignored. The limit holds for
    // the whole process and a lowered hard limit cannot normally be raised again, so this runs in
    // a child.
    struct rlimit limit = {16, 16};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
    Error err = replaceLog(target, std::string(1000, 'w'));
    // Here an error is the wanted result and gives exit status 0. Status 4 means that the write
    // went through, and 3 that the limit could not be set.
    return err ? 0 : 4;
  });
  EXPECT_EQ(testsupport::WaitChild(child), 0);
  EXPECT_TRUE(NoTemporaryLeft(dir_));
  EXPECT_EQ(Read(target), "content") << "the old file stays as it was";

  // No directory to create the temporary file in.
  EXPECT_TRUE(replaceLog(Path("missing/target"), "x"));
}

TEST_F(DaemonLogTest, RotatedLogStart) {
  EXPECT_EQ(rotatedLogStart(Path("missing")), 0);
  WriteFile(log_, "no marker here\n", 0600);
  EXPECT_EQ(rotatedLogStart(log_), 0);

  // The second marker ends at 1 + 2 bytes of text plus two marker lengths, which is the offset
  // expected below.
  WriteFile(log_, "a" + kMarker + "bb" + kMarker + "new", 0600);
  EXPECT_EQ(rotatedLogStart(log_), static_cast<int64_t>(3 + 2 * kMarker.size()))
      << "the last marker counts";

  // A marker that ends exactly at the end of the window is found; one that
  // ends a byte later is not.
  const size_t window = kLogMarkerWindow;
  // The filler and the marker add up to exactly window bytes, so the result equals window. One
  // more 'x' puts the marker's last byte outside, and the file then counts as having no marker.
  WriteFile(log_, std::string(window - kMarker.size(), 'x') + kMarker + "tail", 0600);
  EXPECT_EQ(rotatedLogStart(log_), static_cast<int64_t>(window));
  WriteFile(log_, std::string(window - kMarker.size() + 1, 'x') + kMarker, 0600);
  EXPECT_EQ(rotatedLogStart(log_), 0);
}

TEST_F(DaemonLogTest, OpeningWaitsForAnotherProcessHoldingTheLogLock) {
  auto ready = sys::MakePipe();
  auto release = sys::MakePipe();
  ASSERT_TRUE(ready.ok() && release.ok());
  const int readyW = ready->write.get();
  const int releaseR = release->read.get();
  // The child must close its copy of this end, or its own read on the release pipe would never see
  // end of file.
  const int releaseW = release->write.get();
  pid_t holder = testsupport::ForkChild([&] {
    ::close(releaseW);
    // The lock is held by this local until the lambda returns, which happens only after the parent
    // closes the release pipe.
    auto lock = lockDaemonLog(dir_);
    if (!lock.ok()) return 3;
    char c = 'r';
    if (::write(readyW, &c, 1) != 1) return 4;
    (void)!::read(releaseR, &c, 1);
    return 0;
  });
  // With the parent's copy closed, a child that dies early makes the read below return 0 instead
  // of blocking for good.
  ready->write.reset();
  release->read.reset();
  char c = 0;
  ASSERT_EQ(::read(ready->read.get(), &c, 1), 1);

  std::atomic<bool> opened{false};
  std::thread opener([&] {
    auto fd = openDaemonLog(dir_);
    EXPECT_TRUE(fd.ok());
    opened = true;
  });
  // Gives an open that wrongly ignores the lock time to finish. A slow thread cannot make the next
  // check fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(opened.load()) << "opened while another process held daemon-log.lock";
  // Closing the last write end wakes the child with end of file. It then returns and drops the
  // lock, and the opener can go on.
  release->write.reset();
  opener.join();
  EXPECT_TRUE(opened.load());
  EXPECT_EQ(testsupport::WaitChild(holder), 0);
}

TEST_F(DaemonLogTest, ReadersDoNotWaitOnAFifo) {
  ASSERT_EQ(::mkfifo(log_.c_str(), 0600), 0);
  // A blocking open for reading would hang here, as the FIFO has no writer. It counts as a log
  // without a marker.
  EXPECT_EQ(rotatedLogStart(log_), 0);
}

// Compares descriptors and paths by inode, which shows whether a stream was moved to another file
// or left where it was.
class PrepareDaemonLogTest : public testsupport::TempDirTest {
 protected:
  std::string log_ = Path("daemon.log");
  struct Identity {
    dev_t dev;
    ino_t ino;
    bool append;
  };
  static Identity Of(int fd) {
    struct stat st {};
    EXPECT_EQ(::fstat(fd, &st), 0);
    return {st.st_dev, st.st_ino, (::fcntl(fd, F_GETFL) & O_APPEND) != 0};
  }
  static Identity OfPath(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return {st.st_dev, st.st_ino, false};
  }
};

TEST_F(PrepareDaemonLogTest, OnlyTheStreamOnTheLogIsReplaced) {
  WriteFile(log_, "earlier\n", 0600);
  // Opened without O_APPEND and with close-on-exec, the opposite of what the replaced descriptor
  // must have, so both changes can be seen.
  sys::UniqueFd out(::open(log_.c_str(), O_WRONLY | O_CLOEXEC));
  sys::UniqueFd err(::open(Path("elsewhere").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(out && err);
  const Identity errBefore = Of(err.get());

  ASSERT_FALSE(prepareDaemonLog(dir_, out.get(), err.get()));
  const Identity outAfter = Of(out.get());
  EXPECT_TRUE(outAfter.append) << "the reopened log appends";
  EXPECT_EQ(outAfter.ino, OfPath(log_).ino);
  const Identity errAfter = Of(err.get());
  EXPECT_EQ(errAfter.ino, errBefore.ino);
  EXPECT_FALSE(errAfter.append);
  // The replacement is no close-on-exec copy: the runtime inherits it.
  EXPECT_EQ(::fcntl(out.get(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST_F(PrepareDaemonLogTest, OutputElsewhereLeavesTheLogAlone) {
  // Large enough to be rotated if it were opened, so the unchanged size, mode and missing lock
  // file show that it was not touched.
  WriteFile(log_, std::string(kThreshold + 10, 'a'), 0644);
  sys::UniqueFd out(::open(Path("out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  sys::UniqueFd err(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  ASSERT_FALSE(prepareDaemonLog(dir_, out.get(), err.get()));
  EXPECT_EQ(Read(log_).size(), kThreshold + 10);
  EXPECT_FALSE(testsupport::Exists(Path("daemon-log.lock"))) << "the log was not even opened";
  EXPECT_EQ(ModeOf(log_), 0644u);
  // A descriptor that cannot be examined is skipped.
  ASSERT_FALSE(prepareDaemonLog(dir_, 1000, 1001));
}

TEST_F(PrepareDaemonLogTest, MissingLogIsNoOutput) {
  ASSERT_FALSE(prepareDaemonLog(dir_, 1, 2));
  EXPECT_TRUE(testsupport::Entries(dir_).empty());
  // A home that cannot be looked into is an error.
  WriteFile(Path("file"), "", 0600);
  // Looking for daemon.log below a regular file fails with ENOTDIR, not ENOENT, and so does not
  // pass as a missing log.
  EXPECT_TRUE(prepareDaemonLog(Path("file"), 1, 2));
}

TEST_F(PrepareDaemonLogTest, LargeLogThatIsTheOutputIsRotatedAndFollowed) {
  WriteFile(log_, Lines(kThreshold + 5000, 80), 0600);
  const Identity before = OfPath(log_);
  // PrepareDaemonLog takes no descriptors and works on the process's own stdout and stderr, so a
  // child stands in for the runtime. Each nonzero status names the step that failed.
  pid_t child = testsupport::ForkChild([&] {
    int fd = ::open(log_.c_str(), O_WRONLY | O_APPEND);
    if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0 || ::dup2(fd, STDERR_FILENO) < 0) return 3;
    ::close(fd);
    if (PrepareDaemonLog(dir_)) return 4;
    const char text[] = "runtime output\n";
    if (::write(STDOUT_FILENO, text, sizeof text - 1) != sizeof text - 1) return 5;
    if (::write(STDERR_FILENO, "err\n", 4) != 4) return 6;
    return 0;
  });
  ASSERT_EQ(testsupport::WaitChild(child), 0);
  // A new inode means that the log was replaced, not truncated. Streams still on the old file
  // would write where daemon.log no longer leads.
  EXPECT_NE(OfPath(log_).ino, before.ino);
  const std::string now = Read(log_);
  // Beyond the prefix there are only the marker and 15 + 4 bytes of output, for which 200 is
  // ample.
  EXPECT_LT(now.size(), kLogNewPrefix + 200);
  const std::string expectedEnd = kMarker + "runtime output\nerr\n";
  ASSERT_GE(now.size(), expectedEnd.size());
  EXPECT_EQ(now.substr(now.size() - expectedEnd.size()), expectedEnd);
  EXPECT_TRUE(testsupport::Exists(Path("daemon.log.1")));
}

}  // namespace
}  // namespace veltra::localdaemon
