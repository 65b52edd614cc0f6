// The server against hostile peers of our own: raw loopback sockets that
// send endless chunk extensions or trailers, framing that a second parser
// would read another way, half-sent requests, bodies without a token and
// held event streams. Every peer is bounded in the bytes it sends and in how
// long it waits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/server.hpp"
#include "support/gate.hpp"
#include "support/raw_http.hpp"

namespace veltra::http {
namespace {

using namespace std::chrono_literals;

using testsupport::Get;
using testsupport::Post;
using testsupport::RawClient;

std::string chunkedPost(std::string_view path, std::string_view extra = "") {
  return fmt::format("POST {} HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n{}\r\n", path,
                     extra);
}

// The reply to a request the server refuses as it reads it: the status, a
// "Connection: close" and then the end of the connection.
void expectRefusedAndClosed(RawClient& conn, int status) {
  auto reply = conn.ReadReply();
  ASSERT_TRUE(reply) << "no reply";
  EXPECT_EQ(reply->status, status) << reply->body;
  EXPECT_EQ(reply->Header("Connection"), "close");
  EXPECT_TRUE(conn.ClosedByPeer(2s));
}

using testsupport::Gate;

class HostilePeerTest : public ::testing::Test {
 protected:
  // Starts a server with POST /upload (replies "<body size> <X-Probe>"),
  // GET /smuggled (counts its calls) and GET / ("root").
  void StartServer(ServerOptions options) {
    server_ = std::make_unique<Server>(std::move(options));
    server_->Route("POST", "/upload", [this](ServerRequest& r) {
      ++uploads_;
      return ServerResponse::Text(201, fmt::format("{} {}", r.body.size(), r.Header("x-probe")));
    });
    server_->Route("GET", "/smuggled", [this](ServerRequest&) {
      ++smuggled_;
      return ServerResponse::Text(200, "smuggled");
    });
    server_->Route("GET", "/", [](ServerRequest&) { return ServerResponse::Text(200, "root"); });
    AddRoutes(*server_);
    ASSERT_FALSE(server_->Start());
    port_ = server_->Port();
  }
  virtual void AddRoutes(Server&) {}

