// The gateway in process on port 0 in front of a recording daemon stand-in:
// each request's status and exact body, and what reached the daemon.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gateway/server.hpp"
#include "platform/http/server.hpp"
#include "platform/strings.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/gate.hpp"
#include "support/raw_http.hpp"
#include "support/slow_uploads.hpp"
#include "support/temp_dir.hpp"

namespace veltra::gateway {
namespace {

using testsupport::RawClient;

// Stands in for the connection to the daemon, so a test decides where the gateway sends requests
// and can count how often it searched for a restarted daemon. Both fields are atomic because the
// test's thread and the gateway's threads use them.
class fakeUpstream final : public background::Upstream {
 public:
  // Reports success but leaves the port as it is, so a search here never brings a broken
  // connection back.
  Error Follow(const Context&) override {
    follows.fetch_add(1);
    return {};
  }
  // Built anew on each call, so a port stored by a test is seen the next time the gateway asks.
  daemon::ConnectionSnapshot Snapshot() const override {
    daemon::ConnectionSnapshot s;
    s.Port = port.load();
    s.Token = "daemon-token";
    return s;
  }
  std::atomic<int64_t> port{0};
  std::atomic<int> follows{0};
};

// The page has a head, where the gateway puts its marker, and an inline script, which the content
// policy has to allow by its hash.
constexpr std::string_view kPage =
    "<!doctype html><html><head><title>x</title></head><body><script>a()</script></body></html>";

// Places the gateway between a raw client and daemon_, a plain HTTP server that records the last
// target and headers it received. Tests compare the browser's reply with that record. The server's
// threads write the record and the test's thread reads it, so mu_ guards reached_ and headers_.
class GatewayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Set("VELTRA_HOME", home_.path());
    testsupport::MakeDirs(home_ / "dist/assets");
    testsupport::WriteFile(home_ / "dist/index.html", kPage);
    testsupport::WriteFile(home_ / "dist/assets/app.js", "console.log(1)");
    daemon_.Fallback([this](http::ServerRequest& r) {
      // The lock lasts for this handler alone. The stream callback below waits on gate_ without
      // taking mu_, so other requests are still recorded while a stream is held open.
      std::scoped_lock lock(mu_);
      reached_ = r.target;
      headers_ = r.headers;
      if (r.path.starts_with("/extensions/artifacts/frame/")) {
        // The daemon's own values of the sandbox headers never reach the
        // browser.
        auto out = http::ServerResponse::Text(200, "<p>page</p>", "text/html");
        // These values differ on purpose from the gateway's own, so a header passed through by
        // mistake shows up as a wrong or second value.
        out.SetHeader("Referrer-Policy", "unsafe-url");
        out.SetHeader("Content-Security-Policy", "default-src *");
        out.SetHeader("Access-Control-Allow-Origin", "http://daemon.example");
        return out;
      }
      // Artifact "a" with key "k" is the one the bridge can find here, which is why the tests
      // address a.k.
      if (r.path == "/extensions/artifacts/items/a") {
        return http::ServerResponse::Json(
            200, R"({"key":"k","title":"Chart","session_id":"s1","session_deleted":false})");
      }
      if (r.method == "PUT" && r.path.starts_with("/sessions/s1/inputs/")) {
        return http::ServerResponse::Json(202, "{}");
      }
      if (r.path == "/events") {
        // Counts streams separately, because reached_ keeps just the last target and cannot show
        // how many there were.
        events_.fetch_add(1);
        return http::ServerResponse::Stream(
            [this](http::ResponseStream& s) {
              // A failed write means the reader has gone, so the stream ends without waiting for
              // the gate.
              if (s.Write("data: 1\n\n")) return;
              // The wait is bounded, so a test that fails before opening the gate does not hold
              // this stream forever.
              gate_.WaitOpen(std::chrono::seconds(30));
              static_cast<void>(s.Write("data: 2\n\n"));
            },
            200, {{"Content-Type", "text/event-stream"}});
      }
      return http::ServerResponse::Json(200, "{\"ok\":true}");
    });
    ASSERT_FALSE(daemon_.Start());
    upstream_->port = daemon_.Port();
    auto s = New(home_ / "dist", upstream_, false);
    ASSERT_TRUE(s.ok()) << s.error().Message();
    gateway_ = std::move(s).value();
    gateway_->Install(front_);
    ASSERT_FALSE(front_.Start());
    host_ = fmt::format("127.0.0.1:{}", front_.Port());
  }

  // A complete header line with its CRLF, ready to be joined to others in the extra argument.
  std::string cookie() const { return "Cookie: veltra_web=" + gateway_->Key() + "\r\n"; }

  // Sends one request on a new connection and returns the whole reply. Unlike the other fixture's
  // helper it adds no cookie: a signed-in request has to pass cookie() in extra.
  RawClient::Reply request(std::string_view method, std::string_view target, std::string extra,
                           std::string body = "") {
    RawClient conn(front_.Port());
    std::string text = fmt::format("{} {} HTTP/1.1\r\n", method, target);
    // The gateway's own host is added unless extra brings a line with the text "Host:", which lets
    // a test send a foreign name without sending two Host headers.
    if (extra.find("Host:") == std::string::npos) text += "Host: " + host_ + "\r\n";
    text += extra;
    if (!body.empty()) text += fmt::format("Content-Length: {}\r\n", body.size());
    text += "\r\n" + body;
    EXPECT_TRUE(conn.Send(text));
    auto reply = conn.ReadReply();
    EXPECT_TRUE(reply);
    return reply ? *reply : RawClient::Reply{};
  }

