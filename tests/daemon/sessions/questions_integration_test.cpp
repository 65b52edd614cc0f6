// Question sets and queued-input edits of a chat client against the test
// daemon: listing open sets, answering and dismissing them with the revision
// seen, and holding, releasing, editing and dropping a queued input.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "daemon/core/chat.hpp"
#include "daemon/core/errors.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "daemon/sessions/questions.hpp"
#include "platform/base64.hpp"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/questions.hpp"
#include "testdaemon/sessions.hpp"

namespace veltra::daemon {
namespace {

// Every test starts with a client bound to the seeded session s1. The tests call the question and
// queued-input functions through that client and then look at the state the test daemon kept.
class QuestionsTest : public testsupport::AttachedDaemonTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AttachedDaemonTest::SetUp());
    ASSERT_FALSE(daemon().sessions().Seed("s1", R"({"kind":"new","workspace":"/w"})"));
    chat = NewChatClient(conn, "s1");
  }

  // Makes the daemon answer the next request with this method and path by a given status and body.
  // The count of 1 uses the rule up after one reply, so each case of a table meets its own answer
  // and not the one before.
  void replyWith(std::string method, std::string path, int status, std::string body) {
    testdaemon::FaultRule rule;
    rule.kind = testdaemon::FaultKind::kBody;
    rule.method = std::move(method);
    rule.path = std::move(path);
    rule.status = status;
    rule.body = std::move(body);
    rule.count = 1;
    daemon().AddFault(std::move(rule));
  }

  std::shared_ptr<ChatClient> chat;
};

// Of the four sets only set1 and set4 are both open and in s1: set2 is already answered and set3
// belongs to s2. The fifth value of each is its revision, which the later calls must repeat to
// settle the set.
TEST_F(QuestionsTest, OpenSetsAreListedAndSettledAtTheRevisionSeen) {
  daemon().questions().Add({"set1", "s1", "First", "open", 0, "s7", {}});
  daemon().questions().Add({"set2", "s1", "Second", "answered", 3, std::nullopt, {}});
  daemon().questions().Add({"set3", "s2", "Elsewhere", "open", 1, std::nullopt, {}});
  daemon().questions().Add({"set4", "s1", "Fourth", "open", 2, std::nullopt, {}});

  auto sets = ListQuestions(Context::Background(), *chat);
  ASSERT_TRUE(sets.ok()) << sets.error().Message();
  ASSERT_EQ(sets->size(), 2u);
  const QuestionSet& first = (*sets)[0];
  EXPECT_EQ(first.ID, "set1");
  EXPECT_EQ(first.Title, "First");
  EXPECT_EQ(first.TargetSessionID, "s7");
  EXPECT_FALSE(first.SettledAt);
  // The Add calls give no question text, so the question and its options checked here are the ones
  // the test daemon supplies.
  ASSERT_EQ(first.Questions.size(), 1u);
  EXPECT_EQ(first.Questions[0].Question, "Which colour?");
  ASSERT_EQ(first.Questions[0].Options.size(), 2u);
  EXPECT_EQ(first.Questions[0].Options[1].Label, "blue");
  EXPECT_EQ(first.Questions[0].Recommended, std::vector<int64_t>{0});
  EXPECT_FALSE((*sets)[1].TargetSessionID);

  // Revision 0 is sent as it is, with where the answer comes from.
  auto answered = AnswerQuestions(Context::Background(), *chat, "set1", 0,
                                  {{"q1", json::RawValue{R"({"selected":["red"]})"}}});
  ASSERT_TRUE(answered.ok()) << answered.error().Message();
  // Settling a set moves its revision on, here from 0 to 1, so a client that still holds the old
  // number can no longer settle it.
  EXPECT_EQ(answered->Status, "answered");
  EXPECT_EQ(answered->Revision, 1);
  EXPECT_EQ(daemon().questions().LastSettlement("set1"),
            R"({"answers":{"q1":{"selected":["red"]}},"revision":0,"via":"terminal"})");

  // An empty reason is left out.
  auto dismissed = DismissQuestions(Context::Background(), *chat, "set4", 2, "");
  ASSERT_TRUE(dismissed.ok()) << dismissed.error().Message();
  EXPECT_EQ(dismissed->Status, "dismissed");
  EXPECT_EQ(daemon().questions().LastSettlement("set4"), R"({"revision":2,"via":"terminal"})");

  // A revision that is not the set's is the daemon's refusal.
  daemon().questions().Add({"set5", "s1", "Fifth", "open", 4, std::nullopt, {}});
  // The set is at revision 4 and the call claims 3. The client passes this on without a check of
  // its own, and the conflict comes back as an APIError with status 409.
  auto stale = DismissQuestions(Context::Background(), *chat, "set5", 3, "not now");
  ASSERT_FALSE(stale.ok());
  const auto* api = As<APIError>(stale.error());
  ASSERT_TRUE(api) << stale.error().Message();
  EXPECT_EQ(api->StatusCode, 409);

  // Listing again shows the effect of all three calls: set1 and set4 are settled and gone, while
  // the refused dismissal left set5 open.
  auto open = ListQuestions(Context::Background(), *chat);
  ASSERT_TRUE(open.ok());
  ASSERT_EQ(open->size(), 1u);
  EXPECT_EQ((*open)[0].ID, "set5");
}

