// The streaming reverse proxy between a raw client and an upstream server,
// both over loopback: what crosses (and what does not), bodies of any size
// both ways, per-piece flushing, the error hook, cancellation, framing and
// the finished hook's account of each reply.
#include "platform/http/reverse_proxy.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/server.hpp"
#include "support/gate.hpp"
#include "support/raw_http.hpp"
#include "support/raw_server.hpp"

namespace veltra::http {
namespace {

using testsupport::Gate;
using testsupport::RawClient;

RouteOptions streamBody() {
  RouteOptions o;
  o.stream_body = true;
  return o;
}

RouteOptions bigBody() {
  RouteOptions o;
  o.max_body_bytes = 64 << 20;
  return o;
}

// A server that relays every request to a raw upstream on one port,
// with no hooks of its own.
struct RelayFront {
  explicit RelayFront(int port) : proxy(optionsFor(port)) {
    front.Fallback([this](ServerRequest& r) { return proxy.Serve(r); }, streamBody());
  }
  static ReverseProxyOptions optionsFor(int port) {
    ReverseProxyOptions options;
    options.rewrite = [port](const ServerRequest&, ProxyRequest& out) {
      out.port = static_cast<uint16_t>(port);
      return Error();
    };
    return options;
  }
  ReverseProxy proxy;
  Server front;
};

// What upstream saw of the last request.
struct Seen {
  std::mutex mu;
  std::string method, target;
  Headers headers;
  std::string body;
};

class ReverseProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    upstream_.Route("GET", "/stream", [this](ServerRequest&) {
      return ServerResponse::Stream([this](ResponseStream& s) {
        if (s.Write("first\n")) return;
        second_.WaitOpen(std::chrono::seconds(30));
        static_cast<void>(s.Write("second\n"));
      });
    });
    upstream_.Route("GET", "/hold", [this](ServerRequest&) {
      return ServerResponse::Stream([this](ResponseStream& s) {
        if (s.Write("held\n")) return;
        s.context().Wait();  // until the proxy closes the leg
        upstream_gone_.Open();
      });
    });
    // Holds its reply, head and all, until the proxy closes the leg.
    upstream_.Route("GET", "/hold-head", [this](ServerRequest&) {
      return ServerResponse::Stream([this](ResponseStream& s) {
        s.context().Wait();
        held_heads_gone_.fetch_add(1);
      });
    });
    // 16 MiB in pieces of 64 KiB: more than the client's socket takes at
    // once, so that pieces leave in parts.
    upstream_.Route("GET", "/large", [](ServerRequest&) {
      return ServerResponse::Stream([](ResponseStream& s) {
        const std::string piece(64 << 10, 'l');
        for (int i = 0; i < 256; ++i) {
          if (s.Write(piece)) return;
        }
      });
    });
    upstream_.Route("GET", "/teapot", [](ServerRequest&) {
      auto reply = ServerResponse::Text(418, "upstream body\n");
      reply.SetHeader("X-Upstream", "refused");
      return reply;
    });
    upstream_.Fallback(
        [this](ServerRequest& r) {
          std::scoped_lock lock(seen_.mu);
          seen_.method = r.method;
          seen_.target = r.target;
          seen_.headers = r.headers;
          seen_.body = r.body;
          auto reply = ServerResponse::Text(200, "body of " + r.target);
          reply.SetHeader("Keep-Alive", "timeout=5");
          reply.SetHeader("X-Upstream", "kept");
          return reply;
        },
        bigBody());
    ASSERT_FALSE(upstream_.Start());

    ReverseProxyOptions options;
    options.rewrite = [this](const ServerRequest&, ProxyRequest& out) {
      out.port = upstream_port_.load();
      out.headers.push_back(HeaderField{"Authorization", "Bearer upstream-token"});
      return Error();
    };
    options.observe = [](const ServerRequest&, int, Headers& headers) {
      headers.push_back(HeaderField{"X-Observed", "1"});
    };
    options.reject = [](const ServerRequest&, int status) {
      return status == 418 ? New("upstream refused the request") : Error();
    };
    options.on_error = [this](const ServerRequest&, const Error& err) {
      errors_.fetch_add(1);
      return ServerResponse::Text(502, "unreachable: " + err.Message() + "\n");
    };
    upstream_port_ = upstream_.Port();
    proxy_ = std::make_unique<ReverseProxy>(std::move(options));
    // A request marked X-Quick is relayed from the I/O thread, as the
    // gateway and the model proxy relay theirs; the others from a handler.
    RouteOptions front = streamBody();
    front.quick = [this](ServerRequest& r) -> std::optional<ServerResponse> {
      if (r.Header("X-Quick").empty()) return std::nullopt;
      return proxy_->Serve(r);
    };
    front_.Fallback([this](ServerRequest& r) { return proxy_->Serve(r); }, front);
    ASSERT_FALSE(front_.Start());
  }
  // The servers' handlers reach the members declared after them: stop them
  // first, so that a test failing mid-request ends without a crash.
  void TearDown() override {
    front_.Shutdown();
    upstream_.Shutdown();
  }

  Server upstream_;
  Server front_;
  std::unique_ptr<ReverseProxy> proxy_;
  std::atomic<uint16_t> upstream_port_{0};
  std::atomic<int> errors_{0};
  Seen seen_;
  Gate second_;
  Gate upstream_gone_;
  std::atomic<int> held_heads_gone_{0};
};

TEST_F(ReverseProxyTest, PassesEndToEndFieldsAndDropsHopAndForwardingFields) {
  RawClient conn(front_.Port());
  ASSERT_TRUE(
      conn.Send("POST /path%2Fraw?q=a%20b HTTP/1.1\r\nHost: gateway.example:1\r\n"
                "Connection: keep-alive, X-Private\r\nX-Private: secret\r\nKeep-Alive: 5\r\n"
                "TE: trailers\r\nUpgrade: websocket\r\nProxy-Authorization: Basic x\r\n"
                "Forwarded: for=1.2.3.4\r\nX-Forwarded-For: 1.2.3.4\r\nX-Real-Ip: 1.2.3.4\r\n"
                "X-Kept: yes\r\nContent-Length: 5\r\n\r\nhello"));
  auto reply = conn.ReadReply();
  ASSERT_TRUE(reply && reply->complete);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "body of /path%2Fraw?q=a%20b");
  EXPECT_EQ(reply->Header("X-Upstream"), "kept");
  EXPECT_EQ(reply->Header("X-Observed"), "1");
  EXPECT_EQ(reply->Header("Keep-Alive"), "");

  std::scoped_lock lock(seen_.mu);
  EXPECT_EQ(seen_.method, "POST");
  EXPECT_EQ(seen_.target, "/path%2Fraw?q=a%20b");  // the target exactly as sent
  EXPECT_EQ(seen_.body, "hello");
  EXPECT_EQ(*FindHeader(seen_.headers, "host"), fmt::format("127.0.0.1:{}", upstream_.Port()));
  EXPECT_EQ(*FindHeader(seen_.headers, "x-kept"), "yes");
  EXPECT_EQ(*FindHeader(seen_.headers, "authorization"), "Bearer upstream-token");
  for (std::string_view gone : {"x-private", "keep-alive", "te", "upgrade", "proxy-authorization",
                                "forwarded", "x-forwarded-for", "x-real-ip"}) {
    EXPECT_EQ(FindHeader(seen_.headers, gone), nullptr) << gone;
  }
}

