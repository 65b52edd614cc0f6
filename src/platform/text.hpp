// Text helpers that reproduce the formats users and peers see: Go-style
// quoting and durations, exit statuses, base64, RFC 3339 times and byte sizes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace veltra {

// ---- UTF-8 ----------------------------------------------------------------

// One decoded code point. An invalid or truncated sequence decodes as U+FFFD
// with width 1, so a caller can step over bad input byte by byte.
struct DecodedRune {
  char32_t rune;
  size_t width;
};
inline constexpr char32_t kRuneError = 0xFFFD;

// Decodes the first code point of s ({U+FFFD, 0} for an empty s). Overlong
// forms, surrogates and values above U+10FFFF are invalid.
DecodedRune DecodeRune(std::string_view s);
bool ValidUTF8(std::string_view s);

// Whether a and b are equal when ASCII letters are compared without case
// (header names, URL schemes).
bool EqualFoldASCII(std::string_view a, std::string_view b);

// Unicode white space (the White_Space property, as Go's unicode.IsSpace).
bool IsSpaceRune(char32_t r);
// s without leading and trailing Unicode white space (Go's strings.TrimSpace).
std::string_view TrimSpace(std::string_view s);
void AppendRune(std::string& out, char32_t r);

// Printable as Go's strconv.IsPrint sees it: letters, marks, numbers,
// punctuation, symbols and the ASCII space.
bool IsPrint(char32_t r);

// ---- Quoting, truncation ----------------------------------------------------

// A double-quoted literal with Go escapes ("%q"): \a \b \f \n \r \t \v \\ \",
// \xNN for other ASCII controls and for bytes that are not valid UTF-8,
// \uNNNN / \UNNNNNNNN for other unprintable code points; printable Unicode is
// kept as it is.
std::string Quote(std::string_view s);
void AppendQuoted(std::string& out, std::string_view s);

// The first n code points of s (an invalid byte counts as one), like "%.Ns".
std::string_view TruncateRunes(std::string_view s, size_t n);

// ---- Durations and processes ------------------------------------------------

// Go's time.Duration.String: "0s", "250ms", "1.5s", "1m30s", "2h0m0s", "1µs".
std::string FormatDuration(std::chrono::nanoseconds d);

// The name Go gives a signal ("interrupt", "killed", "terminated", ...), or
// "signal N" for one without a name.
std::string SignalName(int signal);

// Go's os.ProcessState.String for a wait status: "exit status 2",
// "signal: killed", "signal: aborted (core dumped)", "stop signal: stopped",
// "continued".
std::string ExitStatusText(int waitStatus);

// ---- Byte sizes -------------------------------------------------------------

// Binary units with one decimal: "1023 B", "1.0 KiB", "1.5 KiB", "1024.0 KiB",
// "3.2 MiB", up to "TiB".
std::string FormatBytes(int64_t n);

// Decimal units without a space, for narrow places: "999B", "1.5kB", "2.0MB".
std::string FormatBytesCompact(int64_t n);

// ---- Base64 -----------------------------------------------------------------

// The four encodings of RFC 4648: standard or URL-safe alphabet, with or
// without "=" padding.
struct Base64Encoding {
  bool url = false;
  bool padded = true;
};
inline constexpr Base64Encoding kStdEncoding{false, true};
inline constexpr Base64Encoding kURLEncoding{true, true};
inline constexpr Base64Encoding kRawStdEncoding{false, false};
inline constexpr Base64Encoding kRawURLEncoding{true, false};

size_t Base64EncodedLen(size_t n, Base64Encoding enc = kStdEncoding);
void Base64Append(std::string& out, std::string_view data, Base64Encoding enc = kStdEncoding);
std::string Base64Encode(std::string_view data, Base64Encoding enc);

inline std::string Base64Encode(std::string_view data) { return Base64Encode(data, kStdEncoding); }
inline std::string Base64URLEncode(std::string_view data) {
  return Base64Encode(data, kURLEncoding);
}
inline std::string Base64RawEncode(std::string_view data) {
  return Base64Encode(data, kRawStdEncoding);
}
inline std::string Base64RawURLEncode(std::string_view data) {
  return Base64Encode(data, kRawURLEncoding);
}

// Strict decoding: characters outside the alphabet (white space included),
// missing or misplaced padding, padding in a raw encoding and non-zero unused
// bits fail with "illegal base64 data at input byte N".
Result<std::string> Base64Decode(std::string_view text, Base64Encoding enc);

inline Result<std::string> Base64Decode(std::string_view text) {
  return Base64Decode(text, kStdEncoding);
}
inline Result<std::string> Base64URLDecode(std::string_view text) {
  return Base64Decode(text, kURLEncoding);
}
inline Result<std::string> Base64RawDecode(std::string_view text) {
  return Base64Decode(text, kRawStdEncoding);
}
inline Result<std::string> Base64RawURLDecode(std::string_view text) {
  return Base64Decode(text, kRawURLEncoding);
}

// ---- RFC 3339 times ---------------------------------------------------------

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
Result<std::chrono::system_clock::time_point> ParseRFC3339Time(std::string_view text);

// Go's time.RFC3339 (whole seconds) and time.RFC3339Nano (fraction with
// trailing zeros trimmed) in the timestamp's own offset.
std::string FormatRFC3339(const Timestamp& t);
std::string FormatRFC3339Nano(const Timestamp& t);
// The same in UTC.
std::string FormatRFC3339(std::chrono::system_clock::time_point t);
std::string FormatRFC3339Nano(std::chrono::system_clock::time_point t);

}  // namespace veltra