  // Returns the last target and clears it, so "" means that nothing has reached the daemon since
  // the previous call. A test that forwards something must take it before it can check that a
  // later request was stopped.
  std::string takeReached() {
    std::scoped_lock lock(mu_);
    return std::exchange(reached_, "");
  }

  testsupport::TempDir home_{"veltra-gw-"};
  testsupport::EnvGuard env_;
  http::Server daemon_;
  http::Server front_{ListenerOptions()};
  std::shared_ptr<fakeUpstream> upstream_ = std::make_shared<fakeUpstream>();
  std::unique_ptr<Server> gateway_;
  std::string host_;
  std::mutex mu_;
  std::string reached_;
  // Headers of the last request alone; each new one replaces them.
  http::Headers headers_;
  testsupport::Gate gate_;
  std::atomic<int> events_{0};  // event streams the daemon was asked for
};

TEST_F(GatewayTest, RequestTable) {
  const std::string own = "Origin: http://" + host_ + "\r\n";
  // An empty body skips that comparison, but an empty reached is still compared and demands that
  // the daemon saw nothing.
  struct Case {
    std::string method, target, extra;
    int status;
    std::string body;     // exact, or "" to skip
    std::string reached;  // the daemon's target, "" when nothing may reach it
  };
  const std::string signed_in = cookie();
  // The identifier in the pairing path has to be 64 characters long: substr(1) makes one of 63,
  // which is answered 404.
  const std::string id64(64, 'a');
  // The rows also fix the order of the checks. A foreign host gets 421 even with a good cookie, so
  // the host comes first. The pairing rows without a cookie get 403 or 404 and not 401, so those
  // checks come before sign-in. LOCALHOST:1 passes, so neither letter case nor port matters in the
  // name. Dot segments, encoded slashes and zero bytes are refused, while "%20" is forwarded still
  // escaped. Two Origin headers are refused even when both are the gateway's own.
  const Case cases[] = {
      {"GET", "/api/sessions", "Host: evil.example\r\n" + signed_in, 421,
       "veltra web does not answer on this name\n", ""},
      {"GET", "/api/sessions", "Host: LOCALHOST:1\r\n" + signed_in, 200, "{\"ok\":true}",
       "/sessions"},
      {"GET", "/api/sessions", "", 401,
       "{\"error\":{\"code\":\"web_signed_out\",\"detail\":\"open the link veltra web printed to "
       "sign this browser in\"}}\n",
       ""},
      {"GET", "/api/sessions", "Cookie: veltra_web=" + std::string(48, '0') + "\r\n", 401, "", ""},
      {"GET", "/api/sessions?x=1", signed_in, 200, "", "/sessions?x=1"},
      {"GET", "/api", signed_in, 200, "", "/"},
      {"GET", "/api/sessions/", signed_in, 404, "404 page not found\n", ""},
      {"GET", "/api/a/../b", signed_in, 404, "404 page not found\n", ""},
      {"GET", "/api/a%2F..%2Fb", signed_in, 404, "404 page not found\n", ""},
      {"GET", "/api/a%00b", signed_in, 404, "404 page not found\n", ""},
      {"GET", "/api/a%20b", signed_in, 200, "", "/a%20b"},
      {"POST", "/api/x", signed_in + own, 200, "", "/x"},
      {"POST", "/api/x", signed_in + "Origin: http://evil.example\r\n", 403,
       "{\"error\":{\"code\":\"origin_forbidden\",\"detail\":\"origin is not allowed\"}}\n", ""},
      {"POST", "/api/x", signed_in + own + own, 403, "", ""},
      {"GET", "/api/x", signed_in + "Sec-Fetch-Site: cross-site\r\n", 403, "", ""},
      {"GET", "/api/server/iroh", signed_in, 404, "404 page not found\n", ""},
      {"PATCH", "/api/server/iroh/browsers/" + id64, signed_in + "X-Veltra-Pairing: 1\r\n" + own,
       200, "", "/server/iroh/browsers/" + id64},
      {"PATCH", "/api/server/iroh/browsers/" + id64, "X-Veltra-Pairing: 2\r\n", 403,
       "{\"error\":{\"code\":\"origin_forbidden\",\"detail\":\"pairing requires a request from web "
       "settings\"}}\n",
       ""},
      {"PATCH", "/api/server/iroh/browsers/" + id64.substr(1), "X-Veltra-Pairing: 1\r\n", 404, "",
       ""},
      {"PATCH", "/api/server/iroh/browsers/" + id64, "X-Veltra-Pairing: 1\r\nUpgrade: h2c\r\n", 404,
       "", ""},
      {"GET", "/apix", "", 404, "404 page not found\n", ""},
      {"GET", "/assets/", "", 404, "", ""},
      {"GET", "/a//b", "", 404, "", ""},
      {"GET", "/index.html", "", 301, "", ""},
      {"GET", "/assets/app.js", "", 200, "console.log(1)", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " | " + c.extra);
    auto reply = request(c.method, c.target, c.extra, c.method == "POST" ? "{}" : "");
    EXPECT_EQ(reply.status, c.status);
    if (!c.body.empty()) {
      EXPECT_EQ(reply.body, c.body);
    }
    // Checked after each row, which also clears the record for the next one.
    EXPECT_EQ(takeReached(), c.reached);
  }
}

