// The HTTP client against a raw TCP server on loopback that writes exact
// bytes, so that framing, connection reuse and failures are under the test's
// control.
#include "platform/http/client.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/sse.hpp"
#include "support/client_transports.hpp"
#include "support/env_guard.hpp"
#include "support/raw_server.hpp"

namespace veltra::http {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using testsupport::DeadPort;
using testsupport::RawConn;
using testsupport::RawServer;

// Each test scripts a RawServer with a handler that reads requests and writes literal reply bytes
// for one connection, then sends requests through Client::Do or Client::Stream and checks the
// result together with what the server saw. A handler that loops on Read serves further requests
// on its connection; returning ends the connection, which is how a lost one is staged, and
// WaitClosed holds a stalled one open until the client leaves. As and Is tell the error kinds
// apart. What handlers record is atomic, guarded by a mutex, or read only once the exchange is
// over.
std::string reply(int status, std::string_view body, std::string_view extra = "") {
  return testsupport::RawReply(status, body, extra);
}

// Sets nothing but the URL, so the tests lean on Request's defaults: a GET without a body that may
// share a pooled connection.
Request get(std::string url) {
  Request r;
  r.url = std::move(url);
  return r;
}

// Leaves replayable at its default, which makes this a write to the client: it gets a connection
// of its own and is not sent again after a loss. Tests that want the other behaviour set the flag
// themselves.
Request post(std::string url, std::string body = "{}") {
  Request r;
  r.method = "POST";
  r.url = std::move(url);
  r.body = std::move(body);
  return r;
}

// Adds nothing to its base; a suite name of its own is what the macro below needs to instantiate
// these tests.
class ClientTest : public ClientTransportTest {};
VELTRA_CLIENT_TRANSPORTS(ClientTest);

TEST_P(ClientTest, ReadLimitIsExactForBothFramings) {
  // 1 << 20 is 1048576, the number that the error message checked below spells out.
  constexpr size_t kLimit = 1 << 20;
  RawServer server([](RawConn& c, int) {
    while (auto req = c.Read()) {
      // The target's last segment is the size, so "/length/1048576" asks for 1048576 bytes.
      // std::stoul throws on anything but a number, so every URL used with this server must end in
      // one.
      size_t size = std::stoul(req->target.substr(req->target.rfind('/') + 1));
      std::string body(size, 'b');
      if (req->target.find("/chunked/") == 0) {
        std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        // At the limit this makes 16 chunks of 65536 bytes ("10000" in hex); at the limit plus
        // one, a 17th chunk holds a single byte. The body thus crosses the limit only with its
        // very last chunk.
        for (size_t at = 0; at < size; at += 65536) {
          size_t n = std::min<size_t>(65536, size - at);
          out += fmt::format("{:x}\r\n", n) + body.substr(at, n) + "\r\n";
        }
        if (!c.Write(out + "0\r\n\r\n")) return;
      } else if (!c.Write(reply(200, body))) {
        return;
      }
    }
  });
  Client client;
  ReadLimits limits;
  limits.max_body = kLimit;
  // One client serves both framings, so a refused reply must also leave it able to carry out the
  // next request.
  for (std::string framing : {"/length/", "/chunked/"}) {
    SCOPED_TRACE(framing);
    auto ok = client.Do(Context(), get(server.URL(framing + std::to_string(kLimit))), limits);
    ASSERT_TRUE(ok.ok()) << ok.error().Message();
    EXPECT_EQ(ok->body.size(), kLimit);

    // One byte too many. With a length the head already tells; with chunks no total is declared,
    // so the client can find out only by counting what it receives.
    auto over = client.Do(Context(), get(server.URL(framing + std::to_string(kLimit + 1))), limits);
    ASSERT_FALSE(over.ok());
    const auto* large = As<BodyTooLargeError>(over.error());
    ASSERT_NE(large, nullptr) << over.error().Message();
    EXPECT_EQ(large->Limit, kLimit);
    EXPECT_EQ(large->Status, 200);
    EXPECT_EQ(over.error().Message(), "response exceeds this client's read limit (1048576 bytes)");
  }
}

TEST_P(ClientTest, DeclaredOversizeBodyIsRefusedWithoutReadingIt) {
  // The server declares a large body and then sends nothing: the client must
  // not wait for it.
  RawServer server([](RawConn& c, int) {
    if (!c.Read()) return;
    c.Write("HTTP/1.1 500 X\r\nContent-Length: 100000\r\n\r\nabc");
    // Keeps the connection open, so that the client's return can come only from its own decision
    // and not from the end of the input.
    c.WaitClosed();
  });
  Client client;
  ReadLimits limits;
  // The limit depends on the status: 1 MiB for a 200, 64 bytes for everything else. The reply is a
  // 500 that declares 100000 bytes, so the 64 applies, and it is the limit the error must report.
  limits.for_status = [](int status) -> size_t { return status == 200 ? 1 << 20 : 64; };
  auto start = Clock::now();
  auto r = client.Do(Context(), get(server.URL("/")), limits);
  EXPECT_LT(Clock::now() - start, 2s);
  const auto* large = As<BodyTooLargeError>(r.error());
  ASSERT_NE(large, nullptr) << r.error().Message();
  EXPECT_EQ(large->Limit, 64u);
  EXPECT_EQ(large->Status, 500);
}

TEST_P(ClientTest, TimeoutsAndDeadlines) {
  RawServer server([](RawConn& c, int) {
    if (!c.Read()) return;
    // Ten bytes are declared and two sent, so the client stalls in mid-body with the head already
    // in. That is why ResponseStarted is expected to be true below.
    c.Write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab");
    c.WaitClosed();
  });
  Client client;

  Request req = get(server.URL("/"));
  req.timeout = 200ms;
  auto start = Clock::now();
  auto r = client.Do(Context(), req);
  EXPECT_LT(Clock::now() - start, 2s);
  const auto* timeout = As<TimeoutError>(r.error());
  ASSERT_NE(timeout, nullptr) << r.error().Message();
  // The error carries the configured timeout, not the time that actually passed.
  EXPECT_EQ(timeout->Timeout, 200ms);
  EXPECT_EQ(timeout->Kind, TransportFailure::kTimeout);
  EXPECT_TRUE(timeout->ResponseStarted);
  // A timeout is a TransportError by kind, yet it does not count as a connection error, and it
  // must not match DeadlineExceeded either: a caller can tell the request's own timeout from the
  // end of its context.
  EXPECT_FALSE(timeout->IsConnectionError());
  EXPECT_FALSE(Is(r.error(), DeadlineExceeded()));

  // A context deadline is the context's error, not a transport failure.
  auto [ctx, cancel] = WithTimeout(Context::Background(), 200ms);
  start = Clock::now();
  auto d = client.Do(ctx, get(server.URL("/")));
  EXPECT_LT(Clock::now() - start, 2s);
  EXPECT_TRUE(Is(d.error(), DeadlineExceeded())) << d.error().Message();
  EXPECT_EQ(As<TransportError>(d.error()), nullptr);
  cancel();
}

TEST_P(ClientTest, CancellationInterruptsPromptly) {
  // "/head" stalls before replying, "/body" in mid-body.
  RawServer server([](RawConn& c, int) {
    auto req = c.Read();
    if (!req) return;
    if (req->target == "/body") {
      c.Write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\npartial");
    }
    c.WaitClosed();
  });
  Client client;
  for (std::string path : {"/head", "/body"}) {
    for (bool stream : {false, true}) {
      SCOPED_TRACE(path + (stream ? " stream" : " do"));
      auto [ctx, cancel] = WithCancel(Context::Background());
      // Holds the clock's tick count. The thread stores it just before it cancels, so the latency
      // below runs from the cancellation and leaves out the 150ms wait.
      std::atomic<int64_t> cancelled_at{0};
      // The init-capture gives the thread its own copy of cancel, which is a structured binding;
      // language modes before C++20 do not let a lambda capture one directly.
      std::thread canceller([&, cancel = cancel] {
        // Gives the request time to reach its stall, so that the cancellation falls inside the
        // exchange and not before it.
        std::this_thread::sleep_for(150ms);
        cancelled_at = Clock::now().time_since_epoch().count();
        cancel();
      });
      Error err;
      bool got_data = false;
      if (stream) {
        err = client.Stream(ctx, get(server.URL(path)), nullptr, [&](std::string_view) {
          got_data = true;
          return Error();
        });
      } else {
        err = client.Do(ctx, get(server.URL(path))).error();
      }
      // Taken before the join, so that the thread's own ending is not counted. The join must still
      // come before cancelled_at is loaded, as it guarantees that the value has been stored.
      auto returned = Clock::now();
      canceller.join();
      auto latency = returned - Clock::time_point(Clock::duration(cancelled_at.load()));
      // The server never answers: any return shows the cancellation
      // interrupted the transfer.
      EXPECT_LT(latency, 10s);
      EXPECT_TRUE(Is(err, ContextCanceled())) << err.Message();
      EXPECT_EQ(As<TransportError>(err), nullptr);
      if (stream) {
        // "/head" never sends a byte, so there is nothing to hand over. For "/body" the piece
        // "partial" must have reached the callback although the declared 100000 bytes never came.
        EXPECT_EQ(got_data, path == "/body");
      }
    }
  }
  // An ended context sends nothing at all.
  auto [done, cancel] = WithCancel(Context::Background());
  cancel();
  EXPECT_TRUE(Is(client.Do(done, get(server.URL("/head"))).error(), ContextCanceled()));
}

TEST_P(ClientTest, ProxyEnvironmentIsIgnored) {
  RawServer server([](RawConn& c, int) {
    while (c.Read()) {
      if (!c.Write(reply(200, "direct"))) return;
    }
  });
  // Nothing listens on this port, so a client that obeyed one of the variables would fail to
  // connect instead of returning "direct".
  const std::string proxy = "http://127.0.0.1:" + std::to_string(DeadPort());
  const char* names[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                         "HTTPS_PROXY", "ALL_PROXY",  "all_proxy"};
  testsupport::EnvGuard env;
  for (const char* name : names) env.Set(name, proxy);
  env.Unset("no_proxy");
  env.Unset("NO_PROXY");
  Client client;
  auto r = client.Do(Context(), get(server.URL("/")));
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->body, "direct");
}

