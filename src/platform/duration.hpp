// Durations as Go's time.Duration.String writes them, for messages and logs
// that users and peers compare with the daemon's own.
#pragma once

#include <chrono>
#include <string>

namespace veltra {

// Go's time.Duration.String: "0s", "250ms", "1.5s", "1m30s", "2h0m0s", "1µs".
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace veltra
