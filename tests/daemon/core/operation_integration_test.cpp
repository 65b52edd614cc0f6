// The operation pipeline against the test daemon over loopback: read limits,
// the one re-send after rediscovery, uncertain writes, status handling,
// decoder failures, compressed bodies both ways, and event streams.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "daemon/core/compression.hpp"
#include "daemon/core/connection.hpp"
#include "daemon/core/detail/compression.hpp"
#include "daemon/core/errors.hpp"
#include "daemon/core/rpc/decode.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "daemon/core/rpc/operation.hpp"
#include "platform/http/sse.hpp"
#include "platform/json/reader.hpp"
#include "platform/sys/crypto.hpp"
#include "protocol/builders.hpp"
#include "protocol/endpoints.hpp"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/faults.hpp"

namespace veltra::daemon {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testsupport::DaemonTest;

// Compared as a whole, bare or after "invalid response for ...: ", so the wording and the number
// in it (1024 * 1024 bytes) are both part of what the read limit tests pin down.
constexpr std::string_view kReadLimitText =
    "response exceeds this client's read limit (1048576 bytes)";

// The name is fixed to "read blob" whatever the path is, and it turns up in expected messages: a
// failing read of a record is still reported as "invalid response for read blob". The default
// policy gets some failures bare that retryNone gets wrapped in a ProtocolError, so tests of the
// wrapping pass retryNone.
operation readOp(std::string path, retryPolicy policy = retryIdempotent) {
  operation op;
  op.Name = "read blob";
  op.Method = "GET";
  op.Path = std::move(path);
  op.Policy = policy;
  return op;
}

// HandleID stays empty, which selects the wording "may have been accepted; check its result" for
// an uncertain write. A test that expects the operation to be named in the message has to set
// HandleID itself. The id is put into the path as it is, without escaping.
operation writeOp(const std::string& id, std::string body, retryPolicy policy) {
  operation op;
  op.Name = "write record";
  op.Method = "PUT";
  op.Path = "/testdaemon/records/" + id;
  op.Body = operationBody::Raw(std::move(body));
  op.Policy = policy;
  return op;
}

// The size travels in the query, while RequestCount is asked for the bare path, so one count
// covers reads of different sizes.
std::string blobPath(size_t bytes) { return fmt::format("/testdaemon/blob?bytes={}", bytes); }

// Runs a read and keeps the body.
Error readInto(Connection* conn, const operation& op, std::string& body) {
  return executeRead(
      Context::Background(), conn,
      [&](std::string_view b) {
        // Copies the view, so the text outlives the callback. When the read fails before the
        // decoder runs, the body keeps what an earlier read left in it.
        body.assign(b);
        return Error();
      },
      op);
}

// Runs a mutation whose decoder accepts whatever it is given. The status is stored from inside the
// decoder, so it is set just for an accepted reply; callers that check it start from 0.
Error write(Connection* conn, const operation& op, int* status = nullptr,
            std::span<const int> accepted = {}) {
  // Static because the span made from it below is only a view of the array.
  static constexpr std::array<int, 2> kCreated = {200, 201};
  // An empty span stands for the default of 200 and 201, so a caller cannot ask for a write that
  // accepts no status at all.
  if (accepted.empty()) accepted = kCreated;
  return executeMutation(
      Context::Background(), conn, accepted,
      [&](std::string_view, int s) {
        if (status) *status = s;
        return Error();
      },
      op);
}

// A member of a JSON reply as text ("" when absent).
std::string member(std::string_view body, std::string_view key) {
  // The document is kept in a local because the value found in it is read further down; what is
  // returned is a copy. Strings come back decoded and other values as their JSON text, so a count
  // of 16384 compares equal to std::to_string(16384). Text that does not parse, or is not an
  // object, gives "" just like an absent member.
  auto doc = json::Parse(body);
  if (!doc.ok() || !doc->Root().IsObject()) return "";
  auto v = doc->Root().Find(key);
  if (!v) return "";
  if (v->IsString()) return v->GetString().value_or("");
  return std::string(v->Raw());
}

class OperationTest : public DaemonTest {};

// ---- read limits ----------------------------------------------------------------------------

TEST_F(OperationTest, RepliesAreReadUpToOneMebibyte) {
  auto conn = AttachOrDie();
  // The limit holds at the same byte in both rounds, so it counts the decoded body and not the
  // bytes on the wire: a zstd reply is refused at 1048577 decoded bytes however small it arrived.
  for (bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "zstd reply" : "plain reply");
    daemon().SetCompressReplies(compressed);
    // Each round makes three reads, one at the limit and two a single byte above it, which gives
    // the six requests counted after the loop. A re-send of any of them would raise that count.
    std::string body;
    Error ok = readInto(conn.get(), readOp(blobPath(1048576)), body);
    ASSERT_FALSE(ok) << ok.Message();
    EXPECT_EQ(body, testdaemon::PaddedObject(1048576));

    // Bare for an idempotent read, a protocol error otherwise.
    Error err = readInto(conn.get(), readOp(blobPath(1048577)), body);
    EXPECT_EQ(err.Message(), kReadLimitText);
    err = readInto(conn.get(), readOp(blobPath(1048577), retryNone), body);
    const auto* pe = As<ProtocolError>(err);
    ASSERT_TRUE(pe) << err.Message();
    EXPECT_EQ(pe->Code, CodeInvalidResponse);
    EXPECT_EQ(err.Message(), fmt::format("invalid response for read blob: {}", kReadLimitText));
  }
  // The oversized reply is not a connection error: it was never sent again.
  EXPECT_EQ(daemon().RequestCount("GET", "/testdaemon/blob"), 6u);
  EXPECT_EQ(rediscoveries(), 0);
}

// The probe goes through ProbeServer instead of readInto, and its operation is called "read
// server". It is not an idempotent call, so the limit text arrives behind the "invalid response"
// prefix and not bare.
TEST_F(OperationTest, TheServerProbeHasTheSameLimit) {
  auto conn = NewConnection(Rediscovery(), Discovered());
  Control(R"({"rules":[{"kind":"oversized","path":"/server","bytes":1048577,"count":1}]})");
  auto info = ProbeServer(Context::Background(), conn.get());
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error().Message(),
            fmt::format("invalid response for read server: {}", kReadLimitText));
}

