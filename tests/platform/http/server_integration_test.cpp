// The HTTP server over real loopback sockets, read with a raw client so that
// framing, connection reuse and closes are seen exactly as sent.
#include "platform/http/server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>

#include "support/gate.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"

namespace veltra::http {
namespace {

using namespace std::chrono_literals;

using testsupport::Get;
using testsupport::Post;
using testsupport::RawClient;

using testsupport::Gate;

// Tests use the fixture in two ways. Some call StartServer, which adds the shared routes and fills
// port_; the others assign server_ themselves with routes of their own, so port_ stays 0 there and
// they must ask server_->Port().
class ServerTest : public ::testing::Test {
 protected:
  // Returns void because gtest's ASSERT macros leave a function with a plain return. The routes go
  // in before Start, so no request can meet a half-filled table.
  void StartServer(ServerOptions options = {}) {
    server_ = std::make_unique<Server>(std::move(options));
    AddRoutes();
    // Start returns an Error that tests true when it failed, hence ASSERT_FALSE for success. The
    // port is read after that, once the server is listening.
    ASSERT_FALSE(server_->Start()) << "start";
    port_ = server_->Port();
    ASSERT_NE(port_, 0);
  }

  void AddRoutes() {
    Server& s = *server_;
    s.Route("GET", "/server", [](ServerRequest& r) {
      // The name is looked up in lower case while the routing test sends "X-PROBE", so this route
      // also shows that field names match without regard to case.
      return ServerResponse::Text(200, "server " + std::string(r.Header("x-probe")));
    });
    s.Route("POST", "/server", [](ServerRequest& r) {
      return ServerResponse::Text(201, "posted " + std::to_string(r.body.size()));
    });
    s.Route("GET", "/sessions/{id}", [](ServerRequest& r) {
      return ServerResponse::Text(200, "session " + std::string(r.Param("id")));
    });
    // Registered after "/sessions/{id}", which matches the same path. The routing test expects
    // "search ..." for it, so a literal segment must win over a parameter whatever the order of
    // registration.
    s.Route("GET", "/sessions/search", [](ServerRequest& r) {
      // The "-" stands for a missing q, so a lost query cannot be mistaken for an empty one.
      return ServerResponse::Text(200, "search " + std::string(r.Query("q").value_or("-")));
    });
    s.Route("GET", "/sessions/{id}/inputs/{input}", [](ServerRequest& r) {
      return ServerResponse::Text(200, fmt::format("input {} {}", r.Param("id"), r.Param("input")));
    });
    // Replies with both forms of one segment: Param gives it percent-decoded, RawParam as it stood
    // in the request line.
    s.Route("GET", "/raw/{segment}", [](ServerRequest& r) {
      return ServerResponse::Text(
          200, fmt::format("{} | {}", r.Param("segment"), r.RawParam("segment")));
    });
    s.Route("GET", "/", [](ServerRequest&) { return ServerResponse::Text(200, "root"); });
    s.Route("GET", "/drop", [](ServerRequest&) { return ServerResponse::Drop(); });
    // Announces 100 body bytes and has the connection closed after 10, which gives the client a
    // reply it can recognise as cut short.
    s.Route("GET", "/truncate", [](ServerRequest&) {
      auto r = ServerResponse::Text(200, std::string(100, 'x'));
      r.close_after_body_bytes = 10;
      return r;
    });
  }