  std::unique_ptr<Server> server_;
  uint16_t port_ = 0;
  std::atomic<int> uploads_{0};
  std::atomic<int> smuggled_{0};
};

// One connection must not make the server hold more than about the header
// limit for anything that is not body data: the buffer that a chunk-size
// line or the trailer section is gathered in is bounded, and so are all of a
// body's chunk extensions together.
TEST_F(HostilePeerTest, ChunkExtensionsAndTrailersAreBounded) {
  ServerOptions options;
  options.max_header_bytes = 4096;
  StartServer(options);

  std::string spread;  // many chunks, each with a modest extension
  for (int i = 0; i < 100; ++i) spread += "1;e=" + std::string(200, 'e') + "\r\nx\r\n";
  std::string trailers;  // many short trailer fields
  for (int i = 0; i < 2000; ++i) trailers += fmt::format("X-T{}: {}\r\n", i, std::string(24, 't'));
  struct Case {
    std::string name;
    std::string body;  // sent after the head; a bounded stand-in for "endless"
    int status;
  };
  const std::vector<Case> cases = {
      {"one chunk's extension", "2;" + std::string(64 << 10, 'e'), 400},
      {"the last chunk's extension", "0;" + std::string(64 << 10, 'e'), 400},
      {"extensions spread over many chunks", spread + "0\r\n\r\n", 400},
      {"many trailer fields", "1\r\nx\r\n0\r\n" + trailers, 431},
      {"one endless trailer field", "0\r\nX-T: " + std::string(64 << 10, 't'), 431},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient conn(port_);
    ASSERT_TRUE(conn.Send(chunkedPost("/upload") + c.body));
    expectRefusedAndClosed(conn, c.status);
  }
  EXPECT_EQ(uploads_.load(), 0);

  // Within the bounds a chunked body passes, and trailer fields never join
  // the header fields a handler sees.
  RawClient conn(port_);
  ASSERT_TRUE(conn.Send(chunkedPost("/upload") + "3;a=b\r\nabc\r\n0\r\nX-Probe: trailer\r\n\r\n"));
  auto reply = conn.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 201);
  EXPECT_EQ(reply->body, "3 ");
}

// A Transfer-Encoding whose last coding is not chunked leaves the body's
// length unknown; a server that read it as bodiless would run what follows
// as a second request. Codings other than chunked are not implemented.
TEST_F(HostilePeerTest, TransferEncodingOtherThanChunkedAloneIsRefused) {
  StartServer({});
  const std::string smuggled = Get("/smuggled");
  struct Case {
    std::string head;  // the framing header lines
    std::string body;
    int status;
  };
  const std::vector<Case> cases = {
      {"Transfer-Encoding: xchunked\r\n", smuggled, 400},
      {"Transfer-Encoding: gzip\r\n", smuggled, 400},
      {"Transfer-Encoding: identity\r\n", smuggled, 400},
      {"Transfer-Encoding: chunked, identity\r\n", smuggled, 400},
      {"Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n", smuggled, 400},
      {"Transfer-Encoding: chunked, chunked\r\n", "0\r\n\r\n" + smuggled, 400},
      {"Transfer-Encoding: \r\n", smuggled, 400},
      {"Transfer-Encoding: gzip, chunked\r\n", "5\r\nhello\r\n0\r\n\r\n" + smuggled, 501},
      {"Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n",
       "5\r\nhello\r\n0\r\n\r\n" + smuggled, 501},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    RawClient conn(port_);
    ASSERT_TRUE(conn.Send("POST /upload HTTP/1.1\r\nHost: t\r\n" + c.head + "\r\n" + c.body));
    expectRefusedAndClosed(conn, c.status);
  }
  {  // HTTP/1.0 has no chunked coding: its framing cannot be trusted
    RawClient conn(port_);
    ASSERT_TRUE(conn.Send("POST /upload HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n" +
                          std::string("5\r\nhello\r\n0\r\n\r\n") + smuggled));
    expectRefusedAndClosed(conn, 400);
  }
  EXPECT_EQ(uploads_.load(), 0);
  EXPECT_EQ(smuggled_.load(), 0);
}

// Header fields that a proxy in front, or the gateway's host allow-list,
// would read another way than the handler: a missing or second Host, a
// value continued on the next line (obsolete folding, which the parser would
// join silently, Content-Length included), a second Authorization (where the
// first would decide). Each is refused with 400 and the connection closed, so
// nothing behind it is read as a request.
TEST_F(HostilePeerTest, AmbiguousHeaderFieldsAreRefused) {
  StartServer({});
  const std::string smuggled = Get("/smuggled");
  struct Case {
    const char* name;
    std::string request;
  };
  const std::vector<Case> cases = {
      {"HTTP/1.1 without Host", "GET /smuggled HTTP/1.1\r\n\r\n"},
      {"two Host fields", "GET /smuggled HTTP/1.1\r\nHost: t\r\nhost: u\r\n\r\n"},
      {"two Host fields in HTTP/1.0", "GET /smuggled HTTP/1.0\r\nHost: t\r\nHost: t\r\n\r\n"},
      {"a folded value", "GET /smuggled HTTP/1.1\r\nHost: t\r\nX-Probe: a\r\n b\r\n\r\n"},
      {"a folded Host", "GET /smuggled HTTP/1.1\r\nHost:\r\n\tt\r\n\r\n"},
      {"a folded Content-Length",
       "POST /upload HTTP/1.1\r\nHost: t\r\nContent-Length:\r\n 5\r\n\r\nhello" + smuggled},
      {"two Authorization fields",
       "GET /smuggled HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer a\r\n"
       "authorization: Bearer b\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient conn(port_);
    ASSERT_TRUE(conn.Send(c.request + smuggled));
    expectRefusedAndClosed(conn, 400);
  }
  EXPECT_EQ(uploads_.load(), 0);
  EXPECT_EQ(smuggled_.load(), 0);

  // HTTP/1.0 needs no Host; one Host and one Authorization pass.
  for (std::string request :
       {std::string("GET / HTTP/1.0\r\n\r\n"), Get("/", "Authorization: Bearer a\r\n")}) {
    SCOPED_TRACE(request);
    RawClient conn(port_);
    ASSERT_TRUE(conn.Send(request));
    auto reply = conn.ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, "root");
  }
}

// A slot held by a connection that never finishes its head is given to a
// new connection: the one that has waited longest for a head is closed.
TEST_F(HostilePeerTest, AtTheConnectionLimitTheLongestWaitingHeadMakesRoom) {
  ServerOptions options;
  options.max_connections = 4;
  StartServer(options);
  std::vector<std::unique_ptr<RawClient>> half;
  for (int i = 0; i < 4; ++i) {
    half.push_back(std::make_unique<RawClient>(port_));
    ASSERT_TRUE(half.back()->Send("GET / HTTP/1.1\r\nHost: t\r\n"));
    std::this_thread::sleep_for(30ms);  // a clear order of arrival
  }
  // The good clients stay connected: the second finds the first one idle,
  // but that one has waited for its next head a shorter time.
  std::vector<std::unique_ptr<RawClient>> good;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    good.push_back(std::make_unique<RawClient>(port_));
    ASSERT_TRUE(good.back()->Send(Get("/")));
    auto start = std::chrono::steady_clock::now();
    auto reply = good.back()->ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "root");
    // Far above the time it takes: the bound only tells room made at once
    // from room made by some timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // The oldest half-sent connection left; the later ones are still there.
    EXPECT_TRUE(half[round]->ClosedByPeer(10s));
    EXPECT_FALSE(half[round + 1]->ClosedByPeer(100ms));
    EXPECT_TRUE(half[round + 1]->timed_out());
  }
}