// Error replies have a smaller limit of their own, 65536 bytes, and going over it does not hide
// the status: the caller still gets an APIError with 500.
TEST_F(OperationTest, ErrorBodiesAreReadUpTo64KiB) {
  auto conn = AttachOrDie();
  for (size_t size : {size_t{65536}, size_t{65537}}) {
    std::string problem = testdaemon::ProblemBody("too_big", "", "", "");
    // Pads the problem to exactly the wanted size by adding a member before the closing brace. The
    // member costs 9 bytes besides its filler, 8 for the comma, the quoted name, the colon and the
    // opening quote, and 1 for the closing quote. A problem of 100 bytes and a size of 65536
    // therefore take 65427 filler characters.
    problem.insert(problem.size() - 1,
                   ",\"pad\":\"" + std::string(size - problem.size() - 9, 'x') + "\"");
    ASSERT_EQ(problem.size(), size);
    // The rule has no count and would outlive its round, so the second round clears before it adds
    // its own. The problem is itself JSON and is encoded once more to become a string value inside
    // the rule.
    Control(fmt::format(R"({{"clear":true,"rules":[{{"kind":"body","path":"/testdaemon/blob",)"
                        R"("status":500,"body":{}}}]}})",
                        json::Encode(problem).value()));
    std::string body;
    Error err = readInto(conn.get(), readOp(blobPath(2), retryNone), body);
    const auto* api = As<APIError>(err);
    ASSERT_TRUE(api) << err.Message();
    EXPECT_EQ(api->StatusCode, 500);
    // At exactly 65536 bytes the problem is still decoded and its code is available. One byte more
    // and nothing of it is used: the code is empty although the body carries one, and the message
    // gives the limit instead.
    if (size == 65536) {
      EXPECT_EQ(api->Code, "too_big");
      EXPECT_FALSE(api->Cause);
    } else {
      EXPECT_EQ(api->Code, "");
      EXPECT_EQ(err.Message(), "HTTP 500: response exceeds this client's read limit (65536 bytes)");
    }
  }
}

// ---- compressed transport ---------------------------------------------------------------------

TEST_F(OperationTest, RequestBodiesAreCompressedFrom16KiBWhenTheDaemonAcceptsThem) {
  struct Case {
    size_t bytes;
    bool capability;
    bool compressed;
  };
  // Attached while the daemon still offers zstd_requests. This connection goes on compressing
  // after the capability is withdrawn below, so what counts is what the daemon offered at attach
  // time. Attaching after SetCapabilities would make both connections alike.
  auto withZstd = AttachOrDie();
  auto caps = testdaemon::DefaultCapabilities();
  caps.erase("zstd_requests");
  daemon().SetCapabilities(caps);
  auto withoutZstd = AttachOrDie();

  // 16383 and 16384 sit on either side of the 16 KiB threshold. The third case has the size but
  // not the capability, which shows that both are needed.
  for (const Case& c : {Case{16383, true, false}, Case{16384, true, true},
                        Case{16384, false, false}, Case{200000, true, true}}) {
    SCOPED_TRACE(fmt::format("{} bytes, capability {}", c.bytes, c.capability));
    std::string sent;
    sent.reserve(c.bytes);
    // The numbers 0 to 96 written one after another repeat after 184 characters, 10 for the
    // one-digit numbers and 174 for the rest, so the text compresses well. The last number may run
    // past the wanted size, and the resize cuts it off.
    for (size_t i = 0; sent.size() < c.bytes; ++i) sent.append(std::to_string(i % 97));
    sent.resize(c.bytes);

    operation op;
    op.Name = "echo";
    op.Method = "POST";
    op.Path = "/testdaemon/echo";
    op.Policy = retryUpload;
    op.Body = operationBody::Raw(sent);
    std::string reply;
    static constexpr std::array<int, 1> kOK = {200};
    // Drops the attach requests and those of the previous case, so that the single entry expected
    // below is this call's own.
    daemon().ClearRequests();
    Error err = executeMutation(
        Context::Background(), (c.capability ? withZstd : withoutZstd).get(), kOK,
        [&](std::string_view b, int) {
          reply.assign(b);
          return Error();
        },
        op);
    ASSERT_FALSE(err) << err.Message();
    // The daemon read back exactly what was sent.
    EXPECT_EQ(member(reply, "bytes"), std::to_string(c.bytes));
    // The hash is taken over the uncompressed text, so it matches only if the daemon decoded the
    // body back to the same bytes; a matching length alone would not show that.
    EXPECT_EQ(member(reply, "sha256"), sys::Sha256Hex(sent));
    auto requests = daemon().Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].content_encoding, c.compressed ? "zstd" : "");
    if (c.compressed) {
      EXPECT_LT(requests[0].wire_body_bytes, c.bytes);
    } else {
      // Without compression the wire size must equal the body exactly; with it, being smaller is
      // enough, because the precise size is the compressor's business.
      EXPECT_EQ(requests[0].wire_body_bytes, c.bytes);
    }
  }
}

TEST_F(OperationTest, EveryRequestOffersZstdAndCompressedRepliesAreDecoded) {
  auto conn = AttachOrDie();
  daemon().SetCompressReplies(true);
  std::string body;
  ASSERT_FALSE(readInto(conn.get(), readOp(blobPath(5000)), body));
  EXPECT_EQ(body, testdaemon::PaddedObject(5000));
  EXPECT_EQ(daemon().Requests().back().accept_encoding, "zstd");

  // Below the pipeline: the decoded reply has lost its encoding headers; a
  // request that names an encoding keeps it.
  http::Request req;
  // This request goes straight to the HTTP client, so the full address and the token that the
  // pipeline would supply are filled in by hand.
  req.url = conn->BaseURL() + blobPath(3000);
  req.SetHeader("Authorization", "Bearer " + conn->Snapshot().Token);
  auto reply = conn->HTTPClient().Do(Context::Background(), req);
  ASSERT_TRUE(reply.ok()) << reply.error().Message();
  EXPECT_EQ(reply->body, testdaemon::PaddedObject(3000));
  // Both headers described the compressed bytes. Left in place, Content-Length would disagree with
  // the 3000 bytes now in the body, and Content-Encoding would invite a second decoding.
  EXPECT_EQ(reply->Header("Content-Encoding"), "");
  EXPECT_EQ(reply->Header("Content-Length"), "");
  // The daemon is still set to compress its replies. The client adds its own offer of zstd just
  // when the request has none, so "identity" reaches the daemon unchanged.
  req.SetHeader("Accept-Encoding", "identity");
  reply = conn->HTTPClient().Do(Context::Background(), req);
  ASSERT_TRUE(reply.ok()) << reply.error().Message();
  EXPECT_EQ(reply->body, testdaemon::PaddedObject(3000));
  EXPECT_EQ(daemon().Requests().back().accept_encoding, "identity");
}

TEST_F(OperationTest, ContentEncodingIsComparedWithoutCaseAndOthersPassThrough) {
  auto conn = AttachOrDie();
  http::Request req;
  req.url = conn->BaseURL() + blobPath(100);
  req.SetHeader("Authorization", "Bearer " + conn->Snapshot().Token);

  // The count of 1 uses the rule up with the next request, which is why the gzip rule below can be
  // added without clearing this one first.
  Control(R"({"rules":[{"kind":"content_encoding","path":"/testdaemon/blob","encoding":"ZSTD",)"
          R"("count":1}]})");
  auto reply = conn->HTTPClient().Do(Context::Background(), req);
  ASSERT_TRUE(reply.ok()) << reply.error().Message();
  EXPECT_EQ(reply->body, testdaemon::PaddedObject(100));

  Control(R"({"rules":[{"kind":"content_encoding","path":"/testdaemon/blob","encoding":"gzip",)"
          R"("count":1}]})");
  reply = conn->HTTPClient().Do(Context::Background(), req);
  ASSERT_TRUE(reply.ok()) << reply.error().Message();
  EXPECT_EQ(reply->Header("Content-Encoding"), "gzip");
  EXPECT_EQ(reply->body, testdaemon::PaddedObject(100));  // the bytes as they came
}

