// The operation pipeline against a daemon whose replies break HTTP's framing:
// a malformed reply is never sent again, never triggers a rediscovery, and is
// reported in the class its moment and the call's policy give it; on event
// streams only a reply cut short is transient.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "daemon/core/connection.hpp"
#include "daemon/core/errors.hpp"
#include "daemon/core/rpc/operation.hpp"
#include "platform/http/client.hpp"
#include "support/raw_server.hpp"

namespace veltra::daemon {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::RawConn;
using testsupport::RawServer;

constexpr auto kEndless = 3000ms;  // how long an endless reply is kept up
constexpr auto kPrompt = 1500ms;

// A daemon that answers every request with the same bytes and then closes
// the connection; it counts what arrives and how often the client looks for
// it again.
class HostileDaemon {
 public:
  // `repeat` is written again and again after `reply` until the client goes.
  explicit HostileDaemon(std::string reply, std::string repeat = {})
      : reply_(std::move(reply)),
        repeat_(std::move(repeat)),
        server_([this](RawConn& conn, int) { serve(conn); }) {}

  std::shared_ptr<Connection> Connect(std::string token = "hostile-token") {
    ConnectionSnapshot snapshot;
    snapshot.Token = std::move(token);
    snapshot.Port = server_.Port();
    snapshot.Pid = 1;
    snapshot.Version = 4;
    return NewConnection(
        [this, snapshot](const Context&) -> Result<ConnectionSnapshot> {
          ++rediscoveries_;
          return snapshot;
        },
        snapshot);
  }

  int Connections() const { return server_.Connections(); }
  int Requests(const std::string& method, const std::string& path) {
    std::scoped_lock lock(mu_);
    return requests_[method + " " + path];
  }
  int Rediscoveries() const { return rediscoveries_.load(); }

 private:
  void serve(RawConn& conn) {
    auto req = conn.Read();
    if (!req) return;
    {
      std::scoped_lock lock(mu_);
      ++requests_[req->method + " " + req->target.substr(0, req->target.find('?'))];
    }
    if (!conn.Write(reply_)) return;
    if (!repeat_.empty()) conn.WriteRepeatedly(repeat_, kEndless);
  }

