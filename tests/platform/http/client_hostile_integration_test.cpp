// The HTTP client against a hostile server on loopback: endless trailers,
// malformed framing, bad lengths, stale bytes on a pooled connection, and
// request headers that would smuggle control characters. Every endless
// reply is bounded in time by the server, so a client that keeps reading
// shows up as a slow test rather than a hung one.
#include <gtest/gtest.h>

#include <chrono>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/client.hpp"
#include "support/client_transports.hpp"
#include "support/raw_server.hpp"

namespace veltra::http {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::RawConn;
using testsupport::RawReply;
using testsupport::RawServer;

// How long a hostile server keeps up an endless reply. A client that is
// bounded gives up long before.
constexpr auto kEndless = 3000ms;
constexpr auto kPrompt = 1500ms;

Request get(std::string url) {
  Request r;
  r.url = std::move(url);
  return r;
}

constexpr std::string_view kChunkedHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";

class ClientHostileTest : public ClientTransportTest {};
VELTRA_CLIENT_TRANSPORTS(ClientHostileTest);

TEST_P(ClientHostileTest, EndlessTrailersFailAtOnceAsAnOversizedHeader) {
  // The body ends properly with its last chunk, then trailer lines never
  // stop: short lines, or one line that never ends.
  struct Case {
    std::string_view name;
    std::string piece;
  };
  const Case cases[] = {
      {"many trailer lines", "X-Trailer: " + std::string(100, 't') + "\r\n"},
      {"one endless trailer line", std::string(1000, 't')},
  };
  for (const Case& c : cases) {
    RawServer server([&](RawConn& conn, int) {
      if (!conn.Read()) return;
      if (!conn.Write(std::string(kChunkedHead) + "2\r\nok\r\n0\r\nX-First: 1\r\n")) return;
      conn.WriteRepeatedly(c.piece, kEndless);
    });
    Client client;
    for (bool stream : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (stream ? ", stream" : ", whole reply"));
      std::string body;
      const auto start = Clock::now();
      Error err;
      if (stream) {
        // An event stream has no deadline: the limit alone ends it.
        err = client.Stream(Context(), get(server.URL("/events")), nullptr,
                            [&](std::string_view chunk) {
                              body.append(chunk);
                              return Error();
                            });
      } else {
        err = client.Do(Context(), get(server.URL("/"))).error();
      }
      EXPECT_LT(Clock::now() - start, kPrompt);
      const auto* t = As<TransportError>(err);
      ASSERT_NE(t, nullptr) << err.Message();
      EXPECT_EQ(t->Kind, TransportFailure::kMalformedReply) << err.Message();
      EXPECT_FALSE(t->IsConnectionError());
      EXPECT_EQ(t->Status, 200);
      EXPECT_NE(err.Message().find("response header is too large"), std::string::npos)
          << err.Message();
      if (stream) {
        EXPECT_EQ(body, "ok");
      }
    }
  }
}