// The wait for a request head has a limit of its own, counted from the
// start of each wait: an idle kept-alive connection and a half-sent head
// are closed once it passes, never before; a connection whose requests come
// sooner than the limit stays open however long it lasts in all.
TEST_F(HostilePeerTest, TheHeadWaitLimitCountsFromEachWaitsStart) {
  constexpr auto kLimit = 1500ms;
  ServerOptions options;
  options.idle_timeout = kLimit;
  StartServer(options);

  struct waiter {
    const char* name;
    std::string sent;  // after one whole request
  };
  const waiter waiters[] = {{"idle after a request", ""},
                            {"half-sent head", "GET / HTTP/1.1\r\nHost: t\r\n"}};
  for (const auto& w : waiters) {
    SCOPED_TRACE(w.name);
    RawClient conn(port_);
    ASSERT_TRUE(conn.Send(Get("/")));
    ASSERT_TRUE(conn.ReadReply());
    const auto start = std::chrono::steady_clock::now();
    if (!w.sent.empty()) {
      ASSERT_TRUE(conn.Send(w.sent));
    }
    EXPECT_TRUE(conn.ClosedByPeer(30s));
    EXPECT_GE(std::chrono::steady_clock::now() - start, kLimit - 100ms) << "closed early";
  }

  // Requests a third of the limit apart, for more than twice the limit.
  RawClient steady(port_);
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(steady.Send(Get("/")));
    auto reply = steady.ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "root");
    std::this_thread::sleep_for(kLimit / 3);
  }
}

