/*
 * Checks reading and writing of RFC 3339 times, in both directions and at the edges of the ranges.
 * A Timestamp keeps the instant as Unix seconds in UTC plus nanoseconds, and the zone offset
 * beside it, so the offset changes how a time is written but not which instant it is. ParseRFC3339
 * is the full reading and its error texts are compared word for word; ParsePlainUTC is a narrower
 * one that is checked against it. The last test ties both directions to system_clock time points.
 */
#include "platform/rfc3339.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace veltra {
namespace {

using namespace std::chrono_literals;

TEST(RFC3339Test, ParsesInstantsAndOffsets) {
  struct Case {
    std::string in;
    int64_t unixSeconds;
    int32_t nanos;
    int32_t offset;
  };
  // The offset is taken off the written time to get UTC: 15:04:05+07:00 is 08:04:05Z, seven hours
  // fewer in unixSeconds. Nanoseconds count forward from the second even before 1970, so
  // 23:59:59.25 on the last day of 1969 is second -1 plus 250000000, not a negative fraction.
  // Fraction digits past the ninth are accepted, but nanos has no room for them.
  const std::vector<Case> cases = {
      {"1970-01-01T00:00:00Z", 0, 0, 0},
      {"2006-01-02T15:04:05Z", 1136214245, 0, 0},
      {"2006-01-02T15:04:05z", 1136214245, 0, 0},
      {"2006-01-02T15:04:05+07:00", 1136214245 - 7 * 3600, 0, 7 * 3600},
      {"2006-01-02T15:04:05-03:30", 1136214245 + 3 * 3600 + 1800, 0, -(3 * 3600 + 1800)},
      {"2006-01-02T15:04:05.5Z", 1136214245, 500000000, 0},
      {"2006-01-02T15:04:05.123456789Z", 1136214245, 123456789, 0},
      {"2006-01-02T15:04:05.1234567891234Z", 1136214245, 123456789, 0},
      {"1969-12-31T23:59:59.25Z", -1, 250000000, 0},
      {"2000-02-29T00:00:00Z", 951782400, 0, 0},
      {"2024-02-29T12:00:00Z", 1709208000, 0, 0},
      {"0001-01-01T00:00:00Z", -62135596800, 0, 0},
      {"9999-12-31T23:59:59Z", 253402300799, 0, 0},
      {"9999-12-31T23:59:59.999999999Z", 253402300799, 999999999, 0},
      {"0000-03-01T00:00:00Z", -62162035200, 0, 0},
      {"0000-02-29T00:00:00Z", -62162121600, 0, 0},
      {"1970-01-01T00:00:00.000000001Z", 0, 1, 0},
      {"2038-01-19T03:14:08.0Z", 2147483648, 0, 0},
  };
  for (const auto& c : cases) {
    auto t = ParseRFC3339(c.in);
    // An assertion rather than an expectation, because the checks below read the value, which a
    // failed parse does not have.
    ASSERT_TRUE(t.ok()) << c.in << ": " << t.error().Message();
    EXPECT_EQ(t->unixSeconds, c.unixSeconds) << c.in;
    EXPECT_EQ(t->nanos, c.nanos) << c.in;
    EXPECT_EQ(t->offsetSeconds, c.offset) << c.in;
  }
  // Milliseconds count from the second at or before the instant.
  EXPECT_EQ(ParseRFC3339("1969-12-31T23:59:59.25Z")->UnixMilli(), -750);
  // The fraction is 500.9 milliseconds, and the part below a millisecond is cut off, not rounded
  // up to 501.
  EXPECT_EQ(ParseRFC3339("2006-01-02T15:04:05.5009Z")->UnixMilli(), 1136214245500);
}

// The quick reading takes only UTC times with "Z" and reads them as the full
// one does; anything else, valid or not, it leaves to the full reading.
TEST(RFC3339Test, PlainUTCReadsItsFormAsTheFullReadingAndLeavesTheRest) {
  struct Case {
    std::string in;
    bool plain;
  };
  const std::vector<Case> cases = {
      {"1970-01-01T00:00:00Z", true},
      {"2006-01-02T15:04:05.5Z", true},
      {"2006-01-02T15:04:05.1234567891234Z", true},
      {"1969-12-31T23:59:59.25Z", true},
      {"2024-02-29T12:00:00Z", true},
      {"0000-02-29T00:00:00Z", true},
      {"9999-12-31T23:59:59.999999999Z", true},
      // Valid, but not the quick form.
      {"2006-01-02T15:04:05z", false},
      {"2006-01-02T15:04:05+07:00", false},
      // Not valid at all.
      {"2023-02-29T00:00:00Z", false},
      {"2006-13-02T15:04:05Z", false},
      {"2006-01-02T24:04:05Z", false},
      {"2006-01-02T15:60:05Z", false},
      {"2006-01-02T15:04:60Z", false},
      {"2006-01-02T15:04:05.Z", false},
      {"2006-01-02T15:04:05.5xZ", false},
      {"2006-01-02T15:04:05.1234567891x4Z", false},
      {"2006-01-0xT15:04:05Z", false},
      {"2006-01-02 15:04:05Z", false},
      {"2006-01-02T15:04Z", false},
      {"20O6-01-02T15:04:05Z", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // Nonzero start values, so that a field the quick reading forgets to set differs from the full
    // reading, even for the epoch, where all three must be zero.
    Timestamp quick{1, 2, 3};
    ASSERT_EQ(ParsePlainUTC(c.in, quick), c.plain);
    // After a refusal the contents of quick are not checked, so callers should not count on them.
    if (!c.plain) continue;
    auto full = ParseRFC3339(c.in);
    ASSERT_TRUE(full.ok());
    EXPECT_EQ(quick, *full);
  }
}

// A byte that is not a digit at any place of a field is refused, whichever
// field: the bytes just below and above the digits and the high ones too.
TEST(RFC3339Test, PlainUTCRefusesANonDigitAtEveryPlace) {
  const std::string good = "2006-01-02T15:04:05Z";
  Timestamp t{};
  ASSERT_TRUE(ParsePlainUTC(good, t));
  // Stops before the final Z. Together with the skipped separators this leaves the 14 digits, each
  // tried with seven wrong bytes.
  for (size_t place = 0; place + 1 < good.size(); ++place) {
    if (good[place] < '0' || good[place] > '9') continue;
    for (const char c : {'/', ':', 'a', ' ', '\0', '\x80', '\xff'}) {
      // A fresh copy each time, so that exactly one byte is wrong and a refusal can only come from
      // that place.
      std::string bad = good;
      bad[place] = c;
      EXPECT_FALSE(ParsePlainUTC(bad, t)) << "byte " << int(c) << " at " << place;
    }
  }
}

TEST(RFC3339Test, RejectsMalformedAndOutOfRangeFields) {
  struct Case {
    std::string in;
    std::string want;
  };
  // The middle of the messages for text that does not fit the layout. After it come the input
  // still unread and the layout element it was held against: 2006-1-02T15:04:05Z fails at the
  // month, giving "1-02T15:04:05Z" as "01". A field that has the right form but a bad value gets a
  // short "out of range" message instead.
  const std::string as = R"( as "2006-01-02T15:04:05Z07:00": cannot parse )";
  // Years divisible by 100 but not by 400 have no February 29, hence 1900 and 2100 here, while
  // 2000 is among the accepted dates. A leap second, 23:59:60, is refused as out of range. In the
  // last row the input holds a real line feed, and the message must show it as a backslash and an
  // n, in both quoted parts.
  const std::vector<Case> cases = {
      {"", R"(parsing time "")" + as + R"("" as "2006")"},
      {"2006-01-02", R"(parsing time "2006-01-02")" + as + R"("" as "T")"},
      {"2006-01-02 15:04:05Z",
       R"(parsing time "2006-01-02 15:04:05Z")" + as + R"(" 15:04:05Z" as "T")"},
      {"2006-01-02t15:04:05Z",
       R"(parsing time "2006-01-02t15:04:05Z")" + as + R"("t15:04:05Z" as "T")"},
      {"2006-1-02T15:04:05Z",
       R"(parsing time "2006-1-02T15:04:05Z")" + as + R"("1-02T15:04:05Z" as "01")"},
      {"2006-01-02T5:04:05Z",
       R"(parsing time "2006-01-02T5:04:05Z")" + as + R"("5:04:05Z" as "15")"},
      {"2006-01-02T15:04Z", R"(parsing time "2006-01-02T15:04Z")" + as + R"("Z" as ":")"},
      {"2006-01-02T15:04:05", R"(parsing time "2006-01-02T15:04:05")" + as + R"("" as "Z07:00")"},
      {"2006-01-02T15:04:05.Z",
       R"(parsing time "2006-01-02T15:04:05.Z")" + as + R"(".Z" as "Z07:00")"},
      {"2006-01-02T15:04:05,5Z",
       R"(parsing time "2006-01-02T15:04:05,5Z")" + as + R"(",5Z" as "Z07:00")"},
      {"2006-01-02T15:04:05+0700",
       R"(parsing time "2006-01-02T15:04:05+0700")" + as + R"("+0700" as "Z07:00")"},
      {"2006-01-02T15:04:05Zjunk",
       R"(parsing time "2006-01-02T15:04:05Zjunk": extra text: "junk")"},
      {"2006-13-02T15:04:05Z", R"(parsing time "2006-13-02T15:04:05Z": month out of range)"},
      {"2006-00-02T15:04:05Z", R"(parsing time "2006-00-02T15:04:05Z": month out of range)"},
      {"2023-02-29T00:00:00Z", R"(parsing time "2023-02-29T00:00:00Z": day out of range)"},
      {"1900-02-29T00:00:00Z", R"(parsing time "1900-02-29T00:00:00Z": day out of range)"},
      {"2006-04-31T00:00:00Z", R"(parsing time "2006-04-31T00:00:00Z": day out of range)"},
      {"2006-01-00T00:00:00Z", R"(parsing time "2006-01-00T00:00:00Z": day out of range)"},
      {"2006-01-02T24:00:00Z", R"(parsing time "2006-01-02T24:00:00Z": hour out of range)"},
      {"2006-01-02T15:60:00Z", R"(parsing time "2006-01-02T15:60:00Z": minute out of range)"},
      {"2006-12-31T23:59:60Z", R"(parsing time "2006-12-31T23:59:60Z": second out of range)"},
      {"2006-01-02T15:04:05+24:00",
       R"(parsing time "2006-01-02T15:04:05+24:00": time zone offset hour out of range)"},
      {"2006-01-02T15:04:05+01:60",
       R"(parsing time "2006-01-02T15:04:05+01:60": time zone offset minute out of range)"},
      {"2100-02-29T00:00:00Z", R"(parsing time "2100-02-29T00:00:00Z": day out of range)"},
      {"2006-01-02T15:04:05.12a4Z",
       R"(parsing time "2006-01-02T15:04:05.12a4Z")" + as + R"("a4Z" as "Z07:00")"},
      {"2006-01-0:T15:04:05Z",
       R"(parsing time "2006-01-0:T15:04:05Z")" + as + R"("0:T15:04:05Z" as "02")"},
      {"2006-01-02T15:0/:05Z",
       R"(parsing time "2006-01-02T15:0/:05Z")" + as + R"("0/:05Z" as "04")"},
      {"2006-01-02T15:04:05.5Zjunk",
       R"(parsing time "2006-01-02T15:04:05.5Zjunk": extra text: "junk")"},
      {"2006-01-02T15:04:05\n",
       R"(parsing time "2006-01-02T15:04:05\n")" + as + R"("\n" as "Z07:00")"},
  };
  for (const auto& c : cases) {
    auto t = ParseRFC3339(c.in);
    ASSERT_FALSE(t.ok()) << c.in;
    // The whole text is compared, so a change of wording or quoting in the parser has to be
    // matched in the table.
    EXPECT_EQ(t.error().Message(), c.want);
  }
}

TEST(RFC3339Test, FormatsLikeGoLayouts) {
  // The seconds are 15:04:05 in UTC. Formatting adds the offset, so +07:00 shows 22:04:05, and the
  // -09:30 set below shows 05:34:05.
  Timestamp t{1136214245, 120000000, 7 * 3600};
  EXPECT_EQ(FormatRFC3339(t), "2006-01-02T22:04:05+07:00");
  // Trailing zeros of the fraction are dropped: 120000000 nanoseconds are written as .12. With
  // zero nanoseconds the point goes as well, and FormatRFC3339 leaves the fraction out whatever it
  // is.
  EXPECT_EQ(FormatRFC3339Nano(t), "2006-01-02T22:04:05.12+07:00");
  t.offsetSeconds = -(9 * 3600 + 30 * 60);
  EXPECT_EQ(FormatRFC3339Nano(t), "2006-01-02T05:34:05.12-09:30");
  t.offsetSeconds = 0;
  t.nanos = 0;
  EXPECT_EQ(FormatRFC3339Nano(t), "2006-01-02T15:04:05Z");
  // The smallest fraction needs all nine digits, which shows that the leading zeros are kept.
  t.nanos = 1;
  EXPECT_EQ(FormatRFC3339Nano(t), "2006-01-02T15:04:05.000000001Z");
  EXPECT_EQ(FormatRFC3339(t), "2006-01-02T15:04:05Z");
  EXPECT_EQ(FormatRFC3339Nano(Timestamp{-1, 250000000, 0}), "1969-12-31T23:59:59.25Z");
  EXPECT_EQ(FormatRFC3339(Timestamp{-62135596800, 0, 0}), "0001-01-01T00:00:00Z");

  // These texts come back unchanged because they are already in the form the formatter writes: no
  // trailing zeros in the fraction, and Z rather than +00:00 for UTC.
  for (const char* text : {"2006-01-02T15:04:05.999999999-07:00", "2024-02-29T00:00:00.5Z",
                           "1999-12-31T23:59:59+14:00", "0001-01-01T00:00:00Z"}) {
    auto parsed = ParseRFC3339(text);
    ASSERT_TRUE(parsed.ok()) << text;
    EXPECT_EQ(FormatRFC3339Nano(*parsed), text);
  }
}

TEST(RFC3339Test, SystemClockConversions) {
  using std::chrono::system_clock;
  const system_clock::time_point tp = system_clock::time_point(1136214245s + 123ms);
  EXPECT_EQ(FormatRFC3339Nano(tp), "2006-01-02T15:04:05.123Z");
  EXPECT_EQ(FormatRFC3339(tp), "2006-01-02T15:04:05Z");
  // One millisecond before the epoch belongs to second -1 with 999 milliseconds. Dividing toward
  // zero would give second 0 and a negative fraction.
  EXPECT_EQ(FormatRFC3339Nano(system_clock::time_point(-1ms)), "1969-12-31T23:59:59.999Z");

  // The same instant as tp written two hours ahead: 17:04:05.123+02:00 is 15:04:05.123Z. A time
  // point has no zone, so the offset is gone after parsing.
  auto parsed = ParseRFC3339Time("2006-01-02T17:04:05.123+02:00");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(*parsed, tp);
  // The offset passed in is only stored for writing; the instant stays that of tp, shown one hour
  // later as 16:04:05+01:00.
  EXPECT_EQ(Timestamp::FromTimePoint(tp, 3600).offsetSeconds, 3600);
  EXPECT_EQ(FormatRFC3339(Timestamp::FromTimePoint(tp, 3600)), "2006-01-02T16:04:05+01:00");

  // Year 1 parses as a Timestamp but does not fit a nanosecond clock.
  auto early = ParseRFC3339Time("0001-01-01T00:00:00Z");
  ASSERT_FALSE(early.ok());
  // Nanoseconds in 64 bits reach about 292 years to either side of 1970, so year 1 is far outside.
  EXPECT_NE(early.error().Message().find("out of the system clock's range"), std::string::npos);
  EXPECT_FALSE(ParseRFC3339Time("not a time").ok());
}

}  // namespace
}  // namespace veltra
