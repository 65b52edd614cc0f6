// The test daemon's scripted assistant as a ChatClient meets it: each
// script's turn decodes into the events the prompt runner reads, a turn
// that takes time keeps the session running until it ends, is interrupted
// or has its input cancelled, and the control document refuses what it
// does not know.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "daemon/core/chat.hpp"
#include "daemon/stream/history.hpp"
#include "daemon/stream/stream_event.hpp"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/assistant.hpp"
#include "testdaemon/sessions.hpp"

namespace veltra::daemon {
namespace {

using testdaemon::TurnScript;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr std::string_view kSession = "s1";

// Holds copies of the event fields the tests compare, because the follow callback only lends its
// event by reference.
struct seen {
  std::string type;
  std::string turn;
  std::string text;
  std::string outcome;
};

// Each test seeds one session, attaches one client and usually goes through the same steps: queue
// a script, submit a prompt, wait for the turn if it takes time, then follow. The cursor lives in
// the fixture, so each follow reports only what was published since the one before.
class ScriptedTurnTest : public testsupport::AttachedDaemonTest {
 protected:
  void SetUp() override {
    // A fatal failure in the base SetUp returns only from that function. The wrapper stops this
    // one too, before daemon() and conn are used.
    ASSERT_NO_FATAL_FAILURE(AttachedDaemonTest::SetUp());
    ASSERT_FALSE(
        daemon().sessions().Seed(std::string(kSession), R"({"kind":"new","workspace":"/w"})"));
    client = NewChatClient(conn, kSession);
  }

  // The live events since the last follow, up to the last one published.
  std::vector<seen> follow() {
    std::vector<seen> out;
    // The cursor is handed in and left advanced, which is what makes successive calls continue
    // instead of repeating events.
    Error err = testsupport::FollowUntilCaughtUp(
        *client, daemon(), kSession, 0, cursor, [&](StreamEvent& e) -> Error {
          // Events without a positive sequence are passed over; recording them would upset the
          // exact type lists the tests compare.
          if (e.Sequence > 0) out.push_back({e.Type, e.TurnID, e.Text, e.Outcome});
          return {};
        });
    EXPECT_FALSE(err) << err.Message();
    return out;
  }

  // The turn's completion among the events.
  static const seen* completion(const std::vector<seen>& got) {
    // Returns the first completion, or null if there is none. The pointer refers into the caller's
    // vector and is invalid once that vector is reassigned.
    for (const seen& e : got) {
      if (e.type == EventTurnCompleted) return &e;
    }
    return nullptr;
  }

  // Prepares the operation and then sends it, returning the handle because cancellation needs its
  // id. Tests whose turn has no hold or delay follow directly afterwards, relying on its events
  // being published by the time this returns.
  std::shared_ptr<const OperationHandle> submit(std::string_view prompt) {
    auto handle = client->PrepareTurn(prompt, {}, {}, false);
    EXPECT_TRUE(handle.ok()) << handle.error().Message();
    auto sent = client->SubmitOperation(Context::Background(), *handle);
    EXPECT_TRUE(sent.ok()) << sent.error().Message();
    return *handle;
  }

