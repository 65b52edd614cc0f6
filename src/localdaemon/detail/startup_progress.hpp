// The startup watch: a start is hung only when daemon.log has not grown for
// the stall limit. The watch also remembers where this start's output begins
// in the log, follows a rotation of the log, and turns the daemon's refusal
// exit statuses into a readable error.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/error.hpp"

namespace veltra::localdaemon {

// The identity and size of daemon.log at one look.
struct logFileInfo {
  dev_t dev = 0;
  ino_t ino = 0;
  int64_t size = 0;

  bool sameFile(const logFileInfo& other) const { return dev == other.dev && ino == other.ino; }
};

// The file information of path (following links), or nullopt when it cannot
// be examined (missing included).
std::optional<logFileInfo> statLog(const std::string& path);

// One waiting caller's watch of daemon.log. Holds no open file.
struct startupProgress {
  using Clock = std::chrono::steady_clock;

  Clock::time_point progressAt;                // when progress was last seen
  std::optional<Clock::time_point> checkedAt;  // when the log was last looked at; never at first
  std::optional<logFileInfo> info;             // the log at the last look; absent until seen
  std::function<Clock::time_point()> now;      // the clock; empty means the steady clock
  std::string path;                            // daemon.log in the home
  int64_t size = 0;                            // the log's size at the last look
  int64_t since = 0;                           // where this start's output begins
  // Limits taken from the lifecycle timing when the watch starts.
  std::chrono::milliseconds checkInterval{250};
  std::chrono::milliseconds stallLimit{60000};

  // Looks at the log (at most every checkInterval) and says whether it has
  // not grown for stallLimit. A rotation counts as progress.
  bool stalled();
  // A LocalError startup_failed for the daemon's refusal statuses (75 home in
  // use, 78 home upgraded by a newer veltra), quoting this start's log
  // output; empty for any other status.
  Error refusal(int exitStatus, const std::string& home) const;
  // The current time from the record's clock.
  Clock::time_point clock() const;
};

// A watch of home's daemon.log starting now, with `since` at the log's
// current size.
startupProgress watchStartup(const std::string& home);

// The same, with `since` at offset (at most the current size); when earlier
// names another file than the log now, the log was rotated in between and
// `since` is just after the rotation marker.
startupProgress watchStartupFrom(const std::string& home, std::optional<logFileInfo> earlier,
                                 int64_t offset);

// At most 4096 bytes of path from offset, trimmed; "" when it cannot be read.
std::string logSince(const std::string& path, int64_t offset);

}  // namespace veltra::localdaemon