// When every slot has a request in hand, a new connection waits in the
// listen backlog, unanswered and unread, and is served once a slot frees.
TEST_F(HostilePeerTest, WhenEveryConnectionIsBusyANewOneWaitsInTheBacklog) {
  Gate release;
  std::atomic<int> holding{0};
  ServerOptions options;
  options.max_connections = 2;
  server_ = std::make_unique<Server>(options);
  server_->Route("GET", "/hold", [&](ServerRequest&) {
    ++holding;
    release.WaitOpen();
    return ServerResponse::Text(200, "held");
  });
  ASSERT_FALSE(server_->Start());
  RawClient a(server_->Port()), b(server_->Port());
  ASSERT_TRUE(a.Send(Get("/hold")));
  ASSERT_TRUE(b.Send(Get("/hold")));
  for (int i = 0; i < 200 && holding.load() < 2; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(holding.load(), 2);

  RawClient late(server_->Port());
  ASSERT_TRUE(late.connected());
  ASSERT_TRUE(late.Send(Get("/hold")));
  EXPECT_FALSE(late.ClosedByPeer(300ms)) << "refused instead of waiting";
  EXPECT_TRUE(late.timed_out());
  EXPECT_EQ(holding.load(), 2) << "served beyond the limit";

  // The held requests end and their connections wait for a next head, which
  // makes room: the late request is read and answered.
  release.Open();
  for (RawClient* c : {&a, &b}) {
    auto r = c->ReadReply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "held");
  }
  auto r = late.ReadReply();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "held");
  EXPECT_EQ(holding.load(), 3);
}

// A server whose accepting waits for room still shuts down, and the waiting
// connection is closed rather than left hanging.
TEST_F(HostilePeerTest, AShutdownEndsTheWaitForRoom) {
  Gate release;
  std::atomic<int> holding{0};
  ServerOptions options;
  options.max_connections = 1;
  options.shutdown_grace = 100ms;
  server_ = std::make_unique<Server>(options);
  server_->Route("GET", "/hold", [&](ServerRequest& r) {
    ++holding;
    release.WaitOpen();
    return ServerResponse::Text(200, r.context.Done() ? "ended" : "held");
  });
  ASSERT_FALSE(server_->Start());
  RawClient a(server_->Port());
  ASSERT_TRUE(a.Send(Get("/hold")));
  for (int i = 0; i < 200 && holding.load() < 1; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(holding.load(), 1);
  RawClient late(server_->Port());
  ASSERT_TRUE(late.Send(Get("/hold")));
  EXPECT_FALSE(late.ClosedByPeer(200ms));

  server_->BeginShutdown();
  release.Open();
  server_->Wait();
  EXPECT_TRUE(late.ClosedByPeer(5s));
  EXPECT_EQ(holding.load(), 1);
}

constexpr std::string_view kToken = "Authorization: Bearer good\r\n";

class HeadCheckTest : public HostilePeerTest {
 protected:
  void StartWithTokenCheck(ServerOptions options = {}) {
    options.authorize = [this](const ServerRequest& head) -> std::optional<ServerResponse> {
      {
        std::scoped_lock l(mu_);
        seen_.push_back(fmt::format("{} {} id={} body={}", head.method, head.path, head.Param("id"),
                                    head.body.size()));
      }
      if (head.Header("Authorization") == "Bearer good") return std::nullopt;
      auto r = ServerResponse::Problem(401, "authentication_required", "a token is required");
      r.SetHeader("WWW-Authenticate", "Bearer");
      return r;
    };
    StartServer(std::move(options));
  }
  void AddRoutes(Server& s) override {
    s.Route("GET", "/items/{id}", [](ServerRequest& r) {
      return ServerResponse::Text(200, "item " + std::string(r.Param("id")));
    });
    s.Route("GET", "/events", [](ServerRequest&) {
      return ServerResponse::Stream(
          [](ResponseStream& s) {
            if (s.Write("data: hi\n\n")) return;
            s.context().Wait();
          },
          200, {{"Content-Type", "text/event-stream"}});
    });
    RouteOptions open;
    open.anonymous = true;
    s.Route(
        "GET", "/open", [](ServerRequest&) { return ServerResponse::Text(200, "open"); }, open);
  }
  std::vector<std::string> Seen() {
    std::scoped_lock l(mu_);
    return seen_;
  }

  std::mutex mu_;
  std::vector<std::string> seen_;
};

// A request without the token is answered from its head: a large body is
// never read (nor asked for with "100 Continue").
TEST_F(HeadCheckTest, TheTokenIsCheckedOnTheHeadBeforeTheBody) {
  StartWithTokenCheck();
  for (std::string_view expect : {"", "Expect: 100-continue\r\n"}) {
    SCOPED_TRACE(expect);
    RawClient conn(port_);
    // Only the head is sent; the 4 MB body never comes.
    ASSERT_TRUE(conn.Send(fmt::format(
        "POST /upload HTTP/1.1\r\nHost: t\r\nContent-Length: 4000000\r\n{}\r\n", expect)));
    auto reply = conn.ReadReply();
    ASSERT_TRUE(reply) << "the refusal waited for the body";
    EXPECT_EQ(reply->status, 401);
    EXPECT_EQ(reply->Header("WWW-Authenticate"), "Bearer");
    EXPECT_EQ(reply->Header("Connection"), "close");
    EXPECT_TRUE(conn.ClosedByPeer(2s));
  }
  EXPECT_EQ(uploads_.load(), 0);

  RawClient conn(port_);
  // Without a body left to skip, a refused request keeps its connection.
  ASSERT_TRUE(conn.Send(Get("/items/7")));
  auto r = conn.ReadReply();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
  ASSERT_TRUE(conn.Send(Get("/items/7", kToken)));
  r = conn.ReadReply();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "item 7");
  ASSERT_TRUE(conn.Send(Post("/upload", "abc", kToken)));
  r = conn.ReadReply();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "3 ");
  // An anonymous route is not checked; an unknown path is answered before it.
  ASSERT_TRUE(conn.Send(Get("/open") + Get("/nothing")));
  r = conn.ReadReply();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "open");
  r = conn.ReadReply();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);

  // The check saw routed heads, never a body.
  const std::vector<std::string> seen = Seen();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0], "POST /upload id= body=0");
  EXPECT_EQ(seen[2], "GET /items/7 id=7 body=0");
  EXPECT_EQ(seen[4], "POST /upload id= body=0");
}