  std::unique_ptr<Server> server_;
  uint16_t port_ = 0;
};

TEST_F(ServerTest, RoutesByMethodAndPathWithParameters) {
  StartServer();
  struct Case {
    std::string request;
    int status;
    std::string body;  // expected body, or a substring for problems
  };
  // The query case shows the order of decoding: "q=a+b%26c&x=1" is split at "&" first and decoded
  // afterwards, giving "a b&c"; decoding first would cut the value at "a b". The 404 cases show
  // that a trailing slash makes another path and that an empty segment does not fill a parameter.
  const std::vector<Case> cases = {
      {Get("/server", "X-PROBE: yes\r\n"), 200, "server yes"},
      {Post("/server", "12345"), 201, "posted 5"},
      {Get("/"), 200, "root"},
      {Get("/sessions/abc"), 200, "session abc"},
      {Get("/sessions/a%20b%3Fc"), 200, "session a b?c"},
      // Handlers that forward a path take the segment as sent.
      {Get("/raw/a%20b%3Fc"), 200, "a b?c | a%20b%3Fc"},
      // A decoded value is always one plain segment.
      {Get("/sessions/a%2Fb"), 400, "a path parameter may not hold"},
      {Get("/sessions/..%2f..%2fetc"), 400, "a path parameter may not hold"},
      {Get("/sessions/a%00b"), 400, "a path parameter may not hold"},
      {Get("/sessions/%2e%2E"), 400, "a path parameter may not be"},
      {Get("/sessions/.."), 400, "a path parameter may not be"},
      {Get("/sessions/%2e"), 400, "a path parameter may not be"},
      {Get("/sessions/search?q=a+b%26c&x=1"), 200, "search a b&c"},
      {Get("/sessions/s1/inputs/i2"), 200, "input s1 i2"},
      {Get("/sessions/s1/inputs"), 404, "\"code\":\"not_found\""},
      {Get("/server/"), 404, "\"title\":\"Not Found\""},
      {Get("/sessions//inputs/x"), 404, "not_found"},
      {Get("/nothing"), 404, "not_found"},
      {"DELETE /server HTTP/1.1\r\nHost: t\r\n\r\n", 405, "\"code\":\"method_not_allowed\""},
      {Get("/sessions/bad%zz"), 400, "bad_request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    // A fresh connection for each case, so that a refused request cannot affect the one after it.
    RawClient conn(port_);
    ASSERT_TRUE(conn.Send(c.request));
    auto reply = conn.ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    // Successful bodies are compared whole. Problem bodies are JSON with more members than the
    // case names, so a substring is enough, together with the problem media type.
    if (c.status < 400) {
      EXPECT_EQ(reply->body, c.body);
    } else {
      EXPECT_NE(reply->body.find(c.body), std::string::npos) << reply->body;
      EXPECT_EQ(reply->Header("Content-Type"), "application/problem+json");
    }
    if (c.status == 405) {
      // "/server" is registered for GET and POST, and a 405 has to list the methods the path does
      // have.
      EXPECT_EQ(reply->Header("Allow"), "GET, POST");
    }
  }
}

// A handler's fields pass only when they cannot break the head or its
// framing, on a whole reply and on a streamed one alike: each field that
// passes arrives whole, in order, and the connection goes on.
TEST_F(ServerTest, OnlyFieldsThatCannotBreakTheHeadLeaveWithTheReply) {
  // Three of these twelve fields may pass: X-First, X-Empty and X-Last. The others hold a line
  // break or NUL in the value, have a name that is no valid token, or name a field by which the
  // server frames the reply or manages the connection. X-Nul is built with an explicit length
  // because a plain literal would end at the NUL.
  const Headers fields = {
      {"X-First", "one"},
      {"X-Split", "a\r\nX-Injected: yes"},
      {"X-Line", "a\nb"},
      {"X-Nul", std::string("a\0b", 3)},
      {"Bad Name", "v"},
      {"", "v"},
      {"X-Colon:", "v"},
      {"content-length", "999"},
      {"Transfer-Encoding", "gzip"},
      {"CONNECTION", "close"},
      {"X-Empty", ""},
      {"X-Last", "two words\ttabbed"},
  };
  server_ = std::make_unique<Server>();
  // The fields are appended to those that Text has set already, so the filter has to work on the
  // finished list and not just on what a constructor was given.
  server_->Route("GET", "/whole", [&](ServerRequest&) {
    ServerResponse r = ServerResponse::Text(200, "body");
    r.headers.insert(r.headers.end(), fields.begin(), fields.end());
    return r;
  });
  server_->Route("GET", "/streamed", [&](ServerRequest&) {
    return ServerResponse::Stream([](ResponseStream& s) { static_cast<void>(s.Write("body")); },
                                  200, fields);
  });
  ASSERT_FALSE(server_->Start());
  RawClient conn(server_->Port());
  // All three requests share one connection. The second "/whole" shows that the streamed reply
  // before it was framed properly: stray bytes would be read as the start of this reply.
  for (const char* path : {"/whole", "/streamed", "/whole"}) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(conn.Send(Get(path)));
    auto reply = conn.ReadReply();
    ASSERT_TRUE(reply);
    ASSERT_TRUE(reply->complete);
    EXPECT_EQ(reply->body, "body");
    std::vector<std::string> own;
    for (const auto& f : reply->headers) {
      // Collecting every "X-" name also catches a leak: had the line break in X-Split gone out,
      // X-Injected would appear here as a field of its own.
      if (f.name.rfind("X-", 0) == 0) own.push_back(f.name + "=" + f.value);
    }
    EXPECT_EQ(own,
              (std::vector<std::string>{"X-First=one", "X-Empty=", "X-Last=two words\ttabbed"}));
    // The whole reply states 4, the length of "body", and not the handler's 999. The streamed one
    // has no Content-Length, since its length is not known when the head leaves.
    EXPECT_EQ(reply->Header("Content-Length"), std::string_view(path) == "/whole" ? "4" : "");
    // The handler's "CONNECTION: close" must not show up, or the client would give up a connection
    // that the server keeps open.
    EXPECT_EQ(reply->Header("Connection"), "");
  }
}

TEST_F(ServerTest, StatusLinesAndProblemTitlesShareTheStatusTexts) {
  server_ = std::make_unique<Server>();
  server_->Route("GET", "/status/{code}", [](ServerRequest& r) {
    // The status comes from the path, so one route can produce every status in the table,
    // including 499, for which there is no text.
    return ServerResponse::Problem(std::atoi(std::string(r.Param("code")).c_str()), "c", "d");
  });
  ASSERT_FALSE(server_->Start());
  struct Case {
    int status;
    std::string line;
    std::string title;
  };
  // A status without a known text gets "Unknown" in the status line but an empty title in the
  // problem body; for the others both texts are the same.
  const std::vector<Case> cases = {
      {200, "HTTP/1.1 200 OK", "OK"},
      {413, "HTTP/1.1 413 Request Entity Too Large", "Request Entity Too Large"},
      {416, "HTTP/1.1 416 Requested Range Not Satisfiable", "Requested Range Not Satisfiable"},
      {418, "HTTP/1.1 418 I'm a teapot", "I'm a teapot"},
      {499, "HTTP/1.1 499 Unknown", ""},
  };
  RawClient conn(server_->Port());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    ASSERT_TRUE(conn.Send(Get(fmt::format("/status/{}", c.status))));
    auto reply = conn.ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status_line, c.line);
    // The closing quote is part of the search, so the empty title of 499 matches only "title":""
    // and not the beginning of some other title.
    EXPECT_NE(reply->body.find("\"title\":\"" + c.title + "\""), std::string::npos) << reply->body;
  }
}

