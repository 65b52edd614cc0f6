// The gateway in front of the in-process test daemon: what the daemon
// receives, live session events, a restarted daemon found again after a 401
// or a transport failure (the failed request never repeated), a stopped
// daemon, and the message bridge's input and limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "background/upstream.hpp"
#include "gateway/server.hpp"
#include "platform/http/server.hpp"
#include "platform/json/reader.hpp"
#include "platform/sys/files.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/events.hpp"
#include "testdaemon/sessions.hpp"

namespace veltra::gateway {
namespace {

using testsupport::RawClient;
using namespace std::chrono_literals;

// Runs the gateway between a raw HTTP client and the test daemon. A request goes from request() to
// front_, through gateway_ and the attached connection, and on to the daemon, whose own log then
// shows what arrived. Tests change the daemon through Control() or daemon(), and move the
// gateway's time through now_.
class GatewayDaemonTest : public testsupport::DaemonTest {
 protected:
  void SetUp() override {
    // A fatal assertion ends just the function it stands in, so the base SetUp is wrapped;
    // otherwise this one would go on without a running daemon.
    ASSERT_NO_FATAL_FAILURE(DaemonTest::SetUp());
    // Set before New, so that whatever the gateway reads or writes under VELTRA_HOME lands in the
    // temporary directory.
    env_.Set("VELTRA_HOME", home_.path());
    testsupport::MakeDirs(home_ / "dist");
    testsupport::WriteFile(home_ / "dist/index.html", "<head></head>");
    // Re-reads daemon.json as the lifecycle would, and fails quietly once
    // the daemon has removed it.
    const std::string record = daemon().DiscoveryPath();
    // The path is captured by value because the connection calls this again during later requests,
    // long after SetUp's locals are gone.
    auto rediscover = [record](const Context&) -> Result<daemon::ConnectionSnapshot> {
      auto bytes = sys::ReadFileLimited(record, 65536);
      if (!bytes.ok()) return bytes.error();
      return daemon::DecodeConnectionSnapshot(*bytes);
    };
    // Discovered() is the starting snapshot; rediscover supplies a later one when the daemon has
    // changed its token or port.
    auto conn = daemon::Attach(Context::Background(), rediscover, Discovered());
    ASSERT_TRUE(conn.ok()) << conn.error().Message();
    auto s = New(home_ / "dist", background::FromConnection(*conn), false);
    ASSERT_TRUE(s.ok()) << s.error().Message();
    gateway_ = std::move(s).value();
    // The lambda reads now_ at the time of the call, so a test moves the gateway's clock simply by
    // assigning now_, without sleeping.
    gateway_->SetClock([this] { return now_; });
    // The gateway is installed before the listener starts, so the first connection already finds
    // its handlers. The port is read after Start, once the listener is bound.
    gateway_->Install(front_);
    ASSERT_FALSE(front_.Start());
    host_ = fmt::format("127.0.0.1:{}", front_.Port());
  }

  // Sends one signed-in request on a connection of its own and reads the whole reply. The extra
  // argument must hold complete header lines, each with its CRLF, because the blank line that ends
  // the head is added straight after it. A lost reply is recorded as a failure and comes back as
  // an empty Reply.
  RawClient::Reply request(std::string_view method, std::string_view target,
                           std::string_view extra = "", std::string_view body = "") {
    RawClient conn(front_.Port());
    std::string text = fmt::format("{} {} HTTP/1.1\r\nHost: {}\r\nCookie: veltra_web={}\r\n",
                                   method, target, host_, gateway_->Key());
    text += extra;
    // A POST or PUT states its length even when it is empty: body "" gives "Content-Length: 0",
    // while a GET without a body sends no such header.
    if (!body.empty() || method == "POST" || method == "PUT") {
      text += fmt::format("Content-Length: {}\r\n", body.size());
    }
    text += "\r\n";
    text += body;
    // EXPECT is used here because the fatal ASSERT macros cannot appear in a function that returns
    // a value.
    EXPECT_TRUE(conn.Send(text));
    auto reply = conn.ReadReply();
    EXPECT_TRUE(reply) << method << " " << target;
    return reply ? *reply : RawClient::Reply{};
  }