TEST_F(GatewayTest, TheDaemonGetsItsTokenAndNeverTheBrowsersCredentials) {
  auto reply = request("GET", "/api/x",
                       cookie() + "Origin: http://" + host_ +
                           "\r\nReferer: http://x/\r\nAuthorization: Bearer "
                           "browser\r\nX-Forwarded-For: 1.2.3.4\r\nX-Kept: 1\r\n");
  // Fatal, because without a forwarded request the header lookups below would return null and then
  // be dereferenced.
  ASSERT_EQ(reply.status, 200);
  std::scoped_lock lock(mu_);
  EXPECT_EQ(*http::FindHeader(headers_, "authorization"), "Bearer daemon-token");
  // The host is rewritten too: the daemon sees its own address and not the name the browser used.
  EXPECT_EQ(*http::FindHeader(headers_, "host"), fmt::format("127.0.0.1:{}", daemon_.Port()));
  EXPECT_EQ(*http::FindHeader(headers_, "x-kept"), "1");
  // FindHeader returns null for a header that is absent, and that is the wanted result for these
  // four.
  for (auto gone : {"cookie", "origin", "referer", "x-forwarded-for"}) {
    EXPECT_EQ(http::FindHeader(headers_, gone), nullptr) << gone;
  }
  EXPECT_EQ(reply.body.find("daemon-token"), std::string::npos);
}

// The relay builds each request in room kept from the last one on the same
// connection: what one request dropped or added must not leak into the next,
// and the fields kept go in the browser's order, the daemon's token last.
TEST_F(GatewayTest, EachRequestOnAKeptConnectionForwardsItsOwnFieldsInOrder) {
  struct forwarded {
    std::string extra;                                        // after Host
    std::vector<std::pair<std::string, std::string>> fields;  // as the daemon gets them
  };
  // In the first row the cookie stands between X-A and X-B, so removing it must close the gap
  // without changing their order.
  const std::vector<forwarded> cases = {
      {"X-A: 1\r\n" + cookie() + "X-B: 2\r\n",
       {{"X-A", "1"}, {"X-B", "2"}, {"Authorization", "Bearer daemon-token"}}},
      // More fields than before, the browser's own Authorization among them.
      {cookie() + "Authorization: Bearer browser\r\nX-C: 3\r\nOrigin: http://" + host_ +
           "\r\nX-D: a longer value than any small string holds\r\nReferer: http://x/\r\n",
       {{"X-C", "3"},
        {"X-D", "a longer value than any small string holds"},
        {"Authorization", "Bearer daemon-token"}}},
      // Fewer: nothing of the request before is left over.
      {"X-E: 5\r\n" + cookie(), {{"X-E", "5"}, {"Authorization", "Bearer daemon-token"}}},
      {cookie(), {{"Authorization", "Bearer daemon-token"}}},
  };
  // One connection serves all the rows; a new one for each would not show fields left over from
  // the request before.
  RawClient conn(front_.Port());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra);
    ASSERT_TRUE(conn.Send("GET /api/x HTTP/1.1\r\nHost: " + host_ + "\r\n" + c.extra + "\r\n"));
    auto reply = conn.ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    // Copied under the lock and compared after it is released. Host is left out because its value
    // holds a port that changes from run to run.
    std::vector<std::pair<std::string, std::string>> got;
    {
      std::scoped_lock lock(mu_);
      for (const auto& f : headers_) {
        if (!EqualFoldASCII(f.name, "host")) got.emplace_back(f.name, f.value);
      }
    }
    // Comparing whole lists checks order, number, values and the spelling of names at once, so a
    // leftover field fails the row even when the expected ones are present.
    EXPECT_EQ(got, c.fields);
  }
}

TEST_F(GatewayTest, EachRequestOnAKeptConnectionReachesTheDaemonAtItsOwnTarget) {
  // Longer and shorter targets in turn, with and without a query and with
  // escapes: nothing of the target before is left over.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/api/sessions/a-session-name-longer-than-a-small-string/events?after=12&limit=50",
       "/sessions/a-session-name-longer-than-a-small-string/events?after=12&limit=50"},
      {"/api/x", "/x"},
      {"/api/files/a%20name%20with%20blanks?q=1", "/files/a%20name%20with%20blanks?q=1"},
      {"/api", "/"},
      {"/api?q=2", "/?q=2"},
      {"/api/sessions/another-long-session-name-without-a-query",
       "/sessions/another-long-session-name-without-a-query"},
  };
  // The connection is shared for the same reason as above: a shorter target after a longer one
  // would show any tail left behind, such as "/x" followed by part of the session name.
  RawClient conn(front_.Port());
  for (const auto& [sent, reached] : cases) {
    SCOPED_TRACE(sent);
    ASSERT_TRUE(
        conn.Send("GET " + sent + " HTTP/1.1\r\nHost: " + host_ + "\r\n" + cookie() + "\r\n"));
    auto reply = conn.ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    // Without a path after /api the daemon is asked for "/", and a query is kept behind it:
    // "/api?q=2" becomes "/?q=2".
    EXPECT_EQ(takeReached(), reached);
  }
}