TEST_F(ServerTest, KeepsConnectionsAliveAndServesPipelinedRequests) {
  StartServer();
  RawClient conn(port_);
  // Three requests leave in one send, so the server has the later ones in its buffer while it
  // answers the first. It must keep those bytes and reply in order, and the 404 in the middle must
  // not end the connection.
  ASSERT_TRUE(conn.Send(Get("/sessions/1") + Get("/nothing") + Post("/server", "abc")));
  for (const auto& [status, body] :
       std::vector<std::pair<int, std::string>>{{200, "session 1"}, {404, ""}, {201, "posted 3"}}) {
    auto r = conn.ReadReply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, status);
    // The 404 case leaves its body empty, meaning that it is not compared.
    if (!body.empty()) {
      EXPECT_EQ(r->body, body);
    }
  }
  // The connection is still usable afterwards.
  ASSERT_TRUE(conn.Send(Get("/")));
  auto r = conn.ReadReply();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "root");

  // "Connection: close" is honoured.
  ASSERT_TRUE(conn.Send(Get("/", "Connection: close\r\n")));
  r = conn.ReadReply();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Header("Connection"), "close");
  EXPECT_TRUE(conn.ClosedByPeer());
}

TEST_F(ServerTest, EnforcesBodyAndHeaderLimits) {
  ServerOptions options;
  options.max_body_bytes = 1000;
  options.max_header_bytes = 2048;
  StartServer(options);

  {  // exactly the limit passes
    RawClient conn(port_);
    // The limit is inclusive: 1000 bytes pass here and 1001 are refused in the next block.
    ASSERT_TRUE(conn.Send(Post("/server", std::string(1000, 'a'))));
    auto r = conn.ReadReply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 201);
    EXPECT_EQ(r->body, "posted 1000");
  }
  {  // a declared length over the limit is refused before the body is read
    RawClient conn(port_);
    ASSERT_TRUE(conn.Send(Post("/server", std::string(1001, 'a'))));
    auto r = conn.ReadReply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
    EXPECT_NE(r->body.find("\"code\":\"request_too_large\""), std::string::npos);
    // The connection has to end: the unread body would otherwise be taken for the next request.
    EXPECT_TRUE(conn.ClosedByPeer());
  }
  {  // a chunked body is counted as it arrives
    RawClient conn(port_);
    std::string chunk(600, 'b');
    // Chunk sizes are hexadecimal: 258 is 600 bytes. Each chunk alone is below the limit of 1000
    // and only their sum of 1200 passes it, so a check on single chunks would not refuse this
    // body.
    ASSERT_TRUE(
        conn.Send("POST /server HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n258\r\n" +
                  chunk + "\r\n258\r\n" + chunk + "\r\n0\r\n\r\n"));
    auto r = conn.ReadReply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
  }
  {  // an oversized head
    RawClient conn(port_);
    // The one field of about 4000 bytes is well beyond the 2048 allowed for the head, and the
    // answer is 431 rather than the 413 of a large body.
    ASSERT_TRUE(conn.Send(Get("/server", "X-Big: " + std::string(4000, 'h') + "\r\n")));
    auto r = conn.ReadReply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 431);
  }
  {  // Expect: 100-continue gets the interim reply before the body is sent
    RawClient conn(port_);
    // Only the head is sent. A server that waited for the 4 body bytes without answering would
    // leave both sides waiting for each other.
    ASSERT_TRUE(conn.Send(
        "POST /server HTTP/1.1\r\nHost: t\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n"));
    // Read with ReadHead because an interim reply has no body; the final reply follows on the same
    // connection once the body has been sent.
    auto interim = conn.ReadHead();
    ASSERT_TRUE(interim);
    EXPECT_EQ(interim->status, 100);
    ASSERT_TRUE(conn.Send("abcd"));
    auto r = conn.ReadReply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 201);
    EXPECT_EQ(r->body, "posted 4");
  }
}

// The gate holds the handler between its two writes. If the client can read the first chunk while
// the gate is shut, that chunk was sent at once and not gathered until the handler's end.
TEST_F(ServerTest, StreamsEachWriteBeforeTheHandlerEnds) {
  Gate second;
  std::promise<bool> saw_gone;
  server_ = std::make_unique<Server>();
  server_->Route("GET", "/events", [&](ServerRequest&) {
    return ServerResponse::Stream(
        [&](ResponseStream& s) {
          // Write returns an Error, so false means that the bytes were accepted. The last Write
          // below expects true, because the client has left by then.
          EXPECT_FALSE(s.Write("data: one\n\n"));
          second.WaitOpen();
          EXPECT_FALSE(s.Write("data: two\n\n"));
          // The client goes away now; the context says so without a write.
          s.context().Wait();
          // The context ends both when the client leaves and when the server shuts down; the two
          // flags tell which it was. The value goes through a promise so that the checking thread
          // can wait for it.
          saw_gone.set_value(s.ClientGone() && !s.ShuttingDown());
          EXPECT_TRUE(s.Write("data: lost\n\n"));
        },
        200, {{"Content-Type", "text/event-stream"}});
  });
  ASSERT_FALSE(server_->Start());
  RawClient conn(server_->Port());
  ASSERT_TRUE(conn.Send(Get("/events")));
  auto head = conn.ReadHead();
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->Header("Content-Type"), "text/event-stream");
  EXPECT_EQ(head->Header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(conn.ReadChunk(), "data: one\n\n");  // while the handler still waits
  second.Open();
  EXPECT_EQ(conn.ReadChunk(), "data: two\n\n");
  conn.Close();
  auto gone = saw_gone.get_future();
  // The wait is bounded, so a server that does not notice the closed connection fails the
  // assertion instead of passing unnoticed.
  ASSERT_EQ(gone.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(gone.get());
}

TEST_F(ServerTest, StreamHeadAloneAndAbortMidStream) {
  Gate release;
  server_ = std::make_unique<Server>();
  server_->Route("GET", "/head", [&](ServerRequest&) {
    return ServerResponse::Stream([&](ResponseStream& s) {
      // Sends the status and fields without any body. The 202 given here is what the client sees,
      // although Stream was called without a status.
      EXPECT_FALSE(s.WriteHead(202, {{"X-Stream", "1"}}));
      // Nothing is written to the body until the client has read the head, which proves that the
      // head did not wait for the first data.
      release.WaitOpen();
      EXPECT_FALSE(s.Write("late"));
    });
  });
  server_->Route("GET", "/abort", [](ServerRequest&) {
    return ServerResponse::Stream([](ResponseStream& s) {
      EXPECT_FALSE(s.Write("partial"));
      // Abort ends the connection without the closing chunk, and a later Write reports an error
      // instead of sending.
      s.Abort();
      EXPECT_TRUE(s.Write("never"));
    });
  });
  ASSERT_FALSE(server_->Start());

  RawClient conn(server_->Port());
  ASSERT_TRUE(conn.Send(Get("/head")));
  auto head = conn.ReadHead();  // arrives before any body
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 202);
  EXPECT_EQ(head->Header("X-Stream"), "1");
  release.Open();
  EXPECT_EQ(conn.ReadChunk(), "late");
  EXPECT_EQ(conn.ReadChunk(), "");  // properly ended; the connection is reused
  ASSERT_TRUE(conn.Send(Get("/abort")));
  auto r = conn.ReadReply();
  ASSERT_TRUE(r);
  // The bytes sent before the abort still arrive. What tells the client of the failure is the
  // missing last chunk, seen as complete being false; a normal end would make the part look like
  // the whole.
  EXPECT_EQ(r->body, "partial");
  EXPECT_FALSE(r->complete);
  EXPECT_TRUE(conn.ClosedByPeer());
}