// A field that the rewrite hook gives a value that would end its line is
// left out of the request upstream, wherever the break falls; the others
// pass, and so does the Host the proxy writes itself.
TEST_F(ReverseProxyTest, RewrittenFieldsThatWouldBreakTheHeadAreLeftOut) {
  ReverseProxyOptions options;
  options.rewrite = [this](const ServerRequest&, ProxyRequest& out) {
    out.port = upstream_port_.load();
    out.headers.push_back(HeaderField{"X-Plain", "kept"});
    out.headers.push_back(HeaderField{"X-Empty", ""});
    out.headers.push_back(HeaderField{"X-Cr", "a\rInjected: cr"});
    out.headers.push_back(HeaderField{"X-Lf", "a\nInjected: lf"});
    out.headers.push_back(HeaderField{"X-Crlf-End", "a\r\n"});
    out.headers.push_back(HeaderField{"X-Nul", std::string("a\0b", 3)});
    out.headers.push_back(HeaderField{"X-Lf-First", "\nInjected: first"});
    out.headers.push_back(HeaderField{"X-After", "kept too"});
    return Error();
  };
  ReverseProxy proxy(std::move(options));
  Server front;
  front.Fallback([&](ServerRequest& r) { return proxy.Serve(r); }, streamBody());
  ASSERT_FALSE(front.Start());
  RawClient conn(front.Port());
  ASSERT_TRUE(conn.Send(testsupport::Get("/fields")));
  auto reply = conn.ReadReply();
  ASSERT_TRUE(reply && reply->complete);
  EXPECT_EQ(reply->status, 200);
  {
    std::scoped_lock lock(seen_.mu);
    EXPECT_EQ(*FindHeader(seen_.headers, "host"), fmt::format("127.0.0.1:{}", upstream_.Port()));
    EXPECT_EQ(*FindHeader(seen_.headers, "x-plain"), "kept");
    ASSERT_NE(FindHeader(seen_.headers, "x-empty"), nullptr);
    EXPECT_EQ(*FindHeader(seen_.headers, "x-empty"), "");
    EXPECT_EQ(*FindHeader(seen_.headers, "x-after"), "kept too");
    for (std::string_view gone :
         {"x-cr", "x-lf", "x-crlf-end", "x-nul", "x-lf-first", "injected"}) {
      EXPECT_EQ(FindHeader(seen_.headers, gone), nullptr) << gone;
    }
  }
  front.Shutdown();
}

TEST_F(ReverseProxyTest, RejectedReplyIsDroppedAndAnsweredByTheErrorHook) {
  RawClient conn(front_.Port());
  ASSERT_TRUE(conn.Send(testsupport::Get("/teapot")));
  auto reply = conn.ReadReply();
  ASSERT_TRUE(reply && reply->complete);
  EXPECT_EQ(reply->status, 502);
  EXPECT_EQ(reply->body, "unreachable: upstream refused the request\n");
  EXPECT_EQ(reply->Header("X-Upstream"), "") << "nothing of the refused reply passes";
  EXPECT_EQ(errors_.load(), 1);

  // Other statuses pass, also on the same client connection.
  ASSERT_TRUE(conn.Send(testsupport::Get("/after")));
  reply = conn.ReadReply();
  ASSERT_TRUE(reply && reply->complete);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "body of /after");
  EXPECT_EQ(errors_.load(), 1);
}

TEST_F(ReverseProxyTest, LargeBodiesCrossInBothFramings) {
  const std::string big(3 << 20, 'x');
  {
    RawClient conn(front_.Port());
    ASSERT_TRUE(conn.Send(testsupport::Post("/big", big, "")));
    auto reply = conn.ReadReply();
    ASSERT_TRUE(reply && reply->complete);
    std::scoped_lock lock(seen_.mu);
    EXPECT_EQ(seen_.body.size(), big.size());
  }
  RawClient conn(front_.Port());
  std::string chunked = "POST /chunked HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 40; ++i)
    chunked += fmt::format("{:x}\r\n{}\r\n", 50000, big.substr(0, 50000));
  chunked += "0\r\n\r\n";
  ASSERT_TRUE(conn.Send(chunked));
  auto reply = conn.ReadReply();
  ASSERT_TRUE(reply && reply->complete);
  EXPECT_EQ(reply->body, "body of /chunked");
  std::scoped_lock lock(seen_.mu);
  EXPECT_EQ(seen_.body.size(), 40u * 50000u);
}

