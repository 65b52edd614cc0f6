/*
 * Converts between RFC 3339 text, Timestamp (UTC seconds, nanoseconds and the offset to display)
 * and the system clock's time points. ParseRFC3339 tries ParsePlainUTC first and falls back to a
 * field-by-field parse that accepts offsets and builds the error messages. Both parsers turn dates
 * into day counts through daysFromCivil, and formatting goes back through civilFromDays.
 * Nanoseconds count forward from unixSeconds, also before 1970, which is why FromTimePoint and the
 * formatter divide with floorDiv.
 */
#include "platform/rfc3339.hpp"

#include <fmt/format.h>

#include <iterator>

#include "platform/quote.hpp"

namespace veltra {

namespace {

constexpr std::string_view kRFC3339Layout = "2006-01-02T15:04:05Z07:00";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// month must be 1 to 12, as it indexes the table; both parsers check it before calling.
int daysIn(int month, int64_t year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && isLeap(year)) return 29;
  return kDays[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March, so the leap day comes last and the month lengths follow one
  // formula. 1970-01-01 becomes year 1969, day 306: era 4, yoe 369, doe 135080, and 4 * 146097 +
  // 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Civil {
  int64_t year;
  int month, day;
};

Civil civilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365, so that the last day of an era, doe 146096,
  // gives 145999 / 365 = 399 and not 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2), m, d};
}

// Rounds toward negative infinity where C++ division truncates toward zero: -1 by 86400 gives -1,
// which leaves second 86399 of the previous day.
int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

Error cannotParse(std::string_view value, std::string_view rest, std::string_view layoutElem) {
  return New("parsing time " + Quote(value) + " as " + Quote(kRFC3339Layout) + ": cannot parse " +
             Quote(rest) + " as " + Quote(layoutElem));
}

Error outOfRange(std::string_view value, std::string_view what) {
  return New("parsing time " + Quote(value) + ": " + std::string(what) + " out of range");
}

// Reads exactly `digits` decimal digits at pos.
bool fixedNumber(std::string_view s, size_t pos, size_t digits, int& out) {
  if (pos + digits > s.size()) return false;
  int v = 0;
  for (size_t i = 0; i < digits; ++i) {
    if (!isDigit(s[pos + i])) return false;
    v = v * 10 + (s[pos + i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

// In one straight pass: a listing reads thousands of times.
bool ParsePlainUTC(std::string_view s, Timestamp& t) {
  const size_t n = s.size();
  // The length test comes first because the fixed positions are read without further checks; 20 is
  // the length of 2006-01-02T15:04:05Z.
  if (n < 20 || s[n - 1] != 'Z' || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' ||
      s[16] != ':') {
    return false;
  }
  const auto digit = [&](size_t i) __attribute__((always_inline)) {
    // Characters below '0' wrap to large unsigned values, so one comparison with 9 catches both
    // sides.
    return static_cast<unsigned>(static_cast<unsigned char>(s[i]) - '0');
  };
  // The fields read in line and their bytes checked together, with one
  // branch for them all: a call and a branch per field cost as much as the
  // rest of the parse.
  unsigned notDigit = 0;
  const auto two = [&](size_t i) __attribute__((always_inline)) {
    const unsigned a = digit(i), b = digit(i + 1);
    notDigit |= static_cast<unsigned>(a > 9) | static_cast<unsigned>(b > 9);
    return static_cast<int>(a * 10 + b);
  };
  const int century = two(0), year2 = two(2), month = two(5), day = two(8), hour = two(11),
            minute = two(14), second = two(17);
  if (notDigit != 0) return false;
  const int year = century * 100 + year2;
  // daysIn stands last so that the short circuit shields its table from a bad month.
  if (month < 1 || month > 12 || hour > 23 || minute > 59 || second > 59 || day < 1 ||
      day > daysIn(month, year)) {
    return false;
  }
  int32_t nanos = 0;
  if (n > 20) {
    // A fraction of at least one digit, then the "Z".
    if (s[19] != '.' || n == 21) return false;
    int digits = 0;
    for (size_t i = 20; i + 1 < n; ++i) {
      const unsigned d = digit(i);
      if (d >= 10) return false;
      // Precision beyond nanoseconds is dropped.
      if (digits < 9) {
        nanos = nanos * 10 + static_cast<int32_t>(d);
        ++digits;
      }
    }
    // Scales a short fraction up to nanoseconds: .25 is read as 25 and multiplied by ten seven
    // times to 250000000.
    for (; digits < 9; ++digits) nanos *= 10;
  }
  // t is written only from here on, so a rejected text leaves it unchanged.
  t.unixSeconds = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  t.nanos = nanos;
  t.offsetSeconds = 0;
  return true;
}

Result<Timestamp> ParseRFC3339(std::string_view text) {
  // A false result only means the text is not in the plain form; the parse below decides whether
  // it is an error and which.
  if (Timestamp plain; ParsePlainUTC(text, plain)) return plain;
  size_t pos = 0;
  auto rest = [&] { return text.substr(pos); };
  auto literal = [&](char c) {
    if (pos < text.size() && text[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  };
  int year, month, day, hour, minute, second;
  if (!fixedNumber(text, pos, 4, year)) return cannotParse(text, rest(), "2006");
  pos += 4;
  if (!literal('-')) return cannotParse(text, rest(), "-");
  if (!fixedNumber(text, pos, 2, month)) return cannotParse(text, rest(), "01");
  pos += 2;
  if (month < 1 || month > 12) return outOfRange(text, "month");
  if (!literal('-')) return cannotParse(text, rest(), "-");
  if (!fixedNumber(text, pos, 2, day)) return cannotParse(text, rest(), "02");
  pos += 2;
  if (!literal('T')) return cannotParse(text, rest(), "T");
  if (!fixedNumber(text, pos, 2, hour)) return cannotParse(text, rest(), "15");
  pos += 2;
  if (hour > 23) return outOfRange(text, "hour");
  if (!literal(':')) return cannotParse(text, rest(), ":");
  if (!fixedNumber(text, pos, 2, minute)) return cannotParse(text, rest(), "04");
  pos += 2;
  if (minute > 59) return outOfRange(text, "minute");
  if (!literal(':')) return cannotParse(text, rest(), ":");
  if (!fixedNumber(text, pos, 2, second)) return cannotParse(text, rest(), "05");
  pos += 2;
  if (second > 59) return outOfRange(text, "second");

  int32_t nanos = 0;
  // A point without a digit after it is not consumed, so the zone check below reports it as the
  // unreadable part.
  if (pos + 1 < text.size() && text[pos] == '.' && isDigit(text[pos + 1])) {
    ++pos;
    int digits = 0;
    while (pos < text.size() && isDigit(text[pos])) {
      // Precision beyond nanoseconds is dropped.
      if (digits < 9) {
        nanos = nanos * 10 + (text[pos] - '0');
        ++digits;
      }
      ++pos;
    }
    for (; digits < 9; ++digits) nanos *= 10;
  }

  int32_t offset = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else {
    int oh, om;
    // The length test guards the direct reads at pos and pos + 3, and pos stays put until the
    // whole offset is accepted, so that rest() shows it from its sign.
    if (pos + 6 > text.size() || (text[pos] != '+' && text[pos] != '-') ||
        !fixedNumber(text, pos + 1, 2, oh) || text[pos + 3] != ':' ||
        !fixedNumber(text, pos + 4, 2, om)) {
      return cannotParse(text, rest(), "Z07:00");
    }
    if (oh > 23) return outOfRange(text, "time zone offset hour");
    if (om > 59) return outOfRange(text, "time zone offset minute");
    offset = (oh * 60 + om) * 60;
    if (text[pos] == '-') offset = -offset;
    pos += 6;
  }
  if (pos < text.size()) {
    return New("parsing time " + Quote(text) + ": extra text: " + Quote(rest()));
  }
  // The day waits until here, so a bad offset or extra text is reported first.
  if (day < 1 || day > daysIn(month, year)) return outOfRange(text, "day");

  Timestamp t;
  // Subtracting the offset turns local time into UTC: 12:00+02:00 is stored as 10:00 with offset
  // 7200.
  t.unixSeconds =
      daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
  t.nanos = nanos;
  t.offsetSeconds = offset;
  return t;
}

Result<std::chrono::system_clock::time_point> Timestamp::TimePoint() const {
  using Clock = std::chrono::system_clock;
  using Rep = Clock::duration::rep;
  // Ticks per second. The nanoseconds are later divided by what one tick holds: by 1 on a
  // nanosecond clock, by 1000 on a microsecond clock, which drops the finer digits.
  constexpr auto kPerSecond = static_cast<Rep>(Clock::period::den / Clock::period::num);
  static_assert(Clock::period::num == 1);
  Rep ticks;
  if (__builtin_mul_overflow(static_cast<Rep>(unixSeconds), kPerSecond, &ticks) ||
      __builtin_add_overflow(ticks, static_cast<Rep>(nanos) / (1'000'000'000 / kPerSecond),
                             &ticks)) {
    return New("time " + FormatRFC3339Nano(*this) + " is out of the system clock's range");
  }
  return Clock::time_point(Clock::duration(ticks));
}

Timestamp Timestamp::FromTimePoint(std::chrono::system_clock::time_point t, int32_t offsetSeconds) {
  const int64_t ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  Timestamp out;
  // One nanosecond before 1970 becomes second -1 with nanos 999999999, not a negative fraction.
  out.unixSeconds = floorDiv(ns, 1'000'000'000);
  out.nanos = static_cast<int32_t>(ns - out.unixSeconds * 1'000'000'000);
  out.offsetSeconds = offsetSeconds;
  return out;
}

Result<std::chrono::system_clock::time_point> ParseRFC3339Time(std::string_view text) {
  VELTRA_ASSIGN_OR_RETURN(Timestamp t, ParseRFC3339(text));
  return t.TimePoint();
}

namespace {

std::string formatRFC3339(const Timestamp& t, bool withNanos) {
  const int64_t local = t.unixSeconds + t.offsetSeconds;
  const int64_t days = floorDiv(local, 86400);
  const int64_t secOfDay = local - days * 86400;
  const Civil c = civilFromDays(days);
  std::string out;
  out.reserve(36);
  fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month,
                 c.day, secOfDay / 3600, secOfDay / 60 % 60, secOfDay % 60);
  if (withNanos && t.nanos != 0) {
    char frac[10];
    int32_t v = t.nanos;
    // Filled from the right so that leading zeros survive: 5000000 gives 005000000, then trimmed
    // to .005.
    for (int i = 8; i >= 0; --i) {
      frac[i] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    int len = 9;
    while (len > 0 && frac[len - 1] == '0') --len;
    out.push_back('.');
    out.append(frac, static_cast<size_t>(len));
  }
  if (t.offsetSeconds == 0) {
    out.push_back('Z');
  } else {
    int32_t off = t.offsetSeconds;
    char sign = '+';
    // The sign is split off first, since division and remainder of a negative offset would give
    // negative parts; -19800 prints as -05:30.
    if (off < 0) {
      sign = '-';
      off = -off;
    }
    fmt::format_to(std::back_inserter(out), "{}{:02}:{:02}", sign, off / 3600, off / 60 % 60);
  }
  return out;
}

}  // namespace

// The fraction is cut off, not rounded: 59.9 seconds print as 59.
std::string FormatRFC3339(const Timestamp& t) { return formatRFC3339(t, false); }
std::string FormatRFC3339Nano(const Timestamp& t) { return formatRFC3339(t, true); }
std::string FormatRFC3339(std::chrono::system_clock::time_point t) {
  return formatRFC3339(Timestamp::FromTimePoint(t), false);
}
std::string FormatRFC3339Nano(std::chrono::system_clock::time_point t) {
  return formatRFC3339(Timestamp::FromTimePoint(t), true);
}

}  // namespace veltra
