// The proxy's identity path on its own: which requests reach the identity,
// what every other method gets, and the challenges it refuses.
#include "integrations/proxy/detail/identity_path.hpp"

#include <gtest/gtest.h>

#include <string>

#include "webui/gateway_proof.hpp"

namespace veltra::integrations {
namespace {

http::ServerRequest request(std::string method, std::string path, http::Headers headers = {}) {
  http::ServerRequest r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.target = r.path;
  r.headers = std::move(headers);
  r.remote_address = "127.0.0.1";
  return r;
}

std::string header(const http::ServerResponse& r, std::string_view name) {
  const std::string* v = http::FindHeader(r.headers, name);
  return v ? *v : "";
}

class ProxyIdentityPathTest : public testing::Test {
 protected:
  ProxyIdentityPathTest() {
    identity.Secret = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    identity.PID = 4242;
    identity.Stop = [] {};
  }
  background::Identity identity;
};

TEST_F(ProxyIdentityPathTest, OnlyTheExactPathIsTheIdentitys) {
  for (const char* path : {"/v1/models", "/.veltra/gateway/", "/.veltra//gateway",
                           "/.veltra/%67ateway", "/.veltra", "/"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(identityAnswer(identity, request("GET", path, {{"Host", "localhost"}})));
  }
}

// The proofs guard the path: a challenge from another network, through a
// name the proxy does not serve, from another site, gets the same proof.
TEST_F(ProxyIdentityPathTest, AnyAddressNameAndOriginGetsTheProof) {
  const http::Headers challenge = {{"Host", "localhost"}, {"X-Veltra-Gateway-Challenge", "abc"}};
  auto own = identityAnswer(identity, request("GET", "/.veltra/gateway", challenge));
  ASSERT_TRUE(own);
  ASSERT_EQ(own->status, 200);
  ASSERT_EQ(own->body.size(), 64u);
  EXPECT_FALSE(header(*own, webui::kNonceHeader).empty());

  http::ServerRequest foreign = request("GET", "/.veltra/gateway",
                                        {{"Host", "evil.example"},
                                         {"Origin", "https://evil.example"},
                                         {"X-Veltra-Gateway-Challenge", "abc"}});
  foreign.remote_address = "192.0.2.7";
  auto other = identityAnswer(identity, foreign);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 200);
  EXPECT_EQ(other->body, own->body);
}

TEST_F(ProxyIdentityPathTest, EveryOtherMethodGetsThePlain404Unstored) {
  for (const char* method : {"HEAD", "PUT", "DELETE", "OPTIONS", "PATCH", "BREW", "get"}) {
    SCOPED_TRACE(method);
    auto answer = identityAnswer(
        identity, request(method, "/.veltra/gateway",
                          {{"Host", "localhost"}, {"X-Veltra-Gateway-Challenge", "abc"}}));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 404);
    EXPECT_EQ(answer->body, "404 page not found\n");
    EXPECT_EQ(header(*answer, "Cache-Control"), "no-store");
    EXPECT_EQ(header(*answer, "X-Content-Type-Options"), "nosniff");
  }
}

// The proof of "stop", a zero byte and a nonce is the stop proof of that
// nonce (the pid follows both): answered, it would let anyone who can reach
// the path stop the proxy with a nonce it issued.
TEST_F(ProxyIdentityPathTest, AChallengeHoldingAControlCharacterIsRefused) {
  const std::string nonce = identity.issue();
  const std::string forged = std::string("stop") + '\0' + nonce;
  {
    http::ServerRequest bare =
        request("GET", "/.veltra/gateway", {{"X-Veltra-Gateway-Challenge", forged}});
    ASSERT_EQ(identity.ServeHTTP(bare).body, webui::StopProof(identity.Secret, nonce, identity.PID))
        << "the refusal below is what keeps this proof from being handed out";
  }
  for (const std::string& challenge :
       {forged, std::string("a\0", 2), std::string("a\tb"), std::string("a\x7f"),
        std::string("\x01"), std::string("ab\r")}) {
    SCOPED_TRACE(testing::PrintToString(challenge));
    auto answer = identityAnswer(
        identity, request("GET", "/.veltra/gateway", {{"X-Veltra-Gateway-Challenge", challenge}}));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 403);
    EXPECT_EQ(answer->body, "forbidden\n");
    EXPECT_EQ(header(*answer, "Cache-Control"), "no-store");
    EXPECT_TRUE(header(*answer, webui::kNonceHeader).empty());
  }
  // Beyond ASCII is text, not control: answered.
  auto utf8 = identityAnswer(
      identity, request("GET", "/.veltra/gateway", {{"X-Veltra-Gateway-Challenge", "\xc3\xa9"}}));
  ASSERT_TRUE(utf8);
  EXPECT_EQ(utf8->status, 200);
}

}  // namespace
}  // namespace veltra::integrations