  // The requests that reached the daemon at this path.
  std::vector<testdaemon::RequestRecord> reached(std::string_view path) {
    std::vector<testdaemon::RequestRecord> out;
    for (auto& r : daemon().Requests()) {
      // The path is compared, not the target, so a query does not matter: "/testdaemon/stream"
      // also finds a request for "/testdaemon/stream?count=1".
      if (r.path == path) out.push_back(std::move(r));
    }
    return out;
  }

  testsupport::TempDir home_{"veltra-gwd-"};
  testsupport::EnvGuard env_;
  http::Server front_{ListenerOptions()};
  std::unique_ptr<Server> gateway_;
  std::string host_;
  // Starts an hour after the clock's zero, so taking a minute from it still gives a positive time.
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
};

TEST_F(GatewayDaemonTest, TheDaemonGetsItsTokenThePathWithoutPrefixAndNoBrowserCredentials) {
  struct Case {
    std::string method, target;
    std::string daemon_target;
    int status;
  };
  // The /api prefix goes and the rest is kept byte for byte: the escaped slash in "y=%2F" must
  // reach the daemon still escaped.
  const Case cases[] = {
      {"GET", "/api/server", "/server", 200},
      {"GET", "/api/server?x=1&y=%2F", "/server?x=1&y=%2F", 200},
      {"GET", "/api/testdaemon/stream?count=1", "/testdaemon/stream?count=1", 200},
      {"POST", "/api/testdaemon/echo", "/testdaemon/echo", 200},
  };
  // Origin names the gateway's own host, so the request is not refused for a foreign origin.
  // X-Kept is the control: it shows that unrelated headers still pass.
  const std::string extra = fmt::format(
      "Origin: http://{}\r\nReferer: http://{}/x\r\nAuthorization: Bearer browser\r\n"
      "X-Forwarded-For: 10.0.0.1\r\nX-Kept: 1\r\n",
      host_, host_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    // Cleared for each case, since the size check below expects exactly one request in the log.
    daemon().ClearRequests();
    auto reply = request(c.method, c.target, extra, c.method == "POST" ? "{\"a\":1}" : "");
    EXPECT_EQ(reply.status, c.status) << reply.body;
    // The token belongs between gateway and daemon, so no reply may show it to the browser.
    EXPECT_EQ(reply.body.find(daemon().Token()), std::string::npos);
    auto got = daemon().Requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, c.method);
    EXPECT_EQ(got[0].target, c.daemon_target);
    EXPECT_TRUE(got[0].authorised) << "the daemon's token replaces the browser's";
    const auto& names = got[0].header_names;
    // Names are matched exactly and in lower case. The x-kept count below, sent as "X-Kept",
    // confirms that the log holds lower-case names; without it these zero counts could pass for
    // the wrong reason.
    for (auto gone : {"origin", "cookie", "referer", "x-forwarded-for"}) {
      EXPECT_EQ(std::count(names.begin(), names.end(), gone), 0) << gone;
    }
    EXPECT_EQ(std::count(names.begin(), names.end(), "x-kept"), 1);
    // One header, not two: the daemon's token must take the place of "Bearer browser" and not be
    // added beside it.
    EXPECT_EQ(std::count(names.begin(), names.end(), "authorization"), 1);
  }
}

TEST_F(GatewayDaemonTest, SessionEventsArriveLiveThroughTheGateway) {
  ASSERT_FALSE(daemon().sessions().Seed("s1", R"({"kind":"new","workspace":"/w"})"));
  daemon().events().SetHold("s1", true);
  RawClient conn(front_.Port());
  ASSERT_TRUE(conn.Send(fmt::format(
      "GET /api/sessions/s1/events HTTP/1.1\r\nHost: {}\r\nCookie: veltra_web={}\r\n\r\n", host_,
      gateway_->Key())));
  // The stream has no end to wait for, so the head and then single chunks are read instead of a
  // whole reply.
  auto head = conn.ReadHead();
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->Header("Content-Type"), "text/event-stream");
  EXPECT_EQ(head->Header("Cache-Control"), "no-store") << "the daemon's own header is kept";
  auto first = conn.ReadChunk();
  ASSERT_TRUE(first);
  EXPECT_NE(first->find("reset"), std::string::npos) << *first;
  // Each event published later reaches the browser while the stream stays
  // open.
  for (int i = 0; i < 3; ++i) {
    // Each event has its own marker, so a late copy of marker-0 cannot be taken for marker-1.
    const std::string marker = fmt::format("marker-{}", i);
    daemon().events().Publish("s1", "note", fmt::format(R"({{"m":"{}"}})", marker));
    std::string seen;
    // Chunk borders need not match event borders, so chunks are joined until the marker is
    // complete. A missing or empty chunk means the stream has ended.
    while (seen.find(marker) == std::string::npos) {
      auto chunk = conn.ReadChunk();
      ASSERT_TRUE(chunk && !chunk->empty()) << "the stream ended before " << marker;
      seen += *chunk;
    }
  }
}