TEST_F(OperationTest, ADamagedCompressedReplyIsAReadFailure) {
  auto conn = AttachOrDie();
  // Labelled zstd but plain JSON: the decoder refuses it.
  Control(R"({"rules":[{"kind":"body","path":"/testdaemon/blob","status":200,"body":"{}",)"
          R"("headers":{"Content-Encoding":"zstd"}}]})");
  std::string body;
  // retryNone is chosen so that the decoding failure comes wrapped as a ProtocolError with a code;
  // an idempotent read would be handed the bare failure, as with the read limit.
  Error err = readInto(conn.get(), readOp(blobPath(10), retryNone), body);
  const auto* pe = As<ProtocolError>(err);
  ASSERT_TRUE(pe) << err.Message();
  EXPECT_EQ(pe->Code, CodeInvalidResponse);
  EXPECT_THAT(err.Message(), HasSubstr("zstd"));
}

// ---- retries after rediscovery -----------------------------------------------------------------

TEST_F(OperationTest, ANewTokenAfter401IsTriedOnce) {
  auto conn = AttachOrDie();
  // Taken before the call, because a successful refresh replaces the connection's snapshot and
  // with it the token.
  const std::string oldToken = conn->Snapshot().Token;
  // The connection still holds the token it attached with, so its next request is answered with
  // 401. RotateToken returns an error, hence the ASSERT_FALSE for success.
  ASSERT_FALSE(daemon().RotateToken());
  // The requests are checked by position below, so the attach traffic has to be gone first.
  daemon().ClearRequests();

  std::string body;
  ASSERT_FALSE(readInto(conn.get(), readOp(blobPath(20)), body));
  EXPECT_EQ(body, testdaemon::PaddedObject(20));
  EXPECT_EQ(daemon().RequestCount("GET", "/testdaemon/blob"), 2u);
  EXPECT_EQ(rediscoveries(), 1);
  EXPECT_NE(conn->Snapshot().Token, oldToken);
  auto requests = daemon().Requests();
  ASSERT_EQ(requests.size(), 3u);  // blob (401), the probe of the refresh, blob again
  EXPECT_FALSE(requests[0].authorised);
  EXPECT_EQ(requests[1].path, "/server");
  EXPECT_TRUE(requests[2].authorised);

  // A write is sent again after a 401 too, once.
  ASSERT_FALSE(daemon().RotateToken());
  // retryReceipt does not allow a re-send after a lost connection, but a 401 means the daemon
  // refused the request before acting on it, so sending it again cannot apply it twice.
  int status = 0;
  ASSERT_FALSE(write(conn.get(), writeOp("r1", "{}", retryReceipt), &status));
  // 201 and a single recorded write show that the refused attempt left nothing behind; had it been
  // carried out, the second one would have found the record and returned 200.
  EXPECT_EQ(status, 201);
  EXPECT_EQ(daemon().RequestCount("PUT", "/testdaemon/records/r1"), 2u);
  EXPECT_EQ(daemon().Record("r1")->writes, 1);
}

TEST_F(OperationTest, A401WithUnchangedCredentialsIsReturned) {
  auto conn = AttachOrDie();
  // The rule is spent after one request, so a second send would have succeeded. Getting the 401
  // back, with a request count of 1, shows that no second send took place.
  Control(R"({"rules":[{"kind":"problem","path":"/testdaemon/records/r1","status":401,)"
          R"("code":"authentication_required","detail":"token expired","count":1}]})");
  Error err = write(conn.get(), writeOp("r1", "{}", retryReceipt));
  const auto* api = As<APIError>(err);
  ASSERT_TRUE(api) << err.Message();
  EXPECT_EQ(api->StatusCode, 401);
  EXPECT_EQ(api->Code, "authentication_required");
  // A 401 is a definite refusal, so the outcome of the write is known even under retryReceipt.
  EXPECT_FALSE(As<UncertainOutcomeError>(err));
  EXPECT_EQ(daemon().RequestCount("PUT", "/testdaemon/records/r1"), 1u);
  EXPECT_EQ(rediscoveries(), 1);  // it looked, and found the same token
}

// Both cases meet a stale token, which would normally be refreshed. One lacks the means to look
// for a new token and the other has a policy that forbids it; either way the 401 goes to the
// caller after one request.
TEST_F(OperationTest, NoRediscoveryNoRetry) {
  struct Case {
    std::string name;
    bool rediscovery;
    retryPolicy policy;
  };
  for (const Case& c : {Case{"no rediscovery function", false, retryIdempotent},
                        Case{"retryNone", true, retryNone}}) {
    SCOPED_TRACE(c.name);
    auto conn = AttachOrDie(c.rediscovery);
    // Rotated after attaching, since a connection attached later would pick up the new token and
    // never see the 401.
    ASSERT_FALSE(daemon().RotateToken());
    daemon().ClearRequests();
    // The counter belongs to the fixture and runs on through both cases, so it is compared with
    // its value before the call and not with zero.
    const int before = rediscoveries();
    std::string body;
    Error err = readInto(conn.get(), readOp(blobPath(20), c.policy), body);
    ASSERT_TRUE(As<APIError>(err)) << err.Message();
    EXPECT_EQ(As<APIError>(err)->StatusCode, 401);
    EXPECT_EQ(daemon().RequestCount("GET", "/testdaemon/blob"), 1u);
    EXPECT_EQ(rediscoveries(), before);
  }
}

TEST_F(OperationTest, ALostConnectionIsRetriedOnlyForIdempotentCalls) {
  auto conn = AttachOrDie();
  const std::string path = "/testdaemon/records/r1";

  // Reset on the first attempt: refreshed and sent again, even though the
  // port and token are unchanged; the daemon had acted, so it is a replay.
  Control(R"({"rules":[{"kind":"drop_after","path":"/testdaemon/records/r1","count":1}]})");
  // Starts at 0, so that a status of 200 can come only from the decoder having run on an accepted
  // reply.
  int status = 0;
  ASSERT_FALSE(write(conn.get(), writeOp("r1", "{}", retryIdempotent), &status));
  // 200 and not 201, because the attempt whose reply was lost had already created the record. The
  // repeat carries the same body; a different one would be a creation conflict. The two writes
  // recorded below are the lost attempt and its repeat.
  EXPECT_EQ(status, 200);
  EXPECT_EQ(daemon().RequestCount("PUT", path), 2u);
  EXPECT_EQ(daemon().Record("r1")->writes, 2);
  EXPECT_EQ(rediscoveries(), 1);

  // Reset every time: sent twice, never a third time; the second reset is
  // the result, and an idempotent write is never uncertain.
  daemon().ClearRequests();
  // Without a count the rule applies to each attempt, so the permitted repeat is lost as well and
  // the call has to give up.
  Control(R"({"rules":[{"kind":"drop_after","path":"/testdaemon/records/r1"}]})");
  Error err = write(conn.get(), writeOp("r1", "{}", retryIdempotent));
  ASSERT_TRUE(err);
  EXPECT_TRUE(isConnectionError(err)) << err.Message();
  EXPECT_FALSE(As<UncertainOutcomeError>(err));
  EXPECT_EQ(daemon().RequestCount("PUT", path), 2u);
}

