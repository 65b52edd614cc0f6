// The client's connection handling on loopback, over both transports: which
// replies leave a connection fit for reuse, the one re-send a replayable
// request gets after a dead pooled connection, cancellation and deadlines
// in an endless body, the shared limit of head and trailers, and the exact
// bytes of a request.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/client.hpp"
#include "platform/http/detail/loopback_transport.hpp"
#include "platform/http/detail/reply_parser.hpp"
#include "support/client_transports.hpp"
#include "support/raw_server.hpp"

namespace veltra::http {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::RawConn;
using testsupport::RawReply;
using testsupport::RawServer;

// Most tests here run a Client against scripted RawServer connections and use the number of
// connections accepted, or of request copies received, as evidence of what the pool did. The
// handler's index tells the first connection from later ones, so a script can let the first one
// die and have its successors answer. The byte comparison switches the process-wide transport
// choice itself and puts it back. The last two tests need no server: they call
// detail::parseLoopbackURL and detail::replyParser directly.
Request get(std::string url) {
  Request r;
  r.url = std::move(url);
  return r;
}

// Adds nothing to its base. The tests are meant to hold on either transport; where the two differ,
// a test asks ThroughLibcurl which one it runs on.
class ClientLoopbackTest : public ClientTransportTest {};
VELTRA_CLIENT_TRANSPORTS(ClientLoopbackTest);

TEST_P(ClientLoopbackTest, ConnectionsArePooledOnlyWhenTheReplyAllowsIt) {
  struct Case {
    std::string_view name;
    std::string reply;
    bool close_after;  // the server closes the connection after its reply
    bool reused;       // the second request goes out on the first connection
  };
  // "keep-alive, close" has to be searched as a list, in which close wins. An HTTP/1.0 reply that
  // does not ask for keep-alive ends its connection, and a reply with neither length nor chunks
  // lasts until the close, so nothing can follow it.
  const Case cases[] = {
      {"kept alive", RawReply(200, "ok"), false, true},
      {"Connection: close", RawReply(200, "ok", "Connection: keep-alive, close\r\n"), false, false},
      {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", false, false},
      {"body framed by the close", "HTTP/1.1 200 OK\r\n\r\nok", true, false},
      {"closed by the server once idle", RawReply(200, "ok"), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server([&](RawConn& conn, int) {
      // A connection the client should have dropped still answers, so that
      // only the count of connections shows the fault.
      while (conn.Read()) {
        if (!conn.Write(c.reply) || c.close_after) return;
      }
    });
    Client client;
    for (int i = 0; i < 2; ++i) {
      auto r = client.Do(Context(), get(server.URL("/")));
      ASSERT_TRUE(r.ok()) << r.error().Message();
      EXPECT_EQ(r->body, "ok");
      // With the close already in, the second request meets a pooled connection that is known to
      // be finished, and it must succeed on a new one.
      if (i == 0 && c.close_after) std::this_thread::sleep_for(20ms);  // the close arrives
    }
    EXPECT_EQ(server.Connections(), c.reused ? 1 : 2);
  }
}

TEST_P(ClientLoopbackTest, OnlyAReplayableRequestOnADeadPooledConnectionIsSentAgain) {
  struct Case {
    std::string_view name;
    bool warm;          // a first exchange leaves a pooled connection
    bool replayable;    // the request under test
    std::string dying;  // what the dying connection writes before it closes
    int copies;         // of the request under test that reach the server
    bool ok;
  };
  // In the first case the PUT reaches connection 0, dies there and is sent again on connection 1:
  // two copies, then "fresh". A write skips connection 0 and is answered on connection 1. Once
  // part of a head has arrived, or if the connection was new, there is no second copy and the call
  // fails.
  const Case cases[] = {
      {"pooled, closed before any reply byte", true, true, "", 2, true},
      // A write never meets the dying pooled connection: it takes a new one.
      {"write with a connection pooled", true, false, "", 1, true},
      {"pooled, closed after part of the head", true, true, "HTTP/1.1 200 OK\r\n", 1, false},
      {"new connection closed before any reply byte", false, true, "", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> copies{0};
    RawServer server([&](RawConn& conn, int index) {
      while (auto req = conn.Read()) {
        if (req->target == "/warm") {
          if (!conn.Write(RawReply(200, "warm"))) return;
          continue;
        }
        ++copies;
        // The first connection to see the request dies with it, as one does
        // whose idle time-out crosses the request; any later one answers.
        if (index == 0) {
          // An empty text writes nothing, which gives the case of a close before any reply byte.
          conn.Write(c.dying);
          return;
        }
        if (!conn.Write(RawReply(200, "fresh"))) return;
      }
    });
    Client client;
    if (c.warm) {
      ASSERT_TRUE(client.Do(Context(), get(server.URL("/warm"))).ok());
    }
    Request req = get(server.URL("/x"));
    // A PUT is used throughout, so that the replayable flag and not the method decides how the
    // request is treated.
    req.method = "PUT";
    req.body = "v";
    req.replayable = c.replayable;
    auto r = client.Do(Context(), req);
    EXPECT_EQ(copies.load(), c.copies);
    ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? r->body : r.error().Message());
    if (c.ok) {
      EXPECT_EQ(r->body, "fresh");
      continue;
    }
    const auto* t = As<TransportError>(r.error());
    ASSERT_NE(t, nullptr) << r.error().Message();
    EXPECT_EQ(t->Kind, TransportFailure::kConnectionLost) << r.error().Message();
    EXPECT_TRUE(t->RequestSent);
    // A bare status line is enough to count as a started response, even though the head never
    // became complete.
    EXPECT_EQ(t->ResponseStarted, !c.dying.empty());
  }
}

TEST_P(ClientLoopbackTest, ACancelledBodyLeavesNoConnectionBehind) {
  RawServer server([](RawConn& conn, int index) {
    while (conn.Read()) {
      if (index == 0) {
        // Half a body, then silence.
        conn.Write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial");
        conn.WaitClosed();
        return;
      }
      if (!conn.Write(RawReply(200, "fresh"))) return;
    }
  });
  Client client;
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::string seen;
  Error err =
      client.Stream(ctx, get(server.URL("/slow")), nullptr, [&, cancel = cancel](auto piece) {
        seen.append(piece);
        cancel();  // from inside the exchange: it must not wait for the rest
        return Error();
      });
  EXPECT_TRUE(Is(err, ContextCanceled())) << err.Message();
  EXPECT_EQ(seen, "partial");
  auto next = client.Do(Context(), get(server.URL("/next")));
  ASSERT_TRUE(next.ok()) << next.error().Message();
  EXPECT_EQ(next->body, "fresh");
  // The first connection still owes 93 of its 100 bytes, so it must not go back to the pool: the
  // next request would wait on it for a server that has gone silent.
  EXPECT_EQ(server.Connections(), 2);
}

TEST_P(ClientLoopbackTest, ABodyFramedByItsLengthIsWholeHoweverItIsTaken) {
  // Longer than a read, in pieces that come apart, so that most of it is
  // read once the head is in; the connection then carries the next reply,
  // which none of the first may have swallowed.
  std::string body;
  // Counting numbers give a text in which a lost, doubled or swapped piece changes the result,
  // unlike a run of one repeated letter.
  for (int i = 0; body.size() < 200'000; ++i) body += std::to_string(i) + ",";
  RawServer server([&](RawConn& conn, int) {
    while (auto req = conn.Read()) {
      if (req->target == "/next") {
        if (!conn.Write(RawReply(200, "next"))) return;
        continue;
      }
      const std::string head =
          "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
      // Sends the head and the first 10 bytes together, so that some of the body arrives along
      // with the head and has to be joined to what is read later.
      if (!conn.Write(head + body.substr(0, 10))) return;
      // The pieces start at 10, 70010 and 140010, so the rest goes out in three writes; the pauses
      // make them likely to arrive in separate reads.
      for (size_t at = 10; at < body.size(); at += 70'000) {
        std::this_thread::sleep_for(10ms);
        if (!conn.Write(std::string_view(body).substr(at, 70'000))) return;
      }
    }
  });
  Client client;
  struct Case {
    std::string_view name;
    bool room;       // Stream is given a text to receive into
    bool roomGiven;  // and it gives it
  };
  const Case cases[] = {
      {"Do", false, false},
      {"Stream", false, false},
      {"Stream, its text given", true, true},
      {"Stream, its text refused", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got;
    size_t handed = 0;  // bytes passed to the data callback
    if (c.name == "Do") {
      auto r = client.Do(Context(), get(server.URL("/big")));
      ASSERT_TRUE(r.ok()) << r.error().Message();
      got = std::move(r->body);
    } else {
      // Appends to the same text that is offered for direct receiving, so got must come out whole
      // and in order whatever share of the body takes each way.
      auto onData = [&](std::string_view piece) {
        handed += piece.size();
        got.append(piece);
        return Error();
      };
      Error err = c.room ? client.Stream(Context(), get(server.URL("/big")), nullptr, onData,
                                         [&](size_t) { return c.roomGiven ? &got : nullptr; })
                         : client.Stream(Context(), get(server.URL("/big")), nullptr, onData);
      ASSERT_FALSE(err) << err.Message();
      // The built-in transport takes the text offered; libcurl hands every
      // byte over.
      if (c.roomGiven && !ThroughLibcurl()) {
        // Only what is not received directly into the offered text passes through the callback,
        // which must be less than half of the body.
        EXPECT_LT(handed, body.size() / 2);
      } else {
        EXPECT_EQ(handed, body.size());
      }
    }
    EXPECT_TRUE(got == body) << got.size() << " bytes of " << body.size();
    // Taking a byte too many or too few from the big body would spoil the start of this reply.
    auto next = client.Do(Context(), get(server.URL("/next")));
    ASSERT_TRUE(next.ok()) << next.error().Message();
    EXPECT_EQ(next->body, "next");
  }
  // All eight requests, two for each case, fit on one connection; a way of taking the body that
  // left its connection unusable would raise the count.
  EXPECT_EQ(server.Connections(), 1);
}

TEST_P(ClientLoopbackTest, AnEndlessBodyEndsAtTheDeadline) {
  // The body never stops coming, so the reader always has bytes waiting:
  // only a look at the clock between reads ends it.
  constexpr auto kEndless = 4000ms;
  RawServer server([&](RawConn& conn, int) {
    if (!conn.Read()) return;
    if (!conn.Write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")) return;
    // "400" is hex for 1024, the length of the chunk's data. No chunk of size zero is ever sent,
    // so the body has no regular end.
    conn.WriteRepeatedly("400\r\n" + std::string(1024, 'x') + "\r\n", kEndless);
  });
  Client client;
  for (bool ownTimeout : {false, true}) {
    SCOPED_TRACE(ownTimeout ? "request timeout" : "context deadline");
    Request req = get(server.URL("/endless"));
    // Only one limit is short in each round: the context's 300ms, or the request's 300ms under a
    // context of one hour. The error can therefore be traced to the limit that caused it.
    auto [ctx, cancel] = WithTimeout(Context::Background(), ownTimeout ? 1h : 300ms);
    if (ownTimeout) req.timeout = 300ms;
    size_t got = 0;
    const auto start = Clock::now();
    Error err = client.Stream(ctx, req, nullptr, [&](std::string_view piece) {
      got += piece.size();
      return Error();
    });
    // Half of kEndless is 2s. The server goes on writing for 4s, so a return before that is the
    // client's doing and not the end of the supply.
    EXPECT_LT(Clock::now() - start, kEndless / 2);
    // Data must have been flowing, otherwise the test would show only that a silent connection
    // times out.
    EXPECT_GT(got, 0u);
    if (ownTimeout) {
      const auto* timeout = As<TimeoutError>(err);
      ASSERT_NE(timeout, nullptr) << err.Message();
      EXPECT_NE(err.Message().find("timed out after 300ms"), std::string::npos) << err.Message();
      EXPECT_EQ(timeout->Status, 200);
    } else {
      // The context's deadline is reported as the context's own error and not wrapped as a
      // transport failure, even though a reply was under way.
      EXPECT_TRUE(Is(err, DeadlineExceeded())) << err.Message();
      EXPECT_EQ(As<TransportError>(err), nullptr);
    }
    cancel();
  }
}

TEST_P(ClientLoopbackTest, HeadAndTrailersShareOneLimit) {
  // Builds one field line per KiB: "X-Head-0: " with 1000 letters and the line end is 1012 bytes,
  // so the sizes in the table are close but not exact.
  auto lines = [](std::string_view prefix, size_t kib) {
    std::string out;
    for (size_t i = 0; i < kib; ++i) {
      out += std::string(prefix) + std::to_string(i) + ": " + std::string(1000, 'v') + "\r\n";
    }
    return out;
  };
  struct Case {
    size_t head_kib, trailer_kib;
    bool ok;
  };
  // 250 KiB in all pass. In the second case neither part is larger than that, so only a count
  // across both can refuse their 350. The third puts nearly everything into the trailers, where a
  // check of the head alone would miss it.
  for (const Case& c : {Case{200, 50, true}, Case{200, 150, false}, Case{20, 290, false}}) {
    SCOPED_TRACE(std::to_string(c.head_kib) + " KiB head, " + std::to_string(c.trailer_kib) +
                 " KiB trailers");
    // The body is the single chunk "ok"; the trailers stand between the zero chunk and the empty
    // line that ends the reply.
    const std::string reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n" +
                              lines("X-Head-", c.head_kib) + "\r\n2\r\nok\r\n0\r\n" +
                              lines("X-Trailer-", c.trailer_kib) + "\r\n";
    RawServer server([&](RawConn& conn, int) {
      if (conn.Read()) conn.Write(reply);
    });
    Client client;
    auto r = client.Do(Context(), get(server.URL("/")));
    ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? "" : r.error().Message());
    if (c.ok) {
      EXPECT_EQ(r->body, "ok");
      continue;
    }
    const auto* t = As<TransportError>(r.error());
    ASSERT_NE(t, nullptr) << r.error().Message();
    EXPECT_EQ(t->Kind, TransportFailure::kMalformedReply);
    // The status is known even though the reply is refused: the head had been accepted, and it was
    // the trailers that went over the limit.
    EXPECT_EQ(t->Status, 200);
    EXPECT_NE(r.error().Message().find("response header is too large"), std::string::npos);
  }
}

TEST_P(ClientLoopbackTest, IPv6LoopbackAndALocalhostServedOnIPv6Alone) {
  // A listener on [::1] only: "localhost" must find it after 127.0.0.1
  // refuses.
  const int listener = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  const int one = 1;
  ::setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  // The port stays 0, so the system picks a free one, and getsockname below writes it back into
  // address.
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  socklen_t size = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(listener, 8) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(listener);
    // A machine without IPv6 cannot run this test, so it is skipped and not failed. The listener
    // is closed first, as nothing else would release it on this path.
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  const std::string port = std::to_string(ntohs(address.sin6_port));
  const std::vector<std::string> hosts = {"[::1]:" + port, "localhost:" + port};
  std::vector<std::string> heads;
  std::thread server([&] {
    // Accepts one connection per host. The reply says "Connection: close" and the socket is closed
    // after it, so no request can arrive on an earlier connection.
    for (size_t i = 0; i < hosts.size(); ++i) {
      const int conn = ::accept(listener, nullptr, nullptr);
      if (conn < 0) return;
      std::string head;
      char buf[4096];
      // The head may come in several reads. The requests have no body, so the empty line is also
      // their end.
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      heads.push_back(head);
      constexpr std::string_view kReply =
          "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nv6";
      (void)!::send(conn, kReply.data(), kReply.size(), MSG_NOSIGNAL);
      ::close(conn);
    }
  });
  Client client;
  for (const std::string& host : hosts) {
    auto r = client.Do(Context(), get("http://" + host + "/x"));
    // EXPECT and not ASSERT: an early return would destroy the server thread while it is still
    // joinable, and that ends the process.
    EXPECT_TRUE(r.ok() && r->body == "v6")
        << host << ": " << (r.ok() ? r->body : r.error().Message());
  }
  ::shutdown(listener, SHUT_RDWR);
  // The shutdown above wakes an accept that is still waiting because a request never came; without
  // it this join could block for good. heads is read only afterwards, so it needs no lock.
  server.join();
  ::close(listener);
  ASSERT_EQ(heads.size(), hosts.size());
  for (size_t i = 0; i < hosts.size(); ++i) {
    // The Host field must repeat the URL's host as written, with the brackets and the port, and
    // not the address that was finally reached.
    EXPECT_NE(heads[i].find("\r\nHost: " + hosts[i] + "\r\n"), std::string::npos) << heads[i];
  }
}

// What reaches the server must not change with the transport: the daemon
// and every test written against libcurl's requests see the same bytes.
TEST(ClientLoopbackBytesTest, RequestsAreTheBytesLibcurlSends) {
  std::mutex mu;
  std::vector<std::string> seen;
  RawServer server([&](RawConn& conn, int) {
    while (auto req = conn.Read()) {
      {
        std::scoped_lock lock(mu);
        // Stores head and body as one text, so a single comparison per request covers both.
        seen.push_back(req->head + "|" + req->body);
      }
      const bool head = req->method == "HEAD";
      if (!conn.Write(head ? "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n"
                           : RawReply(200, "ok"))) {
        return;
      }
    }
  });
  const std::string port = std::to_string(server.Port());
  struct Case {
    std::string method, url, body;
    Headers headers;
  };
  // Only equality between the transports is checked, so the table collects requests that two
  // writers could easily spell differently: a fragment, a URL without a path, a query right after
  // the port, dot segments, an empty body and a Host given by the caller.
  const std::vector<Case> cases = {
      {"GET", "http://127.0.0.1:" + port + "/v1/sessions?limit=5#part", "", {}},
      {"GET", "http://localhost:" + port, "", {{"Authorization", "Bearer t"}}},
      {"GET", "http://127.0.0.1:" + port + "?q=1", "", {}},
      {"POST", "http://127.0.0.1:" + port + "/in", "", {{"X-Empty", ""}}},
      {"POST",
       "http://127.0.0.1:" + port + "/in",
       "{\"a\":1}",
       {{"Content-Type", "application/json"}}},
      {"PUT", "http://127.0.0.1:" + port + "/p", "abc", {{"Host", "example.test"}}},
      {"PATCH", "http://127.0.0.1:" + port + "/p", "", {}},
      {"DELETE", "http://127.0.0.1:" + port + "/d", "", {}},
      {"DELETE", "http://127.0.0.1:" + port + "/d", "xy", {}},
      {"HEAD", "http://127.0.0.1:" + port + "/h", "", {{"Accept", "text/plain"}}},
      {"OPTIONS", "http://127.0.0.1:" + port + "/a/../b//c", "", {}},
  };
  std::vector<std::string> byTransport[2];
  // Both rounds use the same server, since a different port would already change the Host field.
  // The switch is set before the round's Client is made.
  for (bool libcurl : {false, true}) {
    detail::SetLoopbackThroughLibcurl(libcurl);
    Client client;
    for (const Case& c : cases) {
      Request req;
      req.method = c.method;
      req.url = c.url;
      req.body = c.body;
      req.headers = c.headers;
      auto r = client.Do(Context(), req);
      EXPECT_TRUE(r.ok()) << c.method << " " << c.url << ": " << r.error().Message();
    }
    std::scoped_lock lock(mu);
    // The bool serves as index, 0 for the built-in transport and 1 for libcurl. The swap also
    // leaves seen empty for the second round.
    byTransport[libcurl].swap(seen);
  }
  // The switch outlives this test, so it is put back before the first ASSERT that could return
  // early.
  detail::SetLoopbackThroughLibcurl(false);
  ASSERT_EQ(byTransport[0].size(), cases.size());
  ASSERT_EQ(byTransport[1].size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(byTransport[0][i], byTransport[1][i]) << cases[i].method << " " << cases[i].url;
  }
}

TEST(LoopbackURLTest, OnlyPlainHTTPToALoopbackHostIsTakenIn) {
  struct Case {
    std::string_view url;
    // False also for spellings that some readers would resolve to loopback: "127.1", a leading
    // zero, user information before the host. Ports must lie between 1 and 65535, so 0, 65536, an
    // empty port and "9x" are refused, as are a blank or a control character in the path.
    bool loopback;
    std::string_view host_header;
    std::string_view target;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/v1/x?y=1#f", true, "127.0.0.1:8080", "/v1/x?y=1"},
      {"HTTP://127.255.0.9", true, "127.255.0.9", "/"},
      {"http://127.0.0.1:80?q", true, "127.0.0.1", "/?q"},
      {"http://LocalHost:9/", true, "LocalHost:9", "/"},
      {"http://[::1]:9/p", true, "[::1]:9", "/p"},
      {"https://127.0.0.1:9/", false, "", ""},
      {"http://128.0.0.1/", false, "", ""},
      {"http://0177.0.0.1/", false, "", ""},  // octal to some readers
      {"http://127.1/", false, "", ""},
      {"http://127.0.0.256/", false, "", ""},
      {"http://127.0.0.1.example.com/", false, "", ""},
      {"http://localhost.example.com/", false, "", ""},
      {"http://user:pw@127.0.0.1/", false, "", ""},
      {"http://127.0.0.1:0/", false, "", ""},
      {"http://127.0.0.1:65536/", false, "", ""},
      {"http://127.0.0.1:/", false, "", ""},
      {"http://127.0.0.1:9x/", false, "", ""},
      {"http://[::2]/", false, "", ""},
      {"http://[::1/", false, "", ""},
      {"http://127.0.0.1/a b", false, "", ""},
      {"http://127.0.0.1/\x7f", false, "", ""},
      {"http://", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto target = detail::parseLoopbackURL(c.url);
    ASSERT_EQ(target.has_value(), c.loopback);
    // A refused URL has no parts to compare.
    if (!target) continue;
    EXPECT_EQ(target->host_header, c.host_header);
    EXPECT_EQ(target->target, c.target);
  }
}

// The reply reader gives the same reply however the bytes are cut: whole,
// or one byte at a time (every line, length and chunk split everywhere).
TEST(ReplyParserTest, SameReplyWhateverThePieces) {
  using Step = detail::replyParser::Step;
  struct Case {
    std::string_view name;
    std::string reply;
    bool head_request;
    Step step;  // after the input, and its end when more was wanted
    int status;
    // Stays empty if the input fails before the head is complete. A fault in the chunks comes
    // later, so those cases still list their fields.
    std::string fields;  // "name=value;" each
    std::string body;
    size_t surplus;  // bytes after the reply
  };
  // A folded line is joined with one blank, so "one" and "two" give "one two". Chunk sizes are
  // hex: "A " stands for 10 bytes despite the blank after it. The 17 digits of the last case are 2
  // to the power of 64, one more than 64 bits can hold.
  const Case cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloXY", false, Step::kDone, 200,
       "Content-Length=5;", "hello", 2},
      {"interim replies, folded field, LF ends",
       "HTTP/1.1 100 Continue\r\nX-I: 1\r\n\r\nHTTP/1.1 103 Early\n\nHTTP/1.1 201 Created\n"
       "X-A:  one\n\t two \nX-B:\nContent-Length: 0\n\n",
       false, Step::kDone, 201, "X-A=one two;X-B=;Content-Length=0;", "", 0},
      {"chunked with extensions and trailers",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n5;a=b\r\nhello\r\n"
       "A \r\n0123456789\r\n0\r\nX-T: 1\r\n\r\n",
       false, Step::kDone, 200, "Transfer-Encoding=gzip, chunked;", "hello0123456789", 0},
      {"body to the end of input", "HTTP/1.0 200 OK\r\n\r\nall of it", false, Step::kDone, 200, "",
       "all of it", 0},
      {"no body for HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n", true, Step::kDone, 200,
       "Content-Length=9;", "", 0},
      {"no body for 304", "HTTP/1.1 304 Not Modified\r\nContent-Length: 9\r\n\r\nX", false,
       Step::kDone, 304, "Content-Length=9;", "", 1},
      {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhel", false, Step::kMore, 200,
       "Content-Length=9;", "hel", 0},
      {"not HTTP", "SSH-2.0-OpenSSH\r\n", false, Step::kMalformed, 0, "", "", 0},
      {"bad status", "HTTP/1.1 2000 OK\r\n\r\n", false, Step::kMalformed, 0, "", "", 0},
      {"chunk size with 0x", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0x2\r\nab\r\n",
       false, Step::kMalformed, 200, "Transfer-Encoding=chunked;", "", 0},
      {"chunk without its line end",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n", false,
       Step::kMalformed, 200, "Transfer-Encoding=chunked;", "ab", 0},
      {"chunk size over 64 bits",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\n", false,
       Step::kMalformed, 200, "Transfer-Encoding=chunked;", "", 0},
  };
  // Collects the body and never stops the parser, so every outcome below is the parser's own.
  struct keep final : detail::Sink {
    Error OnHeaders(const Response&) override { return Error(); }
    Error OnData(std::string_view chunk) override {
      body.append(chunk);
      return Error();
    }
    std::string body;
  };
  for (const Case& c : cases) {
    for (size_t piece : {c.reply.size(), size_t{1}}) {
      SCOPED_TRACE(std::string(c.name) + (piece == 1 ? ", byte by byte" : ", whole"));
      keep sink;
      detail::replyParser parser(sink, c.head_request);
      Step step = Step::kMore;
      size_t at = 0;
      while (step == Step::kMore && at < c.reply.size()) {
        const std::string_view data = std::string_view(c.reply).substr(at, piece);
        step = parser.Feed(data);
        // Consumed counts within the piece just fed. With "helloXY" given whole it stops before
        // the X; fed byte by byte, the X and Y are never passed in. Either way at ends up right
        // behind the reply.
        at += step == Step::kDone ? parser.Consumed() : data.size();
      }
      // Tells the parser that the input has ended. A body framed by the close is complete at this
      // point, whereas one short of its declared length still reports kMore.
      if (step == Step::kMore) step = parser.Finish();
      EXPECT_EQ(static_cast<int>(step), static_cast<int>(c.step));
      EXPECT_EQ(parser.Status(), c.status);
      std::string fields;
      if (parser.HeadersDone()) {
        for (const auto& f : parser.Head().headers) fields += f.name + "=" + f.value + ";";
      }
      EXPECT_EQ(fields, c.fields);
      EXPECT_EQ(sink.body, c.body);
      if (step == Step::kDone) {
        // Bytes behind the reply are left unread and must not leak into the body.
        EXPECT_EQ(c.reply.size() - at, c.surplus);
      }
    }
  }
}

}  // namespace
}  // namespace veltra::http