// A body that arrives with its head, after it, or split inside its framing
// reaches upstream exactly; a malformed one never makes a request there.
TEST_F(ReverseProxyTest, BodiesWithTheHeadOrAfterItCrossExactly) {
  const std::string length = "POST /{} HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n";
  const std::string chunked = "POST /{} HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n";
  struct Case {
    std::string name;
    std::string head;  // a format with the name for the target
    std::vector<std::string> later;
    std::string body;  // what upstream gets
  };
  const std::vector<Case> cases = {
      {"length-with-head", length + "\r\nhello", {}, "hello"},
      {"length-after", length + "\r\nhel", {"lo"}, "hello"},
      {"length-all-after", length + "\r\n", {"hello"}, "hello"},
      {"chunked-with-head",
       chunked + "\r\n3\r\nabc\r\n2\r\nde\r\n0\r\nX-T: 1\r\n\r\n",
       {},
       "abcde"},
      {"chunked-split-size",
       chunked + "\r\n3\r\nab",
       {"c\r\n1", "0\r\n0123456789abcdef\r\n0\r\n\r\n"},
       "abc0123456789abcdef"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient conn(front_.Port());
    ASSERT_TRUE(conn.Send(fmt::format(fmt::runtime(c.head), c.name)));
    for (const std::string& piece : c.later) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a send of its own
      ASSERT_TRUE(conn.Send(piece));
    }
    auto reply = conn.ReadReply();
    ASSERT_TRUE(reply && reply->complete) << conn.buffered();
    EXPECT_EQ(reply->body, "body of /" + c.name);
    std::scoped_lock lock(seen_.mu);
    EXPECT_EQ(seen_.body, c.body);
  }

  // Expecting "100 Continue", the client sends nothing before it.
  {
    RawClient conn(front_.Port());
    ASSERT_TRUE(
        conn.Send(fmt::format(fmt::runtime(length), "continued") + "Expect: 100-continue\r\n\r\n"));
    auto interim = conn.ReadHead();
    ASSERT_TRUE(interim);
    EXPECT_EQ(interim->status, 100);
    ASSERT_TRUE(conn.Send("hello"));
    auto reply = conn.ReadReply();
    ASSERT_TRUE(reply && reply->complete) << conn.buffered();
    EXPECT_EQ(reply->body, "body of /continued");
    std::scoped_lock lock(seen_.mu);
    EXPECT_EQ(seen_.body, "hello");
  }

  RawClient conn(front_.Port());
  ASSERT_TRUE(
      conn.Send(fmt::format(fmt::runtime(chunked), "malformed") + "\r\nzz\r\nabc\r\n0\r\n\r\n"));
  EXPECT_TRUE(conn.ClosedByPeer());
  EXPECT_EQ(conn.buffered().find("200"), std::string::npos) << conn.buffered();
  std::scoped_lock lock(seen_.mu);
  EXPECT_NE(seen_.target, "/malformed");
}

TEST_F(ReverseProxyTest, EachUpstreamPieceReachesTheClientBeforeTheNext) {
  RawClient conn(front_.Port());
  ASSERT_TRUE(conn.Send(testsupport::Get("/stream")));
  auto head = conn.ReadHead();
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(conn.ReadChunk(), "first\n");  // while upstream still holds the second
  second_.Open();
  EXPECT_EQ(conn.ReadChunk(), "second\n");
  EXPECT_EQ(conn.ReadChunk(), "");
}

TEST_F(ReverseProxyTest, AClientThatLeavesClosesTheUpstreamLeg) {
  {
    RawClient conn(front_.Port());
    ASSERT_TRUE(conn.Send(testsupport::Get("/hold")));
    ASSERT_TRUE(conn.ReadHead());
    EXPECT_EQ(conn.ReadChunk(), "held\n");
  }
  EXPECT_TRUE(upstream_gone_.WaitOpen(std::chrono::seconds(20)));
}

// However the relay runs, a client that leaves while upstream has not even
// sent its head (or left before its request went upstream) ends the leg.
TEST_F(ReverseProxyTest, AClientThatLeavesBeforeTheHeadClosesTheUpstreamLeg) {
  const struct {
    const char* name;
    std::string request;
    bool read_nothing;  // the client leaves at once, before anything could come
  } cases[] = {
      {"from a handler", testsupport::Get("/hold-head"), false},
      {"from the I/O thread", testsupport::Get("/hold-head", "X-Quick: 1\r\n"), false},
      {"from the I/O thread, left at once", testsupport::Get("/hold-head", "X-Quick: 1\r\n"), true},
  };
  int gone = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      RawClient conn(front_.Port());
      ASSERT_TRUE(conn.Send(c.request));
      // No head comes while upstream holds it.
      if (!c.read_nothing) {
        EXPECT_FALSE(conn.Fill(std::chrono::milliseconds(200)));
        EXPECT_TRUE(conn.timed_out());
      }
    }
    ++gone;
    for (int i = 0; i < 2000 && held_heads_gone_.load() < gone; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(held_heads_gone_.load(), gone) << "the upstream leg is still open";
  }
}

// A client body that breaks its framing while it is forwarded, before any
// reply: the client is told (400) and the connection closes, from the I/O
// thread's relay and a handler's alike; upstream never serves the request.
TEST_F(ReverseProxyTest, AClientBodyThatBreaksItsFramingIsAnswered400) {
  const struct {
    std::string name, framing, body;
    bool half_close;
  } cases[] = {
      {"bad chunk size", "Transfer-Encoding: chunked\r\n", "zz\r\nabc\r\n", false},
      {"chunked body cut short", "Transfer-Encoding: chunked\r\n", "3\r\nabc\r\n", true},
      {"body shorter than its length", "Content-Length: 10\r\n", "hello", true},
  };
  for (const bool quick : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + (quick ? " (quick)" : " (handler)"));
      RawClient conn(front_.Port());
      ASSERT_TRUE(conn.Send(fmt::format("POST /broken HTTP/1.1\r\nHost: h\r\n{}{}\r\n{}",
                                        quick ? "X-Quick: 1\r\n" : "", c.framing, c.body)));
      if (c.half_close) conn.ShutdownWrite();
      auto reply = conn.ReadReply();
      if (!reply || !reply->complete) {
        ADD_FAILURE() << "no whole answer";
        continue;
      }
      EXPECT_EQ(reply->status, 400);
      EXPECT_EQ(reply->Header("Connection"), "close");
      EXPECT_TRUE(conn.ClosedByPeer());
    }
  }
  std::scoped_lock lock(seen_.mu);
  EXPECT_NE(seen_.target, "/broken");
  EXPECT_EQ(errors_.load(), 0);
}

TEST_F(ReverseProxyTest, AnUnreachableUpstreamGoesToTheErrorHook) {
  upstream_port_ = 1;  // nothing listens on a privileged port here
  RawClient conn(front_.Port());
  ASSERT_TRUE(conn.Send(testsupport::Get("/x")));
  auto reply = conn.ReadReply();
  ASSERT_TRUE(reply && reply->complete);
  EXPECT_EQ(reply->status, 502);
  EXPECT_TRUE(reply->body.starts_with("unreachable: connect upstream: ")) << reply->body;
  EXPECT_EQ(errors_.load(), 1);
}