TEST_F(OperationTest, ALostWriteWithAReceiptIsUncertainAndNotSentAgain) {
  auto conn = AttachOrDie();
  operation op = writeOp("0190e0c1-8c9a-7b3e-9f00-000000000001", "{\"n\":1}", retryReceipt);
  // With a handle the error tells the caller which operation to query, and the message names it.
  // The write to r2 further down leaves it empty and gets the general wording.
  op.HandleID = "0190e0c1-8c9a-7b3e-9f00-000000000001";
  const std::string path = op.Path;

  Control(fmt::format(R"({{"rules":[{{"kind":"drop_after","path":"{}","count":1}}]}})", path));
  Error err = write(conn.get(), op);
  const auto* uncertain = As<UncertainOutcomeError>(err);
  ASSERT_TRUE(uncertain) << err.Message();
  EXPECT_EQ(uncertain->HandleID, op.HandleID);
  EXPECT_EQ(err.Message(),
            "write record admission is uncertain; operation "
            "0190e0c1-8c9a-7b3e-9f00-000000000001 can be queried");
  // The uncertain outcome keeps the lost connection as its cause, so callers can still tell why
  // the answer is missing.
  EXPECT_TRUE(isConnectionError(uncertain->Cause));
  EXPECT_EQ(daemon().RequestCount("PUT", path), 1u);
  // The policy rules out a re-send after a lost connection, so no rediscovery is made for one
  // either.
  EXPECT_EQ(rediscoveries(), 0);

  // Reading the receipt back resolves it: the write took effect once.
  std::string receipt;
  // Reads the same path that was written. The record counts its writes, so "1" shows both that the
  // lost write arrived and that it was not repeated.
  ASSERT_FALSE(readInto(conn.get(), readOp(path), receipt));
  EXPECT_EQ(member(receipt, "writes"), "1");

  // Lost before the daemon acted: still uncertain to the client, and the
  // receipt says it never arrived.
  operation lost = writeOp("r2", "{}", retryReceipt);
  Control(R"({"rules":[{"kind":"drop_before","path":"/testdaemon/records/r2","count":1}]})");
  // For the client this loss looks the same as the previous one. Just the 404 from the later read
  // tells the two apart, so an uncertain error must not be taken to mean that the write happened.
  err = write(conn.get(), lost);
  ASSERT_TRUE(As<UncertainOutcomeError>(err)) << err.Message();
  EXPECT_EQ(err.Message(),
            "write record may have been accepted; check its result before trying "
            "again");
  EXPECT_FALSE(daemon().Record("r2"));
  err = readInto(conn.get(), readOp(lost.Path), receipt);
  ASSERT_TRUE(As<APIError>(err));
  EXPECT_EQ(As<APIError>(err)->StatusCode, 404);
  EXPECT_EQ(daemon().RequestCount("PUT", lost.Path), 1u);
}

TEST_F(OperationTest, TheTimeoutCoversTheRediscoveryOfARetry) {
  std::atomic<bool> slow{true};
  // The rediscovery sleeps for 30 seconds on the context it is given. It can end early only if the
  // operation's 300 ms deadline reaches it through that context; a rediscovery run with a context
  // of its own would hold up the call for the full sleep.
  auto conn = NewConnection(
      [&](const Context& ctx) -> Result<ConnectionSnapshot> {
        if (slow) {
          VELTRA_RETURN_IF_ERROR(ctx.SleepFor(30s));
        }
        return Discovered();
      },
      Discovered());
  // The 401 is what starts the rediscovery. It is also a definite refusal, so running out of time
  // afterwards does not make the write uncertain.
  Control(R"({"rules":[{"kind":"problem","path":"/testdaemon/records/r1","status":401,)"
          R"("code":"authentication_required","detail":"expired","count":1}]})");
  operation op = writeOp("r1", "{}", retryReceipt);
  op.Timeout = 300ms;
  const auto start = std::chrono::steady_clock::now();
  Error err = write(conn.get(), op);
  // The bound lies well above the 300 ms timeout, to allow for a slow machine, and well below the
  // 30 s sleep, so it separates a call that was cut short from one that waited.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  ASSERT_TRUE(As<APIError>(err)) << err.Message();
  EXPECT_EQ(As<APIError>(err)->StatusCode, 401);
  EXPECT_TRUE(Is(err, DeadlineExceeded())) << err.Message();
  EXPECT_FALSE(As<UncertainOutcomeError>(err));
  // The two errors are joined, the refusal first and the reason the retry failed on the next line.
  // That is why As finds the APIError and Is finds the deadline in the same error.
  EXPECT_EQ(err.Message(), "expired\ncontext deadline exceeded");
}

TEST_F(OperationTest, ASlowReplyEndsWithTheOperationsTimeoutAndIsNotRetried) {
  auto conn = AttachOrDie();
  Control(R"({"rules":[{"kind":"delay","path":"/testdaemon/blob","delay_ms":5000}]})");
  operation op = readOp(blobPath(10));
  // 200 ms against a delay of 5 s: the 3 s bound below can be met only if the call does not wait
  // for the reply.
  op.Timeout = 200ms;
  const auto start = std::chrono::steady_clock::now();
  std::string body;
  Error err = readInto(conn.get(), op, body);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_TRUE(Is(err, DeadlineExceeded())) << err.Message();
  // The policy would allow a repeat after a lost connection, but an expired deadline does not
  // count as one, so there is neither a rediscovery nor a second request.
  EXPECT_FALSE(isConnectionError(err));
  EXPECT_EQ(daemon().RequestCount("GET", "/testdaemon/blob"), 1u);
  EXPECT_EQ(rediscoveries(), 0);
}

// ---- statuses --------------------------------------------------------------------------------