TEST_F(GatewayDaemonTest, ANewTokenIsFoundAfterOne401) {
  // (The re-find itself reads /server; the browser's requests go elsewhere.)
  Control(R"({"rotate_token":true})");
  // The gateway still holds the token from before the rotation. The daemon's 401 goes back to the
  // browser unchanged, and it is also what makes the gateway look for the new token.
  auto first = request("GET", "/api/testdaemon/stream?count=1");
  EXPECT_EQ(first.status, 401);
  EXPECT_NE(first.body.find("authentication_required"), std::string::npos)
      << "the daemon's own answer: " << first.body;
  auto second = request("GET", "/api/testdaemon/stream?count=1");
  EXPECT_EQ(second.status, 200) << second.body;
  auto got = reached("/testdaemon/stream");
  // Two browser requests give two records; a third would mean the gateway had resent the refused
  // one with the new token.
  ASSERT_EQ(got.size(), 2u) << "the 401 was not repeated";
  EXPECT_FALSE(got[0].authorised);
  EXPECT_TRUE(got[1].authorised);
}

TEST_F(GatewayDaemonTest, ADaemonOnANewPortIsFoundAfterOneFailureWhichIsNotRepeated) {
  Control(R"({"restart":true,"new_port":true})");
  daemon().ClearRequests();
  // A POST is used because sending it twice could carry out its action twice. The gateway must
  // report the failure and leave any repeat to the browser.
  auto first = request("POST", "/api/testdaemon/echo", "", "{\"once\":1}");
  EXPECT_EQ(first.status, 502);
  EXPECT_TRUE(first.body.starts_with(
      R"({"error":{"code":"daemon_unavailable","detail":"the daemon did not answer: )"))
      << first.body;
  // This phrase joins the detail when the search fails too, as the stopped-daemon test below
  // shows, so its absence means the new port was found.
  EXPECT_EQ(first.body.find("looking for a restarted daemon"), std::string::npos)
      << "the re-find succeeded: " << first.body;
  // The log was cleared after the restart, so a silent resend to the new port would show up here.
  EXPECT_TRUE(reached("/testdaemon/echo").empty()) << "the failed request was sent again";
  auto second = request("POST", "/api/testdaemon/echo", "", "{\"once\":2}");
  EXPECT_EQ(second.status, 200) << second.body;
  EXPECT_EQ(reached("/testdaemon/echo").size(), 1u);
}

TEST_F(GatewayDaemonTest, AStoppedDaemonAnswers502WithBothErrors) {
  daemon().Stop();
  auto reply = request("GET", "/api/server");
  EXPECT_EQ(reply.status, 502);
  auto doc = json::Parse(reply.body);
  ASSERT_TRUE(doc.ok()) << reply.body;
  auto error = doc->Root().Find("error");
  ASSERT_TRUE(error && error->IsObject());
  EXPECT_EQ(*error->Find("code")->GetString(), "daemon_unavailable");
  // The detail joins two errors in one string: first why the request failed, then why the search
  // for a restarted daemon failed.
  const std::string detail = *error->Find("detail")->GetString();
  EXPECT_TRUE(detail.starts_with("the daemon did not answer: ")) << detail;
  EXPECT_NE(detail.find("; looking for a restarted daemon: "), std::string::npos) << detail;
  EXPECT_TRUE(reply.body.ends_with("\"}}\n")) << reply.body;
}

TEST_F(GatewayDaemonTest, AForwardedBodyMayPauseLongerThanTheReadLimit) {
  // A listener takes its options when it is built, so the short timeout needs a second listener.
  // The same gateway is installed on it.
  http::ServerOptions options = ListenerOptions();
  options.read_timeout = 100ms;
  http::Server front(options);
  gateway_->Install(front);
  ASSERT_FALSE(front.Start());
  RawClient conn(front.Port());
  // The declared length covers both pieces: {"a": is 5 bytes and the later 12} is 3, which makes
  // 8.
  ASSERT_TRUE(conn.Send(fmt::format(
      "POST /api/testdaemon/echo HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nCookie: veltra_web={}\r\n"
      "Content-Length: 8\r\n\r\n{{\"a\":",
      front.Port(), gateway_->Key())));
  std::this_thread::sleep_for(1s);  // ten times the limit
  ASSERT_TRUE(conn.Send("12}"));
  auto reply = conn.ReadReply();
  ASSERT_TRUE(reply && reply->complete);
  EXPECT_EQ(reply->status, 200);
  // The echo counted all 8 bytes, so the part sent before the pause and the part after it were
  // joined into one body.
  EXPECT_NE(reply->body.find("\"bytes\":8"), std::string::npos) << reply->body;
}

// Adds one chat session, s1, and two artifacts that both belong to it, so that messages posted
// from an artifact's page can be followed to the session's inputs.
class MessageBridgeTest : public GatewayDaemonTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(GatewayDaemonTest::SetUp());
    ASSERT_FALSE(daemon().sessions().Seed("s1", R"({"kind":"new","workspace":"/w"})"));
    std::string rules;
    for (std::string id : {"art1", "art2"}) {
      if (!rules.empty()) rules += ",";
      // Each rule is a canned answer to the gateway's artifact lookup. Its body is JSON text
      // inside a JSON string, hence the backslashes that the raw string keeps. The key is "k" plus
      // the identifier, so art1 is addressed as art1.kart1.
      rules += fmt::format(
          R"({{"kind":"body","method":"GET","path":"/extensions/artifacts/items/{}","status":200,)"
          R"("body":"{{\"key\":\"k{}\",\"title\":\"Chart\",\"session_id\":\"s1\",)"
          R"(\"session_deleted\":false}}"}})",
          id, id);
    }
    Control(R"({"rules":[)" + rules + "]}");
  }

  // The text is placed in the JSON without escaping, so callers must pass text without quotes or
  // backslashes.
  int send(std::string_view artifact, std::string_view version, std::string_view text) {
    return request("POST",
                   fmt::format("/frame/{}.k{}/{}/.veltra/message", artifact, artifact, version),
                   "Content-Type: text/plain\r\n", fmt::format(R"({{"text":"{}"}})", text))
        .status;
  }

  // Lists the bodies of the inputs put into s1, in the order the daemon logged them. The log is
  // not cleared here, so counts build up over a test.
  std::vector<std::string> inputs() {
    std::vector<std::string> out;
    for (const auto& r : daemon().Requests()) {
      if (r.method == "PUT" && r.path.starts_with("/sessions/s1/inputs/")) {
        auto body = daemon().sessions().InputBody("s1", r.path.substr(20));
        out.push_back(body.value_or("<none>"));
      }
    }
    return out;
  }
};