TEST_F(ReverseProxyTest, HeadAndBodilessRepliesKeepTheConnectionInStep) {
  RawClient conn(front_.Port());
  ASSERT_TRUE(conn.Send("HEAD /a HTTP/1.1\r\nHost: h\r\n\r\n" + testsupport::Get("/b")));
  auto head = conn.ReadHead();
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  // The length of what a GET would get, as upstream said; and no cache
  // header that upstream did not send.
  EXPECT_EQ(head->Header("Content-Length"), "10");
  EXPECT_EQ(head->Header("Cache-Control"), "");
  // No body and no chunk framing follows the HEAD reply: the next bytes are
  // the second reply.
  auto next = conn.ReadReply();
  ASSERT_TRUE(next && next->complete) << conn.buffered();
  EXPECT_EQ(next->status, 200);
  EXPECT_EQ(next->body, "body of /b");
  EXPECT_EQ(next->Header("Cache-Control"), "");
}

// After a relayed reply the connection goes on reading the next head
// however it comes: in pieces with a pause between them, from the I/O thread
// or a handler, and an idle connection is still closed at the head limit.
TEST_F(ReverseProxyTest, AConnectionAfterARelayTakesItsNextHeadHoweverItComesAndIdlesOut) {
  ServerOptions listener;
  listener.idle_timeout = std::chrono::seconds(1);
  Server front(listener);
  RouteOptions route = streamBody();
  route.quick = [this](ServerRequest& r) -> std::optional<ServerResponse> {
    if (r.Header("X-Quick").empty()) return std::nullopt;
    return proxy_->Serve(r);
  };
  front.Fallback([this](ServerRequest& r) { return proxy_->Serve(r); }, route);
  ASSERT_FALSE(front.Start());
  for (const bool quick : {false, true}) {
    SCOPED_TRACE(quick ? "relayed from the I/O thread" : "relayed from a handler");
    const std::string mark = quick ? "X-Quick: 1\r\n" : "";
    RawClient conn(front.Port());
    ASSERT_TRUE(conn.Send("GET /first HTTP/1.1\r\nHost: h\r\n" + mark + "\r\n"));
    auto first = conn.ReadReply();
    ASSERT_TRUE(first && first->complete);
    EXPECT_EQ(first->body, "body of /first");
    // The next head in two pieces: the first is read while nothing else is.
    ASSERT_TRUE(conn.Send("GET /sec"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(conn.Send("ond HTTP/1.1\r\nHost: h\r\n" + mark + "\r\n"));
    auto second = conn.ReadReply();
    ASSERT_TRUE(second && second->complete) << conn.buffered();
    EXPECT_EQ(second->body, "body of /second");
    // Then nothing: the head limit closes the connection.
    EXPECT_TRUE(conn.ClosedByPeer(std::chrono::seconds(10)));
  }
}

TEST_F(ReverseProxyTest, TheProxysOwnAnswersAreNotCached) {
  upstream_port_ = 1;
  RawClient conn(front_.Port());
  ASSERT_TRUE(conn.Send(testsupport::Get("/x")));
  auto reply = conn.ReadReply();
  ASSERT_TRUE(reply && reply->complete);
  EXPECT_EQ(reply->status, 502);
  EXPECT_EQ(reply->Header("Cache-Control"), "no-cache");
}

// The finished hook reports what the client got, after the relay is over,
// for every way a relay ends; a proxy without the hook is the fixture's.
TEST_F(ReverseProxyTest, TheFinishedHookReportsWhatTheClientGot) {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::string, RelayEnd>> ends;
  ReverseProxyOptions options;
  options.rewrite = [this](const ServerRequest&, ProxyRequest& out) {
    out.port = upstream_port_.load();
    return Error();
  };
  options.reject = [](const ServerRequest&, int status) {
    return status == 418 ? New("upstream refused the request") : Error();
  };
  options.finished = [&](const ServerRequest& in, const RelayEnd& end) {
    std::scoped_lock lock(mu);
    ends.emplace_back(in.target, end);
    cv.notify_all();
  };
  ReverseProxy proxy(std::move(options));
  Server front;
  front.Fallback([&](ServerRequest& r) { return proxy.Serve(r); }, streamBody());
  ASSERT_FALSE(front.Start());
  auto next = [&]() -> std::optional<std::pair<std::string, RelayEnd>> {
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, std::chrono::seconds(30), [&] { return !ends.empty(); })) {
      return std::nullopt;
    }
    auto end = ends.front();
    ends.erase(ends.begin());
    return end;
  };

  struct Case {
    const char* target;
    bool unreachable;
    int status;
    uint64_t body_bytes;
  };
  const Case cases[] = {
      {"/plain", false, 200, std::string_view("body of /plain").size()},
      {"/teapot", false, 502, std::string_view("502 bad gateway\n").size()},  // refused
      {"/gone", true, 502, std::string_view("502 bad gateway\n").size()},
      {"/large", false, 200, 16u << 20},  // counted whole, also where sent in parts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    upstream_port_ = c.unreachable ? 1 : upstream_.Port();
    RawClient conn(front.Port());
    ASSERT_TRUE(conn.Send(testsupport::Get(c.target)));
    auto reply = conn.ReadReply();
    ASSERT_TRUE(reply && reply->complete);
    EXPECT_EQ(reply->status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(reply->body.size(), c.body_bytes);
    }
    auto end = next();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->first, c.target);
    EXPECT_EQ(end->second.status, c.status);
    EXPECT_EQ(end->second.body_bytes, c.body_bytes);
  }
  upstream_port_ = upstream_.Port();

  // A stream ends when its last piece has gone, not when its head has.
  {
    RawClient conn(front.Port());
    ASSERT_TRUE(conn.Send(testsupport::Get("/stream")));
    ASSERT_TRUE(conn.ReadHead());
    EXPECT_EQ(conn.ReadChunk(), "first\n");
    {
      std::scoped_lock lock(mu);
      EXPECT_TRUE(ends.empty()) << "reported while the stream was open";
    }
    const auto released = std::chrono::steady_clock::now();
    second_.Open();
    EXPECT_EQ(conn.ReadChunk(), "second\n");
    auto end = next();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->second.status, 200);
    EXPECT_EQ(end->second.body_bytes, 13u);
    EXPECT_GE(end->second.ended, released);
  }
  // A client that leaves mid-stream is reported too, with what it got.
  {
    RawClient conn(front.Port());
    ASSERT_TRUE(conn.Send(testsupport::Get("/hold")));
    ASSERT_TRUE(conn.ReadHead());
    EXPECT_EQ(conn.ReadChunk(), "held\n");
  }
  auto end = next();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->first, "/hold");
  EXPECT_EQ(end->second.status, 200);
  EXPECT_EQ(end->second.body_bytes, 5u);
  front.Shutdown();
}