TEST_F(GatewayTest, SignInWithTheLaunchLinkKey) {
  // The right key is exchanged for a cookie, and the redirect to "/" takes the browser to an
  // address that no longer holds the key.
  auto ok = request("GET", "/?key=" + gateway_->Key(), "");
  EXPECT_EQ(ok.status, 303);
  EXPECT_EQ(ok.Header("Location"), "/");
  // Max-Age is in seconds: 34560000 is 400 days. HttpOnly keeps the key from the page's scripts,
  // and SameSite=Strict keeps it out of requests started by other sites.
  EXPECT_EQ(ok.Header("Set-Cookie"), "veltra_web=" + gateway_->Key() +
                                         "; Path=/; Max-Age=34560000; HttpOnly; SameSite=Strict");
  auto wrong = request("GET", "/?key=" + std::string(48, 'f'), "");
  EXPECT_EQ(wrong.status, 403);
  EXPECT_EQ(wrong.body, "this launch link is from another veltra web; open the link it printed\n");
  // An empty key, or a key on another path, just serves.
  EXPECT_EQ(request("GET", "/?key=", "").status, 200);
  EXPECT_EQ(request("GET", "/assets/app.js?key=" + gateway_->Key(), "").status, 200);
  // The key file is the one the next start reads.
  auto again = loadSignInKey(KeyPath());
  // If the stored key differed from the one in use, the cookie given out above would stop working
  // at the next start.
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, gateway_->Key());
}

TEST_F(GatewayTest, TheStartPageCarriesTheMarkerPolicyAndETag) {
  auto page = request("GET", "/", "");
  ASSERT_EQ(page.status, 200);
  // The marker goes directly after the opening head tag, and the rest of the file is served
  // unchanged.
  EXPECT_EQ(page.body,
            "<!doctype html><html><head><meta name=\"veltra-gateway\" content=\"1\" /><title>x</"
            "title></head><body><script>a()</script></body></html>");
  // The 'sha256-' entry is what lets the page's inline script run under this policy; just the
  // start of the entry is compared here.
  EXPECT_NE(
      page.Header("Content-Security-Policy").find("script-src 'self' 'wasm-unsafe-eval' 'sha256-"),
      std::string::npos);
  EXPECT_EQ(page.Header("Cache-Control"), "no-cache");
  const std::string etag = page.Header("ETag");
  // The two quotes and 64 characters between them make 66. Fatal, since the next request sends
  // this value back.
  ASSERT_EQ(etag.size(), 66u);
  EXPECT_EQ(request("GET", "/", "If-None-Match: " + etag + "\r\n").status, 304);
  // Both ends of a byte range are included, so 0-8 is nine bytes, exactly "<!doctype".
  auto range = request("GET", "/", "Range: bytes=0-8\r\n");
  EXPECT_EQ(range.status, 206);
  EXPECT_EQ(range.body, "<!doctype");
  auto asset = request("GET", "/assets/app.js", "");
  EXPECT_EQ(asset.Header("Cache-Control"), "public, max-age=31536000, immutable");
  // A missing asset must not get the one-year lifetime of a found one, or browsers would remember
  // the 404 after the file appears.
  EXPECT_EQ(request("GET", "/assets/missing.js", "").Header("Cache-Control"), "no-cache");
}