// Without a connection the list is empty and the call succeeds, so a caller need not treat a
// detached client as a failure. The log is cleared first because attaching the fixture has already
// sent requests.
TEST_F(QuestionsTest, AClientWithoutConnectionListsNothing) {
  ChatClient detached(nullptr, "s1", "cli-0");
  daemon().ClearRequests();
  auto sets = ListQuestions(Context::Background(), detached);
  ASSERT_TRUE(sets.ok()) << sets.error().Message();
  EXPECT_TRUE(sets->empty());
  EXPECT_TRUE(daemon().Requests().empty());
}

// Follows one input through its whole course, and the order matters: it is held before the edit,
// released after it, and cancelled last, since a cancelled input is no longer in the queue.
TEST_F(QuestionsTest, AQueuedInputIsHeldEditedReleasedAndDropped) {
  daemon().questions().Queue("s1", "in1");
  auto lease = HoldQueuedInput(Context::Background(), *chat, "in1");
  ASSERT_TRUE(lease.ok()) << lease.error().Message();
  // The lease is given in milliseconds, so 30000 is a hold of 30 seconds.
  EXPECT_EQ(*lease, 30000);
  EXPECT_TRUE(daemon().questions().Held("s1", "in1"));

  ImageAttachment png;
  png.MimeType = "image/png";
  png.Data = Base64Encode("png-1");
  ImageAttachment jpeg;
  jpeg.MimeType = "image/jpeg";
  jpeg.Data = Base64Encode("jpeg-2");
  Error err = EditQueuedInput(Context::Background(), *chat, "in1", "new text", {png, jpeg}, {});
  ASSERT_FALSE(err) << err.Message();
  auto edit = daemon().questions().LastEdit("s1", "in1");
  ASSERT_TRUE(edit);
  EXPECT_NE(edit->find(R"("kind":"message")"), std::string::npos) << *edit;
  EXPECT_NE(edit->find(R"("text":"new text")"), std::string::npos) << *edit;
  // Empty pastes are left out of the body altogether, not sent as an empty list.
  EXPECT_EQ(edit->find("pastes"), std::string::npos) << *edit;
  // Both images were uploaded before the edit, under the references it names.
  size_t uploads = 0;
  // The part of each upload path after the prefix is the image's reference. It must appear in the
  // edit body, otherwise the edit would name an image that was never stored.
  for (const auto& r : daemon().Requests()) {
    if (r.method == "PUT" && r.path.starts_with("/sessions/s1/uploads/")) {
      ++uploads;
      EXPECT_NE(edit->find(r.path.substr(std::string("/sessions/s1/uploads/").size())),
                std::string::npos);
    }
  }
  // The checks inside the loop would pass if no upload had been sent at all, so the number is
  // checked as well: one for each image.
  EXPECT_EQ(uploads, 2u);

  // These calls return an Error that is false on success, so EXPECT_FALSE means that the call
  // worked.
  EXPECT_FALSE(ReleaseQueuedInput(Context::Background(), *chat, "in1"));
  EXPECT_FALSE(daemon().questions().Held("s1", "in1"));
  EXPECT_FALSE(CancelQueuedInput(Context::Background(), *chat, "in1"));
  EXPECT_FALSE(daemon().questions().Queued("s1", "in1"));
}