// An upstream that ends each kept connection after its reply, without a
// word in the head (closed, or reset): a GET taken to the connection the
// last relay left finds it gone before any reply byte and goes again on a
// new one, so the client never sees that, and upstream sees each request
// once.
TEST(ReverseProxyIdleTest, AGetOnAKeptConnectionUpstreamEndedGoesAgainOnANewOne) {
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "closed");
    std::atomic<int> seen{0};
    testsupport::RawServer upstream([&](testsupport::RawConn& conn, int index) {
      if (reset) conn.ResetOnClose();
      if (auto req = conn.Read()) {
        seen.fetch_add(1);
        conn.Write(testsupport::RawReply(200, req->target + " " + std::to_string(index)));
      }
    });
    RelayFront relay(upstream.Port());
    ASSERT_FALSE(relay.front.Start());

    RawClient conn(relay.front.Port());
    for (int i = 0; i < 3; ++i) {
      const std::string path = "/n" + std::to_string(i);
      ASSERT_TRUE(conn.Send(testsupport::Get(path)));
      auto reply = conn.ReadReply();
      ASSERT_TRUE(reply && reply->complete) << conn.buffered();
      EXPECT_EQ(reply->status, 200);
      EXPECT_EQ(reply->body, path + " " + std::to_string(i));
    }
    EXPECT_EQ(seen.load(), 3);
    EXPECT_EQ(upstream.Connections(), 3);
    relay.front.Shutdown();
  }
}

// Upstream replies written exactly: small ones that arrive whole (sent on in
// one piece) and one whose body waits (its head goes on at once).
TEST(ReverseProxyFramingTest, WholeRepliesArriveWholeAndAWaitingBodyDoesNotHoldTheHead) {
  Gate rest, alone, line;
  testsupport::RawServer upstream([&](testsupport::RawConn& conn, int) {
    while (auto req = conn.Read()) {
      if (req->target == "/chunked") {
        conn.Write(
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: "
            "chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
      } else if (req->target == "/length") {
        conn.Write(testsupport::RawReply(200, "fghij"));
      } else if (req->target == "/empty") {
        conn.Write(testsupport::RawReply(200, ""));
      } else if (req->target == "/head-alone" || req->target == "/size-line") {
        // Nothing of the body, or only a chunk's size line, before the wait.
        conn.Write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
        if (req->target == "/size-line") conn.Write("5\r\n");
        (req->target == "/size-line" ? line : alone).WaitOpen(std::chrono::seconds(30));
        conn.Write(req->target == "/size-line" ? "first\r\n0\r\n\r\n" : "5\r\nfirst\r\n0\r\n\r\n");
      } else {
        conn.Write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nfirst\r\n");
        rest.WaitOpen(std::chrono::seconds(30));
        conn.Write("4\r\nlast\r\n0\r\n\r\n");
      }
    }
  });
  RelayFront relay(upstream.Port());
  ASSERT_FALSE(relay.front.Start());

  RawClient conn(relay.front.Port());
  ASSERT_TRUE(conn.Send(testsupport::Get("/chunked") + testsupport::Get("/length") +
                        testsupport::Get("/empty") + testsupport::Get("/chunked")));
  for (std::string want : {"abcde", "fghij", "", "abcde"}) {
    auto reply = conn.ReadReply();
    ASSERT_TRUE(reply && reply->complete) << conn.buffered();
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, want);
  }
  ASSERT_TRUE(conn.Send(testsupport::Get("/waits")));
  auto head = conn.ReadHead();  // while upstream holds the rest of the body
  ASSERT_TRUE(head);
  EXPECT_EQ(conn.ReadChunk(), "first");
  rest.Open();
  EXPECT_EQ(conn.ReadChunk(), "last");
  EXPECT_EQ(conn.ReadChunk(), "");

  for (auto [target, gate] : {std::pair{"/head-alone", &alone}, std::pair{"/size-line", &line}}) {
    SCOPED_TRACE(target);
    RawClient waiting(relay.front.Port());
    ASSERT_TRUE(waiting.Send(testsupport::Get(target)));
    auto head = waiting.ReadHead();  // while upstream holds all of the body's data
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    gate->Open();
    EXPECT_EQ(waiting.ReadChunk(), "first");
    EXPECT_EQ(waiting.ReadChunk(), "");
  }
}

// A reply head passes field by field in the order upstream sent it, a
// repeated field beside the first of its name (whatever its case), folded
// values unfolded, without what its Connection field lists and without the
// fields of an interim reply before it, in a short head and a long one; a
// chunk's extensions are framing, and a reply to HEAD keeps upstream's
// length.
TEST(ReverseProxyFramingTest, ReplyFieldsPassInOrderWithoutWhatFramesOrListsThem) {
  testsupport::RawServer upstream([&](testsupport::RawConn& conn, int) {
    while (auto req = conn.Read()) {
      if (req->target == "/fields") {
        conn.Write(
            "HTTP/1.1 103 Early Hints\r\nLink: </early>\r\n\r\n"
            "HTTP/1.1 200 OK\r\nX-A: 1\r\nX-Fold: first\r\n  second\r\nX-A: 2\r\n"
            "Connection: X-Secret\r\nX-Secret: s\r\nKeep-Alive: timeout=5\r\n"
            "Content-Length: 3\r\n\r\nabc");
      } else if (req->target == "/many") {
        std::string head = "HTTP/1.1 200 OK\r\nX-R: 1\r\n";
        for (int i = 0; i < 80; ++i) head += fmt::format("X-D{}: {}\r\n", i, i);
        conn.Write(head + "x-r: 2\r\nX-D7: again\r\nContent-Length: 0\r\n\r\n");
      } else if (req->target == "/extensions") {
        conn.Write(
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
            "5;name=value\r\nhello\r\n0;last\r\n\r\n");
      } else {
        conn.Write("HTTP/1.1 200 OK\r\nContent-Length: 42\r\nX-Head: yes\r\n\r\n");
      }
    }
  });
  RelayFront relay(upstream.Port());
  ASSERT_FALSE(relay.front.Start());
  RawClient conn(relay.front.Port());

  ASSERT_TRUE(conn.Send(testsupport::Get("/fields")));
  auto reply = conn.ReadReply();
  ASSERT_TRUE(reply && reply->complete) << conn.buffered();
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "abc");
  std::vector<std::string> passed;
  for (const auto& [name, value] : reply->headers) {
    if (name.rfind("X-", 0) == 0) passed.push_back(name + "=" + value);
  }
  EXPECT_EQ(passed, (std::vector<std::string>{"X-A=1", "X-A=2", "X-Fold=first second"}));
  for (std::string_view gone : {"link", "x-secret", "keep-alive", "content-length"}) {
    EXPECT_EQ(FindHeader(reply->headers, gone), nullptr) << gone;
  }

  ASSERT_TRUE(conn.Send(testsupport::Get("/many")));
  reply = conn.ReadReply();
  ASSERT_TRUE(reply && reply->complete) << conn.buffered();
  std::vector<std::string> want = {"X-R=1", "x-r=2"};
  for (int i = 0; i < 80; ++i) {
    want.push_back(fmt::format("X-D{}={}", i, i));
    if (i == 7) want.push_back("X-D7=again");
  }
  passed.clear();
  for (const auto& [name, value] : reply->headers) {
    if (name.rfind("X-", 0) == 0 || name.rfind("x-", 0) == 0) passed.push_back(name + "=" + value);
  }
  EXPECT_EQ(passed, want);

  ASSERT_TRUE(conn.Send(testsupport::Get("/extensions")));
  reply = conn.ReadReply();
  ASSERT_TRUE(reply && reply->complete) << conn.buffered();
  EXPECT_EQ(reply->body, "hello");

  ASSERT_TRUE(conn.Send("HEAD /head HTTP/1.1\r\nHost: h\r\n\r\n"));
  auto head = conn.ReadHead();
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->Header("Content-Length"), "42");
  EXPECT_EQ(head->Header("X-Head"), "yes");
  // Nothing follows the head: the next reply is the next request's.
  ASSERT_TRUE(conn.Send(testsupport::Get("/extensions")));
  reply = conn.ReadReply();
  ASSERT_TRUE(reply && reply->complete) << conn.buffered();
  EXPECT_EQ(reply->body, "hello");
}