TEST_F(HostilePeerTest, EachRouteReadsItsBodyOnlyUpToItsOwnLimit) {
  ServerOptions options;
  options.max_body_bytes = 1000;
  server_ = std::make_unique<Server>(options);
  RouteOptions small;
  small.max_body_bytes = 16;
  server_->Route(
      "POST", "/small",
      [](ServerRequest& r) { return ServerResponse::Text(201, std::to_string(r.body.size())); },
      small);
  server_->Route("POST", "/large", [](ServerRequest& r) {
    return ServerResponse::Text(201, std::to_string(r.body.size()));
  });
  ASSERT_FALSE(server_->Start());
  struct Case {
    std::string request;
    int status;
  };
  const std::vector<Case> cases = {
      {Post("/small", std::string(16, 's')), 201},
      // Refused from the declared length: the body is not sent at all.
      {"POST /small HTTP/1.1\r\nHost: t\r\nContent-Length: 17\r\n\r\n", 413},
      {chunkedPost("/small") + "a\r\n0123456789\r\na\r\n0123456789\r\n0\r\n\r\n", 413},
      {Post("/large", std::string(1000, 'l')), 201},
      {"POST /large HTTP/1.1\r\nHost: t\r\nContent-Length: 1001\r\n\r\n", 413},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 40));
    RawClient conn(server_->Port());
    ASSERT_TRUE(conn.Send(c.request));
    if (c.status == 413) {
      expectRefusedAndClosed(conn, 413);
    } else {
      auto reply = conn.ReadReply();
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->status, c.status);
    }
  }
}

