// Submissions against the test daemon: uploads before the input, the bodies
// that arrive, and every way a submission's outcome is settled: the reply
// itself, the receipt read back after a lost reply (committed, pending,
// rejected), one replay when the receipt does not exist, and the uncertain
// outcome when nothing can tell. Then cancellation and interruption.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "daemon/core/chat.hpp"
#include "daemon/core/errors.hpp"
#include "daemon/core/receipts.hpp"
#include "daemon/core/rpc/operation.hpp"
#include "daemon/core/rpc/submissions.hpp"
#include "platform/base64.hpp"
#include "platform/json/codec.hpp"
#include "support/cancel_when.hpp"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/sessions.hpp"

namespace veltra::daemon {
namespace {

using namespace std::chrono_literals;
using ::testing::MatchesRegex;

// The same id stands as a plain "s1" in Seed and in the request paths of the tests, so a change
// here has to be made there as well.
constexpr std::string_view kSession = "s1";

// The fixture gives each test a seeded session, a chat client on it, and helpers that aim faults
// and counters at a single input. A test prepares a handle first, then sets rules for its path,
// then submits it.
class SubmissionTest : public testsupport::AttachedDaemonTest {
 protected:
  void SetUp() override {
    // An ASSERT that fails inside the base SetUp returns from that function alone. This wrapper
    // stops here as well, so nothing below runs without an attached daemon.
    ASSERT_NO_FATAL_FAILURE(AttachedDaemonTest::SetUp());
    ASSERT_FALSE(daemon().sessions().Seed("s1", R"({"kind":"new","workspace":"/w"})"));
    chat = NewChatClient(conn, kSession);
    // Forgets the requests made while attaching, because the tests compare the request list and
    // its size exactly.
    daemon().ClearRequests();
  }

  // Prepares a turn without sending anything, which leaves room to set fault rules for its id
  // before the submission. A failed preparation is recorded and gives null.
  std::shared_ptr<const OperationHandle> turn(std::string text,
                                              std::vector<ImageAttachment> images = {}) {
    auto h = chat->PrepareTurn(text, images, {}, false);
    EXPECT_TRUE(h.ok()) << h.error().Message();
    return h.ok() ? *h : nullptr;
  }

  // The id is fixed when the turn is prepared, so a replay goes to the same path as the first send
  // and both are counted together.
  static std::string inputPath(const OperationHandle& h) {
    return fmt::format("/sessions/{}/inputs/{}", h.sessionID, h.ID());
  }
  // Counts sends that were dropped before the daemon acted as well, which is how the tests see a
  // replay.
  size_t puts(const OperationHandle& h) { return daemon().RequestCount("PUT", inputPath(h)); }
  size_t reads(const OperationHandle& h) { return daemon().RequestCount("GET", inputPath(h)); }

  // A fault rule on one input's PUT.
  void onPut(const OperationHandle& h, std::string_view kind, std::string_view extra = "") {
    // The extra text is pasted into the rule object as it is, so it has to begin with a comma, as
    // in ,"count":1. Without a count the rule goes on acting, on a replay too. Rules add up until
    // a "clear".
    Control(fmt::format(R"({{"rules":[{{"kind":"{}","method":"PUT","path":"{}"{}}}]}})", kind,
                        inputPath(h), extra));
  }
  // The same for the receipt read. It shares its path with the PUT, so the method is what keeps
  // the two rules apart.
  void onRead(const OperationHandle& h, std::string_view kind, std::string_view extra = "") {
    Control(fmt::format(R"({{"rules":[{{"kind":"{}","method":"GET","path":"{}"{}}}]}})", kind,
                        inputPath(h), extra));
  }