// This process's IPv4 TCP connections on a loopback port that are open
// (established) or half-closed by the peer (close-wait), from /proc: those
// to the port, or (accepted) those a server on it holds.
int openConnections(uint16_t port, bool accepted) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  int open = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    const std::string& end = accepted ? local : remote;
    const size_t colon = end.find(':');
    if (colon == std::string::npos) continue;
    if (std::stoul(end.substr(colon + 1), nullptr, 16) != port) continue;
    if (state == "01" || state == "08") ++open;
  }
  return open;
}

int openConnectionsTo(uint16_t port) { return openConnections(port, false); }

// A client that closes its kept-alive connection once a relayed reply has
// come has that connection closed here at once, not when the idle limit
// (a minute) passes: until then it would hold a connection slot and the
// upstream connection its relay left, which no other client could reuse.
// The client ends only its sending side, so that it sees the server close.
TEST_F(ReverseProxyTest, AClientThatClosesAfterARelayedReplyIsLetGoAtOnce) {
  for (const bool quick : {false, true}) {
    SCOPED_TRACE(quick ? "relayed from the I/O thread" : "relayed from a handler");
    RawClient conn(front_.Port());
    ASSERT_TRUE(conn.Send("GET /first HTTP/1.1\r\nHost: h\r\n" +
                          std::string(quick ? "X-Quick: 1\r\n" : "") + "\r\n"));
    auto reply = conn.ReadReply();
    ASSERT_TRUE(reply && reply->complete);
    EXPECT_EQ(reply->body, "body of /first");
    conn.ShutdownWrite();
    EXPECT_TRUE(conn.ClosedByPeer(std::chrono::seconds(10)))
        << "the server still holds the connection its client closed";
  }
}

// Upstream connections left idle after a burst of concurrent relays, both
// those a client connection keeps and those in the pool, are closed once
// upstream closes its side: none stays half-closed until it is next taken,
// and the proxy goes on relaying over new ones.
TEST(ReverseProxyIdleTest, UpstreamConnectionsClosedByUpstreamAreClosedHereToo) {
  ServerOptions upstreamOptions;
  upstreamOptions.idle_timeout = std::chrono::milliseconds(200);
  Server upstream(upstreamOptions);
  constexpr int kBurst = 20;
  std::atomic<int> arrived{0};
  Gate release;
  upstream.Fallback([&](ServerRequest&) {
    arrived.fetch_add(1);
    release.WaitOpen(std::chrono::seconds(30));
    return ServerResponse::Text(200, "done\n");
  });
  ASSERT_FALSE(upstream.Start());
  ReverseProxyOptions options;
  options.rewrite = [&](const ServerRequest&, ProxyRequest& out) {
    out.port = upstream.Port();
    return Error();
  };
  ReverseProxy proxy(std::move(options));
  Server front;
  RouteOptions route = streamBody();
  route.quick = [&](ServerRequest& r) -> std::optional<ServerResponse> { return proxy.Serve(r); };
  front.Fallback([&](ServerRequest& r) { return proxy.Serve(r); }, route);
  ASSERT_FALSE(front.Start());

  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < kBurst; ++i) {
    clients.push_back(std::make_unique<RawClient>(front.Port()));
    ASSERT_TRUE(clients.back()->Send(testsupport::Get("/held")));
  }
  // Every relay holds an upstream connection of its own at once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (arrived.load() < kBurst && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(arrived.load(), kBurst);
  release.Open();
  for (auto& client : clients) {
    auto reply = client->ReadReply();
    ASSERT_TRUE(reply && reply->complete);
    EXPECT_EQ(reply->status, 200);
  }
  // Half the clients leave (their upstream connections go to the pool),
  // half stay connected (each keeps its own).
  clients.resize(kBurst / 2);

  int open = kBurst;
  const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((open = openConnectionsTo(upstream.Port())) > 0 &&
         std::chrono::steady_clock::now() < settled) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(open, 0) << "upstream connections left open or half-closed";

  RawClient again(front.Port());
  ASSERT_TRUE(again.Send(testsupport::Get("/again")));
  auto reply = again.ReadReply();
  ASSERT_TRUE(reply && reply->complete);
  EXPECT_EQ(reply->body, "done\n");
}