TEST_P(ClientHostileTest, MalformedRepliesHaveAKindOfTheirOwn) {
  struct Case {
    std::string_view name;
    std::string reply;  // written after the request; then the server closes
    bool endless;       // reply is repeated until the client goes
    bool reset;         // the server resets the connection instead of closing it
    TransportFailure kind;
    int status;  // TransportError::Status
    std::string_view text;
  };
  std::string manyHeaders = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; manyHeaders.size() < 400 * 1024; ++i) {
    manyHeaders += "X-Pad-" + std::to_string(i) + ": " + std::string(90, 'p') + "\r\n";
  }
  manyHeaders += "Content-Length: 0\r\n\r\n";
  const std::string longLine =
      "HTTP/1.1 200 OK\r\nX-Big: " + std::string(150 * 1024, 'b') + "\r\nContent-Length: 0\r\n\r\n";
  auto withLength = [](std::string_view fields) {
    return "HTTP/1.1 200 OK\r\n" + std::string(fields) + "\r\nhello";
  };
  constexpr auto kMalformed = TransportFailure::kMalformedReply;
  constexpr auto kLost = TransportFailure::kConnectionLost;
  const Case cases[] = {
      // Reset first: a system error of one exchange must not colour the
      // next one's on the same pooled handle.
      {"reset in mid-body", withLength("Content-Length: 100\r\n"), false, true, kLost, 200,
       "connection lost"},
      {"bad chunk size", std::string(kChunkedHead) + "zz\r\nhello\r\n0\r\n\r\n", false, false,
       kMalformed, 200, "malformed response"},
      // "0" would read as the last chunk and the rest as trailer fields.
      {"chunk size with a 0x prefix", std::string(kChunkedHead) + "0x2\r\nab\r\n0\r\n\r\n", false,
       false, kMalformed, 200, "malformed response"},
      {"header block over the limit", manyHeaders, false, false, kMalformed, 0,
       "response header is too large"},
      {"one header line over 100 KiB", longLine, false, false, kMalformed, 0,
       "response header is too large"},
      {"endless interim replies", "HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n", true, false,
       kMalformed, 0, "response header is too large"},
      {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n\r\n", false, false, kMalformed, 0,
       "malformed response"},
      {"length too large for any integer",
       withLength("Content-Length: 99999999999999999999999\r\n"), false, false, kMalformed, 0,
       "Content-Length"},
      {"length with trailing text", withLength("Content-Length: 5abc\r\n"), false, false,
       kMalformed, 0, "Content-Length"},
      {"negative length", withLength("Content-Length: -5\r\n"), false, false, kMalformed, 0,
       "Content-Length"},
      {"signed length", withLength("Content-Length: +5\r\n"), false, false, kMalformed, 0,
       "Content-Length"},
      {"empty length", withLength("Content-Length: \r\n"), false, false, kMalformed, 0,
       "Content-Length"},
      {"list of lengths", withLength("Content-Length: 5, 5\r\n"), false, false, kMalformed, 0,
       "Content-Length"},
      {"conflicting lengths", withLength("Content-Length: 5\r\nContent-Length: 3\r\n"), false,
       false, kMalformed, 0, "conflicting Content-Length"},
      {"conflicting lengths, larger last", withLength("Content-Length: 3\r\nContent-Length: 5\r\n"),
       false, false, kMalformed, 0, "conflicting Content-Length"},
      // A reply cut short is a lost connection (an unexpected end of input),
      // whatever its framing.
      {"body cut short", withLength("Content-Length: 100\r\n"), false, false, kLost, 200,
       "connection lost"},
      {"chunk cut short", std::string(kChunkedHead) + "a\r\nhel", false, false, kLost, 200,
       "connection lost"},
  };
  Client client;  // one for all cases, so that its pooled handles are reused
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server([&](RawConn& conn, int) {
      if (!conn.Read()) return;
      if (c.reset) conn.ResetOnClose();
      if (c.endless) {
        conn.WriteRepeatedly(c.reply, kEndless);
      } else {
        conn.Write(c.reply);
      }
    });
    const auto start = Clock::now();
    auto r = client.Do(Context(), get(server.URL("/")));
    EXPECT_LT(Clock::now() - start, kPrompt);
    ASSERT_FALSE(r.ok()) << r->body;
    const auto* t = As<TransportError>(r.error());
    ASSERT_NE(t, nullptr) << r.error().Message();
    EXPECT_EQ(t->Kind, c.kind) << r.error().Message();
    EXPECT_EQ(t->IsConnectionError(), c.kind == kLost);
    EXPECT_EQ(t->Status, c.status);
    EXPECT_TRUE(t->RequestSent);
    EXPECT_TRUE(t->ResponseStarted);
    EXPECT_NE(r.error().Message().find(c.text), std::string::npos) << r.error().Message();
    EXPECT_EQ(r.error().Message().find("Out of memory"), std::string::npos);
  }
}

TEST_P(ClientHostileTest, IdenticalDuplicateLengthsAreOneLength) {
  RawServer server([](RawConn& conn, int) {
    if (!conn.Read()) return;
    conn.Write("HTTP/1.1 200 OK\r\nContent-Length: 5\r\ncontent-length: 5\r\n\r\nhello");
  });
  Client client;
  auto r = client.Do(Context(), get(server.URL("/")));
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->body, "hello");
}