TEST_F(MessageBridgeTest, AMessageBecomesAChatInputOfTheArtifactsSession) {
  auto reply = request("POST", "/frame/art1.kart1/3/.veltra/message", "",
                       R"({"text":"  hello\nthere ","other":1})");
  EXPECT_EQ(reply.status, 204) << reply.body;
  EXPECT_EQ(reply.body, "");
  EXPECT_EQ(reply.Header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(reply.Header("Referrer-Policy"), "no-referrer");
  auto sent = inputs();
  ASSERT_EQ(sent.size(), 1u);
  auto doc = json::Parse(sent[0]);
  ASSERT_TRUE(doc.ok()) << sent[0];
  EXPECT_EQ(*doc->Root().Find("kind")->GetString(), "message");
  // The title comes from the daemon's lookup and the 3 from the request path. The text follows
  // with its outer blanks intact, although a text of blanks alone is refused below.
  EXPECT_EQ(*doc->Root().Find("text")->GetString(),
            "From the artifact \u201cChart\u201d (v3):\n\n  hello\nthere ");

  struct Case {
    std::string target, body;
    int status;
    std::string answer;
  };
  // The version must be a positive number, so "latest" and 0 are refused, and the part before it
  // needs both an identifier and its right key. An empty answer means that the body is not
  // compared.
  const Case refused[] = {
      {"/frame/art1.wrong/3/.veltra/message", R"({"text":"x"})", 404,
       R"({"error":{"code":"not_found","detail":"no such artifact"}})"},
      {"/frame/art1.kart1/latest/.veltra/message", R"({"text":"x"})", 404, ""},
      {"/frame/art1.kart1/0/.veltra/message", R"({"text":"x"})", 404, ""},
      {"/frame/nokey/3/.veltra/message", R"({"text":"x"})", 404, ""},
      {"/frame/.kart1/3/.veltra/message", R"({"text":"x"})", 404, ""},
      {"/frame/missing.k/3/.veltra/message", R"({"text":"x"})", 404, ""},
      {"/frame/art1.kart1/3/.veltra/message", R"({"text":" \n "})", 400,
       R"({"error":{"code":"invalid","detail":"a message is JSON with text"}})"},
      {"/frame/art1.kart1/3/.veltra/message", "not json", 400, ""},
      {"/frame/art1.kart1/3/.veltra/message", R"({"text":5})", 400, ""},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.target + " " + c.body);
    auto r = request("POST", c.target, "", c.body);
    EXPECT_EQ(r.status, c.status);
    if (!c.answer.empty()) {
      EXPECT_EQ(r.body, c.answer + "\n");
    }
  }
  // The one input is the message accepted at the start of the test.
  EXPECT_EQ(inputs().size(), 1u) << "a refused message reached the chat";
  // The log still covers all the cases above, so a lookup made for "/frame/.kart1/" would be found
  // here.
  for (const auto& r : daemon().Requests()) {
    EXPECT_NE(r.path, "/extensions/artifacts/items/") << "an empty identifier was looked up";
  }
}