// A body whose reader lifted the read time-out waits for a client that
// pauses longer than the server's limit; the same pause otherwise ends the
// connection.
TEST(StreamBodyRouteTest, ALiftedReadTimeoutWaitsForASlowBody) {
  ServerOptions options;
  options.read_timeout = std::chrono::milliseconds(100);
  Server server(options);
  server.Fallback(
      [](ServerRequest& r) {
        if (r.Header("X-Unlimited") == "1") r.body_reader->SetReadTimeout({});
        std::string body;
        while (true) {
          auto piece = r.body_reader->Read();
          if (!piece.ok()) return ServerResponse::Text(400, piece.error().Message());
          if (piece->empty()) break;
          body += *piece;
        }
        return ServerResponse::Text(200, body);
      },
      streamBody());
  ASSERT_FALSE(server.Start());
  for (bool unlimited : {true, false}) {
    SCOPED_TRACE(unlimited);
    RawClient conn(server.Port());
    ASSERT_TRUE(conn.Send(fmt::format(
        "POST /x HTTP/1.1\r\nHost: h\r\nX-Unlimited: {}\r\nContent-Length: 10\r\n\r\nhello",
        unlimited ? 1 : 0)));
    if (!unlimited) {
      EXPECT_TRUE(conn.ClosedByPeer(std::chrono::seconds(20)));
      continue;
    }
    // Ten times the limit: a time-out still in force would have fired.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_TRUE(conn.Send("world"));
    auto reply = conn.ReadReply();
    ASSERT_TRUE(reply && reply->complete);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, "helloworld");
  }
}

// A body that stalls past the read time-out ends its connection, whether
// the server reads it whole before the handler or the handler reads it
// itself; the handler's read says that it timed out, not that the client
// left.
TEST(StreamBodyRouteTest, ABodyThatStallsEndsAtTheReadTimeout) {
  ServerOptions options;
  options.read_timeout = std::chrono::milliseconds(100);
  Server server(options);
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> failures;
  server.Route("POST", "/whole",
               [](ServerRequest& r) { return ServerResponse::Text(200, r.body); });
  server.Route(
      "POST", "/own",
      [&](ServerRequest& r) {
        while (true) {
          auto piece = r.body_reader->Read();
          if (!piece.ok()) {
            std::scoped_lock lock(mu);
            failures.push_back(piece.error().Message());
            cv.notify_all();
            return ServerResponse::Text(400, "unread\n");
          }
          if (piece->empty()) return ServerResponse::Text(200, "read\n");
        }
      },
      streamBody());
  ASSERT_FALSE(server.Start());
  for (const char* path : {"/whole", "/own"}) {
    SCOPED_TRACE(path);
    RawClient conn(server.Port());
    ASSERT_TRUE(conn.Send(
        fmt::format("POST {} HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nhello", path)));
    EXPECT_TRUE(conn.ClosedByPeer(std::chrono::seconds(20)));
  }
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return !failures.empty(); }));
  EXPECT_NE(failures.front().find("timeout"), std::string::npos) << failures.front();
}

