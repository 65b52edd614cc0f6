// The liveness test and the identity challenge against real loopback
// servers: a gateway that proves itself, and the many ways a stranger on the
// recorded port does not.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include "platform/http/server.hpp"
#include "platform/sys/fd.hpp"
#include "webui/detail/gateway_proof.hpp"
#include "webui/gateway_proof.hpp"
#include "webui/manifest.hpp"

namespace veltra::webui {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using detail::challengeGateway;
using detail::gatewayProof;
using detail::randomBase32Token;

// A socket that listens on a loopback port but never accepts: connections
// complete in the kernel and then nothing is ever sent.
struct SilentListener {
  // The zeroed address leaves sin_port at 0, so bind lets the kernel pick a free port. getsockname
  // then reads the chosen number back into addr, which is why it has to come after bind.
  SilentListener() {
    fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The backlog is what lets a client's connect succeed although nothing here calls accept.
    EXPECT_EQ(::listen(fd.get(), 16), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
  // Holds the port open. A test has to keep the listener in scope while it uses the port, or
  // connections are refused instead of left hanging.
  sys::UniqueFd fd;
  uint16_t port = 0;
};

// A port nobody listens on.
uint16_t ClosedPort() {
  SilentListener l;
  return l.port;  // closed again when l goes
}

std::string LocalURL(uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

TEST(LivenessTest, NeedsTheProcessAndAnAnswerOrASlowOne) {
  http::Server server;
  // Atomic because the handlers run on a server thread while the test thread reads the count.
  std::atomic<int> requests{0};
  server.Route("GET", "/", [&](http::ServerRequest&) {
    ++requests;
    return http::ServerResponse::Text(404, "not here");
  });
  server.Route("GET", "/slow", [&](http::ServerRequest& req) {
    ++requests;
    // Far longer than any wait for it; it ends when the client goes away.
    (void)req.context.SleepFor(60s);
    return http::ServerResponse::Text(200, "late");
  });
  // Start returns something that tests true on failure. The port is read only after it has
  // succeeded.
  ASSERT_FALSE(server.Start());
  const std::string url = LocalURL(server.Port());

  Manifest m;
  // The test's own pid is certain to exist, so the results below depend on the URL or on the one
  // field a copy changes.
  m.PID = ::getpid();
  m.URL = url;
  // Any status means alive.
  EXPECT_TRUE(ManifestAliveContext(Context::Background(), m));
  EXPECT_EQ(requests.load(), 1);

  // No process or no URL: not alive, and nothing is sent.
  Manifest noPid = m;
  noPid.PID = 0;
  EXPECT_FALSE(ManifestAliveContext(Context::Background(), noPid));
  Manifest noURL = m;
  noURL.URL.clear();
  EXPECT_FALSE(ManifestAliveContext(Context::Background(), noURL));
  Manifest gone = m;
  // 1073741808, while Linux caps pids at 4194304, so no running process can match by chance.
  gone.PID = 0x3ffffff0;  // beyond any pid this system hands out
  EXPECT_FALSE(ManifestAliveContext(Context::Background(), gone));
  // Still 1 from the first call: the three manifests above were turned down before any request
  // went out.
  EXPECT_EQ(requests.load(), 1);

  // The port refuses connections: the gateway is gone.
  Manifest refused = m;
  refused.URL = LocalURL(ClosedPort());
  EXPECT_FALSE(ManifestAliveContext(Context::Background(), refused));

  // An answer later than 250 ms still means the gateway runs.
  Manifest slow = m;
  slow.URL = url + "/slow";
  auto start = Clock::now();
  EXPECT_TRUE(ManifestAliveContext(Context::Background(), slow));
  // The route sleeps for 60 s, so returning true within 10 s means the call stopped waiting and
  // counted the slowness as life. The wide bound leaves room for a loaded machine.
  EXPECT_LT(Clock::now() - start, 10s) << "waited for the late answer";
  // Has to outlive both calls that use mute. With the port closed, the last check would get its
  // false from a refused connection and show nothing about cancelling.
  SilentListener silent;
  Manifest mute = m;
  mute.URL = LocalURL(silent.port);
  EXPECT_TRUE(ManifestAliveContext(Context::Background(), mute));
  // A cancelled caller is not a slow gateway.
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  EXPECT_FALSE(ManifestAliveContext(ctx, mute));
}

// Changing only the pid must change the proof. The fixed digest pins the exact input layout.
// Without the zero byte, ("a1", 1) and ("a", 11) would both be hashed as "a11".
TEST(GatewayProofTest, HexHmacOverTextZeroAndPid) {
  const std::string a = gatewayProof("SECRET", "CHALLENGE", 41);
  const std::string b = gatewayProof("SECRET", "CHALLENGE", 42);
  EXPECT_NE(a, b);
  for (const std::string& p : {a, b}) {
    // SHA-256 yields 32 bytes, two hex digits each.
    ASSERT_EQ(p.size(), 64u);
    EXPECT_EQ(p.find_first_not_of("0123456789abcdef"), std::string::npos) << p;
  }
  // HMAC-SHA256 with key "key" over "text", a zero byte and "41" (Python hmac).
  EXPECT_EQ(gatewayProof("key", "text", 41),
            "16fb47a669dc5d0b3364b6b11909ad510a6da1c5f5347e0a98ae9fd429282430");
  // The zero byte keeps text and pid apart: ("a1", 1) and ("a", 11) differ.
  EXPECT_NE(gatewayProof("k", "a1", 1), gatewayProof("k", "a", 11));
}

TEST(GatewayProofTest, ChallengesAreFreshBase32) {
  const std::string a = randomBase32Token();
  const std::string b = randomBase32Token();
  // 26 characters of 5 bits each give room for 130 bits.
  EXPECT_EQ(a.size(), 26u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos) << a;
}

// A gateway whose answer to the challenge can be varied.
class FakeGateway {
 public:
  // kProof is the one answer the client must accept. The others each spoil a single aspect:
  // length, letter case, key or status.
  enum class Answer { kProof, kProofNewline, kProofUpper, kLong, kWrongSecret, kRedirect, k404 };

  FakeGateway(std::string secret, int64_t pid) : secret_(std::move(secret)), pid_(pid) {
    server_.Route("GET", std::string(kGatewayPath), [this](http::ServerRequest& req) {
      // The handler runs on a server thread while the test thread calls Set, requests and target,
      // so the fields they share are guarded by mu_.
      std::scoped_lock lock(mu_);
      // Counted before the header is looked at, so a request without a challenge shows up in
      // requests() too.
      ++requests_;
      target_ = req.target;
      const std::string challenge(req.Header(kChallengeHeader));
      if (challenge.empty()) return http::ServerResponse::Text(404, "");
      // Uses the same function as the code under test, so these tests show that both ends agree.
      // The fixed digest in GatewayProofTest is what pins the value itself.
      std::string proof = gatewayProof(secret_, challenge, pid_);
      http::ServerResponse resp = http::ServerResponse::Text(200, proof, "text/plain");
      switch (answer_) {
        case Answer::kProof:
          break;
        case Answer::kProofNewline:
          resp.body += "\n";
          break;
        case Answer::kProofUpper:
          for (char& c : resp.body) c = static_cast<char>(std::toupper(c));
          break;
        case Answer::kLong:
          // 64 + 300 = 364 bytes with the right proof in front. A client that trimmed blanks or
          // compared just the first 64 bytes would wrongly accept it.
          resp.body += std::string(300, ' ');
          break;
        case Answer::kWrongSecret:
          // Still 64 lowercase hex digits, so only comparing the value can reject it.
          resp.body = gatewayProof(secret_ + "x", challenge, pid_);
          break;
        case Answer::kRedirect:
          // The body carries the correct proof, so the client has to reject on the status.
          resp = http::ServerResponse::Text(302, proof);
          resp.SetHeader("Location", "/proof");
          break;
        case Answer::k404:
          resp.status = 404;
          break;
      }
      // Comes after the switch because kRedirect replaces the whole response and would lose a
      // header set earlier. An empty nonce_ leaves the header out.
      if (!nonce_.empty()) resp.SetHeader(std::string(kNonceHeader), nonce_);
      return resp;
    });
    // EXPECT rather than ASSERT, since the fatal macros return from the function and do not
    // compile in a constructor.
    EXPECT_FALSE(server_.Start());
  }

  // Replaces both settings together: leaving out the nonce clears the one set before.
  void Set(Answer answer, std::string nonce = {}) {
    std::scoped_lock lock(mu_);
    answer_ = answer;
    nonce_ = std::move(nonce);
  }
  int requests() {
    std::scoped_lock lock(mu_);
    return requests_;
  }
  std::string target() {
    std::scoped_lock lock(mu_);
    return target_;
  }
  std::string URL() const { return LocalURL(server_.Port()); }

 private:
  std::string secret_;
  int64_t pid_;
  http::Server server_;
  std::mutex mu_;
  Answer answer_ = Answer::kProof;
  std::string nonce_;
  int requests_ = 0;
  std::string target_;
};

TEST(ChallengeGatewayTest, ProvenOnlyByTheExactProof) {
  const std::string secret = "QWERTYUIOPASDFGHJKLZXCVBNM";
  FakeGateway gateway(secret, 321);
  Manifest m;
  m.Secret = secret;
  m.PID = 321;
  // Path, query and fragment are there to be dropped. The checks below expect the request at the
  // server's root plus the fixed path, with no token in the target.
  m.URL = gateway.URL() + "/some/path?token=1#frag";

  auto result = challengeGateway(Context::Background(), m.URL, m);
  EXPECT_TRUE(result.Proven);
  EXPECT_EQ(result.URL, gateway.URL() + "/.veltra/gateway");
  EXPECT_EQ(result.Nonce, "");
  EXPECT_EQ(gateway.target(), "/.veltra/gateway");
  EXPECT_TRUE(ProveGatewayContext(Context::Background(), m));

  gateway.Set(FakeGateway::Answer::kProof, "nonce-123");
  result = challengeGateway(Context::Background(), m.URL, m);
  EXPECT_TRUE(result.Proven);
  EXPECT_EQ(result.Nonce, "nonce-123");

  for (auto answer : {FakeGateway::Answer::kProofNewline, FakeGateway::Answer::kProofUpper,
                      FakeGateway::Answer::kLong, FakeGateway::Answer::kWrongSecret,
                      FakeGateway::Answer::kRedirect, FakeGateway::Answer::k404}) {
    SCOPED_TRACE(static_cast<int>(answer));
    // Each bad answer also carries a nonce, so the empty Nonce below shows that an unproven
    // server's value is not passed on.
    gateway.Set(answer, "nonce-123");
    result = challengeGateway(Context::Background(), m.URL, m);
    EXPECT_FALSE(result.Proven);
    EXPECT_EQ(result.URL, "");
    EXPECT_EQ(result.Nonce, "");
  }

  // The proof is bound to the recorded process id.
  gateway.Set(FakeGateway::Answer::kProof);
  Manifest otherPid = m;
  // The gateway keeps signing with 321 while the client now expects 322. The secret still matches,
  // so the pid alone makes it fail.
  otherPid.PID = 322;
  EXPECT_FALSE(ProveGatewayContext(Context::Background(), otherPid));
}

TEST(ChallengeGatewayTest, NothingIsSentWithoutSecretPidOrHost) {
  FakeGateway gateway("S", 5);
  Manifest m;
  m.Secret = "S";
  m.PID = 5;
  m.URL = gateway.URL();
  Manifest noSecret = m;
  noSecret.Secret.clear();
  Manifest noPid = m;
  noPid.PID = 0;
  Manifest negativePid = m;
  negativePid.PID = -5;
  Manifest badURL = m;
  badURL.URL = "not a url";
  Manifest noHost = m;
  noHost.URL = "http:///x";
  for (const Manifest* x : {&noSecret, &noPid, &negativePid, &badURL, &noHost}) {
    EXPECT_FALSE(ProveGatewayContext(Context::Background(), *x));
  }
  // The first three manifests keep the live gateway's URL, so a request sent for one of them would
  // be counted here.
  EXPECT_EQ(gateway.requests(), 0);
  // The unchanged manifest succeeds, which shows that the gateway was reachable and the zero above
  // came from the altered fields.
  EXPECT_TRUE(ProveGatewayContext(Context::Background(), m));
  EXPECT_EQ(gateway.requests(), 1);
}

TEST(ChallengeGatewayTest, SilentServerGivesUpAfterTwoSecondsOrWhenCancelled) {
  SilentListener silent;
  Manifest m;
  m.Secret = "S";
  m.PID = 5;
  m.URL = LocalURL(silent.port);

  auto [ctx, cancel] = WithTimeout(Context::Background(), 200ms);
  auto start = Clock::now();
  EXPECT_FALSE(ProveGatewayContext(ctx, m));
  // Below the two-second limit, so it must have been the caller's 200 ms deadline that ended the
  // wait.
  EXPECT_LT(Clock::now() - start, 1500ms);

  start = Clock::now();
  // Background carries no deadline, so the limit measured here is the function's own. Two full
  // waits in a row would take 4 s and break the upper bound.
  EXPECT_FALSE(ProveGatewayContext(Context::Background(), m));
  const auto elapsed = Clock::now() - start;
  EXPECT_GE(elapsed, 1900ms);
  EXPECT_LT(elapsed, 4s);
}

TEST(ChallengeGatewayTest, RefusedConnectionIsNotProven) {
  Manifest m;
  m.Secret = "S";
  m.PID = 5;
  // Secret, pid and URL are all usable, so the attempt gets as far as connecting and fails there.
  m.URL = LocalURL(ClosedPort());
  EXPECT_FALSE(ProveGatewayContext(Context::Background(), m));
}

}  // namespace
}  // namespace veltra::webui
