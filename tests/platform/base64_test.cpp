/*
 * Pins down Base64 encoding and decoding for the standard and URL alphabets, each with and without
 * padding. Known pairs fix the encoder's output and the length calculation, then round trips tie
 * the decoder to the encoder. The last test feeds the decoder malformed text and compares the full
 * error message, so the reported offset is part of what callers can rely on.
 */
#include "platform/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltra {
namespace {

TEST(Base64Test, EncodesInAllFourForms) {
  struct Case {
    std::string in, std, url, rawStd, rawURL;
  };
  // The bytes fb ff bf split into the 6-bit values 62, 63, 62, 63, the two places where the
  // alphabets differ: "+/+/" against "-_-_".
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
    EXPECT_EQ(Base64EncodedLen(c.in.size()), c.std.size());
    EXPECT_EQ(Base64EncodedLen(c.in.size(), kRawURLEncoding), c.rawURL.size());
  }
  // Padded length rounds up to whole groups: 16384 bytes need 5462 groups of 3, and 5462 * 4 =
  // 21848.
  EXPECT_EQ(Base64EncodedLen(16384), 21848u);
  // Without padding, 30 of the 32 bytes give 40 characters and the last 2 give 3 more.
  EXPECT_EQ(Base64RawURLEncode(std::string(32, '\0')).size(), 43u);
}

TEST(Base64Test, RoundTripsEveryByteAndLength) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  for (Base64Encoding enc : {kStdEncoding, kURLEncoding, kRawStdEncoding, kRawURLEncoding}) {
    for (size_t len = 0; len <= 7; ++len) {
      // Lengths 0 to 7 cover every remainder modulo 3. The last slice starts at 217 and ends at
      // 223, still inside the 256 bytes.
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
    int badAt;  // -1: valid
    std::string want = {};
  };
  // Offsets count from zero, but need not point at a wrong character. "Zm9vYg" reports 4, the
  // start of its incomplete group; "Zm9vYg=" reports 7, the input's length. In "Zm9vYh==" the "h"
  // is 100001, whose low four bits are unused and not zero, and the offset is 6, just after it.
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

}  // namespace
}  // namespace veltra