  std::shared_ptr<ChatClient> chat;
};

// Bytes is the size of the raw data, while Data holds its base64 form, which is longer. Nothing
// here needs the bytes to be a real picture beyond the declared type.
ImageAttachment png(std::string_view bytes) {
  ImageAttachment image;
  image.MimeType = "image/png";
  image.Width = 2;
  image.Height = 2;
  image.Bytes = static_cast<int64_t>(bytes.size());
  image.Data = Base64Encode(bytes);
  return image;
}

TEST_F(SubmissionTest, ImagesAreUploadedBeforeTheInputThatNamesThem) {
  // The lengths are given because the second text ends in a zero byte, which a plain literal would
  // lose: 8 signature bytes and "-one" make 12, and "-two" with the zero makes 13.
  const std::string first("\x89PNG\r\n\x1a\n-one", 12);
  const std::string second("\x89PNG\r\n\x1a\n-two\0", 13);
  auto result = chat->Send(Context::Background(), "hi", {png(first), png(second)});
  ASSERT_TRUE(result.ok()) << result.error().Message();
  EXPECT_TRUE(result->OK);
  EXPECT_FALSE(result->Queued);
  EXPECT_EQ(result->AcceptanceOrder, 1);

  auto requests = daemon().Requests();
  // Two uploads and then the input. There is no receipt read, since the reply arrived and settled
  // the outcome itself.
  ASSERT_EQ(requests.size(), 3u);
  std::vector<std::string> uploads;
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(requests[i].method, "PUT");
    ASSERT_TRUE(requests[i].path.starts_with("/sessions/s1/uploads/")) << requests[i].path;
    // The upload's id is chosen by the client and is the last part of its path. It is collected
    // here to compare with the ids in the input's body.
    uploads.push_back(requests[i].path.substr(std::string_view("/sessions/s1/uploads/").size()));
  }
  for (size_t i = 0; i < 2; ++i) {
    auto stored = daemon().sessions().FindUpload("s1", uploads[i]);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->content_type, "image/png");
    EXPECT_EQ(stored->bytes, i == 0 ? first : second);  // the raw bytes, not base64
  }
  EXPECT_EQ(requests[2].path, "/sessions/s1/inputs/" + result->OperationID);
  auto body = daemon().sessions().InputBody("s1", result->OperationID);
  ASSERT_TRUE(body);
  EXPECT_THAT(chat->ClientID(), MatchesRegex("cli-[0-9a-f]{32}"));
  // The comparison is exact, so it fixes the member set and their order, and that the images are
  // named in the order they were attached. The picture data itself must not appear in the body.
  EXPECT_EQ(*body,
            fmt::format(R"({{"client_id":"{}","images":[{{"upload":"{}"}},{{"upload":"{}"}}],)"
                        R"("kind":"message","text":"hi"}})",
                        chat->ClientID(), uploads[0], uploads[1]));
}

TEST_F(SubmissionTest, AnUploadThatCannotBeDecodedStopsTheSubmission) {
  // Preparation does not decode the data, so the bad attachment shows up when it is about to be
  // uploaded. The "*" is at index 3, which is the byte named in the message.
  ImageAttachment broken = png("x");
  broken.Data = "not*base64";
  // The broken image stands between two good ones, to show both that the upload before it went out
  // and that the one after it did not.
  auto h = turn("three", {png("one"), broken, png("three")});
  auto result = chat->SubmitOperation(Context::Background(), h);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().Message(),
            "attachment is not base64: illegal base64 data at input byte 3");
  auto requests = daemon().Requests();
  ASSERT_EQ(requests.size(), 1u);  // the first upload, nothing after it
  EXPECT_EQ(requests[0].path, "/sessions/s1/uploads/" + h->uploads[0].id);
  EXPECT_FALSE(daemon().sessions().InputBody("s1", h->ID()));

  // A refused upload is reported as the daemon's refusal, not as uncertain.
  Control(fmt::format(R"({{"rules":[{{"kind":"drop_before","path":"/sessions/s1/uploads/{}"}}]}})",
                      h->uploads[0].id));
  result = chat->SubmitOperation(Context::Background(), h);
  ASSERT_FALSE(result.ok());
  // The input has not been sent at this point, so no turn can have been admitted. A failed upload
  // comes back as it is, and the caller may submit the handle again.
  EXPECT_FALSE(As<UncertainOutcomeError>(result.error())) << result.error().Message();
  EXPECT_TRUE(isConnectionError(result.error())) << result.error().Message();
}

