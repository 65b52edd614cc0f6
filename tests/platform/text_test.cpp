/*
 * Checks the text helpers: quoting, UTF-8 decoding and cutting, durations, wait statuses, byte
 * sizes, Base64 and RFC 3339 times. Most tests walk a table of inputs and exact expected strings,
 * so a change of a single character in the output shows up. Formatters are compared with literal
 * text, and the Base64 and time functions are also run in both directions. The parsers return a
 * result that has to be tested with ok() before its value is read, and their error messages are
 * checked as closely as their values.
 */
#include "platform/text.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utf8proc.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

namespace veltra {
namespace {

using namespace std::chrono_literals;

// ---- Quote ----------------------------------------------------------------

TEST(QuoteTest, MatchesGoQuoting) {
  // Both fields are std::string so that they can hold a NUL byte; the NUL row passes its length of
  // 1, because a bare literal would give an empty string.
  struct Case {
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0", 1), R"("\x00")"},
      {"\x1b[31mred", R"("\x1b[31mred")"},
      {"\x7f", R"("\x7f")"},
      // Printable non-ASCII stays as it is.
      {"h\xc3\xa9llo \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
       "\"h\xc3\xa9llo \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80\""},
      {"e\xcc\x81", "\"e\xcc\x81\""},        // combining acute accent
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // a real U+FFFD is printable
      // Unprintable code points.
      {"\xc2\x85", R"("\u0085")"},              // C1 control
      {"\xc2\xa0", R"("\u00a0")"},              // no-break space
      {"\xc2\xad", R"("\u00ad")"},              // soft hyphen
      {"\xe2\x80\xa8", R"("\u2028")"},          // line separator
      {"\xef\xbb\xbf", R"("\ufeff")"},          // byte order mark
      {"\xee\x80\x80", R"("\ue000")"},          // private use
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},  // language tag
      {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},  // unassigned
      // Bytes that are not UTF-8, one escape per byte.
      {"\xff", R"("\xff")"},
      {"a\xc3", R"("a\xc3")"},                        // truncated at the end
      {"\xc3(", R"("\xc3(")"},                        // bad continuation
      {"\xc0\xaf", R"("\xc0\xaf")"},                  // overlong '/'
      {"\xe0\x80\xaf", R"("\xe0\x80\xaf")"},          // overlong, three bytes
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // surrogate
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // above U+10FFFF
      {"\xe2\x82", R"("\xe2\x82")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Quote(c.in), c.want) << "input bytes: " << c.in;
  }
}

TEST(QuoteTest, AppendKeepsWhatIsThere) {
  // The existing text must stay in front, and its "=" must not be quoted.
  std::string out = "value=";
  AppendQuoted(out, "a\nb");
  EXPECT_EQ(out, R"(value="a\nb")");
}

// The printable table is generated; utf8proc is the reference it came from.
TEST(IsPrintTest, AgreesWithUnicodeCategoriesForEveryCodePoint) {
  // Letters, marks, numbers, punctuation and symbols.
  constexpr utf8proc_category_t kPrintable[] = {
      UTF8PROC_CATEGORY_LU, UTF8PROC_CATEGORY_LL, UTF8PROC_CATEGORY_LT, UTF8PROC_CATEGORY_LM,
      UTF8PROC_CATEGORY_LO, UTF8PROC_CATEGORY_MN, UTF8PROC_CATEGORY_MC, UTF8PROC_CATEGORY_ME,
      UTF8PROC_CATEGORY_ND, UTF8PROC_CATEGORY_NL, UTF8PROC_CATEGORY_NO, UTF8PROC_CATEGORY_PC,
      UTF8PROC_CATEGORY_PD, UTF8PROC_CATEGORY_PS, UTF8PROC_CATEGORY_PE, UTF8PROC_CATEGORY_PI,
      UTF8PROC_CATEGORY_PF, UTF8PROC_CATEGORY_PO, UTF8PROC_CATEGORY_SM, UTF8PROC_CATEGORY_SC,
      UTF8PROC_CATEGORY_SK, UTF8PROC_CATEGORY_SO,
  };
  // Counts all mismatches but prints the first ten, so that a broken table does not flood the log.
  int mismatches = 0;
  for (char32_t r = 0; r <= 0x10FFFF; ++r) {
    // The plain space is the one printable space: its category is not in the list above, so it is
    // set here.
    bool want = r == 0x20;
    // Surrogates are not looked up; want stays false for them.
    if (!want && (r < 0xD800 || r > 0xDFFF)) {
      const auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(r));
      want = std::find(std::begin(kPrintable), std::end(kPrintable), cat) != std::end(kPrintable);
    }
    if (IsPrint(r) != want && ++mismatches <= 10) {
      // IsPrint differs from want here, so !want is the value it returned.
      ADD_FAILURE() << "U+" << std::hex << static_cast<uint32_t>(r) << " IsPrint=" << !want;
    }
  }
  EXPECT_EQ(mismatches, 0);
  // One past the last code point: input beyond the range is refused too.
  EXPECT_FALSE(IsPrint(0x110000));
}

TEST(UTF8Test, DecodeAndValidate) {
  EXPECT_TRUE(ValidUTF8(""));
  EXPECT_TRUE(ValidUTF8("abc \xc3\xa9 \xf0\x9f\x98\x80"));
  // ED BF BF would decode to U+DFFF, a surrogate.
  EXPECT_FALSE(ValidUTF8("\xed\xbf\xbf"));
  EXPECT_FALSE(ValidUTF8("ok\xf0\x9f\x98"));
  // The width is the number of bytes used, so the "!" after the emoji is not counted.
  DecodedRune d = DecodeRune("\xf0\x9f\x98\x80!");
  EXPECT_EQ(d.rune, U'\U0001F600');
  EXPECT_EQ(d.width, 4u);
  // Width 0 tells empty input from a bad byte, which has width 1. A loop that advances by the
  // width must therefore stop at the end of the text itself.
  EXPECT_EQ(DecodeRune("").width, 0u);
  // A cut sequence uses up one byte, not all three, so decoding can resume at the very next byte.
  d = DecodeRune("\xf0\x9f\x98");
  EXPECT_EQ(d.rune, kRuneError);
  EXPECT_EQ(d.width, 1u);

  std::string out;
  for (char32_t r : {U'a', U'\u00e9', U'\u65e5', U'\U0001F600'}) AppendRune(out, r);
  EXPECT_EQ(out, "a\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80");
  out.clear();
  // A surrogate has no UTF-8 form; U+FFFD, the bytes EF BF BD, is written in its place.
  AppendRune(out, 0xD800);
  EXPECT_EQ(out, "\xef\xbf\xbd");
}

TEST(TruncateRunesTest, CountsCodePointsNotBytes) {
  EXPECT_EQ(TruncateRunes("abcdef", 3), "abc");
  // A limit above the length returns the text as it is, without padding.
  EXPECT_EQ(TruncateRunes("ab", 12), "ab");
  EXPECT_EQ(TruncateRunes("\xc3\xa9\xc3\xa9\xc3\xa9", 2), "\xc3\xa9\xc3\xa9");
  // One code point of four bytes is kept whole with a limit of 1.
  EXPECT_EQ(TruncateRunes("\xf0\x9f\x98\x80x", 1), "\xf0\x9f\x98\x80");
  // A stray byte counts as one, and a sequence is never cut in half.
  EXPECT_EQ(TruncateRunes("\xff\xfe"
                          "abc",
                          3),
            "\xff\xfe"
            "a");
  EXPECT_EQ(TruncateRunes("abc", 0), "");
}

// ---- Durations --------------------------------------------------------------

TEST(FormatDurationTest, MatchesGoDurationString) {
  // Nanoseconds are the finest unit here, and the coarser chrono literals in the table convert to
  // them without loss.
  struct Case {
    std::chrono::nanoseconds d;
    std::string want;
  };
  // Below one second a single unit is used, with a fraction where needed: 1100ns is 1.1 of the
  // micro unit, whose sign is the bytes C2 B5. From one minute up, the smaller units are written
  // even when zero, so 300s gives "5m0s". The last row has no positive counterpart in 64 bits: its
  // magnitude ends in 808, one more than INT64_MAX, so plain negation would overflow.
  const std::vector<Case> cases = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {999ns, "999ns"},
      {1000ns, "1\xc2\xb5s"},
      {1100ns, "1.1\xc2\xb5s"},
      {2200us, "2.2ms"},
      {250ms, "250ms"},
      {1500ms, "1.5s"},
      {1s, "1s"},
      {90s, "1m30s"},
      {300s, "5m0s"},
      {1h, "1h0m0s"},
      {2h, "2h0m0s"},
      {3h + 25min + 45s + 500ms, "3h25m45.5s"},
      {1h + 1ns, "1h0m0.000000001s"},
      {-1500ms, "-1.5s"},
      {-1ns, "-1ns"},
      {std::chrono::nanoseconds(INT64_MAX), "2562047h47m16.854775807s"},
      {std::chrono::nanoseconds(INT64_MIN), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDuration(c.d), c.want) << c.d.count() << "ns";
  }
}

// ---- Exit statuses ------------------------------------------------------------

TEST(ExitStatusTextTest, FormatsEveryKindOfWaitStatus) {
  struct Case {
    // A raw status as waitpid stores it, not an exit code.
    int status;
    std::string want;
  };
  // On Linux the exit code sits in bits 8 to 15, so 2 << 8 is exit status 2. Otherwise the low
  // seven bits hold the signal that ended the process, and 0x80 marks a core dump. A low byte of
  // 0x7F means stopped, with the stop signal in the next byte; the trap row adds event 1 in bit
  // 16. 0xFFFF stands for continued. A signal without a name, as in the row with 34, is shown by
  // its number.
  const std::vector<Case> cases = {
      {0, "exit status 0"},
      {2 << 8, "exit status 2"},
      {255 << 8, "exit status 255"},
      {SIGKILL, "signal: killed"},
      {SIGTERM, "signal: terminated"},
      {SIGINT, "signal: interrupt"},
      {SIGHUP, "signal: hangup"},
      {SIGSEGV | 0x80, "signal: segmentation fault (core dumped)"},
      {SIGABRT | 0x80, "signal: aborted (core dumped)"},
      {34, "signal: signal 34"},
      {(SIGSTOP << 8) | 0x7F, "stop signal: stopped (signal)"},
      {(SIGTSTP << 8) | 0x7F, "stop signal: stopped"},
      {(SIGTRAP << 8) | 0x7F | (1 << 16), "stop signal: trace/breakpoint trap (trap 1)"},
      {0xFFFF, "continued"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExitStatusText(c.status), c.want) << "status 0x" << std::hex << c.status;
  }
}

TEST(ExitStatusTextTest, RealChildren) {
  // Forks, runs body in the child and formats the status that the parent collects. This checks
  // real kernel statuses against the hand-built ones above.
  auto run = [](auto body) {
    pid_t pid = fork();
    if (pid == 0) {
      body();
      // Reached if body returns. The child must not go on into the rest of the test program, and
      // _exit also skips the exit handlers and buffers copied from the parent.
      _exit(100);
    }
    int status = 0;
    // Waiting for this exact pid also reaps the child, so no zombie is left.
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    return ExitStatusText(status);
  };
  EXPECT_EQ(run([] { _exit(3); }), "exit status 3");
  // SIGKILL cannot be caught or ignored, so the child does not get as far as the _exit above.
  EXPECT_EQ(run([] { kill(getpid(), SIGKILL); }), "signal: killed");
}

// ---- Byte sizes ---------------------------------------------------------------

TEST(FormatBytesTest, BinaryUnitsWithOneDecimal) {
  struct Case {
    int64_t n;
    std::string want;
  };
  // The unit is chosen before rounding: 1048575 is below 1 MiB, so it is divided by 1024 and
  // 1023.999 is printed as "1024.0 KiB". Negative values are not scaled, and 1 << 50 still uses
  // TiB.
  const std::vector<Case> cases = {
      {0, "0 B"},
      {-5000, "-5000 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1280, "1.2 KiB"},  // an exact tie rounds to even
      {1536, "1.5 KiB"},
      {1048575, "1024.0 KiB"},
      {1048576, "1.0 MiB"},
      {5LL << 30, "5.0 GiB"},
      {3LL << 40, "3.0 TiB"},
      {1LL << 50, "1024.0 TiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatBytes(c.n), c.want) << c.n;
}

// Here the step is 1000, and no space stands before the unit.
TEST(FormatBytesTest, CompactDecimalUnits) {
  EXPECT_EQ(FormatBytesCompact(0), "0B");
  EXPECT_EQ(FormatBytesCompact(999), "999B");
  EXPECT_EQ(FormatBytesCompact(1000), "1.0kB");
  // 1550 / 1000 = 1.55, shown with one decimal as 1.6.
  EXPECT_EQ(FormatBytesCompact(1550), "1.6kB");
  // Rounding does not move a value to the next unit: 999.999 becomes 1000.0 and stays in kB.
  EXPECT_EQ(FormatBytesCompact(999999), "1000.0kB");
  EXPECT_EQ(FormatBytesCompact(1000000), "1.0MB");
  // Values of a thousand MB and more stay in MB.
  EXPECT_EQ(FormatBytesCompact(2500000000), "2500.0MB");
}

// ---- Base64 -------------------------------------------------------------------

TEST(Base64Test, EncodesInAllFourForms) {
  struct Case {
    // The input, then its padded standard and URL forms, then the same two without padding.
    std::string in, std, url, rawStd, rawURL;
  };
  // The lengths cover the three possible remainders by 3: one byte left over gives two characters,
  // two bytes give three, and padding fills the group to four. The bytes FB FF BF split into the
  // six-bit values 62, 63, 62, 63, the two places where the alphabets differ: "+/+/" and "-_-_".
  const std::vector<Case> cases = {
      {"", "", "", "", ""},
      {"f", "Zg==", "Zg==", "Zg", "Zg"},
      {"fo", "Zm8=", "Zm8=", "Zm8", "Zm8"},
      {"foo", "Zm9v", "Zm9v", "Zm9v", "Zm9v"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/", "-_-_", "+/+/", "-_-_"},
      {"\xfb\xff", "+/8=", "-_8=", "+/8", "-_8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.in), c.std);
    EXPECT_EQ(Base64URLEncode(c.in), c.url);
    EXPECT_EQ(Base64RawEncode(c.in), c.rawStd);
    EXPECT_EQ(Base64RawURLEncode(c.in), c.rawURL);
    // The length function must agree with the encoder, since callers may size a buffer from it.
    // Without an encoding argument it counts padding.
    EXPECT_EQ(Base64EncodedLen(c.in.size()), c.std.size());
    EXPECT_EQ(Base64EncodedLen(c.in.size(), kRawURLEncoding), c.rawURL.size());
  }
  // 16384 bytes make 5462 groups, the last one partly filled, and 5462 * 4 = 21848.
  EXPECT_EQ(Base64EncodedLen(16384), 21848u);
  // 32 bytes are 10 full groups, 40 characters, plus 2 bytes that need 3 more, so 43.
  EXPECT_EQ(Base64RawURLEncode(std::string(32, '\0')).size(), 43u);
}

TEST(Base64Test, RoundTripsEveryByteAndLength) {
  std::string all;
  // Includes NUL and the bytes above 127, so a decoder that mixes up signed and unsigned char
  // would fail here.
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  for (Base64Encoding enc : {kStdEncoding, kURLEncoding, kRawStdEncoding, kRawURLEncoding}) {
    for (size_t len = 0; len <= 7; ++len) {
      // Slices start at a different place for each length. The longest, 7 bytes from index 217,
      // still ends inside the 256 bytes.
      std::string in = all.substr(len * 31, len);
      auto out = Base64Decode(Base64Encode(in, enc), enc);
      ASSERT_TRUE(out.ok()) << out.error().Message();
      EXPECT_EQ(*out, in);
    }
    auto out = Base64Decode(Base64Encode(all, enc), enc);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(*out, all);
  }
}

TEST(Base64Test, StrictDecodingReportsTheOffendingByte) {
  struct Case {
    std::string in;
    Base64Encoding enc;
    // A zero-based index into the encoded text, not into the decoded bytes.
    int badAt;  // -1: valid
    // Has a default so that the rows expecting an error can leave it out.
    std::string want = {};
  };
  // An incomplete group is reported at its first character: "Zm9vYg" without padding gives 4,
  // where "Yg" begins. With one "=" present the missing second one is reported at the end of the
  // text, 7. In "Zm9vYh==" the h is 33, binary 100001, and its low four bits belong to no byte, so
  // they must be zero as in g, which is 32. Without this rule several texts would decode to the
  // same bytes.
  const std::vector<Case> cases = {
      {"", kStdEncoding, -1, ""},
      {"Zm9vYg==", kStdEncoding, -1, "foob"},
      {"Zm9vYmE=", kStdEncoding, -1, "fooba"},
      {"Zm9vYg", kRawStdEncoding, -1, "foob"},
      {"-_-_", kURLEncoding, -1, "\xfb\xff\xbf"},
      {"Zm9vYg", kStdEncoding, 4},    // padding missing
      {"Zm9vYg=", kStdEncoding, 7},   // one "=" short
      {"Zg=a", kStdEncoding, 2},      // padding broken off
      {"Zg==Zg==", kStdEncoding, 4},  // data after padding
      {"=", kStdEncoding, 0},
      {"Z===", kStdEncoding, 1},  // padding too early
      {"Z", kStdEncoding, 0},
      {"Z", kRawStdEncoding, 0},  // a lone character holds no byte
      {"Zm9vY", kRawStdEncoding, 4},
      {"Zm9vYg==", kRawStdEncoding, 6},  // no padding in the raw forms
      {"Zm9vYh==", kStdEncoding, 6},     // unused bits must be zero
      {"Zm9vYmF=", kStdEncoding, 7},
      {"Zh", kRawURLEncoding, 0},
      {"Zm9v\n", kStdEncoding, 4},  // no white space at all
      {"Zm9v YmFy", kStdEncoding, 4},
      {"+/+/", kURLEncoding, 0},  // wrong alphabet
      {"-_-_", kStdEncoding, 0},
  };
  for (const auto& c : cases) {
    auto got = Base64Decode(c.in, c.enc);
    // ASSERT is used on ok() in both branches, because the value or the error read next exists in
    // just one of the two outcomes.
    if (c.badAt < 0) {
      ASSERT_TRUE(got.ok()) << c.in << ": " << got.error().Message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.ok()) << c.in;
      EXPECT_EQ(got.error().Message(),
                "illegal base64 data at input byte " + std::to_string(c.badAt))
          << c.in;
    }
  }
}

// ---- RFC 3339 -----------------------------------------------------------------

TEST(RFC3339Test, ParsesInstantsAndOffsets) {
  struct Case {
    std::string in;
    // Whole seconds since 1970 in UTC, with the offset already taken out.
    int64_t unixSeconds;
    // Counts forward from unixSeconds, before 1970 as well.
    int32_t nanos;
    // Seconds east of UTC, kept so that the local form can be written again.
    int32_t offset;
  };
  // A time at +07:00 is an earlier instant than the same clock time in UTC, so 7 * 3600 is
  // subtracted; -03:30 adds 12600. Digits after the ninth decimal are dropped, not rounded. A
  // quarter past second -1 is stored as -1 and 250000000, that is -0.75 seconds. A lower-case z is
  // accepted as the zone.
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
  };
  for (const auto& c : cases) {
    auto t = ParseRFC3339(c.in);
    ASSERT_TRUE(t.ok()) << c.in << ": " << t.error().Message();
    EXPECT_EQ(t->unixSeconds, c.unixSeconds) << c.in;
    EXPECT_EQ(t->nanos, c.nanos) << c.in;
    EXPECT_EQ(t->offsetSeconds, c.offset) << c.in;
  }
  // Milliseconds count from the second at or before the instant.
  EXPECT_EQ(ParseRFC3339("1969-12-31T23:59:59.25Z")->UnixMilli(), -750);
  // .5009 is 500.9 ms; the rest below a millisecond is cut off.
  EXPECT_EQ(ParseRFC3339("2006-01-02T15:04:05.5009Z")->UnixMilli(), 1136214245500);
}

TEST(RFC3339Test, RejectsMalformedAndOutOfRangeFields) {
  struct Case {
    std::string in;
    std::string want;
  };
  // The middle part shared by the syntax messages. The quoted input goes before it, and the unread
  // rest with the layout element that was expected goes after it.
  const std::string as = R"( as "2006-01-02T15:04:05Z07:00": cannot parse )";
  // Syntax rows show where parsing stopped: in "2006-1-02T15:04:05Z" the rest is "1-02T15:04:05Z"
  // and the wanted element is "01". Unlike the z, a lower-case t is refused. Well-formed fields
  // with impossible values name the field instead: 1900 is no leap year, as it divides by 100 but
  // not by 400, and second 60 is out of range. The last row is a raw string, so the message must
  // hold the escape \n and not a line break.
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
      {"2006-01-02T15:04:05\n",
       R"(parsing time "2006-01-02T15:04:05\n")" + as + R"("\n" as "Z07:00")"},
  };
  for (const auto& c : cases) {
    auto t = ParseRFC3339(c.in);
    ASSERT_FALSE(t.ok()) << c.in;
    EXPECT_EQ(t.error().Message(), c.want);
  }
}

TEST(RFC3339Test, FormatsLikeGoLayouts) {
  // 15:04:05 UTC shifted by seven hours prints as 22:04:05. The offset changes the printed clock
  // time but not the instant.
  Timestamp t{1136214245, 120000000, 7 * 3600};
  EXPECT_EQ(FormatRFC3339(t), "2006-01-02T22:04:05+07:00");
  // Trailing zeros of the fraction are removed: 120000000 becomes .12.
  EXPECT_EQ(FormatRFC3339Nano(t), "2006-01-02T22:04:05.12+07:00");
  // 9 hours 30 minutes west: 15:04 becomes 05:34. The sign applies to the minutes as well as the
  // hours.
  t.offsetSeconds = -(9 * 3600 + 30 * 60);
  EXPECT_EQ(FormatRFC3339Nano(t), "2006-01-02T05:34:05.12-09:30");
  t.offsetSeconds = 0;
  // With no nanoseconds the point goes too, and offset 0 is written as Z.
  t.nanos = 0;
  EXPECT_EQ(FormatRFC3339Nano(t), "2006-01-02T15:04:05Z");
  // Leading zeros of the fraction have to stay, or 1 ns would read as a tenth of a second.
  t.nanos = 1;
  EXPECT_EQ(FormatRFC3339Nano(t), "2006-01-02T15:04:05.000000001Z");
  EXPECT_EQ(FormatRFC3339(t), "2006-01-02T15:04:05Z");
  EXPECT_EQ(FormatRFC3339Nano(Timestamp{-1, 250000000, 0}), "1969-12-31T23:59:59.25Z");
  // The year is padded to four digits.
  EXPECT_EQ(FormatRFC3339(Timestamp{-62135596800, 0, 0}), "0001-01-01T00:00:00Z");

  // These texts must already be in the form the formatter writes, with no trailing zeros in the
  // fraction and Z for a zero offset. Otherwise the comparison would fail though the instant is
  // right.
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
  // One millisecond before 1970 must round down to second -1 with 999 ms, not towards zero.
  EXPECT_EQ(FormatRFC3339Nano(system_clock::time_point(-1ms)), "1969-12-31T23:59:59.999Z");

  // 17:04:05 at +02:00 is 15:04:05 UTC, the same instant as tp. A time_point has no offset, so
  // that part is lost here.
  auto parsed = ParseRFC3339Time("2006-01-02T17:04:05.123+02:00");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(*parsed, tp);
  // The offset is passed in, since the clock value carries none; it shows the same instant one
  // hour later on the local clock.
  EXPECT_EQ(Timestamp::FromTimePoint(tp, 3600).offsetSeconds, 3600);
  EXPECT_EQ(FormatRFC3339(Timestamp::FromTimePoint(tp, 3600)), "2006-01-02T16:04:05+01:00");

  // Year 1 parses as a Timestamp but does not fit a nanosecond clock.
  auto early = ParseRFC3339Time("0001-01-01T00:00:00Z");
  ASSERT_FALSE(early.ok());
  EXPECT_NE(early.error().Message().find("out of the system clock's range"), std::string::npos);
  // Syntax errors come back through this function too, not just range errors.
  EXPECT_FALSE(ParseRFC3339Time("not a time").ok());
}

}  // namespace
}  // namespace veltra
