// A committed input's turn as a ChatClient meets it on the session's event
// stream: the test daemon publishes the input's membership, the user's entry,
// the running status, the answer's text and entry, the commit, the usage, the
// turn's completion and the idle status, and for an input that waits only
// its receipt.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "daemon/core/chat.hpp"
#include "daemon/core/errors.hpp"
#include "daemon/stream/event_stream.hpp"
#include "daemon/stream/stream_event.hpp"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/events.hpp"
#include "testdaemon/sessions.hpp"

namespace veltra::daemon {
namespace {

using ::testing::ElementsAre;

constexpr std::string_view kSession = "s1";

// One event as the test reads it back.
struct seen {
  std::string type;
  int64_t sequence = 0;
  std::string operation;
  std::string turn;
  std::string text;
  std::vector<std::string> submissions;
  std::string outcome;
  std::string delivery;  // the receipt's, for membership events
  std::string phase;     // the status's, for status events
};

seen record(const StreamEvent& e) {
  seen s{e.Type, e.Sequence, e.OperationID, e.TurnID, e.Text, e.SubmissionIDs, e.Outcome, {}, {}};
  if (e.Receipt && e.Receipt->Delivery) s.delivery = *e.Receipt->Delivery;
  if (e.Status && e.Status->Phase) s.phase = *e.Status->Phase;
  return s;
}

class TurnAnswerTest : public testsupport::AttachedDaemonTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AttachedDaemonTest::SetUp());
    ASSERT_FALSE(
        daemon().sessions().Seed(std::string(kSession), R"({"kind":"new","workspace":"/w"})"));
    client = NewChatClient(conn, kSession);
  }

  // Follows the stream until it has caught up, keeping the live events:
  // those of a reset snapshot have no sequence.
  std::vector<seen> follow() {
    std::vector<seen> out;
    Error err = testsupport::FollowUntilCaughtUp(*client, daemon(), kSession, 0, cursor,
                                                 [&](StreamEvent& e) -> Error {
                                                   if (e.Sequence > 0) out.push_back(record(e));
                                                   return {};
                                                 });
    EXPECT_FALSE(err) << err.Message();
    return out;
  }

  std::shared_ptr<ChatClient> client;
  int64_t cursor = -1;  // where follow left the client's cursor
};

TEST_F(TurnAnswerTest, CommittedInputsTurnFollowsTheCursor) {
  struct Case {
    std::string name;
    bool continueTurn = false;
    bool held = false;  // earlier work runs: the input waits, announced, no turn
    std::vector<std::string> types;
  };
  const std::vector<Case> cases = {
      {"message",
       false,
       false,
       {"turn_membership", "user", "status", "text", "message", "committed", "usage",
        "turn_completed", "status"}},
      {"continue", true, false, {"turn_membership", "status", "usage", "turn_completed", "status"}},
      {"queued", false, true, {"input"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetStream(*client);
    cursor = -1;
    EXPECT_EQ(follow().size(), 0u);  // the reset batch alone: the cursor
    const int64_t before = daemon().events().Sequence(std::string(kSession));
    if (c.held) {
      Control(fmt::format(R"({{"rules":[{{"kind":"hold_input","path":"/sessions/{}/inputs/*"}}]}})",
                          kSession));
    }
    auto handle = client->PrepareTurn("what is two and two?", {}, {}, c.continueTurn);
    ASSERT_TRUE(handle.ok()) << handle.error().Message();
    auto sent = client->SubmitOperation(Context::Background(), *handle);
    ASSERT_TRUE(sent.ok()) << sent.error().Message();
    EXPECT_EQ(sent->Queued, c.held);

    std::vector<seen> got = follow();
    std::vector<std::string> types;
    for (const seen& s : got) types.push_back(s.type);
    ASSERT_EQ(types, c.types);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].sequence, before + 1 + int64_t(i));
    if (c.held) {
      // Its receipt, still waiting.
      EXPECT_EQ(got.front().operation, (*handle)->id);
      EXPECT_EQ(got.front().delivery, "pending");
      continue;
    }

    const seen& member = got.front();
    EXPECT_EQ(member.operation, (*handle)->id);
    EXPECT_EQ(member.delivery, "committed");
    EXPECT_FALSE(member.turn.empty());
    EXPECT_THAT(member.submissions, ElementsAre((*handle)->id));
    // The turn runs, and the session is idle again only after the
    // completion.
    const auto running =
        std::find_if(got.begin(), got.end(), [](const seen& s) { return s.type == "status"; });
    ASSERT_NE(running, got.end());
    EXPECT_NE(running->phase, "idle");
    EXPECT_EQ(got.back().phase, "idle");
    const seen& done = got[got.size() - 2];
    EXPECT_EQ(done.turn, member.turn);
    EXPECT_THAT(done.submissions, ElementsAre((*handle)->id));
    EXPECT_EQ(done.outcome, OutcomeCompleted);
    if (!c.continueTurn) {
      // The user's entry carries the input, the answer the turn.
      EXPECT_EQ(got[1].operation, (*handle)->id);
      EXPECT_EQ(got[1].text, "what is two and two?");
      EXPECT_EQ(got[3].turn, member.turn);
      EXPECT_EQ(got[3].text, "You said: what is two and two?");
    }
  }
}

// What the demo's probe does: the stream stays open, the prompt is sent from
// another thread once the stream has caught up, and the handler ends the
// stream at the completion of its own input's turn.
TEST_F(TurnAnswerTest, HeldStreamDeliversTheAnswerLive) {
  daemon().events().SetHold(std::string(kSession), true);
  auto handle = client->PrepareTurn("hello", {}, {}, false);
  ASSERT_TRUE(handle.ok()) << handle.error().Message();
  const std::string input = (*handle)->id;

  std::thread sender;
  Result<SendResult> sent = New("not sent");
  std::vector<std::string> texts;
  bool completed = false;
  const Error finished = New("turn finished");
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(10));
  Error err = StreamReady(
      ctx, *client,
      [&](StreamEvent& e) -> Error {
        if (e.Type == EventText) texts.push_back(e.Text);
        if (e.Type == EventTurnCompleted && e.SubmissionIDs == std::vector<std::string>{input}) {
          completed = true;
          return finished;
        }
        return {};
      },
      [&] {
        sender =
            std::thread([&] { sent = client->SubmitOperation(Context::Background(), *handle); });
      });
  if (sender.joinable()) sender.join();
  cancel();
  ASSERT_TRUE(sent.ok()) << sent.error().Message();
  EXPECT_TRUE(completed) << err.Message();
  EXPECT_TRUE(Is(err, finished)) << err.Message();
  EXPECT_THAT(texts, ElementsAre("You said: hello"));
}

}  // namespace
}  // namespace veltra::daemon