TEST_P(ClientTest, WriteIsNeverSentTwiceWhenKeptAliveConnectionCloses) {
  // The server answers GETs on a kept-alive connection, but closes the
  // connection without a reply when a POST arrives, as a server does whose
  // idle timeout crosses the request (or that lost its reply after acting).
  std::atomic<int> posts{0};
  RawServer server([&](RawConn& c, int) {
    while (auto req = c.Read()) {
      if (req->method == "POST") {
        ++posts;
        // Returning closes the connection with the request read and no reply byte written, so the
        // client cannot know whether the server acted on it.
        return;
      }
      if (!c.Write(reply(200, "ok"))) return;
    }
  });
  Client client;
  // Leaves a kept-alive connection in the pool, the one a write could wrongly be sent on.
  ASSERT_TRUE(client.Do(Context(), get(server.URL("/warm"))).ok());

  auto r = client.Do(Context(), post(server.URL("/write")));
  EXPECT_EQ(posts.load(), 1);
  const auto* transport = As<TransportError>(r.error());
  ASSERT_NE(transport, nullptr) << r.error().Message();
  EXPECT_EQ(transport->Kind, TransportFailure::kConnectionLost);
  // Sent, but without any reply: the two flags together tell the caller that the outcome of the
  // write is unknown.
  EXPECT_TRUE(transport->RequestSent);
  EXPECT_FALSE(transport->ResponseStarted);
  EXPECT_TRUE(transport->IsConnectionError());

  // The same request marked replayable goes out on the kept-alive
  // connection, and libcurl sends it again after the close: this is the
  // re-send that a write must never get.
  posts = 0;
  ASSERT_TRUE(client.Do(Context(), get(server.URL("/warm"))).ok());
  Request again = post(server.URL("/write"));
  again.replayable = true;
  EXPECT_FALSE(client.Do(Context(), again).ok());
  // The first copy goes out on the pooled connection and the second on a new one. The server
  // closes that one too, and a loss there is not followed by another try, so the count stops at
  // two and the call fails.
  EXPECT_EQ(posts.load(), 2);
}

