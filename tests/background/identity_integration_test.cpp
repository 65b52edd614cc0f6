// Both sides of the identity proof over real loopback HTTP: a listener
// serving Identity, and the asking side's challenge and signed stop, with the
// listeners that must not be asked to stop.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "background/identity.hpp"
#include "platform/http/server.hpp"
#include "support/raw_http.hpp"
#include "webui/gateway_proof.hpp"

namespace veltra::background {
namespace {

constexpr std::string_view kSecret = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr int64_t kPID = 4242;

// A listener that serves an Identity at the gateway path and records every
// request method it saw there. post_override, when set, answers POSTs
// instead of the identity (a listener that proves itself and then fails).
class Listener {
 public:
  explicit Listener(bool stoppable = true) {
    identity.Secret = std::string(kSecret);
    identity.PID = kPID;
    if (stoppable) identity.Stop = [this] { stops.fetch_add(1); };
    server_.Fallback([this](http::ServerRequest& r) {
      {
        std::scoped_lock lock(mu_);
        methods_.push_back(r.method);
      }
      if (r.method == "POST" && post_override) return post_override();
      return identity.ServeHTTP(r);
    });
    EXPECT_FALSE(server_.Start());
  }

  uint16_t Port() const { return server_.Port(); }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(Port()); }
  webui::Manifest manifest() const {
    webui::Manifest m;
    m.URL = URL();
    m.Secret = std::string(kSecret);
    m.PID = kPID;
    return m;
  }
  int posts() {
    std::scoped_lock lock(mu_);
    return static_cast<int>(std::count(methods_.begin(), methods_.end(), "POST"));
  }

  Identity identity;
  std::atomic<int> stops{0};
  std::function<http::ServerResponse()> post_override;