// A directory of the client named without its final slash is sent to the
// name with one, which is never clean and so never lists anything.
TEST_F(GatewayTest, ADirectoryRedirectsToItsNameWithASlash) {
  // The blank in the name checks that the redirect keeps the path escaped, and inner checks a
  // directory below the first level.
  testsupport::MakeDirs(home_ / "dist/sub dir/inner");
  const struct {
    std::string target;
    int status;
    std::string location;
  } cases[] = {
      {"/assets", 301, "/assets/"},
      {"/sub%20dir", 301, "/sub%20dir/"},
      {"/sub%20dir/inner", 301, "/sub%20dir/inner/"},
      {"/sub%20dir/", 404, ""},
      {"/missing", 404, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto reply = request("GET", c.target, "");
    EXPECT_EQ(reply.status, c.status);
    // A 404 is expected to carry no Location, which reads as "" here.
    EXPECT_EQ(reply.Header("Location"), c.location);
    // Redirects are marked no-cache as well, so a browser asks again if the directory later goes
    // away.
    EXPECT_EQ(reply.Header("Cache-Control"), "no-cache");
  }
}

// A static file larger than one piece of the sending buffer: whole, in a
// range that crosses pieces, to HEAD, and to a GET whose body is never read
// (the reply then ends the connection).
TEST_F(GatewayTest, ALargeAssetIsSentWholeAndInRanges) {
  std::string content(200000, '\0');
  // The pattern repeats every 61 bytes, which does not divide a power of two. A piece shifted by
  // 65536 bytes would be 22 places off in the pattern and so compare unequal.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('0' + i % 61);
  testsupport::WriteFile(home_ / "dist/assets/big.wasm", content);

  auto whole = request("GET", "/assets/big.wasm", "");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.Header("Content-Length"), "200000");
  EXPECT_EQ(whole.Header("Content-Type"), "application/wasm");
  EXPECT_EQ(whole.Header("Cache-Control"), "public, max-age=31536000, immutable");
  // Compared with == inside EXPECT_TRUE, so a failure prints the size and not 200000 characters.
  EXPECT_TRUE(whole.body == content) << whole.body.size() << " bytes";

  // The range starts 6 bytes before 65536 and ends beyond 131072, so it crosses both multiples.
  // With both ends included it is 131080 - 65530 + 1 = 65551 bytes long.
  auto range = request("GET", "/assets/big.wasm", "Range: bytes=65530-131080\r\n");
  EXPECT_EQ(range.status, 206);
  EXPECT_EQ(range.Header("Content-Range"), "bytes 65530-131080/200000");
  EXPECT_TRUE(range.body == content.substr(65530, 65551)) << range.body.size() << " bytes";

  // Sending back the server's own Last-Modified says the copy is current, so the answer is 304
  // without the content.
  EXPECT_EQ(request("GET", "/assets/big.wasm",
                    "If-Modified-Since: " + whole.Header("Last-Modified") + "\r\n")
                .status,
            304);

  RawClient conn(front_.Port());
  // Both requests go out together. If the HEAD reply had a body, the second read would start
  // inside it and not at the next status line.
  ASSERT_TRUE(conn.Send("HEAD /assets/big.wasm HTTP/1.1\r\nHost: " + host_ +
                        "\r\n\r\nGET /assets/app.js HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n"));
  auto head = conn.ReadHead();
  ASSERT_TRUE(head);
  EXPECT_EQ(head->Header("Content-Length"), "200000");
  auto next = conn.ReadReply();
  ASSERT_TRUE(next) << "the HEAD reply carried a body";
  EXPECT_EQ(next->body, "console.log(1)");

  // The GET declares 100 bytes that a static file has no use for; they must not damage the reply.
  auto unread = request("GET", "/assets/big.wasm", "", std::string(100, 'b'));
  EXPECT_EQ(unread.status, 200);
  EXPECT_TRUE(unread.body == content) << unread.body.size() << " bytes";
}

TEST_F(GatewayTest, EventStreamsArriveAsTheDaemonSendsThem) {
  RawClient conn(front_.Port());
  ASSERT_TRUE(conn.Send("GET /api/events HTTP/1.1\r\nHost: " + host_ + "\r\n" + cookie() + "\r\n"));
  auto head = conn.ReadHead();
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(conn.ReadChunk(), "data: 1\n\n");  // the daemon still holds the next event
  gate_.Open();
  EXPECT_EQ(conn.ReadChunk(), "data: 2\n\n");
}

// Held streams fill the listener's stream budget: one more, to /api or to a
// frame, is refused at once with 503 and never reaches the daemon, whose
// held streams are the only ones it was asked for.
TEST_F(GatewayTest, ARequestPastTheStreamBudgetIsRefusedAtOnceAndNeverForwarded) {
  // The budget is kept small so that two held streams fill it. It belongs to the listener, so this
  // test builds its own with max_streams lowered.
  constexpr int kBudget = 2;
  http::ServerOptions options = ListenerOptions();
  options.max_streams = kBudget;
  http::Server small(options);
  gateway_->Install(small);
  ASSERT_FALSE(small.Start());
  const std::string host = fmt::format("Host: 127.0.0.1:{}\r\n", small.Port());
  // The clients are kept in a vector because a closed connection would end its stream and free a
  // place in the budget.
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < kBudget; ++i) {
    held.push_back(std::make_unique<RawClient>(small.Port()));
    ASSERT_TRUE(held.back()->Send("GET /api/events HTTP/1.1\r\n" + host + cookie() + "\r\n"));
    auto head = held.back()->ReadHead();
    ASSERT_TRUE(head);
    ASSERT_EQ(head->status, 200);
    // Reading the first event proves that this stream is running and counted before the next
    // request is made.
    ASSERT_EQ(held.back()->ReadChunk(), "data: 1\n\n");
  }
  const struct {
    const char* name;
    std::string request;
    bool sandboxed;
  } past[] = {
      {"api stream", "GET /api/events HTTP/1.1\r\n" + host + cookie() + "\r\n", false},
      {"frame", "GET /frame/a.k/1/index.html HTTP/1.1\r\n" + host + "\r\n", true},
  };
  for (const auto& c : past) {
    SCOPED_TRACE(c.name);
    RawClient conn(small.Port());
    ASSERT_TRUE(conn.Send(c.request));
    auto reply = conn.ReadReply();
    ASSERT_TRUE(reply && reply->complete);
    EXPECT_EQ(reply->status, 503);
    EXPECT_EQ(reply->Header("Retry-After"), "1");
    EXPECT_NE(reply->body.find("server_busy"), std::string::npos) << reply->body;
    // A refusal written before forwarding still has to carry the frame's sandbox headers.
    if (c.sandboxed) {
      EXPECT_EQ(reply->Header("Referrer-Policy"), "no-referrer");
    }
  }
  // Had the refused stream been forwarded, the count would be 3. A forwarded frame would instead
  // have replaced the last recorded target, which the next line checks.
  EXPECT_EQ(events_.load(), kBudget);
  EXPECT_EQ(takeReached(), "/events") << "the refused frame reached the daemon";
  // Lets the held streams finish now, not after their 30 second wait.
  gate_.Open();
}

