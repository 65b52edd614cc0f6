#include "platform/net/ip.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace veltra::net {
namespace {

// Writes each 16-bit group high byte first, so 0x0102 becomes the bytes 1 and 2. The list must
// have at most eight groups to fit the array; groups left out at the end stay zero.
std::array<uint8_t, 16> groups(std::initializer_list<uint16_t> g) {
  std::array<uint8_t, 16> a{};
  size_t i = 0;
  for (uint16_t v : g) {
    a[i++] = static_cast<uint8_t>(v >> 8);
    a[i++] = static_cast<uint8_t>(v & 0xff);
  }
  return a;
}

TEST(ParseIPTest, AddressesAndTheirForms) {
  struct Case {
    std::string text;
    bool ok;
    bool is4 = false;
    std::array<uint8_t, 16> address = {};
  };
  const std::vector<Case> cases = {
      {"1.2.3.4", true, true, groups({0, 0, 0, 0, 0, 0xffff, 0x0102, 0x0304})},
      {"0.0.0.0", true, true, groups({0, 0, 0, 0, 0, 0xffff, 0, 0})},
      {"::ffff:1.2.3.4", true, false, groups({0, 0, 0, 0, 0, 0xffff, 0x0102, 0x0304})},
      {"::1", true, false, groups({0, 0, 0, 0, 0, 0, 0, 1})},
      {"FD00::AB", true, false, groups({0xfd00, 0, 0, 0, 0, 0, 0, 0xab})},
      {"2001:db8:0:0:0:0:2:1", true, false, groups({0x2001, 0xdb8, 0, 0, 0, 0, 2, 1})},
      // Refused: leading zeros, short forms, zones, ports, brackets, blanks.
      {"010.0.0.1", false},
      {"1.2.3", false},
      {"1.2.3.256", false},
      {"fe80::1%eth0", false},
      {"127.0.0.1:80", false},
      {"[::1]", false},
      {" 127.0.0.1", false},
      {"localhost", false},
      {"", false},
      {std::string("127.0.0.1\0", 10), false},  // not cut at the NUL
  };
  for (const auto& c : cases) {
    std::array<uint8_t, 16> address{};
    // Start from values the parser has to replace: a byte or flag it leaves unset on success then
    // differs from the expected one.
    address.fill(0xee);
    bool is4 = !c.is4;
    ASSERT_EQ(ParseIP(c.text, address, is4), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(is4, c.is4) << c.text;
    EXPECT_EQ(address, c.address) << c.text;
    EXPECT_EQ(IsIPv4Mapped(address), address[10] == 0xff && address[11] == 0xff) << c.text;
  }
}

TEST(IsLoopbackIPTest, OnlyLoopbackAddresses) {
  for (const char* text : {"127.0.0.1", "127.255.255.254", "127.0.0.0", "::1", "0:0:0:0:0:0:0:1",
                           "::ffff:127.0.0.1", "::FFFF:127.1.2.3"}) {
    EXPECT_TRUE(IsLoopbackIP(text)) << text;
  }
  for (const char* text :
       {"128.0.0.1", "126.255.255.255", "0.0.0.0", "::", "::2", "::127.0.0.1", "::ffff:128.0.0.1",
        "1::1", "fe80::1", "localhost", "[::1]", "127.0.0.1:8421", " 127.0.0.1", "127.1", ""}) {
    EXPECT_FALSE(IsLoopbackIP(text)) << text;
  }
}

TEST(SerializeIPv6Test, CompressesTheFirstLongestZeroRun) {
  EXPECT_EQ(SerializeIPv6(groups({0, 0, 0, 0, 0, 0, 0, 0})), "::");
  EXPECT_EQ(SerializeIPv6(groups({0, 0, 0, 0, 0, 0, 0, 1})), "::1");
  EXPECT_EQ(SerializeIPv6(groups({1, 0, 0, 0, 0, 0, 0, 0})), "1::");
  EXPECT_EQ(SerializeIPv6(groups({0x2001, 0xdb8, 0, 0, 1, 0, 0, 1})), "2001:db8::1:0:0:1");
  EXPECT_EQ(SerializeIPv6(groups({0x2001, 0xdb8, 0, 1, 1, 1, 1, 1})), "2001:db8:0:1:1:1:1:1");
  // The later run of three zeros beats the earlier run of two. With equal runs, as in
  // 2001:db8::1:0:0:1, the first is shortened, and a lone zero group is written as 0.
  EXPECT_EQ(SerializeIPv6(groups({1, 0, 0, 2, 0, 0, 0, 3})), "1:0:0:2::3");
  EXPECT_EQ(SerializeIPv6(groups({0xABCD, 0x0F0, 0, 0, 0, 0, 0xffff, 0x0102})),
            "abcd:f0::ffff:102");
}

}  // namespace
}  // namespace veltra::net