// Every way the outcome of one input PUT is settled. Rules act on the PUT
// (and on the receipt read) of that input only.
TEST_F(SubmissionTest, AnUnknownOutcomeIsSettledByTheReceiptOrOneReplay) {
  struct Case {
    std::string name;
    std::vector<std::string> rules;  // rules on this input: "<kind> <method> [extra]"
    size_t puts, reads;
    bool ok;
    bool queued;
    std::string error;  // a regular expression over the message when !ok
  };
  // The longest path is the uncertain one: the PUT is dropped, the receipt does not exist, the PUT
  // is sent once more and dropped, the receipt is still missing. That makes two sends and two
  // reads. With "count":1 the second send gets through, and its own reply ends it after a single
  // read.
  const Case cases[] = {
      {"a reply that arrives", {}, 1, 0, true, false, ""},
      {"a committed write whose reply was lost is read back, not sent again",
       {"drop_after PUT"},
       1,
       1,
       true,
       false,
       ""},
      {"a lost reply of an input that waits reads as queued",
       {"drop_after PUT", "hold_input PUT"},
       1,
       1,
       true,
       true,
       ""},
      {"a write that never arrived is sent once more",
       {"drop_before PUT ,\"count\":1"},
       2,
       1,
       true,
       false,
       ""},
      {"a write that never arrives is uncertain after two sends and two reads",
       {"drop_before PUT"},
       2,
       2,
       false,
       false,
       "admit input admission is uncertain; operation [0-9a-f-]{36} can be queried"},
      {"an expired operation ends at once",
       {"drop_before PUT", "problem GET ,\"status\":410,\"code\":\"gone\""},
       1,
       1,
       false,
       false,
       "admit input admission is uncertain; operation [0-9a-f-]{36} can be queried"},
      {"a rejection in the reply is final",
       {"reject_input PUT ,\"status\":409,\"code\":\"busy\",\"detail\":\"the session is closed\""},
       1,
       0,
       false,
       false,
       "the session is closed"},
      {"a 503 before acting is read back, then sent again",
       {"problem PUT ,\"count\":1"},
       2,
       1,
       true,
       false,
       ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A session of its own: a held input leaves its session busy.
    const std::string session = fmt::format("case-{}", n++);
    ASSERT_FALSE(daemon().sessions().Seed(session, R"({"kind":"new","workspace":"/w"})"));
    // The handle comes from a client of the case's own session but is submitted through chat
    // below. That works because the handle carries its session, from which the path is built.
    auto h = *NewChatClient(conn, session)->PrepareTurn("hello", {}, {}, false);
    for (const std::string& rule : c.rules) {
      // Splits at the first two spaces and no further, so the extra part may hold spaces. For
      // example, drop_before PUT ,"count":1 gives the kind drop_before, the method PUT and the
      // extra ,"count":1.
      const size_t sp = rule.find(' ');
      const size_t sp2 = rule.find(' ', sp + 1);
      const std::string kind = rule.substr(0, sp);
      // When there is no second space, npos as the length takes the rest of the text.
      const std::string method = rule.substr(sp + 1, sp2 == std::string::npos ? sp2 : sp2 - sp - 1);
      const std::string extra = sp2 == std::string::npos ? "" : rule.substr(sp2 + 1);
      if (method == "PUT") {
        onPut(*h, kind, extra);
      } else {
        onRead(*h, kind, extra);
      }
    }
    auto result = chat->SubmitOperation(Context::Background(), h);
    // Checked before the outcome, since the number of sends matters as much for a success: a turn
    // that was sent again without need could run twice.
    EXPECT_EQ(puts(*h), c.puts);
    EXPECT_EQ(reads(*h), c.reads);
    if (c.ok) {
      ASSERT_TRUE(result.ok()) << result.error().Message();
      EXPECT_TRUE(result->OK);
      EXPECT_EQ(result->Queued, c.queued);
      EXPECT_EQ(result->OperationID, h->ID());
      // The order is set also when the result was built from a receipt instead of the reply.
      EXPECT_GT(result->AcceptanceOrder, 0);
      continue;
    }
    ASSERT_FALSE(result.ok());
    // The expression has to match the whole message. Ids differ from run to run, so the pattern
    // allows any text of hex digits and hyphens in their place.
    EXPECT_THAT(result.error().Message(), MatchesRegex(c.error));
  }
}

TEST_F(SubmissionTest, UncertainOutcomesNameTheHandleAndKeepTheLastCause) {
  auto h = turn("hello");
  // No count, so the replay is dropped as well and nothing can settle the outcome.
  onPut(*h, "drop_before");
  auto result = chat->SubmitOperation(Context::Background(), h);
  ASSERT_FALSE(result.ok());
  const auto* uncertain = As<UncertainOutcomeError>(result.error());
  ASSERT_TRUE(uncertain) << result.error().Message();
  // The very same handle object, not a copy, so the caller can query or submit again with the id
  // the daemon may already know.
  EXPECT_EQ(uncertain->Handle, h);
  EXPECT_EQ(uncertain->Operation, "admit input");
  EXPECT_EQ(result.error().Message(),
            "admit input admission is uncertain; operation " + h->ID() + " can be queried");
  // The cause is the second send's own uncertain outcome around its lost
  // connection.
  const auto* second = As<UncertainOutcomeError>(uncertain->Cause);
  ASSERT_TRUE(second);
  EXPECT_TRUE(isConnectionError(second->Cause)) << second->Cause.Message();

  // The receipt read is told the operation is gone: an uncertain outcome
  // around that answer.
  auto g = turn("again");
  // The rule for the first handle is still in force, but it names another path and does not touch
  // this input.
  onPut(*g, "drop_before");
  onRead(*g, "problem", R"(,"status":410,"code":"identity_expired","detail":"forgotten")");
  result = chat->SubmitOperation(Context::Background(), g);
  ASSERT_FALSE(result.ok());
  uncertain = As<UncertainOutcomeError>(result.error());
  ASSERT_TRUE(uncertain);
  // The expiry is recognised through the uncertain outcome around it, so callers need not unwrap
  // the error themselves.
  EXPECT_TRUE(IsOperationExpired(result.error()));
  EXPECT_EQ(As<APIError>(uncertain->Cause)->StatusCode, 410);

  // Later, once the daemon answers again, the caller settles it itself.
  Control(R"({"clear":true})");
  // Asking for the receipt sends no PUT. The first input was dropped both times, so the daemon
  // does not know it, and the 404 tells the caller that nothing was admitted.
  auto receipt = chat->ResolveOperation(Context::Background(), *h);
  ASSERT_FALSE(receipt.ok());
  EXPECT_EQ(As<APIError>(receipt.error())->StatusCode, 404);
}

TEST_F(SubmissionTest, AReplyForAnotherInputIsNotTrusted) {
  auto other = turn("first");
  ASSERT_TRUE(chat->SubmitOperation(Context::Background(), other).ok());
  auto otherReceipt = GetInput(Context::Background(), conn.get(), "s1", other->ID());
  ASSERT_TRUE(otherReceipt.ok()) << otherReceipt.error().Message();
  // The cast picks the plain wire record out of the receipt, so that the encoded text has the
  // shape of a daemon reply.
  const std::string otherJSON = *json::Encode(static_cast<const protocol::Input&>(*otherReceipt));

  auto h = turn("second");
  // The input is really submitted first, so the daemon holds a receipt that can settle the second
  // attempt.
  ASSERT_TRUE(chat->SubmitOperation(Context::Background(), h).ok());
  daemon().ClearRequests();
  // The same handle again, answered with the other input's receipt: the
  // reply is not trusted and the input's own receipt settles it.
  onPut(*h, "body", fmt::format(R"(,"status":202,"body":{},"count":1)", *json::Encode(otherJSON)));
  auto result = chat->SubmitOperation(Context::Background(), h);
  ASSERT_TRUE(result.ok()) << result.error().Message();
  EXPECT_EQ(result->OperationID, h->ID());
  // The value shows which receipt was used: the other input was accepted first and has order 1,
  // this one has order 2.
  EXPECT_EQ(result->AcceptanceOrder, 2);
  EXPECT_EQ(puts(*h), 1u);
  // A reply that names the wrong input is handled like a lost one: the receipt is read, and as it
  // exists there is no second PUT.
  EXPECT_EQ(reads(*h), 1u);
}

TEST_F(SubmissionTest, AReceiptMustNameTheInputAndSessionAskedFor) {
  auto h = turn("mine");
  ASSERT_TRUE(chat->SubmitOperation(Context::Background(), h).ok());
  ASSERT_FALSE(daemon().sessions().Seed("s2", R"({"kind":"new","workspace":"/w"})"));
  // A second session with an input of its own supplies a genuine receipt whose session is not
  // "s1".
  auto elsewhere = NewChatClient(conn, "s2");
  auto g = *elsewhere->PrepareTurn("theirs", {}, {}, false);
  ASSERT_TRUE(elsewhere->SubmitOperation(Context::Background(), g).ok());
  auto foreign = GetInput(Context::Background(), conn.get(), "s2", g->ID());
  ASSERT_TRUE(foreign.ok());
  std::string reply = *json::Encode(static_cast<const protocol::Input&>(*foreign));
  // Putting the expected input id into the foreign receipt leaves the session as the one mismatch.
  // Without it the id would already fail, and the session check would go untested.
  reply.replace(reply.find(g->ID()), g->ID().size(), h->ID());  // this input, the other session

  onRead(*h, "body", fmt::format(R"(,"status":200,"body":{},"count":1)", *json::Encode(reply)));
  auto receipt = chat->ResolveOperation(Context::Background(), *h);
  ASSERT_FALSE(receipt.ok());
  const auto* pe = As<ProtocolError>(receipt.error());
  ASSERT_TRUE(pe) << receipt.error().Message();
  EXPECT_EQ(pe->Operation, "read input");
  EXPECT_EQ(pe->Field, "input identity");
  // The rule had a count of one, so this read gets the daemon's own receipt, which passes the same
  // checks.
  EXPECT_TRUE(chat->ResolveOperation(Context::Background(), *h).ok());
}

TEST_F(SubmissionTest, AReceiptThatRecordsARejectionEndsTheSubmissionWithIt) {
  auto h = turn("refused");
  // The daemon records this rejection with the input, and the second half of the test depends on
  // that. The detail is left empty to show which text takes its place.
  onPut(*h, "reject_input", R"(,"status":422,"code":"too_long","detail":"","count":1)");
  auto result = chat->SubmitOperation(Context::Background(), h);
  ASSERT_FALSE(result.ok());
  ASSERT_TRUE(As<APIError>(result.error()));
  EXPECT_FALSE(As<UncertainOutcomeError>(result.error()));
  // A rejection that arrives in the reply is definite, so there is nothing to read back.
  EXPECT_EQ(reads(*h), 0u);

  // Sent again with the reply lost: the receipt says what happened.
  onPut(*h, "drop_after", R"(,"count":1)");
  // The handle is submitted again, and the daemon already has a record for its id. The PUT's reply
  // is dropped, so the error below must have been rebuilt from the receipt, with the status and
  // code of the first refusal.
  result = chat->SubmitOperation(Context::Background(), h);
  ASSERT_FALSE(result.ok());
  const auto* api = As<APIError>(result.error());
  ASSERT_TRUE(api) << result.error().Message();
  EXPECT_FALSE(As<UncertainOutcomeError>(result.error()));
  EXPECT_EQ(api->StatusCode, 422);
  EXPECT_EQ(api->Code, "too_long");
  EXPECT_EQ(api->Message, "Unprocessable Entity");  // the title, as the detail is empty
  EXPECT_EQ(reads(*h), 1u);

  auto receipt = chat->ResolveOperation(Context::Background(), *h);
  // Reading the receipt succeeds although the input was refused: here the rejection is data in
  // Admission, whereas SubmitOperation turns it into an error.
  ASSERT_TRUE(receipt.ok()) << receipt.error().Message();
  EXPECT_EQ(receipt->Admission, "rejected");
  // Settled() is false for a rejected input but true for the cancelled one in
  // CancellationOfAQueuedInput. Code that waits on it has to look at Admission as well.
  EXPECT_FALSE(receipt->Settled());
}

TEST_F(SubmissionTest, TheCallersContextBoundsTheSubmission) {
  auto h = turn("late");
  auto [done, cancel] = WithCancel(Context::Background());
  // Cancelled before the call, so no request goes out and the plain context error is the right
  // answer: the turn cannot have been admitted.
  cancel();
  auto result = chat->SubmitOperation(done, h);
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(Is(result.error(), ContextCanceled()));
  EXPECT_FALSE(As<UncertainOutcomeError>(result.error()));
  EXPECT_TRUE(daemon().Requests().empty());

  // Ended while the PUT is in flight: uncertain, and nothing is read back.
  onPut(*h, "delay", R"(,"delay_ms":2000)");
  // The deadline of 200 ms falls well inside the 2000 ms delay, so the time runs out after the PUT
  // has left and before its reply.
  auto [timed, release] = WithTimeout(Context::Background(), 200ms);
  result = chat->SubmitOperation(timed, h);
  release();
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(As<UncertainOutcomeError>(result.error())) << result.error().Message();
  EXPECT_EQ(reads(*h), 0u);
}

// The reply is lost and the caller's time runs out, or it cancels, while the
// receipt is being read: the caller must still get the handle to query, never
// a bare context error that would have it send the turn a second time.
TEST_F(SubmissionTest, EndingDuringTheReceiptReadLeavesTheOutcomeUncertain) {
  // Both ways a context can end are tried, because each has its own error, and the caller must
  // find that error inside the uncertain outcome.
  for (const bool cancelled : {true, false}) {
    SCOPED_TRACE(cancelled ? "cancelled" : "deadline");
    auto h = turn(cancelled ? "cancelled" : "timed out");
    // Two rules on one path. The PUT is carried out but its reply is lost, which forces a receipt
    // read, and that read is then held for 8 seconds so that the context can end while it waits.
    Control(fmt::format(
        R"({{"rules":[{{"kind":"drop_after","method":"PUT","path":"{0}","count":1}},)"
        R"({{"kind":"delay","method":"GET","path":"{0}","delay_ms":8000,"count":1}}]}})",
        inputPath(*h)));
    // The condition turns true once the daemon has counted the receipt read. Ending the context
    // earlier would hit the PUT instead, which is the case of the test before this one.
    auto result = testsupport::EndedDuring(
        cancelled, [&] { return reads(*h) >= 1; },
        [&](const Context& ctx) { return chat->SubmitOperation(ctx, h); });
    ASSERT_FALSE(result.ok());
    const auto* uncertain = As<UncertainOutcomeError>(result.error());
    ASSERT_TRUE(uncertain) << result.error().Message();
    EXPECT_EQ(uncertain->Handle, h);
    EXPECT_EQ(result.error().Message(),
              "admit input admission is uncertain; operation " + h->ID() + " can be queried");
    // The reason for ending is still found through the wrapper, so a caller can tell its own
    // cancellation from a deadline.
    EXPECT_TRUE(Is(result.error(), cancelled ? ContextCanceled() : DeadlineExceeded()))
        << result.error().Message();
    // The one PUT was committed. With the context over there is no replay and no second read
    // either.
    EXPECT_EQ(puts(*h), 1u);
    EXPECT_EQ(reads(*h), 1u);
    // Clears the rules so that none is left over when the next round sets its own.
    Control(R"({"clear":true})");
  }
}

TEST_F(SubmissionTest, CancellationOfAQueuedInput) {
  auto h = turn("queued");
  // The held input is accepted but waits its turn, so the submission succeeds as queued and there
  // is something left to cancel.
  onPut(*h, "hold_input");
  auto sent = chat->SubmitOperation(Context::Background(), h);
  ASSERT_TRUE(sent.ok()) << sent.error().Message();
  EXPECT_TRUE(sent->Queued);

  auto result = chat->CancelSubmission(Context::Background(), h->ID());
  ASSERT_TRUE(result.ok()) << result.error().Message();
  EXPECT_EQ(*result, "cancelled_queued");
  result = chat->CancelSubmission(Context::Background(), h->ID());
  ASSERT_TRUE(result.ok()) << result.error().Message();
  // Cancelling twice is not an error. The second call succeeds and reports that the input no
  // longer waits.
  EXPECT_EQ(*result, "not_pending");
  auto receipt = chat->ResolveOperation(Context::Background(), *h);
  ASSERT_TRUE(receipt.ok());
  EXPECT_EQ(receipt->Delivery, "cancelled");
  EXPECT_TRUE(receipt->Settled());

  // An editor's cancellation carries its attachment token; the chat's own
  // carries none at all.
  auto cancelled = chat->CancelInput(Context::Background(), h->ID(), "tok-1");
  ASSERT_TRUE(cancelled.ok()) << cancelled.error().Message();
  EXPECT_EQ(cancelled->Result, "not_pending");
  // One entry for each of the three cancellations, in order. The first two are absent values
  // rather than empty texts, so the member was left out of those requests.
  EXPECT_EQ(daemon().sessions().CancelTokens(),
            (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt, "tok-1"}));
}