TEST_F(OperationTest, StatusesDecideBetweenRejectionProtocolErrorAndUncertainty) {
  auto conn = AttachOrDie();
  // Creates the record first, so that the next write to the same id with a different body runs
  // into a conflict.
  ASSERT_FALSE(write(conn.get(), writeOp("taken", "{\"a\":1}", retryReceipt)));

  // A 409 problem on a write is a plain rejection.
  Error err = write(conn.get(), writeOp("taken", "{\"a\":2}", retryReceipt));
  ASSERT_TRUE(As<APIError>(err)) << err.Message();
  EXPECT_EQ(As<APIError>(err)->Code, "creation_conflict");
  EXPECT_FALSE(As<UncertainOutcomeError>(err));

  // A 503 on a write may hide a write that took effect.
  Control(R"({"rules":[{"kind":"problem","path":"/testdaemon/records/w503","status":503,)"
          R"("count":1}]})");
  err = write(conn.get(), writeOp("w503", "{}", retryReceipt));
  ASSERT_TRUE(As<UncertainOutcomeError>(err)) << err.Message();
  // The uncertain error wraps the reply's own error, so the caller can find both: the status
  // explains the failure, and the wrapper warns that the write may have been carried out.
  EXPECT_EQ(As<APIError>(err)->StatusCode, 503);
  EXPECT_TRUE(As<APIError>(err)->DaemonRestarting());
  EXPECT_EQ(err.Message(),
            "write record: the daemon is unavailable (may have been accepted; "
            "check its result before trying again)");

  // 201 where only 200 is accepted: an idempotent read reads it as a problem.
  Control(R"({"rules":[{"kind":"status","path":"/testdaemon/blob","status":201,"count":1}]})");
  std::string body;
  err = readInto(conn.get(), readOp(blobPath(10)), body);
  ASSERT_TRUE(As<APIError>(err)) << err.Message();
  EXPECT_EQ(As<APIError>(err)->StatusCode, 201);
  // The reply carries blob data and no problem document, so the message is made from the status
  // and its standard phrase.
  EXPECT_EQ(err.Message(), "HTTP 201: Created");

  // ... the server probe (retryNone GET) as a protocol error on "status".
  Control(R"({"rules":[{"kind":"status","path":"/server","status":201,"count":1}]})");
  auto probe = ProbeServer(Context::Background(), conn.get());
  ASSERT_FALSE(probe.ok());
  const auto* pe = As<ProtocolError>(probe.error());
  ASSERT_TRUE(pe) << probe.error().Message();
  EXPECT_EQ(pe->Field, "status");
  EXPECT_FALSE(As<UncertainOutcomeError>(probe.error()));
  EXPECT_EQ(probe.error().Message(),
            "invalid response for read server (status): unexpected HTTP status 201");

  // ... and a write accepting only 202 as an uncertain protocol error.
  static constexpr std::array<int, 1> kAccepted = {202};
  // The daemon answers a new record with 201, which is not in the accepted list. The write
  // therefore did happen, and reporting a plain protocol error would hide that from the caller.
  err = write(conn.get(), writeOp("w202", "{}", retryReceipt), nullptr, kAccepted);
  ASSERT_TRUE(As<UncertainOutcomeError>(err)) << err.Message();
  ASSERT_TRUE(As<ProtocolError>(err));
  EXPECT_EQ(As<ProtocolError>(err)->Field, "status");
}

TEST_F(OperationTest, RedirectsAreRepliesNotFollowed) {
  auto conn = AttachOrDie();
  // The Location points back at this same daemon, so a client that followed it would leave a blob
  // request to be counted. Braces are doubled because the text passes through fmt::format.
  Control(fmt::format(
      R"({{"rules":[{{"kind":"body","path":"/testdaemon/records/x","status":302,"body":"",)"
      R"("headers":{{"Location":"http://127.0.0.1:{}/testdaemon/blob?bytes=5"}}}}]}})",
      daemon().Port()));
  std::string body;
  Error err = readInto(conn.get(), readOp("/testdaemon/records/x"), body);
  ASSERT_TRUE(As<APIError>(err)) << err.Message();
  EXPECT_EQ(As<APIError>(err)->StatusCode, 302);
  EXPECT_EQ(daemon().RequestCount("GET", "/testdaemon/blob"), 0u);
}

TEST_F(OperationTest, TheValidatorReceivesTheETagOfAnAcceptedReply) {
  auto conn = AttachOrDie();
  // Starts with a value that neither reply sends, so an untouched string would be noticed.
  std::string etag = "stale";
  operation op = writeOp("v", "{}", retryReceipt);
  op.Validator = &etag;
  ASSERT_FALSE(write(conn.get(), op));
  // The quotes are part of the ETag's value and are kept, so the string can be sent back in a
  // conditional request as it stands.
  EXPECT_EQ(etag, "\"w1\"");
  operation read = readOp(blobPath(5));
  read.Validator = &etag;
  std::string body;
  ASSERT_FALSE(readInto(conn.get(), read, body));
  // A reply without an ETag empties the string instead of leaving the earlier one, which would
  // otherwise pass for the validator of this body.
  EXPECT_EQ(etag, "");  // no ETag on this reply
}

// ---- decoders ---------------------------------------------------------------------------------

struct Receipt {
  std::string ID;
  int64_t Bytes = 0;
  bool Created = false;
};
// Describes the members for the JSON reader and writer. The pointer parameter has no name and is
// never read; its type alone selects this description.
template <typename R = Receipt>
constexpr auto JsonFields(const Receipt*) {
  using namespace json;
  // The order given here is the order in which members are written, as the exact text expected in
  // JSONBodiesAreEncodedOnce shows. All three are required. Error messages use the name without
  // its prefix, as in "Receipt.bytes".
  return Fields("daemon.Receipt", Field(&R::ID, "id", Required),
                Field(&R::Bytes, "bytes", Required), Field(&R::Created, "created", Required));
}

TEST_F(OperationTest, DecoderFailuresNameTheField) {
  auto conn = AttachOrDie();
  // The record has to exist, or the reads below would end in a 404 before any decoder ran.
  ASSERT_FALSE(write(conn.get(), writeOp("d", "{}", retryReceipt)));
  const std::string path = "/testdaemon/records/d";

  Error err = executeRead(
      Context::Background(), conn.get(),
      [](std::string_view) { return newResponseFieldError("shutdown"); }, readOp(path));
  const auto* pe = As<ProtocolError>(err);
  ASSERT_TRUE(pe) << err.Message();
  EXPECT_EQ(pe->Field, "shutdown");
  // The field appears twice: once in the parentheses that the ProtocolError adds, and once at the
  // start of the decoder's own message.
  EXPECT_EQ(err.Message(),
            "invalid response for read blob (shutdown): shutdown: required field is missing or "
            "invalid");

  // A JSON type mismatch names its member path.
  Control(R"({"rules":[{"kind":"wrong_type","path":"/testdaemon/records/d","member":"bytes"}]})");
  err = executeRead(
      Context::Background(), conn.get(),
      [](std::string_view b) {
        Receipt r;
        return decodeRequired(b, r, {"id"});
      },
      readOp(path));
  pe = As<ProtocolError>(err);
  ASSERT_TRUE(pe) << err.Message();
  // Just the member path goes into Field; the type name stays in the message.
  EXPECT_EQ(pe->Field, "bytes");
  EXPECT_EQ(err.Message(),
            "invalid response for read blob (bytes): json: Receipt.bytes: expected int64, got "
            "string");

  // A write whose reply cannot be decoded may still have taken effect.
  auto fail = [](std::string_view, int) { return New("bad reply"); };
  static constexpr std::array<int, 2> kOK = {200, 201};
  // Repeats the write made at the start with the same body, so the status is an accepted one and
  // the decoder is the sole cause of the failure.
  err = executeMutation(Context::Background(), conn.get(), kOK, fail,
                        writeOp("d", "{}", retryReceipt));
  ASSERT_TRUE(As<UncertainOutcomeError>(err)) << err.Message();
  EXPECT_EQ(As<ProtocolError>(err)->Code, CodeInvalidResponse);
  // ... unless it is idempotent or declared as GET.
  err = executeMutation(Context::Background(), conn.get(), kOK, fail,
                        writeOp("d", "{}", retryIdempotent));
  EXPECT_FALSE(As<UncertainOutcomeError>(err));
  EXPECT_TRUE(As<ProtocolError>(err));
  // The method outweighs the policy here: retryReceipt makes an undecodable PUT uncertain, but a
  // GET changes nothing, so its failure remains a plain protocol error.
  err = executeMutation(Context::Background(), conn.get(), kOK, fail, readOp(path, retryReceipt));
  EXPECT_FALSE(As<UncertainOutcomeError>(err));
  EXPECT_TRUE(As<ProtocolError>(err));

  // A null connection is refused with an error of its own and is never dereferenced.
  EXPECT_TRUE(Is(
      executeRead(
          Context::Background(), nullptr, [](std::string_view) { return Error(); }, readOp(path)),
      ErrNotConnected()));
}

