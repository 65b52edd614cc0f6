// Access rules as tables: host names, client networks, own and public
// origins, the HTTPS test behind a public origin, shared networks, bind URLs
// and launch links.
#include "background/access.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltra::background {
namespace {

// A failed parse marks the test as failed but lets it go on with an empty origin, because reading
// the value of a failed result must be avoided.
webui::Origin origin(std::string_view text) {
  auto o = webui::ParseOrigin(text);
  EXPECT_TRUE(o.ok()) << text;
  return o.ok() ? *o : webui::Origin{};
}

net::Network network(std::string_view text) {
  auto n = net::ParseNetwork(text);
  EXPECT_TRUE(n.ok()) << text;
  return n.ok() ? *n : net::Network{};
}

// An empty forwarded_proto leaves the header out altogether, so those rows test a missing header
// and not an empty one.
http::ServerRequest requestTo(std::string host, std::string forwarded_proto = "") {
  http::ServerRequest r;
  r.headers.push_back({"Host", std::move(host)});
  if (!forwarded_proto.empty()) r.headers.push_back({"X-Forwarded-Proto", forwarded_proto});
  return r;
}

// Both objects start with the same two hosts, so any difference between the columns comes from
// Share and Publish.
TEST(AccessTest, HostNamesAndTheirAdditions) {
  Access plain({"127.0.0.1", "localhost"});
  Access extended({"127.0.0.1", "localhost"});
  extended.Share({network("::1/128")}, {"::1"});
  extended.Publish(origin("https://Gateway.Example"));
  struct Case {
    std::string host;
    bool plain, extended;
  };
  // The port plays no part in the match: localhost passes with 4317 or with none. The brackets
  // around an IPv6 host are removed before comparing, so "[::1]:4317" matches the shared "::1".
  // Names must match whole apart from case, so "localhost." with its final dot is refused.
  const Case cases[] = {
      {"LOCALHOST:4317", true, true},   {"localhost", true, true},
      {"127.0.0.1:1", true, true},      {"[::1]:4317", false, true},
      {"gateway.example", false, true}, {"gateway.example:443", false, true},
      {"evil.example", false, false},   {"", false, false},
      {"127.0.0.2", false, false},      {"localhost.", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plain.allowed(c.host), c.plain) << c.host;
    EXPECT_EQ(extended.allowed(c.host), c.extended) << c.host;
  }
}

// Without a Share call each client in the table passes, even text that is not an address. After
// Share a client must be in a shared network or be loopback, and text that does not parse is
// refused.
TEST(AccessTest, ClientNetworks) {
  Access open;
  Access lan;
  auto served = lan.Share({network("192.168.1.0/24")}, {"192.168.1.5", "10.0.0.2", "not-ip"});
  EXPECT_EQ(served, std::vector<std::string>{"192.168.1.5"});
  // An address that was taken on also becomes an allowed host name, while a dropped one does not.
  EXPECT_TRUE(lan.allowed("192.168.1.5:4317"));
  EXPECT_FALSE(lan.allowed("10.0.0.2"));
  struct Case {
    std::string remote;
    bool open, lan;
  };
  const Case cases[] = {
      {"203.0.113.9", true, false},  {"192.168.1.77", true, true},
      {"192.168.2.1", true, false},  {"127.0.0.1", true, true},
      {"127.8.9.10", true, true},    {"::1", true, true},
      {"name.example", true, false}, {"", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(open.client(c.remote), c.open) << c.remote;
    EXPECT_EQ(lan.client(c.remote), c.lan) << c.remote;
  }
}

// An origin counts as own in two ways: its host and port equal the Host header, or it equals the
// published origin, whatever the Host header says.
TEST(AccessTest, OwnOriginsAreTheAddressedHostOrThePublicOne) {
  Access local({"127.0.0.1", "localhost"});
  Access published({"127.0.0.1", "localhost"});
  published.Publish(origin("https://gw.example"));
  struct Case {
    std::string origin, host;
    bool local, published;
  };
  const Case cases[] = {
      {"http://localhost:4317", "localhost:4317", true, true},
      {"http://LOCALHOST:4317", "localhost:4317", true, true},
      {"http://localhost:4317", "127.0.0.1:4317", false, false},
      {"http://localhost:4318", "localhost:4317", false, false},
      {"https://localhost:4317", "localhost:4317", true, true},
      {"https://gw.example", "127.0.0.1:4317", false, true},
      {"https://gw.example:443", "127.0.0.1:4317", false, true},
      {"http://gw.example", "127.0.0.1:4317", false, false},
      {"null", "localhost:4317", false, false},
      {"http://localhost:4317/path", "localhost:4317", false, false},
      {"", "localhost:4317", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin + " on " + c.host);
    EXPECT_EQ(local.ownOrigin(c.origin, c.host), c.local);
    EXPECT_EQ(published.ownOrigin(c.origin, c.host), c.published);
  }
}

// A published https origin is the precondition. With it, a request is secure when its Host names
// the public host or when X-Forwarded-Proto says https in any letter case. Without it the
// forwarded header has no effect, as the "HTTPS" row shows for none and http.
TEST(AccessTest, SecureOnlyBehindAPublicHTTPSOrigin) {
  Access none;
  Access http;
  http.Publish(origin("http://gw.example"));
  Access https;
  https.Publish(origin("https://gw.example"));
  struct Case {
    std::string host, proto;
    bool none, http, https;
  };
  const Case cases[] = {
      {"gw.example", "", false, false, true},
      {"GW.example:443", "", false, false, true},
      {"127.0.0.1:4317", "", false, false, false},
      {"127.0.0.1:4317", "HTTPS", false, false, true},
      {"127.0.0.1:4317", "http", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host + " " + c.proto);
    EXPECT_EQ(none.secure(requestTo(c.host, c.proto)), c.none);
    EXPECT_EQ(http.secure(requestTo(c.host, c.proto)), c.http);
    EXPECT_EQ(https.secure(requestTo(c.host, c.proto)), c.https);
  }
}

TEST(AccessTest, OriginsAndLinks) {
  // Two absent origins count as the same, but an absent one never equals a present one.
  EXPECT_TRUE(SameOrigin(std::nullopt, std::nullopt));
  EXPECT_FALSE(SameOrigin(origin("http://a"), std::nullopt));
  // Default ports are filled in before comparing, 443 for https and 80 for http, and the host's
  // letter case is ignored.
  EXPECT_TRUE(SameOrigin(origin("https://gw.example"), origin("https://gw.example:443")));
  EXPECT_FALSE(SameOrigin(origin("http://gw.example"), origin("https://gw.example")));
  EXPECT_TRUE(SameOrigin(origin("http://A.example:80"), origin("http://a.example")));
  EXPECT_EQ(HTTPOrigin("127.0.0.1", 4317), "http://127.0.0.1:4317");
  // The port is written even when it is the default, and an IPv6 host gets brackets because its
  // colons would otherwise run into the port.
  EXPECT_EQ(HTTPOrigin("::1", 80), "http://[::1]:80");
  // The link has a slash after the origin in both forms; an empty key leaves out the whole query.
  EXPECT_EQ(LaunchLink(origin("http://127.0.0.1:4317"), ""), "http://127.0.0.1:4317/");
  EXPECT_EQ(LaunchLink(origin("http://127.0.0.1:4317"), "0a1b"), "http://127.0.0.1:4317/?key=0a1b");
}

TEST(ParseBindURLTest, OnlyHTTPWithAnIPv4HostAndAPort) {
  const std::string usage = ": use http://IPv4-address[:port] or http://localhost[:port]";
  const std::string ipv4 = ": use an IPv4 address or localhost";
  const std::string port = ": port must be between 0 and 65535";
  struct Case {
    std::string text;
    std::string want;  // the result, or the error text after the quoted input
    bool ok;
  };
  // In the second row the outer spaces and the final slash go, the scheme loses its capitals and
  // LocalHost becomes 127.0.0.1. Ports are rewritten as numbers, so 0080 turns into 80, and 0 is
  // accepted. A port that is negative or too long for a 64-bit integer still gets the range
  // message, while an empty one after the colon gets the usage text.
  const Case cases[] = {
      {"http://localhost", "http://127.0.0.1", true},
      {"  HTTP://LocalHost:4317/ ", "http://127.0.0.1:4317", true},
      {"http://0.0.0.0:4317", "http://0.0.0.0:4317", true},
      {"http://10.1.2.3:0080", "http://10.1.2.3:80", true},
      {"http://10.1.2.3:0", "http://10.1.2.3:0", true},
      {"https://127.0.0.1", usage, false},
      {"http://127.0.0.1/web", usage, false},
      {"http://127.0.0.1?", usage, false},
      {"http://127.0.0.1/?a=1", usage, false},
      {"http://127.0.0.1#", usage, false},
      {"http://127.0.0.1:", usage, false},
      {"http://user@127.0.0.1", usage, false},
      {"http:127.0.0.1", usage, false},
      {"", usage, false},
      {"http://[::1]:4317", ipv4, false},
      {"http://[::ffff:127.0.0.1]", ipv4, false},
      {"http://gateway.example", ipv4, false},
      {"http://1.2.3", ipv4, false},
      {"http://127.0.0.1:70000", port, false},
      {"http://127.0.0.1:-1", port, false},
      {"http://127.0.0.1:99999999999999999999", port, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseBindURL(c.text);
    // The fatal checks leave the test before a value is read from a failed result, or an error
    // from a good one, so rows after such a failure do not run.
    if (c.ok) {
      ASSERT_TRUE(got.ok()) << got.error().Message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.ok()) << *got;
      EXPECT_EQ(got.error().Message(), "invalid web bind URL \"" + c.text + "\"" + c.want);
    }
  }
}

}  // namespace
}  // namespace veltra::background