TEST_P(ClientTest, ReplayableRequestsReuseConnectionsAndWritesDoNot) {
  std::atomic<int> requests{0};
  RawServer server([&](RawConn& c, int) {
    while (auto req = c.Read()) {
      ++requests;
      if (!c.Write(reply(200, req->method))) return;
    }
  });
  Client client;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(client.Do(Context(), get(server.URL("/"))).ok());
  // Five GETs one after another share a single connection.
  EXPECT_EQ(server.Connections(), 1);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(client.Do(Context(), post(server.URL("/"))).ok());
  // Each of the five POSTs opened its own connection although an idle one was there: 1 + 5 = 6.
  EXPECT_EQ(server.Connections(), 6);
  // A GET may go out on a connection that a write opened.
  ASSERT_TRUE(client.Do(Context(), get(server.URL("/"))).ok());
  EXPECT_EQ(server.Connections(), 6);

  // An idle connection closed by the server is replaced without a failure.
  client.CloseIdleConnections();
  ASSERT_TRUE(client.Do(Context(), get(server.URL("/"))).ok());
  // CloseIdleConnections emptied the pool, so this GET had to open the seventh connection.
  EXPECT_EQ(server.Connections(), 7);
  // 5 GETs, 5 POSTs and 2 more GETs make 12; a higher count would mean that some request had been
  // sent twice.
  EXPECT_EQ(requests.load(), 12);
}