TEST_F(OperationTest, JSONBodiesAreEncodedOnce) {
  auto conn = AttachOrDie();
  operation op = writeOp("j", "", retryIdempotent);
  Receipt value{"abc", 3, true};
  op.Body = operationBody::JSON(value);
  // Losing the first attempt forces a second one, so the body has to be still there, unchanged,
  // after it has been sent once.
  Control(R"({"rules":[{"kind":"drop_before","path":"/testdaemon/records/j","count":1}]})");
  ASSERT_FALSE(write(conn.get(), op));
  EXPECT_EQ(daemon().Record("j")->body, R"({"id":"abc","bytes":3,"created":true})");
  EXPECT_EQ(daemon().RequestCount("PUT", "/testdaemon/records/j"), 2u);
}

// ---- safe forms --------------------------------------------------------------------------------

TEST_F(OperationTest, PathsFromDataMustBeginWithExactlyOneSlash) {
  auto conn = AttachOrDie();
  // The check at the end expects no requests at all, both for the paths and for the builder, so
  // the attach requests are dropped first.
  daemon().ClearRequests();
  // The path is joined to an address that ends in a port. "@evil/x" would turn that address into
  // user information for another host, "server" would run into the port, a line break would end
  // the request line early, and a fragment is not sent to a server. Two slashes, or a slash and a
  // backslash, can be read as the start of a host name.
  for (const char* path :
       {"@evil/x", "//host/x", "/\\host/x", "", "server", "/a b", "/a\r\nX: y", "/x#frag"}) {
    SCOPED_TRACE(path);
    std::string body;
    Error err = readInto(conn.get(), readOp(path), body);
    ASSERT_TRUE(err);
    EXPECT_THAT(err.Message(), HasSubstr("invalid request path"));
  }
  // A builder that leaves the daemon's address is refused before the token
  // is attached.
  operation op = readOp("");
  // Endpoint and builder are set together, because a call with one and not the other is refused
  // earlier with a different message.
  op.Endpoint = &protocol::kGetServer;
  op.BuildRequest = [](std::string_view, std::string) -> Result<http::Request> {
    http::Request r;
    // Ignores the base it is given, so the finished request has to be compared with the
    // connection's own address.
    r.url = "http://example.invalid/steal";
    return r;
  };
  std::string body;
  Error err = readInto(conn.get(), op, body);
  EXPECT_EQ(err.Message(), "request for read blob is not addressed to the daemon");
  EXPECT_TRUE(daemon().Requests().empty());
}

// ---- calls through the API binding ----------------------------------------------------------

// An endpoint of the test daemon in the shape of the binding's constants, for
// a write that a builder makes.
constexpr protocol::Endpoint kPutRecord{
    "PutRecord", "PUT", "/testdaemon/records/{id}", {}, protocol::BodyKind::JSON};

// The id is moved into the closure, so the builder does not depend on the caller's string, while
// base and body are supplied on each call.
requestBuilder putRecordBuilder(std::string id) {
  return [id = std::move(id)](std::string_view base, std::string body) {
    // A view of the captured id in a local array, which is enough because the request is built
    // before this function returns. The single value fills the {id} in the endpoint's path.
    const std::string_view path[] = {id};
    return protocol::BuildRequest(kPutRecord, base, path, {}, "application/json", std::move(body));
  };
}

// The body argument is dropped, since this request is a GET.
requestBuilder getServerBuilder() {
  return [](std::string_view base, std::string) {
    return protocol::NewGetServerRequest(base, nullptr);
  };
}

TEST_F(OperationTest, ABuilderCallDeclaresItsEndpointsMethod) {
  auto conn = AttachOrDie();
  auto fail = [](std::string_view, int) { return New("bad reply"); };
  static constexpr std::array<int, 2> kOK = {200, 201};

  // A leftover hand-set method does not count once there is an endpoint: an
  // undecodable reply to the server probe's GET is a plain protocol error...
  operation read;
  read.Name = "read server";
  read.Policy = retryReceipt;
  // Contradicts the endpoint on purpose. If this POST counted, the undecodable reply would be
  // reported as uncertain under retryReceipt.
  read.Method = "POST";
  read.Endpoint = &protocol::kGetServer;
  read.BuildRequest = getServerBuilder();
  Error err = executeMutation(Context::Background(), conn.get(), kOK, fail, read);
  EXPECT_TRUE(As<ProtocolError>(err)) << err.Message();
  EXPECT_FALSE(As<UncertainOutcomeError>(err));

  // ... and one to a PUT may hide a write that took effect.
  operation write;
  write.Name = "write record";
  write.Policy = retryReceipt;
  // The opposite mismatch: taken at its word, this GET would hide the uncertainty of a write that
  // the daemon did carry out, as the recorded write below shows.
  write.Method = "GET";
  write.Endpoint = &kPutRecord;
  write.BuildRequest = putRecordBuilder("b1");
  write.Body = operationBody::Raw("{}");
  err = executeMutation(Context::Background(), conn.get(), kOK, fail, write);
  EXPECT_TRUE(As<UncertainOutcomeError>(err)) << err.Message();
  EXPECT_EQ(daemon().Record("b1")->writes, 1);
  EXPECT_EQ(daemon().RequestCount("GET", "/server"), 2u);  // attach, then this read
}

TEST_F(OperationTest, ABuilderAndAnEndpointThatDoNotBelongTogetherAreRefused) {
  auto conn = AttachOrDie();
  struct Case {
    std::string_view name;
    const protocol::Endpoint* endpoint;
    bool builder;
    std::string_view message;
  };
  // The first two cases have half of the pair and share one message. The third has both halves,
  // but the request that comes out is a GET while the endpoint declares a PUT, so it is noticed
  // only after building.
  const Case cases[] = {
      {"builder without endpoint", nullptr, true,
       "internal error: read server has a request builder without its endpoint or an endpoint "
       "without its builder"},
      {"endpoint without builder", &protocol::kGetServer, false,
       "internal error: read server has a request builder without its endpoint or an endpoint "
       "without its builder"},
      {"another endpoint's builder", &kPutRecord, true,
       "internal error: read server built a GET request for PutRecord, which is PUT"},
  };
  daemon().ClearRequests();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    operation op;
    op.Name = "read server";
    op.Policy = retryIdempotent;
    op.Method = "GET";
    // Method and path are filled in and would make a valid request by themselves, yet the call
    // does not fall back on them when the pair does not fit.
    op.Path = "/server";
    op.Endpoint = c.endpoint;
    if (c.builder) op.BuildRequest = getServerBuilder();
    std::string body;
    Error err = readInto(conn.get(), op, body);
    EXPECT_EQ(err.Message(), c.message);
  }
  EXPECT_TRUE(daemon().Requests().empty());
}