TEST_F(ServerTest, DropAndTruncateCloseTheConnection) {
  StartServer();
  {
    RawClient conn(port_);
    ASSERT_TRUE(conn.Send(Get("/drop")));
    EXPECT_TRUE(conn.ClosedByPeer());
    // Not a single byte may have arrived: a dropped request gets no status line either.
    EXPECT_EQ(conn.buffered(), "");
  }
  {
    RawClient conn(port_);
    ASSERT_TRUE(conn.Send(Get("/truncate")));
    auto r = conn.ReadReply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    // The head keeps the full length of 100 while 10 bytes follow, so the client can tell that the
    // body was cut.
    EXPECT_EQ(r->Header("Content-Length"), "100");
    EXPECT_EQ(r->body, std::string(10, 'x'));
    EXPECT_FALSE(r->complete);
    EXPECT_TRUE(conn.ClosedByPeer());
  }
}

// Replies of every size around what a socket takes at once arrive whole and
// in order on one connection; a client that stops reading a reply too large
// for the sockets' buffers is cut off at the write time-out instead of
// holding the connection for ever.
TEST(ServerWriteTest, RepliesArriveWholeAndAStalledReaderIsCutAtTheWriteTimeOut) {
  std::string big(24 << 20, '\0');
  // The term i / 4093 shifts the pattern, so that it does not repeat in step with block sizes that
  // are powers of two, and a piece lost, doubled or swapped shows up. At i = 4093 the sum is 28651
  // + 1, a multiple of 26, which gives 'a'; without the shift it would be 'z'.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
  ServerOptions options;
  options.write_timeout = 300ms;
  Server server(options);
  // The handler reads big by reference. That is sound because big is declared before the server
  // and so is destroyed after it.
  server.Route("GET", "/prefix/{n}", [&big](ServerRequest& r) {
    const size_t n = std::strtoull(std::string(r.Param("n")).c_str(), nullptr, 10);
    return ServerResponse::Text(200, big.substr(0, n));
  });
  ASSERT_FALSE(server.Start());

  RawClient conn(server.Port());
  // The sizes run from an empty body and a single byte over one byte more than 64 KiB and 3 MiB to
  // the full 24 MiB, so that both a reply taken in one write and one needing many are covered.
  for (size_t n : {size_t{0}, size_t{1}, size_t{65537}, size_t{3} << 20, big.size()}) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(conn.Send(Get("/prefix/" + std::to_string(n))));
    auto r = conn.ReadReply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(r->complete);
    EXPECT_EQ(r->body.size(), n);
    // EXPECT_TRUE on the comparison, not EXPECT_EQ, which would print both bodies of up to 24 MiB
    // on a failure.
    EXPECT_TRUE(r->body == big.substr(0, n)) << "the body's bytes changed";
  }

  RawClient stalled(server.Port());
  ASSERT_TRUE(stalled.Send(Get("/prefix/" + std::to_string(big.size()))));
  // Nothing is read in this time, so the socket buffers fill up and the server's write can make no
  // progress.
  std::this_thread::sleep_for(3s);  // ten times the write time-out
  // Reading starts only now and yields what the buffers still held, followed by the end of the
  // connection: a part of the body, never all of it.
  auto r = stalled.ReadReply();
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->complete) << "the reply waited for a reader that never came";
  EXPECT_LT(r->body.size(), big.size());
}