// Uploads to the message bridge that send their head and then trickle their
// bodies in, more of them than the listener has handler threads or
// connections: a good client's start page, API call and message are still
// answered, and every upload is closed by the body's time limit however
// steadily it trickles.
TEST_F(GatewayTest, TricklingMessageBodiesHoldNoThreadAndEndAtTheirTimeLimit) {
  http::ServerOptions options = ListenerOptions();
  // Short, so that the uploads run into the limit during the test.
  options.read_timeout = std::chrono::seconds(2);
  http::Server listener(options);
  gateway_->Install(listener);
  ASSERT_FALSE(listener.Start());
  const std::string host = fmt::format("Host: 127.0.0.1:{}\r\n", listener.Port());
  // No cookie is sent, since frames do not ask for one. The declared 60000 bytes keep a trickled
  // body unfinished when its time runs out.
  testsupport::SlowUploads uploads(
      listener.Port(),
      "POST /frame/a.k/1/.veltra/message HTTP/1.1\r\n" + host + "Content-Length: 60000\r\n\r\n",
      2000);
  // With no more uploads than handler threads, a free thread could answer the good client even if
  // every upload held one, and the test would prove nothing.
  ASSERT_GT(uploads.Count(), options.max_handler_threads) << "too few descriptors for the test";

  const std::string message = R"({"text":"hi"})";
  // The three requests take different ways through the gateway: a local file, a forwarded call,
  // and a message that the bridge reads and then passes on as a chat input.
  const struct {
    const char* name;
    std::string request;
    int status;
  } good[] = {
      {"start page", "GET / HTTP/1.1\r\n" + host + "\r\n", 200},
      {"api", "GET /api/sessions HTTP/1.1\r\n" + host + cookie() + "\r\n", 200},
      {"message",
       "POST /frame/a.k/1/.veltra/message HTTP/1.1\r\n" + host +
           fmt::format("Content-Length: {}\r\n\r\n", message.size()) + message,
       204},
  };
  for (const auto& c : good) {
    SCOPED_TRACE(c.name);
    RawClient conn(listener.Port());
    ASSERT_TRUE(conn.Send(c.request));
    auto reply = conn.ReadReply();
    ASSERT_TRUE(reply) << "no answer while the uploads trickle";
    EXPECT_EQ(reply->status, c.status);
  }
  // The 20 seconds are an upper bound for the wait, well above the 2 second limit that should
  // close the uploads.
  EXPECT_TRUE(uploads.ClosedWhileTrickling(std::chrono::seconds(20)));
}

TEST_F(GatewayTest, AStoppedDaemonAnswers502AndIsLookedFor) {
  upstream_->port = 1;
  auto reply = request("GET", "/api/x", cookie());
  EXPECT_EQ(reply.status, 502);
  // The detail goes on with the connection's own error text, which can vary, so just the fixed
  // beginning is compared.
  EXPECT_TRUE(reply.body.starts_with(
      "{\"error\":{\"code\":\"daemon_unavailable\",\"detail\":\"the daemon did not answer: "))
      << reply.body;
  // One failed request starts one search. The search succeeds here, and still the answer is 502,
  // because the request is not sent again.
  EXPECT_EQ(upstream_->follows.load(), 1);
}