 private:
  std::mutex mu_;
  std::vector<std::string> methods_;
  http::Server server_;
};

// Waits for the stop task, which runs after the 202 has gone out.
bool waitForStops(const std::atomic<int>& stops, int want) {
  for (int i = 0; i < 1000 && stops.load() < want; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return stops.load() == want;
}

TEST(RequestStopTest, AProvenListenerStopsOnceForTwoRequests) {
  Listener l;
  EXPECT_FALSE(webui::RequestStopContext(Context::Background(), l.manifest()));
  EXPECT_TRUE(waitForStops(l.stops, 1));
  // A second accepted request is answered too, and Stop does not run again.
  EXPECT_FALSE(webui::RequestStopContext(Context::Background(), l.manifest()));
  EXPECT_EQ(l.posts(), 2);
  EXPECT_EQ(l.stops.load(), 1);
}

TEST(RequestStopTest, AListenerThatDoesNotProveItselfIsNotAskedToStop) {
  struct Case {
    std::string name;
    bool stoppable;
    std::string secret;
    int64_t pid;
  };
  const Case cases[] = {
      {"another secret", true, "ZZZZZZZZZZZZZZZZZZZZZZZZZZ", kPID},
      {"a stale process id", true, std::string(kSecret), kPID + 1},
      {"no nonce issued", false, std::string(kSecret), kPID},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Listener l(c.stoppable);
    webui::Manifest m = l.manifest();
    m.Secret = c.secret;
    m.PID = c.pid;
    Error err = webui::RequestStopContext(Context::Background(), m);
    EXPECT_TRUE(Is(err, webui::ErrGatewayNotProven())) << err.Message();
    EXPECT_EQ(err.Message(), "the listener did not prove it is the recorded gateway");
    EXPECT_EQ(l.posts(), 0);
    EXPECT_EQ(l.stops.load(), 0);
  }
  // Nobody listening, or a URL that does not parse: not proven either.
  webui::Manifest m = Listener().manifest();
  for (std::string url : {std::string("http://127.0.0.1:1"), std::string("::nonsense")}) {
    m.URL = url;
    EXPECT_TRUE(
        Is(webui::RequestStopContext(Context::Background(), m), webui::ErrGatewayNotProven()))
        << url;
  }
}

TEST(RequestStopTest, NoAnswerAndRefusalAreToldApart) {
  Listener dropped;
  dropped.post_override = [] { return http::ServerResponse::Drop(); };
  Error err = webui::RequestStopContext(Context::Background(), dropped.manifest());
  EXPECT_TRUE(Is(err, webui::ErrStopNotAnswered())) << err.Message();
  EXPECT_FALSE(Is(err, webui::ErrGatewayNotProven()));
  EXPECT_TRUE(err.Message().starts_with("the gateway did not answer the stop request: "))
      << err.Message();

  // The listener's clock jumps past the nonce's life between issue and
  // redemption: it refuses, and Stop never runs.
  Listener expired;
  int64_t calls = 0;
  expired.identity.SetClock([&calls] { return 1'000'000 + 61 * calls++; });
  err = webui::RequestStopContext(Context::Background(), expired.manifest());
  EXPECT_EQ(err.Message(), "the gateway refused the stop request (status 403)");
  EXPECT_FALSE(Is(err, webui::ErrStopNotAnswered()));
  EXPECT_EQ(expired.stops.load(), 0);
}

TEST(RequestStopTest, AWrongProofRedeemsNothing) {
  Listener l;
  auto proof = webui::ProveAt(l.URL(), l.manifest());
  ASSERT_TRUE(proof.Proven);
  ASSERT_FALSE(proof.Nonce.empty());
  auto stop = [&](std::string_view nonce, std::string proofText) {
    http::ServerRequest r;
    r.method = "POST";
    r.headers = {{std::string(webui::kNonceHeader), std::string(nonce)},
                 {std::string(webui::kStopHeader), std::move(proofText)}};
    return l.identity.ServeHTTP(r).status;
  };
  const std::string right = webui::StopProof(kSecret, proof.Nonce, kPID);
  std::string flipped = right;
  flipped[0] = flipped[0] == '0' ? '1' : '0';
  for (const std::string& wrong : {webui::StopProof(kSecret, proof.Nonce, kPID + 1),
                                   webui::StopProof("OTHER", proof.Nonce, kPID), flipped,
                                   right.substr(0, 63), std::string()}) {
    EXPECT_EQ(stop(proof.Nonce, wrong), 403) << wrong;
  }
  // The nonce is still unused: the right proof redeems it, once.
  EXPECT_EQ(stop(proof.Nonce, right), 202);
  EXPECT_EQ(stop(proof.Nonce, right), 403);
}

// What goes over the wire: the accepted stop is an empty answer framed by
// its length (the asking process has all of it before the server ends), and
// the refusals are plain text that is never sniffed.
TEST(RequestStopTest, AnswersOnTheWire) {
  Listener l;
  auto proof = webui::ProveAt(l.URL(), l.manifest());
  ASSERT_TRUE(proof.Proven);
  const std::string nonceHeader = std::string(webui::kNonceHeader) + ": " + proof.Nonce + "\r\n";
  const std::string right = std::string(webui::kStopHeader) + ": " +
                            webui::StopProof(kSecret, proof.Nonce, kPID) + "\r\n";
  const std::string wrong = std::string(webui::kStopHeader) + ": " + std::string(64, '0') + "\r\n";
  const struct {
    std::string name, request;
    int status;
    std::string body;
  } cases[] = {
      {"a GET without a challenge", testsupport::Get("/.veltra/gateway"), 404,
       "404 page not found\n"},
      {"a stop with a wrong proof", testsupport::Post("/.veltra/gateway", "", nonceHeader + wrong),
       403, "forbidden\n"},
      {"the accepted stop", testsupport::Post("/.veltra/gateway", "", nonceHeader + right), 202,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::RawClient conn(l.Port());
    ASSERT_TRUE(conn.Send(c.request));
    auto reply = conn.ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->body, c.body);
    EXPECT_EQ(reply->Header("Content-Length"), std::to_string(c.body.size()));
    EXPECT_EQ(reply->Header("Transfer-Encoding"), "");
    EXPECT_EQ(reply->Header("Cache-Control"), "no-store");
    if (c.status != 202) {
      EXPECT_EQ(reply->Header("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(reply->Header("X-Content-Type-Options"), "nosniff");
    }
  }
  EXPECT_TRUE(waitForStops(l.stops, 1));
}

TEST(ProveAtTest, ChecksTheGivenAddressNotTheManifests) {
  Listener l;
  webui::Manifest m = l.manifest();
  m.URL = "http://127.0.0.1:1";  // the recorded address no longer answers
  auto at = webui::ProveAt(l.URL(), m);
  EXPECT_TRUE(at.Proven);
  EXPECT_FALSE(at.Nonce.empty());
  EXPECT_FALSE(webui::ProveAt(m.URL, m).Proven);
  Listener stranger;
  webui::Manifest other = m;
  other.Secret = "ZZZZZZZZZZZZZZZZZZZZZZZZZZ";
  auto no = webui::ProveAt(stranger.URL(), other);
  EXPECT_FALSE(no.Proven);
  EXPECT_EQ(no.Nonce, "");
}

}  // namespace
}  // namespace veltra::background