TEST_F(SubmissionTest, CancellationRepliesAreChecked) {
  auto h = turn("x");
  ASSERT_TRUE(chat->SubmitOperation(Context::Background(), h).ok());
  auto receipt = chat->ResolveOperation(Context::Background(), *h);
  ASSERT_TRUE(receipt.ok());
  // A genuine receipt serves as the base, and each case spoils a single thing in it or around it,
  // so the field named in the error points to one check.
  const std::string input = *json::Encode(static_cast<const protocol::Input&>(*receipt));
  struct Case {
    std::string name;
    std::string reply;
    std::string field;
  };
  std::string foreign = input;
  // The replacement id has the usual form, so the receipt still decodes and fails by identity
  // alone.
  foreign.replace(foreign.find(h->ID()), h->ID().size(), "0190e0c1-8c9a-7b3e-9f00-000000000000");
  // In the last case 17 is the length of "http_status":202 with its quotes. The receipt still says
  // the input was admitted, but its status changes from 202 to 200, and the two no longer agree.
  const Case cases[] = {
      {"another input", R"({"input":)" + foreign + R"(,"result":"cancelled"})", "input identity"},
      {"an unknown result", R"({"input":)" + input + R"(,"result":"maybe"})",
       "cancellation result"},
      {"a receipt that contradicts itself",
       R"({"input":)" +
           std::string(input).replace(input.find("\"http_status\":202"), 17,
                                      "\"http_status\":200") +
           R"(,"result":"not_pending"})",
       "input admission"},
  };
  // The path is that of the real input, so the foreign id in the first case appears in the reply
  // and not in the request.
  const std::string path = inputPath(*h) + "/cancel";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Control(fmt::format(
        R"({{"rules":[{{"kind":"body","path":"{}","status":200,"body":{},"count":1}}]}})", path,
        *json::Encode(c.reply)));
    // The daemon's reply is replaced, so the call can fail just on the client's own checks. The
    // empty last argument stands for a cancellation without a token.
    auto result = chat->CancelInput(Context::Background(), h->ID(), "");
    ASSERT_FALSE(result.ok());
    const auto* pe = As<ProtocolError>(result.error());
    ASSERT_TRUE(pe) << result.error().Message();
    EXPECT_EQ(pe->Field, c.field);
    EXPECT_EQ(pe->Operation, "cancel input");
    // Sent once: a cancellation whose reply cannot be read may have acted.
    EXPECT_TRUE(As<UncertainOutcomeError>(result.error()));
  }
  // Three cases and three requests: an unusable reply does not make the client send the
  // cancellation again.
  EXPECT_EQ(daemon().RequestCount("POST", path), 3u);
}

