/*
 * Runs ParseNetwork over a table of accepted texts and a table of refused ones. Accepted input is
 * compared through String(), so host bits, upper case and the mapped IPv4 form must be gone from
 * the result. Refused input is compared by its full message, which makes the wording part of what
 * the tests hold fixed.
 */
#include "platform/net/network.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace veltra::net {
namespace {

TEST(ParseNetworkTest, CanonicalNetworks) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"10.1.2.3/8", "10.0.0.0/8"},
      {"10.0.0.0", "10.0.0.0/8"},
      {"172.16.0.0", "172.16.0.0/16"},
      {"192.168.1.0", "192.168.1.0/24"},
      {"192.168.1.7", "192.168.1.7/32"},
      {"10.0.1.0", "10.0.1.0/24"},
      {"::ffff:10.0.0.0", "10.0.0.0/8"},
      {"0.0.0.0/0", "0.0.0.0/0"},
      {"fd00::/8", "fd00::/8"},
      {"FD00:0:0:0::1/64", "fd00::/64"},
      {"2001:db8:1:2:3:4:5:6/127", "2001:db8:1:2:3:4:5:6/127"},
      {"::ffff:10.1.2.3/104", "10.0.0.0/8"},
      {"10.0.0.1/032", "10.0.0.1/32"},
  };
  for (const auto& [in, want] : cases) {
    auto net = ParseNetwork(in);
    ASSERT_TRUE(net.ok()) << in << ": " << net.error().Message();
    EXPECT_EQ(net->String(), want) << in;
  }
}

TEST(ParseNetworkTest, Refusals) {
  // The slash picks the message: text without one is judged as a bare address, where fd00::1 is
  // refused although it is valid IPv6, and text with one as a CIDR network.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0.0.0.0", R"("0.0.0.0" is no client's address; to allow every client, give 0.0.0.0/0)"},
      {"::ffff:0.0.0.0",
       R"("::ffff:0.0.0.0" is no client's address; to allow every client, give 0.0.0.0/0)"},
      {"::", R"("::" is no client's address; to allow every client, give ::/0)"},
      {"fd00::1", R"("fd00::1" is not an IPv4 address or a CIDR network)"},
      {" 10.0.0.0", R"(" 10.0.0.0" is not an IPv4 address or a CIDR network)"},
      {"gateway.local", R"("gateway.local" is not an IPv4 address or a CIDR network)"},
      {"", R"("" is not an IPv4 address or a CIDR network)"},
      {"010.0.0.0", R"("010.0.0.0" is not an IPv4 address or a CIDR network)"},
      {"10.0.0.0/33", "invalid CIDR address: 10.0.0.0/33"},
      {"fd00::/129", "invalid CIDR address: fd00::/129"},
      {"10.0.0.0/", "invalid CIDR address: 10.0.0.0/"},
      {"10.0.0.0/8x", "invalid CIDR address: 10.0.0.0/8x"},
      {"fe80::1%eth0/64", "invalid CIDR address: fe80::1%eth0/64"},
      {" 10.0.0.0/8", "invalid CIDR address:  10.0.0.0/8"},
  };
  for (const auto& [in, want] : cases) {
    auto net = ParseNetwork(in);
    ASSERT_FALSE(net.ok()) << in;
    EXPECT_EQ(net.error().Message(), want) << in;
  }
}

}  // namespace
}  // namespace veltra::net