TEST_F(ServerTest, BlockingHandlersRunConcurrently) {
  constexpr int kClients = 12;
  std::mutex mu;
  std::condition_variable cv;
  int inside = 0;
  ServerOptions options;
  // With a single I/O thread, handlers that blocked on it would run one after another and never
  // meet.
  options.io_threads = 1;
  server_ = std::make_unique<Server>(options);
  server_->Route("GET", "/together", [&](ServerRequest&) {
    std::unique_lock l(mu);
    ++inside;
    cv.notify_all();
    // A meeting point: every handler waits until all 12 are inside. wait_for gives up mu while it
    // waits, which lets the others in, and returns the predicate's value. If the handlers ran in
    // turn, the first would wait out its 5 s and answer "alone".
    bool all = cv.wait_for(l, 5s, [&] { return inside >= kClients; });
    return ServerResponse::Text(200, all ? "all" : "alone");
  });
  ASSERT_FALSE(server_->Start());
  std::vector<std::future<std::string>> results;
  for (int i = 0; i < kClients; ++i) {
    // The async policy gives each client a thread of its own. A deferred call would run only at
    // get(), one client after another, and the handlers could not meet.
    results.push_back(std::async(std::launch::async, [port = server_->Port()] {
      RawClient conn(port);
      if (!conn.Send(Get("/together"))) return std::string("send failed");
      auto r = conn.ReadReply();
      return r ? r->body : std::string("no reply");
    }));
  }
  for (auto& f : results) EXPECT_EQ(f.get(), "all");
}

TEST_F(ServerTest, ShutdownFinishesInFlightWorkAndEndsStreams) {
  Gate slow_started;
  std::atomic<bool> stream_saw_shutdown{false};
  server_ = std::make_unique<Server>();
  server_->Route("GET", "/slow", [&](ServerRequest&) {
    // Tells the test that the request is in its handler. Without this the shutdown could begin
    // before the request was read, and there would be no work in flight to finish.
    slow_started.Open();
    std::this_thread::sleep_for(300ms);
    return ServerResponse::Text(200, "finished");
  });
  server_->Route("GET", "/events", [&](ServerRequest&) {
    return ServerResponse::Stream([&](ResponseStream& s) {
      while (!s.context().Done()) {
        if (s.Write("data: tick\n\n")) return;
        IgnoreError(s.context().SleepFor(20ms));  // the loop checks Done() itself
      }
      // Records why the context ended: the shutdown and not a client that left. The write after it
      // must still go through, as a stream may say goodbye within the grace time.
      stream_saw_shutdown = s.ShuttingDown();
      IgnoreError(s.Write("data: bye\n\n"));  // the client checks that it arrived
    });
  });
  ASSERT_FALSE(server_->Start());
  const uint16_t port = server_->Port();

  RawClient idle(port);  // an idle keep-alive connection is closed at once
  ASSERT_TRUE(idle.Send(Get("/nothing")));
  ASSERT_TRUE(idle.ReadReply());
  RawClient stream(port);
  ASSERT_TRUE(stream.Send(Get("/events")));
  ASSERT_TRUE(stream.ReadHead());
  // Reading a first tick makes sure that the stream's loop is running before the shutdown begins.
  ASSERT_EQ(stream.ReadChunk(), "data: tick\n\n");
  RawClient slow(port);
  ASSERT_TRUE(slow.Send(Get("/slow")));
  ASSERT_TRUE(slow_started.WaitOpen());

  auto start = std::chrono::steady_clock::now();
  server_->Shutdown();
  // The slow handler needs about 300 ms and the stream ends by itself, so the shutdown has no
  // reason to come near this bound.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);

  auto r = slow.ReadReply();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "finished");
  EXPECT_EQ(r->Header("Connection"), "close");
  std::string last;
  // Ticks written before the shutdown may still be queued, so the loop reads on and keeps the last
  // chunk. It stops at the empty chunk that ends a stream properly, or when nothing more can be
  // read.
  while (auto chunk = stream.ReadChunk()) {
    if (chunk->empty()) break;
    last = *chunk;
  }
  EXPECT_EQ(last, "data: bye\n\n");
  EXPECT_TRUE(stream_saw_shutdown);
  EXPECT_TRUE(idle.ClosedByPeer());
  // After the shutdown nobody listens on the port, so a new connection must fail and not just go
  // unanswered.
  RawClient late(port);
  EXPECT_FALSE(late.connected());
}

TEST_F(ServerTest, ShutdownGraceClosesStreamsThatIgnoreIt) {
  ServerOptions options;
  options.shutdown_grace = 200ms;
  server_ = std::make_unique<Server>(options);
  server_->Route("GET", "/stubborn", [](ServerRequest&) {
    return ServerResponse::Stream([](ResponseStream& s) {
      // Ignores the shutdown; only a failed write ends it.
      while (!s.Write("x")) std::this_thread::sleep_for(10ms);
    });
  });
  ASSERT_FALSE(server_->Start());
  RawClient conn(server_->Port());
  ASSERT_TRUE(conn.Send(Get("/stubborn")));
  ASSERT_TRUE(conn.ReadHead());
  auto start = std::chrono::steady_clock::now();
  server_->Shutdown();
  auto took = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the stream was given its grace of 200 ms, with 50 ms of slack for
  // timing. The upper one shows that it was then cut: the closed connection makes Write fail,
  // which ends the handler's loop.
  EXPECT_GE(took, 150ms);
  EXPECT_LT(took, 2s);
  EXPECT_TRUE(conn.ClosedByPeer());
}

TEST_F(ServerTest, HandlerCanShutDownItsOwnServer) {
  server_ = std::make_unique<Server>();
  Server* self = server_.get();
  server_->Route("POST", "/server/shutdown", [self](ServerRequest&) {
    // Waiting here for all requests to end would be a deadlock, since this handler is one of them.
    // The call has to return so that the 202 can still be sent.
    self->Shutdown();  // only begins it: this request is still in flight
    return ServerResponse::Json(202, "{\"state\":\"draining\"}");
  });
  ASSERT_FALSE(server_->Start());
  RawClient conn(server_->Port());
  ASSERT_TRUE(conn.Send(Post("/server/shutdown", "{}")));
  auto r = conn.ReadReply();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 202);
  EXPECT_EQ(r->body, "{\"state\":\"draining\"}");
  // Wait blocks until the server has stopped, so it runs on another thread where the test can put
  // a limit of 5 s on it.
  auto waited = std::async(std::launch::async, [&] { server_->Wait(); });
  EXPECT_EQ(waited.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(server_->ShuttingDown());
  EXPECT_FALSE(server_->Err()) << "an ordinary shutdown is no failure";
}

