// The startup watch on a clock of the test's own.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "localdaemon/detail/daemon_log.hpp"
#include "localdaemon/detail/startup_progress.hpp"
#include "localdaemon/detail/timing.hpp"
#include "localdaemon/records.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace veltra::localdaemon {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

class StartupWatchTest : public testsupport::TempDirTest {
 protected:
  StartupWatchTest() {
    timing t;
    t.now = [this] { return now_; };
    timing_.emplace(t);
  }
  void Advance(Clock::duration d) { now_ += d; }
  void Append(std::string_view bytes) {
    FILE* f = std::fopen(log_.c_str(), "a");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }

  Clock::time_point now_ = Clock::time_point() + std::chrono::hours(5);
  std::optional<ScopedTiming> timing_;
  std::string log_ = Path("daemon.log");
};

TEST_F(StartupWatchTest, SteadyGrowthNeverStallsAndSilenceStallsAfterTheLimit) {
  Append("start\n");
  startupProgress watch = watchStartup(dir_);
  EXPECT_EQ(watch.since, 6);
  for (int i = 0; i < 5; ++i) {
    Advance(seconds(59));
    Append("x");
    EXPECT_FALSE(watch.stalled()) << "after growth " << i;
  }
  Advance(seconds(59));
  EXPECT_FALSE(watch.stalled());
  Advance(seconds(1));
  EXPECT_TRUE(watch.stalled());
}

TEST_F(StartupWatchTest, LooksAtMostEveryQuarterSecond) {
  Append("a");
  startupProgress watch = watchStartup(dir_);
  EXPECT_FALSE(watch.stalled());  // the first look happens at once
  Append("bc");
  Advance(milliseconds(249));
  EXPECT_FALSE(watch.stalled());
  EXPECT_EQ(watch.size, 1) << "a second look within 250 ms";
  Advance(milliseconds(1));
  EXPECT_FALSE(watch.stalled());
  EXPECT_EQ(watch.size, 3);
  EXPECT_EQ(watch.progressAt, now_);
}

TEST_F(StartupWatchTest, MissingLogStallsAfterTheLimitFromTheStart) {
  startupProgress watch = watchStartup(dir_);
  EXPECT_EQ(watch.since, 0);
  EXPECT_FALSE(watch.info.has_value());
  Advance(seconds(60) - milliseconds(300));
  EXPECT_FALSE(watch.stalled());
  Advance(milliseconds(300));
  EXPECT_TRUE(watch.stalled());
}

TEST_F(StartupWatchTest, TruncationIsNoProgressButLaterGrowthIs) {
  Append(std::string(100, 'x'));
  startupProgress watch = watchStartup(dir_);
  ASSERT_EQ(::truncate(log_.c_str(), 10), 0);
  Advance(seconds(30));
  EXPECT_FALSE(watch.stalled());
  EXPECT_EQ(watch.size, 10);
  EXPECT_EQ(watch.progressAt, now_ - seconds(30));
  Append("0123456789");  // to 20 bytes: past the new size, below the old
  Advance(seconds(29));
  EXPECT_FALSE(watch.stalled());
  EXPECT_EQ(watch.progressAt, now_);
  Advance(seconds(60));
  EXPECT_TRUE(watch.stalled());
}

TEST_F(StartupWatchTest, RotationIsProgressAndMovesTheStart) {
  Append(std::string(5000, 'o'));
  startupProgress watch = watchStartup(dir_);
  EXPECT_EQ(watch.since, 5000);
  Advance(seconds(59));
  EXPECT_FALSE(watch.stalled());
  // A new file in the log's place, shorter than the old one.
  const std::string kept = "kept tail\n";
  ASSERT_FALSE(replaceLog(log_, kept + std::string(kLogRotationMarker) + "new"));
  Advance(seconds(59));
  EXPECT_FALSE(watch.stalled());
  EXPECT_EQ(watch.since, static_cast<int64_t>(kept.size() + kLogRotationMarker.size()));
  EXPECT_EQ(watch.progressAt, now_);
  EXPECT_EQ(logSince(watch.path, watch.since), "new");
}

TEST_F(StartupWatchTest, WatchFromAnEarlierLook) {
  Append("0123456789");
  auto earlier = statLog(log_);
  // Kept open, as the old daemon keeps its log, so that its inode number
  // cannot come back for a replacement.
  FILE* old = std::fopen(log_.c_str(), "r");
  ASSERT_NE(old, nullptr);
  ASSERT_TRUE(earlier);
  EXPECT_EQ(watchStartupFrom(dir_, earlier, 4).since, 4);
  EXPECT_EQ(watchStartupFrom(dir_, earlier, 50).since, 10) << "at most the current size";
  EXPECT_EQ(watchStartupFrom(dir_, std::nullopt, 3).since, 3);

  const std::string kept = "tail\n";
  ASSERT_FALSE(replaceLog(log_, kept + std::string(kLogRotationMarker) + "fresh output"));
  EXPECT_EQ(watchStartupFrom(dir_, earlier, 4).since,
            static_cast<int64_t>(kept.size() + kLogRotationMarker.size()));
  ASSERT_FALSE(replaceLog(log_, "no marker at all"));
  EXPECT_EQ(watchStartupFrom(dir_, earlier, 4).since, 0);
  std::fclose(old);
}

TEST_F(StartupWatchTest, RefusalStatuses) {
  Append("an earlier daemon\n");
  startupProgress watch = watchStartup(dir_);
  // Nothing written since the start: no log part.
  Error quiet = watch.refusal(78, dir_);
  ASSERT_TRUE(quiet);
  EXPECT_EQ(As<LocalError>(quiet)->Cause.Message(),
            "daemon refused its home: home upgraded by a newer veltra (exit 78)");

  Append("home is locked by pid 9\n");
  Error err = watch.refusal(75, dir_);
  ASSERT_TRUE(err);
  const auto* local = As<LocalError>(err);
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(local->Kind, KindStartupFailed);
  EXPECT_EQ(local->HomeDir, dir_);
  EXPECT_EQ(local->Cause.Message(),
            "daemon refused its home: home in use (exit 75):\nhome is locked by pid 9");
  for (int status : {0, 1, 74, 76, 77, 79, 255}) {
    EXPECT_FALSE(watch.refusal(status, dir_)) << status;
  }
}

TEST_F(StartupWatchTest, LogSinceReadsAtMost4096TrimmedBytes) {
  Append("head");
  Append("  \n" + std::string(5000, 'z'));
  EXPECT_EQ(logSince(log_, 4), std::string(4096 - 3, 'z'));
  EXPECT_EQ(logSince(log_, 0).substr(0, 4), "head");
  EXPECT_EQ(logSince(log_, 5004 + 3), "");
  EXPECT_EQ(logSince(log_, 1 << 20), "") << "past the end";
  EXPECT_EQ(logSince(log_, -1), "");
  EXPECT_EQ(logSince(Path("missing"), 0), "");
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  EXPECT_EQ(logSince(Path("fifo"), 0), "") << "a FIFO is not waited on";
}

}  // namespace
}  // namespace veltra::localdaemon
