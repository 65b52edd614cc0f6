/*
 * Watches the daemon's log during a start, so that the start counts as stalled only once the log
 * has stopped growing, and quotes that log when the daemon refuses its home. watchStartup or
 * watchStartupFrom takes the starting point, stalled is then polled and moves it forward, and
 * refusal quotes the log from since onwards. A log replaced on the way is noticed by its file
 * identity, which resets since.
 */
#include "localdaemon/detail/startup_progress.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "localdaemon/detail/daemon_log.hpp"
#include "localdaemon/detail/timing.hpp"
#include "localdaemon/records.hpp"
#include "platform/strings.hpp"
#include "platform/sys/files.hpp"

namespace veltra::localdaemon {

std::optional<logFileInfo> statLog(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return logFileInfo{st.st_dev, st.st_ino, static_cast<int64_t>(st.st_size)};
}

// Between checks the answer is false even if the last check found a stall.
bool startupProgress::stalled() {
  const Clock::time_point t = clock();
  if (checkedAt && t - *checkedAt < checkInterval) return false;
  checkedAt = t;
  // Without a log nothing is updated, so the time counts towards the stall.
  if (auto current = statLog(path)) {
    if (info && !info->sameFile(*current)) {
      // A new file in the log's place: the log was rotated by a start.
      since = rotatedLogStart(path);
      // The new file may be smaller than the old one, and the growth test below would then miss
      // it.
      progressAt = t;
    }
    info = current;
    if (current->size > size) progressAt = t;
    size = current->size;
  }
  return t - progressAt >= stallLimit;
}

Error startupProgress::refusal(int exitStatus, const std::string& home) const {
  std::string_view reason;
  // These are the statuses for which the systemd unit turns off restarts; other ones give an empty
  // error.
  if (exitStatus == 75) {
    reason = "home in use";
  } else if (exitStatus == 78) {
    reason = "home upgraded by a newer veltra";
  } else {
    return {};
  }
  std::string text = fmt::format("daemon refused its home: {} (exit {})", reason, exitStatus);
  if (std::string log = logSince(path, since); !log.empty()) {
    text += ":\n";
    text += log;
  }
  return NewLocalError(KindStartupFailed, home, New(std::move(text)));
}

startupProgress::Clock::time_point startupProgress::clock() const {
  return now ? now() : Clock::now();
}

startupProgress watchStartup(const std::string& home) {
  const timing& limits = Timing();
  startupProgress watch;
  watch.now = limits.now;
  watch.checkInterval = limits.stallCheck;
  watch.stallLimit = limits.stallLimit;
  watch.path = home + "/daemon.log";
  watch.progressAt = watch.clock();
  if (auto current = statLog(watch.path)) {
    watch.info = current;
    watch.size = current->size;
  }
  watch.since = watch.size;
  return watch;
}

startupProgress watchStartupFrom(const std::string& home, std::optional<logFileInfo> earlier,
                                 int64_t offset) {
  startupProgress watch = watchStartup(home);
  // With offset 500 and a log of 200 bytes, since becomes 200.
  watch.since = std::min(watch.size, offset);
  if (earlier && watch.info && !watch.info->sameFile(*earlier)) {
    watch.since = rotatedLogStart(watch.path);
  }
  return watch;
}

std::string logSince(const std::string& path, int64_t offset) {
  if (offset < 0) return {};
  // Without blocking: a FIFO at the log's path must not hang an error report.
  auto fd = sys::OpenNoBlock(path, O_RDONLY);
  if (!fd.ok()) return {};
  if (::lseek(fd->get(), static_cast<off_t>(offset), SEEK_SET) < 0) return {};
  // Reads at most 4096 bytes from offset on, so a longer log loses its end, not its beginning.
  constexpr size_t kLimit = 4096;
  std::string text(kLimit, '\0');
  size_t got = 0;
  while (got < kLimit) {
    const ssize_t n = ::read(fd->get(), text.data() + got, kLimit - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  text.resize(got);
  return std::string(TrimSpace(text));
}

}  // namespace veltra::localdaemon