TEST_F(ServerTest, PlainHandlerContextEndsWhenClientLeaves) {
  std::promise<bool> ended;
  server_ = std::make_unique<Server>();
  server_->Route("GET", "/wait", [&](ServerRequest& r) {
    // SleepFor is ok when the whole time has passed and not ok when the context ended first, so
    // done means that the sleep was interrupted.
    bool done = !r.context.SleepFor(5s).ok();
    ended.set_value(done);
    return ServerResponse::Text(200, "late");
  });
  ASSERT_FALSE(server_->Start());
  {
    // The scope closes the client's socket at its end. The pause before that gives the request
    // time to reach its handler, so that the client leaves in the middle of the sleep.
    RawClient conn(server_->Port());
    ASSERT_TRUE(conn.Send(Get("/wait")));
    std::this_thread::sleep_for(50ms);
  }
  auto f = ended.get_future();
  // The 3 s are shorter than the handler's sleep of 5 s: a handler that slept to the end would
  // miss this limit.
  ASSERT_EQ(f.wait_for(3s), std::future_status::ready);
  EXPECT_TRUE(f.get());
}

// A request's context ends with the request for whoever kept it or waits on
// it, whether the connection goes on or not, and the next request on the
// connection still starts with a live one.
TEST_F(ServerTest, ARequestContextEndsForWhoeverKeptItAndTheNextStartsLive) {
  std::mutex mu;
  std::vector<Context> kept;
  // The registration outlives the handler that made it, so the callback is still waiting when the
  // request ends. The counter is atomic because the callback runs on a thread of the server.
  std::vector<DoneRegistration> waits;
  std::atomic<int> woken{0};
  server_ = std::make_unique<Server>();
  server_->Route("GET", "/live", [](ServerRequest& r) {
    return ServerResponse::Text(200, r.context.Done() ? "ended" : "live");
  });
  server_->Route("GET", "/keep", [&](ServerRequest& r) {
    std::scoped_lock lock(mu);
    kept.push_back(r.context);
    return ServerResponse::Text(200, "kept");
  });
  server_->Route("GET", "/wait", [&](ServerRequest& r) {
    std::scoped_lock lock(mu);
    waits.push_back(r.context.OnDone([&] { ++woken; }));
    return ServerResponse::Text(200, "waiting");
  });
  ASSERT_FALSE(server_->Start());
  RawClient conn(server_->Port());
  // A "/live" follows every "/keep" and "/wait". Its reply must say "live", so a context that has
  // ended is not handed on to the next request, and the last one makes sure that the second
  // "/keep" is over before its context is checked.
  for (const char* path :
       {"/live", "/live", "/keep", "/live", "/wait", "/live", "/keep", "/live"}) {
    ASSERT_TRUE(conn.Send(Get(path))) << path;
    auto r = conn.ReadReply();
    ASSERT_TRUE(r) << path;
    if (std::string_view(path) == "/live") {
      EXPECT_EQ(r->body, "live");
    }
  }
  std::scoped_lock lock(mu);
  ASSERT_EQ(kept.size(), 2u);
  for (const auto& ctx : kept) EXPECT_TRUE(ctx.Done());
  // "/wait" was asked once, so its callback must have run exactly once, however many requests came
  // after it.
  EXPECT_EQ(woken.load(), 1);
}

// The descriptor of this process's listening socket on port, or -1.
int listeningSocket(uint16_t port) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    const int fd = std::atoi(entry.path().filename().c_str());
    int listening = 0;
    socklen_t len = sizeof listening;
    sockaddr_in addr{};
    socklen_t alen = sizeof addr;
    // getsockopt fails for descriptors that are no sockets, such as files and pipes, and
    // SO_ACCEPTCONN is 0 for connections; both are passed over.
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || !listening) continue;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &alen) != 0) continue;
    // The port in the address is in network byte order and has to be converted before it is
    // compared.
    if (addr.sin_family == AF_INET && ntohs(addr.sin_port) == port) return fd;
  }
  return -1;
}