// ---- error tests
// ---------------------------------------------------------------------------------

TEST(ErrorTests, ConnectionErrorsAndStreamFailureKinds) {
  using http::TransportError;
  using http::TransportFailure;
  Error reset =
      MakeError<TransportError>(TransportFailure::kConnectionLost, "reset", true, false, 0);
  Error refused =
      MakeError<TransportError>(TransportFailure::kConnectionRefused, "refused", false, false, 0);
  Error other = MakeError<TransportError>(TransportFailure::kOther, "tls failure", true, true, 0);
  Error malformed =
      MakeError<TransportError>(TransportFailure::kMalformedReply, "bad chunk", true, true, 200);
  auto api = [](int status) { return MakeError<APIError>(status, "", ""); };

  EXPECT_TRUE(isConnectionError(reset));
  EXPECT_TRUE(isConnectionError(Wrap(refused, "GET /server")));
  EXPECT_TRUE(isConnectionError(ErrUnexpectedEOF()));
  EXPECT_FALSE(isConnectionError(other));
  EXPECT_FALSE(isConnectionError(malformed));
  EXPECT_FALSE(isConnectionError(Wrap(malformed, "GET /server")));
  // A cancelled or expired context takes precedence over the lost connection it is joined with;
  // otherwise a call its caller had given up would count as worth repeating.
  EXPECT_FALSE(isConnectionError(Join({reset, ContextCanceled()})));
  EXPECT_FALSE(isConnectionError(Wrap(DeadlineExceeded(), "GET /server")));
  EXPECT_FALSE(isConnectionError(Error()));

  struct Case {
    Error err;
    StreamFailureKind kind;
  };
  // This differs from isConnectionError: a TLS failure is no connection error but is transient for
  // a stream. A malformed reply is rejected, even when wrapped, unless it is joined with a
  // cancellation, which makes it transient. Among the statuses, 408, 429, 500 and 503 are
  // transient, while 401 and 404 are not.
  for (const Case& c :
       {Case{api(408), StreamTransient}, Case{api(429), StreamTransient},
        Case{api(500), StreamTransient}, Case{api(503), StreamTransient},
        Case{api(404), StreamRejected}, Case{api(401), StreamRejected},
        Case{MakeError<http::LineTooLongError>(10), StreamMalformed}, Case{reset, StreamTransient},
        Case{other, StreamTransient}, Case{ErrUnexpectedEOF(), StreamTransient},
        Case{malformed, StreamRejected}, Case{Wrap(malformed, "GET /events"), StreamRejected},
        Case{Join({malformed, ContextCanceled()}), StreamTransient},
        Case{Wrap(ContextCanceled(), "x"), StreamTransient},
        Case{New("handler failed"), StreamRejected}}) {
    Error classified = classifyStreamFailure(c.err);
    const auto* se = As<StreamError>(classified);
    ASSERT_TRUE(se) << c.err.Message();
    EXPECT_EQ(se->Kind, c.kind) << c.err.Message();
    // Classifying adds a kind and leaves the text alone, so messages read the same before and
    // after it.
    EXPECT_EQ(classified.Message(), c.err.Message());
  }
  // The inner error would by itself be classed as rejected, like the handler failure above.
  // Keeping StreamMalformed shows that an error which already has a kind is not classified again.
  Error already = MakeError<StreamError>(StreamMalformed, New("x"));
  EXPECT_EQ(classifyStreamFailure(already), already);
  EXPECT_FALSE(classifyStreamFailure(Error()));
}

TEST(ErrorTests, ObjectRepliesMapMembersToRawValues) {
  auto members = object(R"({"a":1,"b":{"c":[true]}})");
  ASSERT_TRUE(members.ok());
  EXPECT_EQ(members->at("a").text, "1");
  // Nested values are kept as their source text, to be decoded later by whoever knows their type.
  EXPECT_EQ(members->at("b").text, R"({"c":[true]})");
  // A null gets a specific error that callers can test for; for an array or truncated text the
  // test requires no more than a failure.
  EXPECT_TRUE(Is(object("null").error(), ErrExpectedObject()));
  EXPECT_FALSE(object("[1]").ok());
  EXPECT_FALSE(object("{").ok());
}

// ---- event streams
// -------------------------------------------------------------------------------

class Lines : public lineHandler {
 public:
  Error Line(std::string_view line) override {
    lines.emplace_back(line);
    // Checked after the line has been stored, so stopAfter = 2 keeps two lines and stops on the
    // second. 0 means never stop.
    if (stopAfter > 0 && lines.size() == stopAfter) return http::StopStream();
    return {};
  }
  // Records how the scan ended and returns the handler's own verdict. An empty verdict does not
  // cover up a failed scan: the line limit test still gets its LineTooLongError with endResult
  // left empty.
  Error End(const Error& scanErr) override {
    ended = true;
    endErr = scanErr;
    return endResult;
  }
  std::vector<std::string> lines;
  size_t stopAfter = 0;
  // Stays false when the handler itself stopped the stream, since End is not called then.
  bool ended = false;
  Error endErr;
  Error endResult;
};

// Takes over the idempotent policy of readOp, which is what allows the one repeat after a lost
// connection.
operation streamOp(std::string path) {
  operation op = readOp(std::move(path));
  op.Name = "follow stream";
  return op;
}

TEST_F(OperationTest, EventStreamsAreHandedOverLineByLine) {
  auto conn = AttachOrDie();
  Lines all;
  Error err = scanEventStream(Context::Background(), conn.get(), true, http::kMaxEventStreamLine,
                              kErrorBodyLimit, all, streamOp("/testdaemon/stream?count=2&crlf=1"));
  ASSERT_FALSE(err) << err.Message();
  // The line ends, CRLF here, are removed, and the blank line that closes an event is handed over
  // as an empty string, so two events make six entries.
  EXPECT_THAT(all.lines,
              ::testing::ElementsAre("event: tick", "data: 0", "", "event: tick", "data: 1", ""));
  EXPECT_TRUE(all.ended);
  EXPECT_FALSE(all.endErr);

  // The handler's end result stands for the stream.
  Lines failing;
  failing.endResult = New("stream ended");
  err = scanEventStream(Context::Background(), conn.get(), true, http::kMaxEventStreamLine,
                        kErrorBodyLimit, failing, streamOp("/testdaemon/stream?count=1"));
  EXPECT_EQ(err.Message(), "stream ended");

  // Stopping early closes a stream that would never end.
  Lines first;
  first.stopAfter = 2;
  err = scanEventStream(Context::Background(), conn.get(), true, http::kMaxEventStreamLine,
                        kErrorBodyLimit, first,
                        streamOp("/testdaemon/stream?count=1&hold=1&charset=1"));
  // Stopping from the handler is a normal end and not an error.
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(first.lines.size(), 2u);
  EXPECT_FALSE(first.ended);
  EXPECT_EQ(daemon().Requests().back().accept_encoding, "zstd");
}