TEST_F(QuestionsTest, AFailedUploadStopsTheEdit) {
  daemon().questions().Queue("s1", "in1");
  // The path ends in a wildcard because the reference of an upload is not known beforehand. Every
  // upload to s1 is refused with 413.
  Control(R"({"rules":[{"kind":"problem","method":"PUT","path":"/sessions/s1/uploads/*",)"
          R"("status":413,"code":"too_large","detail":"too large"}]})");
  ImageAttachment png;
  png.MimeType = "image/png";
  png.Data = Base64Encode("png-1");
  daemon().ClearRequests();
  Error err = EditQueuedInput(Context::Background(), *chat, "in1", "t", {png, png}, {});
  ASSERT_TRUE(err);
  EXPECT_TRUE(As<APIError>(err)) << err.Message();
  // Images are uploaded before the edit is posted, and the first failure ends the call. With no
  // edit sent, the queued input keeps its old content and never refers to an image the daemon
  // refused.
  EXPECT_EQ(daemon().RequestCount("POST", "/sessions/s1/inputs/in1/edit"), 0u);
  EXPECT_FALSE(daemon().questions().LastEdit("s1", "in1"));
}

// The replies here are well-formed JSON whose status or content breaks what the client expects.
// Each must be turned into an error that names the field at fault.
TEST_F(QuestionsTest, QueuedInputRepliesAreChecked) {
  const std::string hold = "/sessions/s1/inputs/in1/hold";
  const std::string edit = "/sessions/s1/inputs/in1/edit";
  // An input record whose id is in9, while the edit is made to in1. The mismatch in identity is
  // what the last case must report.
  const std::string input =
      R"({"acceptance_order":1,"accepted_at":"2026-01-02T03:04:05Z","admission":"accepted",)"
      R"("blocking_reason":null,"client_id":null,"delivery":"pending","http_status":202,)"
      R"("id":"in9","kind":"message","problem":null,"session_id":"s1",)"
      R"("transcript_position":null,"turn":null})";
  struct Case {
    std::string name;
    std::string method, path;
    int status;
    std::string body;
    std::string field;  // the invalid field; empty for a refused status
  };
  // A lease of 0 is treated like a missing one, as it would leave no time to edit. A release must
  // not be answered with 200, even when the body is an empty object.
  const Case cases[] = {
      {"a lease of 0", "POST", hold, 200, R"({"lease_ms":0})", "lease_ms"},
      {"no lease", "POST", hold, 200, R"({})", "lease_ms"},
      {"a release answered 200", "DELETE", hold, 200, "{}", "status"},
      {"an edit reply for another input", "POST", edit, 200, R"({"input":)" + input + "}",
       "input identity"},
  };
  daemon().questions().Queue("s1", "in1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    replyWith(c.method, c.path, c.status, c.body);
    Error err;
    // Hold and release share one path and differ only in the method, POST or DELETE, so both are
    // needed to pick the call. The remaining path is the edit.
    if (c.path == hold && c.method == "POST") {
      err = HoldQueuedInput(Context::Background(), *chat, "in1").error();
    } else if (c.path == hold) {
      err = ReleaseQueuedInput(Context::Background(), *chat, "in1");
    } else {
      err = EditQueuedInput(Context::Background(), *chat, "in1", "t", {}, {});
    }
    ASSERT_TRUE(err);
    // The daemon did answer, so the change may have taken effect although the reply cannot be
    // used. The error therefore has to yield both types: the uncertain outcome for the caller, and
    // the ProtocolError with the exact field.
    EXPECT_TRUE(As<UncertainOutcomeError>(err)) << err.Message();
    const auto* p = As<ProtocolError>(err);
    ASSERT_TRUE(p) << err.Message();
    EXPECT_EQ(p->Field, c.field);
  }
}

}  // namespace
}  // namespace veltra::daemon