// A body from a file: the range asked for, with its length, on a connection
// that goes on; HEAD says the length alone; a file shorter than promised
// ends the connection instead of leaving the client waiting.
TEST(FileBodyTest, SendsTheRangeWithItsLengthAndEndsAReplyTheFileCannotFill) {
  testsupport::TempDir dir;
  std::string content(300000, '\0');
  // The pattern has a period of 23, which divides no power of two, so a range read from a wrong
  // block boundary gives other bytes.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 23);
  const std::string path = dir / "file";
  {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
  }
  Server server;
  // One handler serves both GET and HEAD. Each request opens the file for itself, so no two
  // replies share a descriptor or its position.
  Handler serve = [&](ServerRequest& r) {
    ServerResponse out;
    auto file = std::make_shared<FileBody>();
    file->fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // A parameter left out counts as 0; the HEAD request below relies on that for its offset.
    file->offset = std::strtoull(std::string(r.Query("offset").value_or("0")).c_str(), nullptr, 10);
    file->length = std::strtoull(std::string(r.Query("length").value_or("0")).c_str(), nullptr, 10);
    out.file = std::move(file);
    // A body beside the file must be ignored; the length and byte checks below would show it.
    out.body = "not this";
    return out;
  };
  server.Route("GET", "/file", serve);
  server.Route("HEAD", "/file", serve);
  ASSERT_FALSE(server.Start());

  struct Case {
    uint64_t offset, length;
  };
  const Case cases[] = {
      {0, 300000},      // several pieces
      {70000, 140000},  // starts and ends inside pieces
      {299999, 1},
      {0, 0},
  };
  RawClient conn(server.Port());
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}+{}", c.offset, c.length));
    ASSERT_TRUE(conn.Send(Get(fmt::format("/file?offset={}&length={}", c.offset, c.length))));
    auto r = conn.ReadReply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->Header("Content-Length"), std::to_string(c.length));
    EXPECT_TRUE(r->complete);
    EXPECT_EQ(r->body.size(), c.length);
    // Compared with the same range of the content in memory: 70000+140000, for example, must be
    // the bytes from 70000 up to but not including 210000.
    EXPECT_TRUE(r->body == content.substr(c.offset, c.length)) << "other bytes";
  }
  // The GET is sent right behind the HEAD. If the HEAD reply carried file data, the client would
  // read that data where the next status line belongs.
  ASSERT_TRUE(conn.Send("HEAD /file?length=300000 HTTP/1.1\r\nHost: t\r\n\r\n" +
                        Get("/file?offset=3&length=4")));
  // ReadHead and not ReadReply, which would take the stated length of 300000 as a body still to
  // come.
  auto head = conn.ReadHead();
  ASSERT_TRUE(head);
  EXPECT_EQ(head->Header("Content-Length"), "300000");
  auto next = conn.ReadReply();
  ASSERT_TRUE(next) << "the HEAD reply carried a body";
  EXPECT_EQ(next->body, content.substr(3, 4));

  RawClient cut(server.Port());
  // Asks for bytes 200000 to 400000 of a file that ends at 300000. The head has promised 200000 by
  // the time the file runs out, so after 100000 bytes closing the connection is the one way left
  // to show that the reply is incomplete.
  ASSERT_TRUE(cut.Send(Get("/file?offset=200000&length=200000")));
  auto r = cut.ReadReply();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Header("Content-Length"), "200000");
  EXPECT_FALSE(r->complete);
  EXPECT_EQ(r->body.size(), 100000u);
  EXPECT_TRUE(r->body == content.substr(200000)) << "other bytes";
  EXPECT_TRUE(cut.ClosedByPeer());
}

TEST(ServerFailureTest, AnAcceptLoopThatCannotGoOnStopsTheServerAndSaysWhy) {
  Server server;
  server.Route("GET", "/", [](ServerRequest&) { return ServerResponse::Text(200, "root"); });
  ASSERT_FALSE(server.Start());
  const uint16_t port = server.Port();
  EXPECT_FALSE(server.Err());
  // A served request makes sure that the server has taken this connection in before its accept
  // loop fails; the last check needs a connection that the server must close.
  RawClient idle(port);
  ASSERT_TRUE(idle.Send(Get("/")));
  ASSERT_TRUE(idle.ReadReply());

  // A listening socket that was shut down fails every accept from now on.
  const int fd = listeningSocket(port);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::shutdown(fd, SHUT_RDWR), 0);

  // Nobody calls Shutdown here: Wait has to return because the server stops on its own.
  auto waited = std::async(std::launch::async, [&] { server.Wait(); });
  if (waited.wait_for(5s) != std::future_status::ready) {
    // The future from std::async blocks in its destructor until Wait returns, so without this call
    // a failing test would hang when it leaves the scope.
    server.BeginShutdown();  // lets the test end
    FAIL() << "the server kept running without accepting";
  }
  EXPECT_TRUE(server.ShuttingDown());
  Error err = server.Err();
  ASSERT_TRUE(err);
  // On Linux, accept on a listening socket that was shut down fails with EINVAL, which is the
  // "Invalid argument" in the message.
  EXPECT_EQ(err.Message(),
            fmt::format("accept connections on 127.0.0.1:{}: Invalid argument", port));
  EXPECT_TRUE(idle.ClosedByPeer()) << "the server's connections end with it";
}

TEST(ServerStartTest, ReportsAListenFailure) {
  Server first;
  ASSERT_FALSE(first.Start());
  ServerOptions options;
  // The first server is still listening on this port, so the second one's bind or listen must
  // fail, and Start has to return that error.
  options.port = first.Port();
  Server second(options);
  Error err = second.Start();
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("listen on 127.0.0.1:"), std::string::npos) << err.Message();
}