TEST_F(OperationTest, EventStreamLinesAreLimitedWithTheirLineEnd) {
  auto conn = AttachOrDie();
  // The line end counts towards the limit of 100: 99 characters and a line feed fit, and so do 98
  // characters and CRLF. At 101 the line is refused.
  for (auto [query, ok] : {std::pair{"pad=100", true}, std::pair{"pad=100&crlf=1", true},
                           std::pair{"pad=101", false}}) {
    SCOPED_TRACE(query);
    Lines lines;
    Error err = scanEventStream(Context::Background(), conn.get(), true, 100, kErrorBodyLimit,
                                lines, streamOp(fmt::format("/testdaemon/stream?{}", query)));
    if (ok) {
      ASSERT_FALSE(err) << err.Message();
      ASSERT_FALSE(lines.lines.empty());
      EXPECT_EQ(lines.lines[0].size() +
                    (std::string_view(query).find("crlf") != std::string_view::npos ? 2 : 1),
                100u);
      EXPECT_NE(lines.lines[0].back(), '\r');
      continue;
    }
    ASSERT_TRUE(As<http::LineTooLongError>(err)) << err.Message();
    // End is called after a failed scan too, so a handler can rely on it for anything other than a
    // stop of its own.
    EXPECT_TRUE(lines.ended);
    EXPECT_EQ(As<StreamError>(classifyStreamFailure(err))->Kind, StreamMalformed);
  }
}

// Lines end only at line feeds: a lone carriage return stays in its line
// (a data line of JSON may carry one between tokens), and a body that ends
// without a line feed still hands over its last line.
TEST_F(OperationTest, EventStreamLinesEndOnlyAtLineFeeds) {
  auto conn = AttachOrDie();
  // The JSON string decodes to three lines: one with a carriage return between the braces, an
  // empty one, and ": last" followed by a carriage return and no line feed. That last carriage
  // return is removed as part of a line end, while the one between the braces stays.
  Control(R"({"rules":[{"kind":"body","path":"/testdaemon/stream","status":200,)"
          R"("content_type":"text/event-stream","body":"data: {\r}\r\n\r\n: last\r"}]})");
  Lines lines;
  Error err = scanEventStream(Context::Background(), conn.get(), true, http::kMaxEventStreamLine,
                              kErrorBodyLimit, lines, streamOp("/testdaemon/stream"));
  ASSERT_FALSE(err) << err.Message();
  EXPECT_THAT(lines.lines, ::testing::ElementsAre("data: {\r}", "", ": last"));
  EXPECT_TRUE(lines.ended);
}

TEST_F(OperationTest, EventStreamContentTypeIsChecked) {
  auto conn = AttachOrDie();
  // There is no count, so the same reply is still served for the unchecked scan below.
  Control(R"({"rules":[{"kind":"body","path":"/testdaemon/stream","status":200,)"
          R"("content_type":"application/json","body":"data: 1\n\n"}]})");
  Lines lines;
  Error err = scanEventStream(Context::Background(), conn.get(), true, http::kMaxEventStreamLine,
                              kErrorBodyLimit, lines, streamOp("/testdaemon/stream?count=1"));
  // The scan itself returns a StreamError here, so the kind can be read without calling
  // classifyStreamFailure.
  const auto* se = As<StreamError>(err);
  ASSERT_TRUE(se) << err.Message();
  EXPECT_EQ(se->Kind, StreamMalformed);
  EXPECT_EQ(err.Message(), "invalid stream content type \"application/json\"");
  EXPECT_TRUE(lines.lines.empty());

  // Unchecked, the same reply is read.
  err = scanEventStream(Context::Background(), conn.get(), false, http::kMaxEventStreamLine,
                        kErrorBodyLimit, lines, streamOp("/testdaemon/stream?count=1"));
  ASSERT_FALSE(err) << err.Message();
  EXPECT_THAT(lines.lines, ::testing::ElementsAre("data: 1", ""));
}

TEST_F(OperationTest, EventStreamRefusalsAreAPIErrorsAndA401IsRetried) {
  auto conn = AttachOrDie();
  // Without an error body: only the status, and "Bearer" marks a 401 as an
  // authentication failure, which a new token answers.
  ASSERT_FALSE(daemon().RotateToken());
  daemon().ClearRequests();
  Lines lines;
  // An error body limit of 0 means that the body of a refusal is not used, so the decision to
  // refresh the token has to rest on the status and headers.
  Error err = scanEventStream(Context::Background(), conn.get(), true, http::kMaxEventStreamLine, 0,
                              lines, streamOp("/testdaemon/stream?count=1"));
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(daemon().RequestCount("GET", "/testdaemon/stream"), 2u);
  EXPECT_EQ(rediscoveries(), 1);

  // With an error body the problem is decoded.
  Control(R"({"rules":[{"kind":"problem","path":"/testdaemon/stream","status":404,)"
          R"("code":"session_not_found","detail":"no such session"}]})");
  // The 404 adds one request to the two made above, the refused one and its repeat, which gives
  // the three counted at the end.
  err = scanEventStream(Context::Background(), conn.get(), true, http::kMaxEventStreamLine,
                        kErrorBodyLimit, lines, streamOp("/testdaemon/stream"));
  const auto* api = As<APIError>(err);
  ASSERT_TRUE(api) << err.Message();
  EXPECT_EQ(api->Code, "session_not_found");
  EXPECT_EQ(As<StreamError>(classifyStreamFailure(err))->Kind, StreamRejected);
  // A refusal is never sent again unless it is an authentication failure.
  EXPECT_EQ(daemon().RequestCount("GET", "/testdaemon/stream"), 3u);
}

TEST_F(OperationTest, EventStreamsRetryALostConnectionOnce) {
  auto conn = AttachOrDie();
  // libcurl re-sends a GET by itself when a reused connection turns out to
  // be closed; from a fresh connection, each arrival is one attempt.
  conn->HTTPClient().CloseIdleConnections();
  // No count, so the repeat is lost as well. The result is then the lost connection itself, and
  // the two requests counted below are the first attempt and its one repeat.
  Control(R"({"rules":[{"kind":"drop_before","path":"/testdaemon/stream"}]})");
  Lines lines;
  Error err = scanEventStream(Context::Background(), conn.get(), true, http::kMaxEventStreamLine,
                              kErrorBodyLimit, lines, streamOp("/testdaemon/stream?count=1"));
  ASSERT_TRUE(isConnectionError(err)) << err.Message();
  EXPECT_FALSE(As<UncertainOutcomeError>(err));
  // After the one repeat the failure is still transient, so whoever follows the stream can tell
  // that connecting again later may work.
  EXPECT_EQ(As<StreamError>(classifyStreamFailure(err))->Kind, StreamTransient);
  EXPECT_EQ(daemon().RequestCount("GET", "/testdaemon/stream"), 2u);
}

}  // namespace
}  // namespace veltra::daemon