TEST_P(ClientTest, HeadersKeepTheirOrder) {
  std::string seen;
  RawServer server([&](RawConn& c, int) {
    auto req = c.Read();
    if (!req) return;
    seen = req->head;
    // The 100 reply and its X-Interim field must vanish from the result. The final reply tests the
    // spelling of names, blanks around a value and a repeated field.
    c.Write(
        "HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n"
        "HTTP/1.1 201 Created\r\nX-B: 1\r\nx-a:  two words \r\nSet-Cookie: a\r\n"
        "Set-Cookie: b\r\nContent-Length: 2\r\n\r\nhi");
  });
  Client client;
  Request req = post(server.URL("/p"), "{}");
  req.headers = {{"Z-First", "1"}, {"A-Second", "2"}, {"X-Empty", ""}, {"Content-Type", "text/x"}};
  auto r = client.Do(Context(), req);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body, "hi");
  std::vector<std::string> names;
  for (const auto& h : r->headers) names.push_back(h.name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"X-B", "x-a", "Set-Cookie", "Set-Cookie", "Content-Length"}));
  // Lookup ignores case, and the blanks around the value are gone. For a repeated name the first
  // value is returned, and for an absent one an empty string.
  EXPECT_EQ(r->Header("X-A"), "two words");
  EXPECT_EQ(r->Header("set-cookie"), "a");
  EXPECT_EQ(r->Header("X-Interim"), "");

  // The leading line end makes the search match a whole field line and not the tail of another
  // one.
  size_t z = seen.find("\r\nZ-First: 1\r\n");
  size_t a = seen.find("\r\nA-Second: 2\r\n");
  ASSERT_NE(z, std::string::npos) << seen;
  ASSERT_NE(a, std::string::npos) << seen;
  EXPECT_LT(z, a);
  // libcurl reads a custom field given as a name and a bare colon as a request to leave that field
  // out, so an empty value takes special handling to be sent at all.
  EXPECT_NE(seen.find("\r\nX-Empty:"), std::string::npos) << seen;
  EXPECT_NE(seen.find("\r\nContent-Type: text/x\r\n"), std::string::npos) << seen;
  // Nothing that libcurl would add by itself.
  EXPECT_EQ(seen.find("Accept:"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("Expect:"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("urlencoded"), std::string::npos) << seen;
}

// libcurl adds "Accept: */*" to every request, and a form content type and
// "Expect: 100-continue" (which stalls a large body) to a request with a
// body; none of them may reach the server, with or without a body, small or
// large.
TEST_P(ClientTest, NoFieldsOfLibcurlsOwnWhateverTheBody) {
  std::mutex mu;
  std::vector<std::string> heads;
  RawServer server([&](RawConn& c, int) {
    while (auto req = c.Read()) {
      {
        std::scoped_lock lock(mu);
        heads.push_back(req->head);
      }
      // A reply to HEAD carries no body. If "ok" were written here, the client would find those
      // two bytes at the start of the next reply on the same connection.
      const bool head = req->method == "HEAD";
      if (!c.Write(head ? "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n" : reply(200, "ok"))) {
        return;
      }
    }
  });
  Client client;
  struct Case {
    std::string method;
    size_t body;  // bytes of body
  };
  // A size of 0 shows what happens with no body at all; 2 << 20 is 2 MiB, the large body for which
  // libcurl would want to ask with Expect first.
  const std::vector<Case> cases = {{"GET", 0},  {"HEAD", 0},   {"DELETE", 0},
                                   {"POST", 0}, {"PATCH", 0},  {"PUT", 3},
                                   {"GET", 2},  {"DELETE", 2}, {"POST", 2 << 20}};
  for (const Case& c : cases) {
    Request req = get(server.URL("/x"));
    req.method = c.method;
    req.body.assign(c.body, 'b');
    auto r = client.Do(Context(), req);
    ASSERT_TRUE(r.ok()) << c.method << " " << c.body << ": " << r.error().Message();
  }
  std::scoped_lock lock(mu);
  // The requests went out one at a time and each arrived once, so heads[i] belongs to cases[i];
  // the loop below depends on that.
  ASSERT_EQ(heads.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string& head = heads[i];
    const std::string what = cases[i].method + " with " + std::to_string(cases[i].body) + " bytes";
    // rfind with position 0 tries only the start of the text, so this is a prefix test.
    EXPECT_EQ(head.rfind(cases[i].method + " /x ", 0), 0u) << what << "\n" << head;
    for (const char* field : {"Accept:", "Content-Type:", "Expect:"}) {
      EXPECT_EQ(head.find(field), std::string::npos) << what << ": " << field << "\n" << head;
    }
    const bool stated =
        head.find("Content-Length: " + std::to_string(cases[i].body) + "\r\n") != std::string::npos;
    // A length is stated whenever there is a body, and also for an empty POST, PATCH or PUT, as
    // "Content-Length: 0". An empty GET, HEAD or DELETE must not state one, which the comparison
    // below checks as well.
    const bool mustState = cases[i].body > 0 || cases[i].method == "POST" ||
                           cases[i].method == "PATCH" || cases[i].method == "PUT";
    EXPECT_EQ(stated, mustState) << what << "\n" << head;
  }
}

TEST_P(ClientTest, MethodsBodiesRedirectsAndEncodings) {
  RawServer server([](RawConn& c, int) {
    while (auto req = c.Read()) {
      std::string head = req->head;
      bool has_length = head.find("Content-Length:") != std::string::npos;
      std::string out;
      if (req->target == "/redirect") {
        out = reply(302, "", "Location: /elsewhere\r\n");
      } else if (req->target == "/gzip") {
        out = reply(200, "not really gzip", "Content-Encoding: gzip\r\n");
      } else if (req->method == "HEAD") {
        out = "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n";
      } else {
        // Echoes the method and body, and adds " L" if a length was stated. An empty POST comes
        // back as "POST  L", with two blanks because the body between them is empty.
        out = reply(200, req->method + " " + req->body + (has_length ? " L" : ""));
      }
      if (!c.Write(out)) return;
    }
  });
  Client client;
  struct Case {
    std::string method, body, want;
  };
  for (const Case& c : std::vector<Case>{{"GET", "", "GET "},
                                         {"POST", "", "POST  L"},
                                         {"POST", "{\"a\":1}", "POST {\"a\":1} L"},
                                         {"PUT", "x", "PUT x L"},
                                         {"PATCH", "", "PATCH  L"},
                                         {"DELETE", "", "DELETE "},
                                         {"DELETE", "y", "DELETE y L"}}) {
    Request req = get(server.URL("/echo"));
    req.method = c.method;
    req.body = c.body;
    auto r = client.Do(Context(), req);
    ASSERT_TRUE(r.ok()) << c.method << ": " << r.error().Message();
    EXPECT_EQ(r->body, c.want);
  }

  Request head = get(server.URL("/"));
  head.method = "HEAD";
  ReadLimits small;
  // The head declares 5000 bytes against a limit of 10, yet the call must succeed: a reply to HEAD
  // has no body that the limit could apply to.
  small.max_body = 10;
  auto h = client.Do(Context(), head, small);
  ASSERT_TRUE(h.ok()) << h.error().Message();
  EXPECT_EQ(h->Header("Content-Length"), "5000");
  EXPECT_TRUE(h->body.empty());

  auto redirect = client.Do(Context(), get(server.URL("/redirect")));
  ASSERT_TRUE(redirect.ok());
  // The redirect itself is the result. Had the client followed it, the server would have answered
  // "/elsewhere" with a 200.
  EXPECT_EQ(redirect->status, 302);

  auto gzip = client.Do(Context(), get(server.URL("/gzip")));
  ASSERT_TRUE(gzip.ok());
  // The text is no gzip data, so any attempt to decode it would fail; getting it back unchanged
  // shows that the body is passed on as received.
  EXPECT_EQ(gzip->body, "not really gzip");

  Request bad = get(server.URL("/"));
  // Written out as it is, this value would end its line and start a second field. The client has
  // to refuse the request, as it does for the name with a blank below.
  bad.headers = {{"X-Evil", "a\r\nInjected: 1"}};
  EXPECT_FALSE(client.Do(Context(), bad).ok());
  bad.headers = {{"Bad Name", "1"}};
  EXPECT_FALSE(client.Do(Context(), bad).ok());
}

TEST_P(ClientTest, TransportFailuresSaySentOrNot) {
  Client client;
  const std::string dead = "http://127.0.0.1:" + std::to_string(DeadPort()) + "/x?token=secret";
  auto refused = client.Do(Context(), post(dead));
  const auto* t = As<TransportError>(refused.error());
  ASSERT_NE(t, nullptr) << refused.error().Message();
  EXPECT_EQ(t->Kind, TransportFailure::kConnectionRefused);
  EXPECT_FALSE(t->RequestSent);
  EXPECT_FALSE(t->ResponseStarted);
  EXPECT_TRUE(t->IsConnectionError());
  EXPECT_NE(refused.error().Message().find("connection refused"), std::string::npos);
  // The query of the URL must not show up in the message, which may well end in a log.
  EXPECT_EQ(refused.error().Message().find("secret"), std::string::npos);
  auto tls = client.Do(Context(), get("https://127.0.0.1:" + std::to_string(DeadPort()) + "/"));
  ASSERT_NE(As<TransportError>(tls.error()), nullptr) << tls.error().Message();
  EXPECT_EQ(As<TransportError>(tls.error())->Kind, TransportFailure::kConnectionRefused);
  auto scheme = client.Do(Context(), get("file:///etc/passwd"));
  ASSERT_FALSE(scheme.ok());
  EXPECT_EQ(As<TransportError>(scheme.error())->Kind, TransportFailure::kOther);

  RawServer server([](RawConn& c, int) {
    if (!c.Read()) return;
    // Ten of the 100 declared bytes are sent, and then the handler returns and closes. Unlike the
    // refused connection above, both flags are now true and the status is known.
    c.Write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten b");
  });
  auto lost = client.Do(Context(), get(server.URL("/")));
  t = As<TransportError>(lost.error());
  ASSERT_NE(t, nullptr) << lost.error().Message();
  EXPECT_EQ(t->Kind, TransportFailure::kConnectionLost);
  EXPECT_TRUE(t->RequestSent);
  EXPECT_TRUE(t->ResponseStarted);
  EXPECT_EQ(t->Status, 200);
}

TEST_P(ClientTest, StreamDeliversAsItArrivesAndStopsEarly) {
  std::binary_semaphore first_seen(0);
  std::atomic<bool> closed_by_client{false};
  RawServer server([&](RawConn& c, int index) {
    auto req = c.Read();
    if (!req) return;
    // Connections are numbered from 0. The stream occupies the first, so a request made while it
    // runs has to open another.
    if (index > 0) {  // the nested request made from inside the stream
      c.Write(reply(200, "nested"));
      return;
    }
    c.Write(
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n"
        "8\r\ndata: 1\n\r\n");
    // The rest is sent only once the client has handed over the first
    // piece, so nothing can have been buffered up.
    if (!first_seen.try_acquire_for(5s)) return;
    // The first chunk held the 8 bytes of "data: 1" and its line end, which is not yet a whole
    // frame. This one has 10 ("a" in hex): its first line end completes frame 1, and frame 2
    // follows.
    c.Write("a\r\n\ndata: 2\n\n\r\n");
    c.WaitClosed();
    closed_by_client = true;
  });
  Client client;
  Request req = get(server.URL("/events"));
  req.headers = {{"Accept", "text/event-stream"}};
  int status = 0;
  std::string content_type;
  std::vector<std::string> frames;
  std::string nested;
  bool released = false;
  FrameParser parser;
  Error err = client.Stream(
      Context(), req,
      [&](const Response& head) {
        status = head.status;
        content_type = std::string(head.Header("content-type"));
        return Error();
      },
      [&](std::string_view chunk) {
        // The head callback must have run before any data arrives.
        EXPECT_EQ(status, 200);
        Error e = parser.Feed(chunk, [&](const Frame& f) {
          frames.push_back(f.data);
          if (frames.size() == 1) {
            // Another request from inside the stream's callback.
            auto r = client.Do(Context(), get(server.URL("/nested")));
            nested = r.ok() ? r->body : r.error().Message();
          }
          // StopStream ends the transfer at the second frame without counting as a failure, so
          // Stream returns no error.
          return frames.size() == 2 ? StopStream() : Error();
        });
        // The semaphore may be released only once: nobody acquires it a second time, and its count
        // must not go above one.
        if (!released) {
          released = true;
          first_seen.release();
        }
        return e;
      });
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(content_type, "text/event-stream");
  EXPECT_EQ(frames, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(nested, "nested");
  // Stopping early closes the connection instead of pooling a half-read one.
  for (int i = 0; i < 200 && !closed_by_client; ++i) std::this_thread::sleep_for(10ms);
  // The close reaches the server's thread some time later, so the loop above polls for up to 200 ×
  // 10ms = 2s.
  EXPECT_TRUE(closed_by_client.load());

  // A callback's own error ends the stream and is the result.
  Error mine = New("handler refused");
  // Runs against the same server, whose later connections answer every target with "nested". No
  // data callback is needed, as the head callback already ends the exchange.
  Error got = client.Stream(
      Context(), get(server.URL("/nested")), [&](const Response&) { return mine; }, nullptr);
  EXPECT_EQ(got, mine);
}

TEST_P(ClientTest, ConcurrentRequestsFromEightThreads) {
  RawServer server([](RawConn& c, int) {
    while (auto req = c.Read()) {
      if (!c.Write(reply(200, req->target + "|" + req->body))) return;
    }
  });
  Client client;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        std::string path = "/" + std::to_string(t) + "/" + std::to_string(i);
        // Every fourth request is a POST, 10 of each thread's 40. These 80 open connections of
        // their own, which leaves 240 GETs that can share.
        Request req = i % 4 == 3 ? post(server.URL(path), "w") : get(server.URL(path));
        auto r = client.Do(Context(), req);
        // The path is unique to its thread and turn, so a reply handed to the wrong caller shows
        // up as a mismatch.
        std::string want = path + "|" + req.body;
        if (!r.ok() || r->body != want) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Reads reuse connections: far fewer than one per request.
  EXPECT_LT(server.Connections(), 8 * 40);
}

}  // namespace
}  // namespace veltra::http