TEST_F(MessageBridgeTest, FiveMessagesAMinutePerArtifact) {
  const auto start = now_;
  for (int i = 0; i < 5; ++i) {
    // The five messages are sent at 0, 1, 2, 3 and 4 seconds, so they leave the one-minute window
    // one by one and not together.
    if (i > 0) now_ += 1s;
    EXPECT_EQ(send("art1", "1", fmt::format("m{}", i)), 204) << i;
  }
  auto held = request("POST", "/frame/art1.kart1/1/.veltra/message", "", R"({"text":"m5"})");
  EXPECT_EQ(held.status, 429);
  EXPECT_EQ(held.body,
            "{\"error\":{\"code\":\"held\",\"detail\":\"held: this page sent several messages by "
            "itself; open it beside the chat to send more\"}}\n");
  EXPECT_EQ(send("art2", "1", "other"), 204) << "another artifact has its own limit";
  now_ = start + 59s;
  // Refused attempts take no place in the window. If this one or the one at 4 seconds counted, the
  // message at 60 seconds would be refused as well.
  EXPECT_EQ(send("art1", "1", "still held"), 429);
  now_ = start + 60s;  // the first message is a minute old; the other four are not
  EXPECT_EQ(send("art1", "1", "again"), 204);
  // The window now holds the messages from 1, 2, 3, 4 and 60 seconds, so it is full again.
  EXPECT_EQ(send("art1", "1", "held again"), 429);
  // Five first messages, one from art2 and one at 60 seconds make seven; both artifacts write to
  // s1, so they are counted together.
  EXPECT_EQ(inputs().size(), 7u);
}

}  // namespace
}  // namespace veltra::gateway