TEST_F(SubmissionTest, InterruptionNamesTheObservedRun) {
  // Nothing runs: the run is sent as null and the daemon says it has ended.
  AgentStatus idle;
  // A default status has no run and order 0, which is where the null and the 0 in the recorded
  // body come from. Requested is false, yet the call itself succeeds.
  auto result = chat->InterruptObserved(Context::Background(), idle);
  ASSERT_TRUE(result.ok()) << result.error().Message();
  EXPECT_FALSE(result->Requested);
  EXPECT_TRUE(result->CancelledInputIDs.empty());
  EXPECT_EQ(daemon().sessions().LastInterrupt("s1"), R"({"run_id":null,"through_input_order":0})");

  // A run with a queued input behind it: interrupted through that input.
  auto h = turn("behind");
  onPut(*h, "hold_input");
  auto sent = chat->SubmitOperation(Context::Background(), h);
  ASSERT_TRUE(sent.ok());
  AgentStatus running;
  running.RunID = "run-1";
  // The status is filled in by hand. Taking the queued input's own order as InputOrder makes the
  // interruption reach through that input, so its id comes back as cancelled. A smaller order
  // would stop short of it.
  running.InputOrder = sent->AcceptanceOrder;
  result = chat->InterruptObserved(Context::Background(), running);
  ASSERT_TRUE(result.ok()) << result.error().Message();
  EXPECT_TRUE(result->Requested);
  EXPECT_EQ(result->CancelledInputIDs, std::vector<std::string>{h->ID()});

  // The reply is well formed and decodes; its state "pending" is what the client does not accept.
  // The inner quotes are escaped because the body is a string inside the rule.
  Control(
      R"({"rules":[{"kind":"body","path":"/sessions/s1/interrupt","status":200,)"
      R"("body":"{\"cancelled_input_ids\":[],\"run_id\":null,\"state\":\"pending\",\"warnings\":[]}"}]})");
  result = chat->InterruptObserved(Context::Background(), idle);
  ASSERT_FALSE(result.ok());
  ASSERT_TRUE(As<ProtocolError>(result.error()));
  EXPECT_EQ(As<ProtocolError>(result.error())->Field, "interruption state");
  // The daemon may have acted on the interruption before giving an answer that cannot be used, so
  // the outcome is uncertain, as it is for a cancellation.
  EXPECT_TRUE(As<UncertainOutcomeError>(result.error()));
}

}  // namespace
}  // namespace veltra::daemon