// Requests answered on the I/O thread, one after another on a kept
// connection: each sees its own fields, query, parameters, body and
// handoff, and nothing the one before it had.
TEST(ServerQuickTest, EachRequestOnAKeptConnectionSeesOnlyItsOwn) {
  Server server;
  RouteOptions quick;
  // Writes out everything a request can carry, with counts for the queries and fields, so that
  // anything left over from an earlier request changes the text.
  const auto describe = [](const ServerRequest& r) {
    std::string out = r.method + " " + r.path + " q=" + r.raw_query +
                      " queries=" + std::to_string(r.query.size()) +
                      " id=" + std::string(r.Param("id")) +
                      " fields=" + std::to_string(r.headers.size());
    for (const auto& f : r.headers) out += " " + f.name + ":" + f.value;
    out += " body=" + r.body + " handoff=" + (r.handoff.has_value() ? "yes" : "no");
    return out;
  };
  quick.quick = [&](ServerRequest& r) -> std::optional<ServerResponse> {
    // Described before the handoff is set: a "yes" in the text could therefore come only from an
    // earlier request on the connection.
    std::string seen = describe(r);
    r.handoff = 1;
    return ServerResponse::Text(200, seen);
  };
  // The ordinary handler answers 500, so a reply of 200 proves that the quick one answered.
  const auto never = [](ServerRequest&) { return ServerResponse::Text(500, "not quick"); };
  server.Route("GET", "/items/{id}", never, quick);
  server.Route("POST", "/items/{id}", never, quick);
  ASSERT_FALSE(server.Start());

  struct Case {
    std::string request;
    std::string seen;
  };
  // The longest request comes first, with two queries, four fields and a body, and shorter ones
  // follow, so that stale entries or the tail of an old string would show. In the last case "?c"
  // has no "=" and still counts as one query.
  const std::vector<Case> cases = {
      {"POST /items/first-item-with-a-long-name?alpha=1&beta=2 HTTP/1.1\r\nHost: h\r\n"
       "X-A-Long-Field-Name: a value long enough to leave the string's own room\r\n"
       "X-B: b\r\nContent-Length: 4\r\n\r\nbody",
       "POST /items/first-item-with-a-long-name q=alpha=1&beta=2 queries=2 "
       "id=first-item-with-a-long-name fields=4 Host:h "
       "X-A-Long-Field-Name:a value long enough to leave the string's own room X-B:b "
       "Content-Length:4 body=body handoff=no"},
      {"GET /items/2 HTTP/1.1\r\nHost: h\r\n\r\n",
       "GET /items/2 q= queries=0 id=2 fields=1 Host:h body= handoff=no"},
      {"GET /items/3?c HTTP/1.1\r\nHost: h\r\nX-C: c\r\nX-D: d\r\n\r\n",
       "GET /items/3 q=c queries=1 id=3 fields=3 Host:h X-C:c X-D:d body= handoff=no"},
  };
  RawClient conn(server.Port());
  // The second round puts the long request behind a short one, so storage that is used again has
  // to grow as well as shrink.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.seen);
      ASSERT_TRUE(conn.Send(c.request));
      auto reply = conn.ReadReply();
      ASSERT_TRUE(reply && reply->complete);
      EXPECT_EQ(reply->status, 200);
      EXPECT_EQ(reply->body, c.seen);
    }
  }
}

// A handler sees a head as it was sent (values trimmed of white space,
// fields of one name kept together in the order they came, a method the
// server does not know as sent), and the connection goes on after the reply
// as the head's first Connection field and its version say.
TEST(ServerHeadTest, AHandlerSeesTheHeadAsSentAndTheConnectionGoesOnAsItSays) {
  Server server;
  // No route is registered, so every request comes here, whatever its method or path. The target
  // keeps the query as sent, as in "/a?b".
  server.Fallback([](ServerRequest& r) {
    std::string seen = r.method + " " + r.target;
    for (const auto& f : r.headers) seen += "|" + f.name + ":" + f.value;
    return ServerResponse::Text(200, seen);
  });
  ASSERT_FALSE(server.Start());
  struct Case {
    std::string name, request, seen;
    bool goes_on;
  };
  // Fields of one name gather at the place of the first: X-A 1, Host, x-a 2, X-B, X-A 4 becomes
  // X-A 1, x-a 2, X-A 4, Host, X-B, each with its own spelling. Connection tokens match in any
  // case, so "Close" in a list closes. HTTP/1.0 closes unless it asks for Keep-Alive, while
  // HTTP/1.1 goes on unless told to close.
  const std::vector<Case> cases = {
      {"HTTP/1.1", "GET /a?b HTTP/1.1\r\nHost: h\r\n\r\n", "GET /a?b|Host:h", true},
      {"values trimmed", "GET /a HTTP/1.1\r\nHost: \t h \t\r\nX-Empty:  \r\n\r\n",
       "GET /a|Host:h|X-Empty:", true},
      {"repeated names together",
       "GET /a HTTP/1.1\r\nX-A: 1\r\nHost: h\r\nx-a: 2\r\nX-B: 3\r\nX-A: 4\r\n\r\n",
       "GET /a|X-A:1|x-a:2|X-A:4|Host:h|X-B:3", true},
      {"unknown method", "BREW /pot HTTP/1.1\r\nHost: h\r\n\r\n", "BREW /pot|Host:h", true},
      {"close among the tokens",
       "GET /a HTTP/1.1\r\nHost: h\r\nConnection: keep-alive, Close\r\n\r\n",
       "GET /a|Host:h|Connection:keep-alive, Close", false},
      {"only the first Connection field counts",
       "GET /a HTTP/1.1\r\nHost: h\r\nConnection: x\r\nConnection: close\r\n\r\n",
       "GET /a|Host:h|Connection:x|Connection:close", true},
      {"HTTP/1.0", "GET /a HTTP/1.0\r\n\r\n", "GET /a", false},
      {"HTTP/1.0 kept alive", "GET /a HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n",
       "GET /a|Connection:Keep-Alive", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient conn(server.Port());
    ASSERT_TRUE(conn.Send(c.request));
    auto reply = conn.ReadReply();
    ASSERT_TRUE(reply && reply->complete);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, c.seen);
    if (!c.goes_on) {
      EXPECT_TRUE(conn.ClosedByPeer());
      continue;
    }
    // An open socket alone would prove little, so a second request must be answered, and with its
    // own head rather than fields of the first.
    ASSERT_TRUE(conn.Send("GET /next HTTP/1.1\r\nHost: h\r\n\r\n"));
    auto next = conn.ReadReply();
    ASSERT_TRUE(next && next->complete) << "the connection did not go on";
    EXPECT_EQ(next->body, "GET /next|Host:h");
  }
}

}  // namespace
}  // namespace veltra::http