  std::string reply_;
  std::string repeat_;
  std::mutex mu_;
  std::map<std::string, int> requests_;
  std::atomic<int> rediscoveries_{0};
  RawServer server_;  // last: its threads use the members above
};

constexpr std::string_view kChunked =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
const std::string kTrailer = "X-Trailer: " + std::string(100, 't') + "\r\n";

struct HostileReply {
  std::string_view name;
  std::string reply;
  std::string repeat;
  bool beforeStatus;  // the reply breaks before its status is known
};

std::vector<HostileReply> hostileReplies() {
  return {
      {"conflicting lengths", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 9\r\n\r\n{}",
       "", true},
      {"endless head", "HTTP/1.1 200 OK\r\n", "X-Pad: " + std::string(100, 'p') + "\r\n", true},
      {"bad chunk size", std::string(kChunked) + "2\r\n{}\r\nzz\r\n", "", false},
      {"endless trailers", std::string(kChunked) + "2\r\n{}\r\n0\r\n", kTrailer, false},
  };
}

TEST(OperationHostileTest, AMalformedReplyIsSentOnceAndClassedByPolicy) {
  struct Call {
    std::string_view name;
    std::string method;
    retryPolicy policy;
    bool uncertain;  // the failure may hide a write that took effect
  };
  const Call calls[] = {
      {"idempotent read", "GET", retryIdempotent, false},
      {"probe-like read", "GET", retryNone, false},
      {"idempotent write", "PUT", retryIdempotent, false},
      {"write with a receipt", "PUT", retryReceipt, true},
      {"upload", "POST", retryUpload, true},
  };
  for (const HostileReply& reply : hostileReplies()) {
    for (const Call& call : calls) {
      SCOPED_TRACE(std::string(reply.name) + ", " + std::string(call.name));
      HostileDaemon daemon(reply.reply, reply.repeat);
      auto conn = daemon.Connect();
      operation op;
      op.Name = "hostile call";
      op.Method = call.method;
      op.Path = "/hostile";
      op.Policy = call.policy;
      op.HandleID = "0190e0c1-8c9a-7b3e-9f00-000000000009";
      if (call.method != "GET") op.Body = operationBody::Raw("{}");

      const auto start = Clock::now();
      Error err;
      if (call.method == "GET") {
        err = executeRead(
            Context::Background(), conn.get(), [](std::string_view) { return Error(); }, op);
      } else {
        static constexpr std::array<int, 2> kOK = {200, 201};
        err = executeMutation(
            Context::Background(), conn.get(), kOK, [](std::string_view, int) { return Error(); },
            op);
      }
      EXPECT_LT(Clock::now() - start, kPrompt);
      ASSERT_TRUE(err);
      const auto* t = As<http::TransportError>(err);
      ASSERT_NE(t, nullptr) << err.Message();
      EXPECT_EQ(t->Kind, http::TransportFailure::kMalformedReply) << err.Message();
      EXPECT_FALSE(isConnectionError(err)) << err.Message();
      EXPECT_EQ(daemon.Requests(call.method, "/hostile"), 1);
      EXPECT_EQ(daemon.Rediscoveries(), 0);

      EXPECT_EQ(As<UncertainOutcomeError>(err) != nullptr, call.uncertain) << err.Message();
      // A body that cannot be read after an accepted status is an invalid
      // response, except for an idempotent call, which gets it bare; a
      // failure before the status is the transport's own.
      const auto* pe = As<ProtocolError>(err);
      const bool invalidResponse = !reply.beforeStatus && call.policy != retryIdempotent;
      ASSERT_EQ(pe != nullptr, invalidResponse) << err.Message();
      if (pe) {
        EXPECT_EQ(pe->Code, CodeInvalidResponse);
      }
    }
  }
}

TEST(OperationHostileTest, ATokenWithAControlCharacterIsNeverSent) {
  // A damaged discovery record: the write cannot be built, so it is neither
  // sent nor uncertain, and the token stays out of the error.
  HostileDaemon daemon(testsupport::RawReply(200, "{}"));
  const std::string token = "s3cr3t\x1b[2J";
  auto conn = daemon.Connect(token);
  operation op;
  op.Name = "write record";
  op.Method = "PUT";
  op.Path = "/records/r1";
  op.Policy = retryReceipt;
  op.HandleID = "0190e0c1-8c9a-7b3e-9f00-000000000009";
  op.Body = operationBody::Raw("{}");
  static constexpr std::array<int, 1> kOK = {200};
  Error err = executeMutation(
      Context::Background(), conn.get(), kOK, [](std::string_view, int) { return Error(); }, op);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "invalid value for header Authorization");
  EXPECT_FALSE(As<UncertainOutcomeError>(err));
  EXPECT_EQ(daemon.Connections(), 0);
  EXPECT_EQ(daemon.Rediscoveries(), 0);
}

class Lines : public lineHandler {
 public:
  Error Line(std::string_view line) override {
    lines.emplace_back(line);
    return {};
  }
  std::vector<std::string> lines;
};

TEST(OperationHostileTest, OnEventStreamsOnlyACutIsTransient) {
  struct Case {
    HostileReply reply;
    StreamFailureKind kind;
  };
  std::vector<Case> cases;
  for (HostileReply& r : hostileReplies()) {
    if (!r.beforeStatus) r.reply.replace(r.reply.find("2\r\n{}\r\n"), 7, "9\r\ndata: 1\n\n\r\n");
    cases.push_back({std::move(r), StreamRejected});
  }
  cases.push_back(
      {{"cut in mid-chunk", std::string(kChunked) + "9\r\ndata: 1\n\n\r\n9\r\ndat", "", false},
       StreamTransient});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.name);
    HostileDaemon daemon(c.reply.reply, c.reply.repeat);
    auto conn = daemon.Connect();
    operation op;
    op.Name = "follow stream";
    op.Method = "GET";
    op.Path = "/events";
    op.Policy = retryIdempotent;
    Lines lines;
    const auto start = Clock::now();
    Error err = scanEventStream(Context::Background(), conn.get(), true, http::kMaxEventStreamLine,
                                kErrorBodyLimit, lines, op);
    EXPECT_LT(Clock::now() - start, kPrompt);
    ASSERT_TRUE(err);
    Error classified = classifyStreamFailure(err);
    const auto* se = As<StreamError>(classified);
    ASSERT_NE(se, nullptr) << err.Message();
    EXPECT_EQ(se->Kind, c.kind) << err.Message();
    EXPECT_EQ(daemon.Requests("GET", "/events"), 1);
    EXPECT_EQ(daemon.Rediscoveries(), 0);
    if (!c.reply.beforeStatus) {
      ASSERT_GE(lines.lines.size(), 2u);
      EXPECT_EQ(lines.lines[0], "data: 1");
    }
  }
}

}  // namespace
}  // namespace veltra::daemon