TEST_F(GatewayTest, FramesCarryTheSandboxHeadersEvenWhenRefused) {
  // The host check refuses this before any frame is looked up, and the headers must be there even
  // so.
  auto refused = request("GET", "/frame/a.k/1/index.html", "Host: evil.example\r\n");
  EXPECT_EQ(refused.status, 421);
  EXPECT_EQ(refused.Header("Referrer-Policy"), "no-referrer");
  EXPECT_EQ(refused.Header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(request("PUT", "/frame/a.k/1/index.html", "").status, 405);
  EXPECT_EQ(request("GET", "/frame/a.k//x", "").status, 404);
  // Frames are served without the sign-in cookie. Their path moves under /extensions/artifacts,
  // and the escaped blank stays escaped.
  auto ok = request("GET", "/frame/a.k/1/x%20y.html", "");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(takeReached(), "/extensions/artifacts/frame/a.k/1/x%20y.html");
  auto blank = request("POST", "/frame/a.k/1/.veltra/message", "", "{\"text\":\"   \"}");
  EXPECT_EQ(blank.status, 400);
  // The target was taken just above, so "" shows that a blank text is refused before the artifact
  // is even looked up.
  EXPECT_EQ(takeReached(), "");
}

// Whoever writes the head (the daemon through the relay, the relay's own 502,
// the bridge, a refusal), the five sandbox headers leave exactly once and
// with the gateway's values.
TEST_F(GatewayTest, EveryFrameAnswerCarriesTheSandboxHeadersOnce) {
  const std::pair<std::string_view, std::string_view> sandbox[] = {
      {"Content-Security-Policy",
       "sandbox allow-scripts allow-forms allow-popups allow-popups-to-escape-sandbox "
       "allow-modals allow-downloads allow-pointer-lock"},
      {"Access-Control-Allow-Origin", "*"},
      {"Cross-Origin-Resource-Policy", "cross-origin"},
      {"Referrer-Policy", "no-referrer"},
      {"X-Content-Type-Options", "nosniff"},
  };
  // daemon_down is last and has a default, so most rows can leave it out.
  struct Case {
    std::string name, method, target, body;
    int status;
    bool daemon_down = false;
  };
  const Case cases[] = {
      {"forwarded GET", "GET", "/frame/a.k/1/index.html", "", 200},
      {"forwarded HEAD", "HEAD", "/frame/a.k/1/index.html", "", 200},
      {"forwarded state", "POST", "/frame/a.k/1/.veltra/state", "{}", 200},
      {"forwarded errors", "POST", "/frame/a.k/1/.veltra/errors", "{}", 200},
      {"daemon down", "GET", "/frame/a.k/1/index.html", "", 502, true},
      {"bridge", "POST", "/frame/a.k/1/.veltra/message", R"({"text":"hi"})", 204},
      {"refused method", "PUT", "/frame/a.k/1/index.html", "", 405},
  };
  const int64_t port = upstream_->port.load();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set for every row, so the row after "daemon down" gets the working port back.
    upstream_->port = c.daemon_down ? 1 : port;
    RawClient conn(front_.Port());
    std::string text = fmt::format("{} {} HTTP/1.1\r\nHost: {}\r\n", c.method, c.target, host_);
    if (!c.body.empty()) text += fmt::format("Content-Length: {}\r\n", c.body.size());
    ASSERT_TRUE(conn.Send(text + "\r\n" + c.body));
    // A HEAD reply states a length but has no body, so waiting for a whole reply would wait for
    // bytes that do not come.
    auto reply = c.method == "HEAD" ? conn.ReadHead() : conn.ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status) << reply->body;
    if (c.daemon_down) {
      EXPECT_TRUE(reply->body.starts_with("{\"error\":{\"code\":\"daemon_unavailable\""))
          << reply->body;
    }
    // All values of a name are collected, whatever its letter case. Comparing with a list of one
    // catches a missing header, a wrong value, and the daemon's value sent beside the gateway's.
    for (const auto& [name, value] : sandbox) {
      std::vector<std::string> values;
      for (const auto& f : reply->headers) {
        if (EqualFoldASCII(f.name, name)) values.push_back(f.value);
      }
      EXPECT_EQ(values, std::vector<std::string>{std::string(value)}) << name;
    }
  }
  upstream_->port = port;
}