// A body that breaks its framing fails the handler's read, and the
// handler's answer reaches the client before the connection closes.
TEST(StreamBodyRouteTest, ABodyThatBreaksItsFramingIsAnsweredByTheHandler) {
  Server server;
  std::atomic<int> malformed{0};
  server.Fallback(
      [&](ServerRequest& r) {
        while (true) {
          auto piece = r.body_reader->Read();
          if (!piece.ok()) {
            if (As<MalformedBodyError>(piece.error()) != nullptr) malformed.fetch_add(1);
            return ServerResponse::Text(400, "unreadable\n");
          }
          if (piece->empty()) return ServerResponse::Text(200, "read\n");
        }
      },
      streamBody());
  ASSERT_FALSE(server.Start());
  const struct {
    std::string name, framing, body;
    bool half_close;
  } cases[] = {
      {"bad chunk size", "Transfer-Encoding: chunked\r\n", "zz\r\nabc\r\n", false},
      {"bad chunk after a good one", "Transfer-Encoding: chunked\r\n", "3\r\nabc\r\n-1\r\n", false},
      {"chunked body cut short", "Transfer-Encoding: chunked\r\n", "3\r\nabc\r\n", true},
      {"body shorter than its length", "Content-Length: 10\r\n", "hello", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient conn(server.Port());
    ASSERT_TRUE(
        conn.Send(fmt::format("POST /x HTTP/1.1\r\nHost: h\r\n{}\r\n{}", c.framing, c.body)));
    if (c.half_close) conn.ShutdownWrite();
    auto reply = conn.ReadReply();
    if (!reply || !reply->complete) {
      ADD_FAILURE() << "no whole answer";
      continue;
    }
    EXPECT_EQ(reply->status, 400);
    EXPECT_EQ(reply->body, "unreadable\n");
    EXPECT_EQ(reply->Header("Connection"), "close");
    EXPECT_TRUE(conn.ClosedByPeer());
  }
  EXPECT_EQ(malformed.load(), 4);
}

// A handler of a streamed-body route that answers without reading the body:
// the rest of the body is never taken for a request.
TEST(StreamBodyRouteTest, AnUnreadBodyEndsTheConnectionAfterTheReply) {
  Server server;
  std::atomic<int> served{0};
  server.Fallback(
      [&](ServerRequest&) {
        served.fetch_add(1);
        return ServerResponse::Text(403, "refused\n");
      },
      streamBody());
  ASSERT_FALSE(server.Start());
  RawClient conn(server.Port());
  const std::string smuggled = testsupport::Get("/smuggled");
  ASSERT_TRUE(conn.Send(fmt::format("POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: {}\r\n\r\n{}",
                                    smuggled.size(), smuggled)));
  auto reply = conn.ReadReply();
  ASSERT_TRUE(reply && reply->complete);
  EXPECT_EQ(reply->status, 403);
  EXPECT_EQ(reply->Header("Connection"), "close");
  EXPECT_TRUE(conn.ClosedByPeer());
  EXPECT_EQ(served.load(), 1);
}

// A client body that breaks its framing while it is relayed: the bad_body
// hook answers it, its error typed, and the connection ends; without the
// hook the connection ends with no answer. Upstream never gets a whole
// request, and the error hook of a failed forward is not asked.
TEST_F(ReverseProxyTest, AMalformedClientBodyIsAnsweredByItsHookOrByTheServer) {
  for (const bool hooked : {true, false}) {
    SCOPED_TRACE(hooked ? "with the hook" : "without it");
    std::atomic<int> typed{0};
    ReverseProxyOptions options;
    options.rewrite = [this](const ServerRequest&, ProxyRequest& out) {
      out.port = upstream_port_.load();
      return Error();
    };
    options.on_error = [this](const ServerRequest&, const Error&) {
      errors_.fetch_add(1);
      return ServerResponse::Text(502, "unreachable\n");
    };
    if (hooked) {
      options.bad_body = [&typed](const ServerRequest&, const Error& err) {
        if (As<MalformedBodyError>(err) != nullptr) typed.fetch_add(1);
        return ServerResponse::Text(400, "bad body\n");
      };
    }
    ReverseProxy proxy(std::move(options));
    Server front;
    front.Fallback([&proxy](ServerRequest& r) { return proxy.Serve(r); }, streamBody());
    ASSERT_FALSE(front.Start());
    for (const std::string& body :
         {std::string("zz\r\nabc\r\n0\r\n\r\n"), std::string("5\r\nhello!!\r\n0\r\n\r\n")}) {
      RawClient conn(front.Port());
      ASSERT_TRUE(conn.Send(
          "POST /broken HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n" + body));
      auto reply = conn.ReadReply();
      if (hooked) {
        ASSERT_TRUE(reply && reply->complete);
        EXPECT_EQ(reply->status, 400);
        EXPECT_EQ(reply->body, "bad body\n");
        EXPECT_EQ(reply->Header("Connection"), "close");
      } else {
        // Without words of the proxy's own, the server's 400 answers it.
        ASSERT_TRUE(reply && reply->complete);
        EXPECT_EQ(reply->status, 400);
      }
      EXPECT_TRUE(conn.ClosedByPeer());
    }
    EXPECT_EQ(typed.load(), hooked ? 2 : 0);
    EXPECT_EQ(errors_.load(), 0);
    std::scoped_lock lock(seen_.mu);
    EXPECT_NE(seen_.target, "/broken");
  }
}

// Relayed and streamed replies share the stream budget, and a relay counts
// from when it is admitted: one past the budget is answered 503 at once,
// from the I/O thread or a handler, with a body still unsent, and upstream
// never hears of it. A relay that ends gives its place back.
TEST(ReverseProxyBudgetTest, ARelayPastTheStreamBudgetIsRefusedBeforeItIsForwarded) {
  constexpr int kBudget = 3;
  Server upstream;
  std::atomic<int> arrived{0};
  upstream.Fallback([&](ServerRequest&) {
    arrived.fetch_add(1);
    return ServerResponse::Stream([](ResponseStream& s) {
      if (s.Write("held\n")) return;
      s.context().Wait();  // until the proxy closes the leg
    });
  });
  ASSERT_FALSE(upstream.Start());

  ReverseProxyOptions relay;
  relay.rewrite = [&](const ServerRequest&, ProxyRequest& out) {
    out.port = upstream.Port();
    return Error();
  };
  ReverseProxy proxy(std::move(relay));
  ServerOptions options;
  options.max_streams = kBudget;
  Server front(options);
  Gate own_stream_ends;
  front.Route("GET", "/own", [&](ServerRequest&) {
    return ServerResponse::Stream([&](ResponseStream& s) {
      if (s.Write("own\n")) return;
      own_stream_ends.WaitOpen(std::chrono::seconds(30));
    });
  });
  RouteOptions relayed = streamBody();
  relayed.quick = [&](ServerRequest& r) -> std::optional<ServerResponse> {
    if (r.Header("X-Quick").empty()) return std::nullopt;
    return proxy.Serve(r);
  };
  front.Fallback([&](ServerRequest& r) { return proxy.Serve(r); }, relayed);
  ASSERT_FALSE(front.Start());

  // The budget: an own stream, a relay from a handler, one from the I/O
  // thread.
  std::vector<std::unique_ptr<RawClient>> held;
  for (const std::string& request : {testsupport::Get("/own"), testsupport::Get("/held"),
                                     testsupport::Get("/held", "X-Quick: 1\r\n")}) {
    SCOPED_TRACE(request);
    held.push_back(std::make_unique<RawClient>(front.Port()));
    ASSERT_TRUE(held.back()->Send(request));
    auto head = held.back()->ReadHead();
    ASSERT_TRUE(head);
    ASSERT_EQ(head->status, 200);
    ASSERT_TRUE(held.back()->ReadChunk());
  }
  ASSERT_EQ(arrived.load(), 2);

  const struct {
    std::string name, request;
  } past[] = {
      {"relay from a handler", testsupport::Get("/more")},
      {"relay from the I/O thread", testsupport::Get("/more", "X-Quick: 1\r\n")},
      {"relay with its body still to come",
       "POST /more HTTP/1.1\r\nHost: h\r\nX-Quick: 1\r\nContent-Length: 100\r\n\r\n"},
      {"own stream", testsupport::Get("/own")},
  };
  for (const auto& c : past) {
    SCOPED_TRACE(c.name);
    RawClient conn(front.Port());
    ASSERT_TRUE(conn.Send(c.request));
    auto reply = conn.ReadReply();
    ASSERT_TRUE(reply && reply->complete);
    EXPECT_EQ(reply->status, 503);
    EXPECT_EQ(reply->Header("Retry-After"), "1");
    EXPECT_NE(reply->body.find("server_busy"), std::string::npos) << reply->body;
  }
  EXPECT_EQ(arrived.load(), 2) << "a refused request reached upstream";

  // The relay from the I/O thread ends: its place is free again.
  held.back()->Close();
  held.pop_back();
  bool started = false;
  for (int attempt = 0; attempt < 100 && !started; ++attempt) {
    RawClient again(front.Port());
    ASSERT_TRUE(again.Send(testsupport::Get("/again")));
    auto head = again.ReadHead();
    ASSERT_TRUE(head);
    started = head->status == 200;
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(started);
  EXPECT_EQ(arrived.load(), 3);
  own_stream_ends.Open();
}

TEST(ReverseProxyFieldsTest, HopAndForwardingFieldsAreNamedWhateverTheirCase) {
  struct Case {
    std::string_view name;
    bool hop;
    bool forwarding;
  };
  const Case cases[] = {
      {"Connection", true, false},
      {"KEEP-ALIVE", true, false},
      {"proxy-connection", true, false},
      {"Proxy-Authenticate", true, false},
      {"proxy-authorization", true, false},
      {"TE", true, false},
      {"Trailer", true, false},
      {"transfer-encoding", true, false},
      {"Upgrade", true, false},
      {"Forwarded", false, true},
      {"x-real-ip", false, true},
      {"X-Forwarded-For", false, true},
      {"x-forwarded-", false, true},
      {"x-forwarded", false, false},
      {"tf", false, false},
      {"trailez", false, false},
      {"connectiom", false, false},
      {"content-length", false, false},
      {"", false, false},
      {"Host", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(HopByHopHeader(c.name), c.hop);
    EXPECT_EQ(ForwardingHeader(c.name), c.forwarding);
  }
}

}  // namespace
}  // namespace veltra::http