  // Polls up to 500 times at 10 ms, so it gives up after about 5 seconds and fails. The fatal
  // assertion returns from this helper alone; the calling test goes on.
  void awaitIdle() {
    for (int i = 0; i < 500 && daemon().assistant().Running() > 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(daemon().assistant().Running(), 0);
  }

  // Whether the session shows a run.
  bool running() {
    // Asks through the client, so it checks what the daemon reports about the session and not the
    // assistant's own counter. A failed request fails the test and reads as not running.
    auto status = client->GetStatus(Context::Background());
    EXPECT_TRUE(status.ok()) << status.error().Message();
    return status.ok() && status->Running;
  }

  std::shared_ptr<ChatClient> client;
  int64_t cursor = -1;  // where follow left the client's cursor
};

TEST_F(ScriptedTurnTest, EachScriptPublishesItsTurn) {
  // message = false takes away the answer, and error adds an error event ahead of where the answer
  // would be.
  TurnScript failed;
  failed.outcome = "failed";
  failed.message = false;
  failed.error = "the model is unavailable";
  // Sets an error but leaves the outcome alone: the turn reports the error, still answers and ends
  // as "completed".
  TurnScript recovered;
  recovered.error = "overloaded";
  // Escape sequences and the CR LF must reach the client unchanged; the same string is expected in
  // the message event.
  recovered.reply = "\x1b[31mred\x1b[0m\r\n";
  TurnScript silent;
  silent.message = false;
  TurnScript interrupted;
  interrupted.outcome = "interrupted";
  interrupted.message = false;
  TurnScript delayed;
  delayed.delay_ms = 50;
  // What follows the membership: the user's entry and the running status,
  // the answer if any, then the usage, the completion and the idle status.
  const std::vector<std::string> answered = {"user",      "status", "text",           "message",
                                             "committed", "usage",  "turn_completed", "status"};
  // The answered list less its three answer events, "text", "message" and "committed": 8 types
  // become 5.
  const std::vector<std::string> unanswered = {"user", "status", "usage", "turn_completed",
                                               "status"};
  struct Case {
    std::string name;
    std::optional<TurnScript> script;  // none: the default turn
    std::vector<std::string> types;    // after the membership
    std::string text;                  // of the message
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"default", std::nullopt, answered, "You said: hi", "completed"},
      {"failed",
       failed,
       {"user", "status", "error", "usage", "turn_completed", "status"},
       "",
       "failed"},
      {"error then answer",
       recovered,
       {"user", "status", "error", "text", "message", "committed", "usage", "turn_completed",
        "status"},
       "\x1b[31mred\x1b[0m\r\n",
       "completed"},
      {"no message", silent, unanswered, "", "completed"},
      {"interrupted", interrupted, unanswered, "", "interrupted"},
      {"delayed", delayed, answered, "You said: hi", "completed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)follow();  // the cursor
    if (c.script) daemon().assistant().Script({*c.script});
    auto handle = submit("hi");
    // Must come before follow, which stops at the last event published so far. For the delayed
    // turn it could otherwise return before the answer and the completion.
    awaitIdle();
    std::vector<seen> got = follow();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front().type, EventTurnMembership);
    // The turn's id is not known beforehand, so the membership event supplies it and the later
    // events are compared with it.
    const std::string turn = got.front().turn;
    EXPECT_FALSE(turn.empty());
    std::vector<std::string> types;
    // Starts at 1 because the membership at index 0 has been checked already.
    for (size_t i = 1; i < got.size(); ++i) {
      types.push_back(got[i].type);
      // Every event that names a turn names this one (status, commit and
      // usage name none).
      if (got[i].type != "status" && got[i].type != "committed" && got[i].type != "usage") {
        EXPECT_EQ(got[i].turn, turn) << got[i].type;
      }
      // The text is compared only where a message event occurs. For turns without an answer, the
      // comparison of the type lists shows that none was published.
      if (got[i].type == EventMessage) {
        EXPECT_EQ(got[i].text, c.text);
      }
    }
    EXPECT_EQ(types, c.types);
    const seen* done = completion(got);
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->outcome, c.outcome);
    EXPECT_FALSE(running());
  }
}

// Two scripts are queued for three prompts. Each turn uses up one script, so the third finds the
// queue empty and gets the default answer, which repeats its prompt "c".
TEST_F(ScriptedTurnTest, ScriptsAreTakenInOrderThenTheDefaultReturns) {
  TurnScript first, second;
  first.reply = "one";
  second.reply = "two";
  daemon().assistant().Script({first, second});
  std::vector<std::string> replies;
  for (std::string prompt : {"a", "b", "c"}) {
    (void)follow();
    submit(prompt);
    for (const seen& e : follow()) {
      if (e.type == EventMessage) replies.push_back(e.text);
    }
  }
  EXPECT_THAT(replies, ElementsAre("one", "two", "You said: c"));
}

// Each case looks at the turn twice: while it is held, and after one of three ways to end it. The
// cursor splits the events, so the types in the table are those published after the first three.
TEST_F(ScriptedTurnTest, HeldTurnRunsUntilInterruptedOrReleased) {
  TurnScript held;
  held.hold = true;
  struct Case {
    std::string name;
    std::string end;  // "interrupt", "cancel" or "release"
    std::string cancelAnswer;
    std::vector<std::string> types;
    std::string outcome;
  };
  // Interrupting and cancelling leave the same events and outcome, without an answer. Only the
  // released turn goes on to publish its answer and completes.
  const std::vector<Case> cases = {
      {"interrupt", "interrupt", "", {"usage", "turn_completed", "status"}, "interrupted"},
      {"cancel",
       "cancel",
       "interrupt_requested",
       {"usage", "turn_completed", "status"},
       "interrupted"},
      {"release",
       "release",
       "",
       {"text", "message", "committed", "usage", "turn_completed", "status"},
       "completed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)follow();
    daemon().assistant().Script({held});
    // No awaitIdle follows here, since the held turn does not end until one of the branches below
    // ends it.
    auto handle = submit("wait");
    std::vector<seen> got = follow();
    // The membership, the user's entry and the running status so far.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].type, "user");
    EXPECT_EQ(got[2].type, "status");
    const std::string turn = got.front().turn;
    auto status = client->GetStatus(Context::Background());
    ASSERT_TRUE(status.ok()) << status.error().Message();
    EXPECT_TRUE(status->Running);
    // The run id in the status is the turn id from the membership event, so either can identify
    // the turn.
    EXPECT_EQ(status->RunID, turn);
    if (c.end == "interrupt") {
      // Takes the status read just above, the one already checked to show this turn as running.
      auto interrupted = client->InterruptObserved(Context::Background(), *status);
      ASSERT_TRUE(interrupted.ok()) << interrupted.error().Message();
    } else if (c.end == "cancel") {
      // Cancellation goes by the operation's id, not the run's. As the turn has already started,
      // the answer is that an interrupt was requested.
      auto answer = client->CancelSubmission(Context::Background(), handle->id);
      ASSERT_TRUE(answer.ok()) << answer.error().Message();
      EXPECT_EQ(*answer, c.cancelAnswer);
    } else {
      daemon().assistant().Release();
    }
    awaitIdle();
    // Reuses the vector, which is why the turn's id was copied out of it earlier. This call
    // returns only what ending the turn published.
    got = follow();
    std::vector<std::string> types;
    for (const seen& e : got) types.push_back(e.type);
    EXPECT_EQ(types, c.types);
    const seen* done = completion(got);
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->turn, turn);
    EXPECT_EQ(done->outcome, c.outcome);
    EXPECT_FALSE(running());
  }
}

// What a session read shows later: the prompt and the answer of every
// turn, in order, and no answer for an interrupted one.
TEST_F(ScriptedTurnTest, TurnsAreRecordedInTheHistory) {
  // Runs an answered, an interrupted and another answered turn, then reads them back from the
  // history instead of from live events.
  submit("first");
  TurnScript held;
  held.hold = true;
  daemon().assistant().Script({held});
  submit("cut short");
  auto status = client->GetStatus(Context::Background());
  ASSERT_TRUE(status.ok()) << status.error().Message();
  ASSERT_TRUE(client->InterruptObserved(Context::Background(), *status).ok());
  // The interrupted turn has to be over before the third prompt is sent, so that the turns do not
  // overlap.
  awaitIdle();
  submit("third");

  auto page = History(Context::Background(), *client, 0, 200);
  ASSERT_TRUE(page.ok()) << page.error().Message();
  std::vector<std::string> lines;
  std::vector<int64_t> positions;
  for (const StreamEvent& e : page->Events) {
    lines.push_back(e.Type + ": " + e.Text);
    positions.push_back(e.Position);
  }
  // Five entries for three turns: two for each answered turn and, for the interrupted one, just
  // its prompt.
  EXPECT_THAT(lines, ElementsAre("user: first", "message: You said: first", "user: cut short",
                                 "user: third", "message: You said: third"));
  // is_sorted accepts equal neighbours, so this checks that positions do not go backwards, not
  // that they are distinct.
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()))
      << ::testing::PrintToString(positions);
}