// A body that breaks its framing before any answer: 400 and the connection
// closes, whether the gateway reads it (the message bridge) or relays it;
// nothing of it reaches the daemon as a request.
TEST_F(GatewayTest, ABodyThatBreaksItsFramingIsAnswered400) {
  // A POST to /api needs the cookie and the gateway's own origin; without them it would be refused
  // before its body mattered.
  const std::string signed_in = cookie() + "Origin: http://" + host_ + "\r\n";
  const std::string chunked = "Transfer-Encoding: chunked\r\n";
  // "zz" is not a hexadecimal chunk size. In the first message row "d" is 13, the exact length of
  // {"text":"hi"}, so the text is complete before the framing breaks. The rows that declare 40
  // bytes send fewer and close their side, since a server would otherwise keep waiting for the
  // rest.
  const struct {
    std::string name, target, extra, body;
    bool half_close;
  } cases[] = {
      {"relayed, bad chunk size", "/api/x", signed_in + chunked, "zz\r\n{}\r\n", false},
      {"relayed, cut short", "/api/x", signed_in + "Content-Length: 40\r\n", "{}", true},
      {"frame state, bad chunk size", "/frame/a.k/1/.veltra/state", chunked, "zz\r\n{}\r\n", false},
      {"message, bad chunk after the text", "/frame/a.k/1/.veltra/message", chunked,
       "d\r\n{\"text\":\"hi\"}\r\nzz\r\n", false},
      {"message, cut short", "/frame/a.k/1/.veltra/message", "Content-Length: 40\r\n",
       "{\"text\":\"hi\"}", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient conn(front_.Port());
    ASSERT_TRUE(conn.Send(
        fmt::format("POST {} HTTP/1.1\r\nHost: {}\r\n{}\r\n{}", c.target, host_, c.extra, c.body)));
    if (c.half_close) conn.ShutdownWrite();
    auto reply = conn.ReadReply();
    // Recorded without ending the test, so the remaining rows still run.
    if (!reply || !reply->complete) {
      ADD_FAILURE() << "no whole answer";
      continue;
    }
    EXPECT_EQ(reply->status, 400) << reply->body;
    // After broken framing nobody can tell where the next request would begin, so the connection
    // cannot be kept.
    EXPECT_EQ(reply->Header("Connection"), "close");
    if (c.target.starts_with("/frame/")) {
      EXPECT_EQ(reply->Header("Referrer-Policy"), "no-referrer");
    }
    EXPECT_TRUE(conn.ClosedByPeer());
    // For the message rows this means that not even the artifact lookup was made, although one of
    // them had delivered its whole text.
    EXPECT_EQ(takeReached(), "");
  }
}

// The identity path is the shared handler's, before the host check: plain
// refusals that are never sniffed, and a stop answered whole before the
// gateway ends.
TEST_F(GatewayTest, TheIdentityPathAnswersBeforeEveryCheck) {
  auto identity = std::make_shared<background::Identity>();
  identity->Secret = "SECRETSECRETSECRETSECRETSE";
  identity->PID = 7;
  // Atomic because the stop callback may run on another thread than the one that waits for it
  // below.
  std::atomic<int> stops{0};
  identity->Stop = [&stops] { stops.fetch_add(1); };
  // Set after the listener has started; the requests below are the first to need it.
  gateway_->Identity = identity;
  const std::string foreign = "Host: evil.example\r\n";
  auto challenged =
      request("GET", "/.veltra/gateway", foreign + "X-Veltra-Gateway-Challenge: c\r\n");
  // The foreign host would get 421 from the host check, so 200 shows that the identity path is
  // handled earlier.
  EXPECT_EQ(challenged.status, 200);
  const std::string nonce = challenged.Header("X-Veltra-Gateway-Nonce");
  ASSERT_FALSE(nonce.empty());
  // The order matters: the wrong proof uses the same nonce as the accepted stop after it, so a
  // failed attempt must not use the nonce up. The proof is made from the secret, the nonce and the
  // process id, 7 here.
  const struct {
    std::string name, method, extra;
    int status;
    std::string body;
  } cases[] = {
      {"no challenge", "GET", foreign, 404, "404 page not found\n"},
      {"a wrong proof", "POST",
       "X-Veltra-Gateway-Nonce: " + nonce + "\r\nX-Veltra-Gateway-Stop: " + std::string(64, '0') +
           "\r\n",
       403, "forbidden\n"},
      {"the accepted stop", "POST",
       "X-Veltra-Gateway-Nonce: " + nonce + "\r\nX-Veltra-Gateway-Stop: " +
           background::stopProof(identity->Secret, nonce, 7) + "\r\n",
       202, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = request(c.method, "/.veltra/gateway", c.extra);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
    // The length is stated for the empty 202 as well, as 0, so the client knows that the answer is
    // whole.
    EXPECT_EQ(reply.Header("Content-Length"), std::to_string(c.body.size()));
    if (c.status != 202) {
      EXPECT_EQ(reply.Header("X-Content-Type-Options"), "nosniff");
    }
  }
  // The callback may come after the reply, so it is waited for: 1000 rounds of 10 ms, about ten
  // seconds at most.
  for (int i = 0; i < 1000 && stops.load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(stops.load(), 1);
}

// Works on the identity object directly, without a listener, and with a clock that the test moves
// by hand.
TEST(IdentityTest, NoncesAreRedeemedOnceAndOnlyWithTheRightProof) {
  background::Identity id;
  id.Secret = "SECRET";
  id.PID = 42;
  std::atomic<int> stops{0};
  id.Stop = [&] { stops.fetch_add(1); };
  int64_t now = 1'000'000;
  id.SetClock([&] { return now; });
  const std::string nonce = id.issue();
  EXPECT_TRUE(id.redeem(nonce));
  // The first use spent the nonce, so the same string is now refused although it has not expired.
  EXPECT_FALSE(id.redeem(nonce));
  std::string tampered = id.issue();
  // Picks a letter that differs from the present one, so the nonce really changes whatever it held
  // at that place.
  tampered[9] = tampered[9] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(id.redeem(tampered));
  const std::string old = id.issue();
  // Moves the clock 61 units past the moment of issue, which is beyond the nonce's lifetime.
  now += 61;
  EXPECT_FALSE(id.redeem(old));
  http::ServerRequest stop;
  stop.method = "POST";
  // Issued after the clock was moved, so its age cannot be the reason for the refusal below.
  const std::string fresh = id.issue();
  stop.headers = {{"X-Veltra-Gateway-Nonce", fresh},
                  {"X-Veltra-Gateway-Stop", background::stopProof("SECRET", fresh, 43)}};
  EXPECT_EQ(id.ServeHTTP(stop).status, 403);  // another process id
  // Replaces the proof and keeps the nonce. The 202 shows that the refused attempt for process 43
  // left the nonce unspent.
  stop.headers[1].value = background::stopProof("SECRET", fresh, 42);
  EXPECT_EQ(id.ServeHTTP(stop).status, 202);
}

}  // namespace
}  // namespace veltra::gateway