// Event streams run on their own threads with their own budget: however many
// are held, a short request and a refusal are still answered.
TEST_F(HeadCheckTest, HeldStreamsDoNotStarveShortRequests) {
  constexpr int kStreams = 12;
  ServerOptions options;
  options.max_handler_threads = 4;
  options.max_streams = kStreams;
  StartWithTokenCheck(options);
  const uint16_t port = server_->Port();

  std::vector<std::unique_ptr<RawClient>> streams;
  for (int i = 0; i < kStreams; ++i) {
    SCOPED_TRACE(i);
    streams.push_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(streams.back()->Send(Get("/events", kToken)));
    auto head = streams.back()->ReadHead();
    ASSERT_TRUE(head) << "stream " << i << " was never started";
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(streams.back()->ReadChunk(), "data: hi\n\n");
  }
  for (int i = 0; i < 8; ++i) {  // more than the handler threads
    RawClient conn(port);
    ASSERT_TRUE(conn.Send(Get("/items/1", kToken) + Get("/items/2")));
    auto r = conn.ReadReply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "item 1");
    r = conn.ReadReply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
  }
  // One stream beyond the budget is refused rather than left waiting.
  RawClient extra(port);
  ASSERT_TRUE(extra.Send(Get("/events", kToken)));
  auto r = extra.ReadReply();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503);
  EXPECT_EQ(r->Header("Retry-After"), "1");

  // A stream that ends gives its place back.
  streams.front()->Close();
  bool started = false;
  for (int attempt = 0; attempt < 50 && !started; ++attempt) {
    RawClient again(port);
    ASSERT_TRUE(again.Send(Get("/events", kToken)));
    auto head = again.ReadHead();
    ASSERT_TRUE(head);
    started = head->status == 200;
    if (!started) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(started);
}

// An exception that escapes a handler or a stream ends its connection
// without a reply and is reported; the connection does not linger on and
// hold up the shutdown.
TEST_F(HostilePeerTest, AThrowingHandlerEndsItsConnectionAndIsReported) {
  std::mutex mu;
  std::vector<std::string> reported;
  ServerOptions options;
  options.shutdown_grace = 3s;
  options.on_error = [&](const Error& err) {
    std::scoped_lock l(mu);
    reported.push_back(err.Message());
  };
  server_ = std::make_unique<Server>(options);
  server_->Route("GET", "/throw",
                 [](ServerRequest&) -> ServerResponse { throw std::runtime_error("boom"); });
  server_->Route("GET", "/stream", [](ServerRequest&) {
    return ServerResponse::Stream([](ResponseStream& s) {
      IgnoreError(s.Write("partial"));  // the client sees it arrive
      throw std::runtime_error("stream boom");
    });
  });
  ASSERT_FALSE(server_->Start());
  {
    RawClient conn(server_->Port());
    ASSERT_TRUE(conn.Send(Get("/throw")));
    EXPECT_TRUE(conn.ClosedByPeer(2s));
    EXPECT_EQ(conn.buffered(), "");
  }
  {
    RawClient conn(server_->Port());
    ASSERT_TRUE(conn.Send(Get("/stream")));
    auto head = conn.ReadHead();
    ASSERT_TRUE(head);
    EXPECT_EQ(conn.ReadChunk(), "partial");
    EXPECT_TRUE(conn.ClosedByPeer(2s));
  }
  // Both connections are gone, so the shutdown need not wait out its grace.
  auto start = std::chrono::steady_clock::now();
  server_->Shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  std::scoped_lock l(mu);
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_NE(reported[0].find("GET /throw: boom"), std::string::npos) << reported[0];
  EXPECT_NE(reported[1].find("GET /stream: stream boom"), std::string::npos) << reported[1];
}

}  // namespace
}  // namespace veltra::http