// The first turn is neither held nor delayed, so it has run by the time it is cancelled, and the
// scripted answer is still given. Without a script the same request gets "not_pending".
TEST_F(ScriptedTurnTest, ScriptedCancellationAnswerOutlivesTheTurn) {
  TurnScript shared;
  shared.cancel = "shared_running";
  daemon().assistant().Script({shared});
  auto handle = submit("x");
  auto answer = client->CancelSubmission(Context::Background(), handle->id);
  ASSERT_TRUE(answer.ok()) << answer.error().Message();
  EXPECT_EQ(*answer, "shared_running");
  // An unscripted turn that has ended: the family's own answer.
  handle = submit("y");
  // handle now belongs to the second submission, so this asks about the unscripted turn.
  answer = client->CancelSubmission(Context::Background(), handle->id);
  ASSERT_TRUE(answer.ok()) << answer.error().Message();
  EXPECT_EQ(*answer, "not_pending");
}

TEST_F(ScriptedTurnTest, ControlDocumentOverHTTP) {
  // The same document an outside test posts (or sets in the environment).
  const std::string posted = RawGet(conn.get(), "/testdaemon/assistant");
  // Compared as an exact string, so member order and spacing count. It must be read before any
  // script or prompt, while the counters are still zero.
  EXPECT_EQ(posted, R"({"queued":0,"running":0,"turns":0})");
  struct Case {
    std::string document;
    std::string error;  // empty: accepted
  };
  // Only the first document is accepted, and it shapes the replies checked at the end. The
  // refusals cover an unknown member in a turn and at the top level, a negative delay, and a
  // document that is not an object.
  const std::vector<Case> cases = {
      {R"({"turns":[{"reply":"scripted","delay_ms":0}],"default":{"reply":"always"}})", ""},
      {R"({"turns":[{"replay":"x"}]})", "assistant control: turns[0]: unknown member replay"},
      {R"({"turns":[{"delay_ms":-1}]})", "delay_ms: expected a non-negative integer"},
      {R"({"hold":true})", "unknown member hold"},
      {R"([])", "expected a JSON object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    // The documents are parsed and applied in process. A refused one does not get as far as Apply,
    // so it cannot change the scripts set by the accepted one.
    auto control = testdaemon::ParseAssistantControl(c.document);
    if (c.error.empty()) {
      ASSERT_TRUE(control.ok()) << control.error().Message();
      ASSERT_FALSE(daemon().assistant().Apply(*control));
    } else {
      ASSERT_FALSE(control.ok());
      // Matched as a substring, so a case may leave out the prefix that says where in the document
      // the error lies.
      EXPECT_THAT(control.error().Message(), HasSubstr(c.error));
    }
  }
  std::vector<std::string> replies;
  for (int i = 0; i < 2; ++i) {
    (void)follow();
    submit("p");
    for (const seen& e : follow()) {
      if (e.type == EventMessage) replies.push_back(e.text);
    }
  }
  // The first prompt uses up the one queued turn. The second finds the queue empty and gets the
  // document's own default in place of the usual "You said: p".
  EXPECT_THAT(replies, ElementsAre("scripted", "always"));
}

}  // namespace
}  // namespace veltra::daemon
