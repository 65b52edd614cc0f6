/*
 * Checks how origins, hosts, ports and allowed networks are brought to one comparable spelling.
 * Most tests walk a table of input and expected text, first through ParseOrigin, for both accepted
 * and refused input, and then through the helpers in detail. The last two tests apply the same
 * normal forms through Options::SameAllow and Manifest::PublicOrigin, so a change to a normal form
 * affects those results too.
 */
#include "webui/origin.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/quote.hpp"
#include "webui/detail/origin.hpp"
#include "webui/manifest.hpp"

namespace veltra::webui {
namespace {

TEST(ParseOriginTest, CanonicalForms) {
  // The first row combines several steps: outer spaces are trimmed, scheme and host lowercased,
  // and the default port and lone slash dropped. A port is dropped only if it is the default of
  // its own scheme, so http keeps 443. In the mapped address, 1.2 becomes 0x0102 and 3.4 becomes
  // 0x0304, giving 102:304. The escape %77 decodes to "w".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  HTTPS://Example.COM:443/ ", "https://example.com"},
      {"http://example.com:80", "http://example.com"},
      {"http://example.com:443", "http://example.com:443"},
      {"http://example.com:0080", "http://example.com"},
      {"https://example.com:80", "https://example.com:80"},
      {"https://example.com:08443", "https://example.com:8443"},
      {"http://example.com:", "http://example.com"},
      {"https://[::1]:8443", "https://[::1]:8443"},
      {"https://[0:0:0:0:0:0:0:1]", "https://[::1]"},
      {"http://[::FFFF:1.2.3.4]:80/", "http://[::ffff:102:304]"},
      {"http://10.0.0.1:8421", "http://10.0.0.1:8421"},
      {"http://gate%77ay.example", "http://gateway.example"},
  };
  for (const auto& [in, want] : cases) {
    auto origin = ParseOrigin(in);
    // ASSERT leaves the test at the first refused row, so the origin is not dereferenced without a
    // value.
    ASSERT_TRUE(origin.ok()) << in << ": " << origin.error().Message();
    EXPECT_EQ(origin->String(), want) << in;
  }
}

TEST(ParseOriginTest, RefusalsQuoteTheTextAsGiven) {
  const std::string path = "give only the scheme and host, without a path, query or fragment";
  // The quoted text keeps its leading space, although parsing ignores it. A lone slash is accepted
  // elsewhere, but "/?q" and even an empty query after "?" are refused. In "localhost:8080" the
  // part before the colon reads as the scheme, hence the complaint about the scheme and not the
  // port.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"   ", "no origin given"},
      {"", "no origin given"},
      {"https://example.com:70000",
       R"(origin "https://example.com:70000": port 70000 is not a TCP port)"},
      {" https://example.com/app", R"(origin " https://example.com/app": )" + path},
      {"https://example.com/?q", R"(origin "https://example.com/?q": )" + path},
      {"https://example.com?", R"(origin "https://example.com?": )" + path},
      {"https://example.com#top", R"(origin "https://example.com#top": )" + path},
      {"ftp://example.com", R"(origin "ftp://example.com": scheme must be http or https)"},
      {"example.com", R"(origin "example.com": scheme must be http or https)"},
      {"localhost:8080", R"(origin "localhost:8080": scheme must be http or https)"},
      {"https://user@example.com", R"(origin "https://user@example.com": no credentials)"},
      {"https://u:p@example.com", R"(origin "https://u:p@example.com": no credentials)"},
      {"https://:443", R"(origin "https://:443": no host)"},
      {"https://", R"(origin "https://": no host)"},
  };
  for (const auto& [in, want] : cases) {
    auto origin = ParseOrigin(in);
    ASSERT_FALSE(origin.ok()) << in;
    EXPECT_EQ(origin.error().Message(), want) << in;
  }
  // A text the URL parser refuses names the text and keeps the parser's error.
  for (const char* bad : {"https://exa mple.com", "http://example.com:8x", " http://x:abc",
                          "http://[::1", "http://[fe80::1%25eth0]"}) {
    auto origin = ParseOrigin(bad);
    ASSERT_FALSE(origin.ok()) << bad;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The parser's own wording after "parse " is left open.
    EXPECT_EQ(origin.error().Message().rfind("origin " + Quote(bad) + ": parse ", 0), 0u)
        << origin.error().Message();
    EXPECT_TRUE(origin.error().Unwrap());
  }
}

TEST(HostKeyTest, ComparableForms) {
  // Brackets are stripped, even doubled ones, and addresses are shortened: 2001:DB8::0:1 becomes
  // 2001:db8::1. Text that is no address is only lowercased, not refused, and a zone such as %ETH0
  // is lowercased with the rest.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[FE80::1%ETH0]", "fe80::1%eth0"},
      {"Gateway.Example.COM", "gateway.example.com"},
      {"2001:DB8::0:1", "2001:db8::1"},
      {"[::ffff:1.2.3.4]", "::ffff:102:304"},
      {"10.0.0.1", "10.0.0.1"},
      {"[[::1]]", "::1"},
      {"not:an:address", "not:an:address"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(detail::hostKey(in), want) << in;
}

TEST(PortNumberTest, PlainDecimalOrUnchanged) {
  // Leading zeros go, however many there are, but a single "0" stays. Text that is not purely
  // digits, such as "8o" or "+80", comes back unchanged, and so does 65536, so the caller has to
  // check the range itself.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0080", "80"}, {"0", "0"},   {"65535", "65535"}, {"65536", "65536"},
      {"", ""},       {"8o", "8o"}, {"+80", "+80"},     {"000000000000443", "443"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(detail::portNumber(in), want) << in;
}

TEST(CanonicalNetworksTest, SortedDistinctTexts) {
  EXPECT_EQ(detail::canonicalNetworks({"10.0.0.0", "10.9.9.9/8", "bogus", "192.168.1.0"}),
            (std::vector<std::string>{"10.0.0.0/8", "192.168.1.0/24", "bogus"}));
  EXPECT_EQ(detail::canonicalNetworks({"9.0.0.0/8", "10.0.0.0/8"}),
            (std::vector<std::string>{"10.0.0.0/8", "9.0.0.0/8"}));

  Options a, b;
  EXPECT_TRUE(a.SameAllow(b));
  // Both lists reduce to the same three networks, so order, duplicates and spelling do not matter
  // to SameAllow.
  a.Allow = {"10.0.0.0", "10.9.9.9/8", "bogus", "192.168.1.0"};
  b.Allow = {"10.0.0.0/8", "bogus", "192.168.1.0/24"};
  EXPECT_TRUE(a.SameAllow(b));
  EXPECT_TRUE(b.SameAllow(a));
  // One further network is enough to make the lists differ, as is any entry against an empty list.
  b.Allow.push_back("192.168.2.0");
  EXPECT_FALSE(a.SameAllow(b));
  Options c;
  c.Allow = {"10.0.0.0/8"};
  EXPECT_FALSE(c.SameAllow(Options{}));
}

TEST(PublicOriginTest, ParsedOrNone) {
  Manifest m;
  EXPECT_FALSE(m.PublicOrigin().has_value());
  // A refused text gives the same empty result as an unset one, so the caller cannot tell the two
  // apart from PublicOrigin alone.
  m.Public = "ftp://proxy.example";
  EXPECT_FALSE(m.PublicOrigin().has_value());
  m.Public = "HTTPS://Proxy.Example:443/";
  ASSERT_TRUE(m.PublicOrigin().has_value());
  EXPECT_EQ(m.PublicOrigin()->String(), "https://proxy.example");
}

}  // namespace
}  // namespace veltra::webui
