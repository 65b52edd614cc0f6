// RFC 3339 times as the daemon writes them: strict parsing with Go's error
// texts, formatting in Go's RFC3339 and RFC3339Nano layouts, and a timestamp
// that keeps the zone offset it was written in.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace veltra {

// An instant with the zone offset it was written in. Years 0000 to 9999 fit,
// which is more than a system_clock time point can hold.
struct Timestamp {
  int64_t unixSeconds = 0;    // whole seconds since 1970-01-01T00:00:00Z (floor)
  int32_t nanos = 0;          // 0 to 999,999,999 after unixSeconds
  int32_t offsetSeconds = 0;  // east of UTC; 0 is written as "Z"

  int64_t UnixMilli() const { return unixSeconds * 1000 + nanos / 1'000'000; }
  // The instant on the system clock; error when it lies outside its range.
  Result<std::chrono::system_clock::time_point> TimePoint() const;

  static Timestamp FromTimePoint(std::chrono::system_clock::time_point t,
                                 int32_t offsetSeconds = 0);

  friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

// "2006-01-02T15:04:05Z", "...05.123+02:00": "T" between date and time,
// seconds required, an optional fraction of one or more digits (beyond
// nanoseconds dropped), "Z" (or "z") or a "±hh:mm" offset. Fields are range
// checked (leap years included; a second of 60 is refused).
Result<Timestamp> ParseRFC3339(std::string_view text);
// The form times are almost always written in, "2006-01-02T15:04:05Z" with
// or without a fraction, read into t as ParseRFC3339 reads it, for callers
// that read many and need no error. False for any other text, a field out of
// range included; ParseRFC3339 then gives the answer, with its error.
bool ParsePlainUTC(std::string_view text, Timestamp& t);
Result<std::chrono::system_clock::time_point> ParseRFC3339Time(std::string_view text);

// Go's time.RFC3339 (whole seconds) and time.RFC3339Nano (fraction with
// trailing zeros trimmed) in the timestamp's own offset.
std::string FormatRFC3339(const Timestamp& t);
std::string FormatRFC3339Nano(const Timestamp& t);
// The same in UTC.
std::string FormatRFC3339(std::chrono::system_clock::time_point t);
std::string FormatRFC3339Nano(std::chrono::system_clock::time_point t);

}  // namespace veltra