TEST_P(ClientHostileTest, BytesWaitingOnAnIdleConnectionAreNeverTakenAsAReply) {
  // The first connection answers, then pushes an unasked reply; the next
  // request must not read it, and goes out on a connection that is clean.
  constexpr std::string_view kInjected = "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nINJECTED";
  for (bool sameWrite : {true, false}) {
    SCOPED_TRACE(sameWrite ? "surplus in the reply's write" : "pushed while idle");
    std::binary_semaphore pushed(0);
    RawServer server([&](RawConn& conn, int index) {
      auto req = conn.Read();
      if (!req) return;
      if (index == 0) {
        if (sameWrite) {
          conn.Write(RawReply(200, "first") + std::string(kInjected));
        } else {
          conn.Write(RawReply(200, "first"));
          std::this_thread::sleep_for(50ms);
          conn.Write(kInjected);
        }
        pushed.release();
      }
      // Any request that still arrives here is answered properly.
      do {
        if (!conn.Write(RawReply(200, index == 0 ? "same connection" : "fresh"))) return;
      } while (conn.Read());
    });
    Client client;
    auto first = client.Do(Context(), get(server.URL("/1")));
    ASSERT_TRUE(first.ok()) << first.error().Message();
    EXPECT_EQ(first->body, "first");
    ASSERT_TRUE(pushed.try_acquire_for(5s));
    std::this_thread::sleep_for(50ms);  // the pushed bytes reach the client's socket

    for (bool stream : {false, true}) {
      std::string body;
      if (stream) {
        Error err =
            client.Stream(Context(), get(server.URL("/2")), nullptr, [&](std::string_view chunk) {
              body.append(chunk);
              return Error();
            });
        ASSERT_FALSE(err) << err.Message();
      } else {
        auto second = client.Do(Context(), get(server.URL("/2")));
        ASSERT_TRUE(second.ok()) << second.error().Message();
        body = second->body;
      }
      EXPECT_NE(body, "INJECTED");
      EXPECT_EQ(body, "fresh");
    }
    // The clean connection is pooled as usual.
    EXPECT_EQ(server.Connections(), 2);
  }
}

TEST_P(ClientHostileTest, ControlCharactersInHeadersAreRefusedBeforeSending) {
  RawServer server([](RawConn& conn, int) {
    while (auto req = conn.Read()) {
      if (!conn.Write(RawReply(200, req->head))) return;
    }
  });
  Client client;
  struct Case {
    std::string name;
    std::string value;
  };
  const std::string secret = "s3cr3t-token";
  const std::vector<Case> refused = {
      {"NUL", std::string("Bearer ") + secret + std::string(1, '\0') + "x"},
      {"SOH", "Bearer " + secret + "\x01"},
      {"ESC", "Bearer \x1b[2J" + secret},
      {"unit separator", "Bearer " + secret + "\x1f"},
      {"DEL", "Bearer " + secret + "\x7f"},
      {"CR", "Bearer " + secret + "\rX-Injected: 1"},
      {"LF", "Bearer " + secret + "\nX-Injected: 1"},
      {"vertical tab", "Bearer " + secret + "\v"},
      {"form feed", "Bearer " + secret + "\f"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    Request req = get(server.URL("/"));
    req.SetHeader("Authorization", c.value);
    auto r = client.Do(Context(), req);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().Message().find("invalid value for header Authorization"), std::string::npos)
        << r.error().Message();
    EXPECT_EQ(r.error().Message().find(secret), std::string::npos) << r.error().Message();
    EXPECT_EQ(As<TransportError>(r.error()), nullptr);
  }
  Request badName = get(server.URL("/"));
  badName.SetHeader("X-\x01", "1");
  EXPECT_FALSE(client.Do(Context(), badName).ok());
  // Nothing of those went out.
  EXPECT_EQ(server.Connections(), 0);

  // A tab and bytes above ASCII are field content.
  Request ok = get(server.URL("/"));
  ok.SetHeader("X-Text", "a\tcaf\xc3\xa9");
  auto r = client.Do(Context(), ok);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_NE(r->body.find("\r\nX-Text: a\tcaf\xc3\xa9\r\n"), std::string::npos) << r->body;
}

// Every byte against the rules for a method, a field name and a field
// value: tokens are RFC 9110's tchar, values refuse the control characters
// but the tab.
TEST_P(ClientHostileTest, CheckRequestJudgesEveryByte) {
  const std::string_view tchar =
      "!#$%&'*+-.^_`|~0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const char c = static_cast<char>(b);
    const bool token = tchar.find(c) != std::string_view::npos;
    const bool value = (b >= 0x20 && b != 0x7f) || b == '\t';

    Request method;
    method.method = std::string("GE") + c + "T";
    method.url = "http://127.0.0.1:1/";
    EXPECT_EQ(!CheckRequest(method), token);

    Request name;
    name.method = "GET";
    name.url = "http://127.0.0.1:1/";
    name.headers.push_back(HeaderField{std::string("X") + c, "1"});
    EXPECT_EQ(!CheckRequest(name), token);

    Request field;
    field.method = "GET";
    field.url = "http://127.0.0.1:1/";
    field.headers.push_back(HeaderField{"X", std::string("a") + c + "b"});
    EXPECT_EQ(!CheckRequest(field), value);
  }
  Request empty;
  empty.method = "";
  empty.url = "http://127.0.0.1:1/";
  EXPECT_TRUE(CheckRequest(empty));  // no method
  empty.method = "GET";
  empty.headers.push_back(HeaderField{"", "1"});
  EXPECT_TRUE(CheckRequest(empty));  // no field name
}

}  // namespace
}  // namespace veltra::http
