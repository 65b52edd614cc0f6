// The test daemon's turns as a client meets them over loopback: inputs that
// wait behind a running turn are announced with their receipts and run in
// order, one turn each, once it ends; a reset taken mid-turn tells the
// session as it is; and the cursor of every read is the event-stream
// position, so that a stream resumed from it goes on right after it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "daemon/core/chat.hpp"
#include "daemon/stream/acp.hpp"
#include "daemon/stream/stream_event.hpp"
#include "platform/json/reader.hpp"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/assistant.hpp"
#include "testdaemon/events.hpp"
#include "testdaemon/sessions.hpp"

namespace veltra::testdaemon {
namespace {

using ::testing::ElementsAre;

constexpr std::string_view kSession = "s1";

// One event as the tests compare it.
struct seenEvent {
  std::string type;
  std::string turn;
  std::string text;
  std::string input;  // an input event's receipt: its id and delivery
  std::string delivery;
  int64_t sequence = 0;
};

class TurnsTest : public testsupport::AttachedDaemonTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AttachedDaemonTest::SetUp());
    ASSERT_FALSE(
        daemon().sessions().Seed(std::string(kSession), R"({"kind":"new","workspace":"/w"})"));
    client = daemon::NewChatClient(conn, kSession);
  }

  // The live events since the last follow.
  std::vector<seenEvent> follow() {
    std::vector<seenEvent> out;
    Error err = testsupport::FollowUntilCaughtUp(
        *client, daemon(), kSession, 0, cursor, [&](daemon::StreamEvent& e) -> Error {
          if (e.Sequence == 0) return {};
          seenEvent s{e.Type, e.TurnID, e.Text, "", "", e.Sequence};
          if (e.Receipt) {
            s.input = e.Receipt->ID;
            s.delivery = e.Receipt->Delivery.value_or("");
          }
          out.push_back(std::move(s));
          return {};
        });
    EXPECT_FALSE(err) << err.Message();
    return out;
  }

  struct sent {
    std::string id;
    bool queued = false;
    int64_t order = 0;
  };
  sent submit(std::string_view prompt) {
    auto handle = client->PrepareTurn(prompt, {}, {}, false);
    EXPECT_TRUE(handle.ok()) << handle.error().Message();
    if (!handle.ok()) return {};
    auto result = client->SubmitOperation(Context::Background(), *handle);
    EXPECT_TRUE(result.ok()) << result.error().Message();
    if (!result.ok()) return {};
    return {(*handle)->id, result->Queued, result->AcceptanceOrder};
  }

  void awaitIdle() {
    for (int i = 0; i < 500 && daemon().assistant().Running() > 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(daemon().assistant().Running(), 0);
  }

  // A held first turn, then two prompts that wait behind it.
  void holdTwoBehindOne() {
    TurnScript held;
    held.hold = true;
    daemon().assistant().Script({held});
    (void)follow();
    first = submit("first");
    second = submit("second");
    third = submit("third");
    EXPECT_FALSE(first.queued);
    EXPECT_TRUE(second.queued);
    EXPECT_TRUE(third.queued);
  }

  std::shared_ptr<daemon::ChatClient> client;
  int64_t cursor = -1;
  sent first, second, third;
};

std::vector<std::string> typesOf(const std::vector<seenEvent>& events) {
  std::vector<std::string> out;
  for (const seenEvent& e : events) out.push_back(e.type);
  return out;
}

TEST_F(TurnsTest, WaitingInputsAreAnnouncedAndRunInOrderOnceTheTurnEnds) {
  const std::vector<std::string> answered = {
      "turn_membership", "user",      "status", "text",
      "message",         "committed", "usage",  "turn_completed"};
  struct Case {
    std::string name;
    std::string end;  // "release", or "interrupt" through an input's order
    int through = 0;  // 1: the held turn's input, 2: the first waiting one too
    std::vector<std::string> answers;
  };
  const std::vector<Case> cases = {
      {"released", "release", 0, {"You said: first", "You said: second", "You said: third"}},
      {"interrupted", "interrupt", 1, {"You said: second", "You said: third"}},
      {"interrupted with the first waiting one", "interrupt", 2, {"You said: third"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    holdTwoBehindOne();
    // The held turn's opening, then each waiting input's receipt.
    std::vector<seenEvent> got = follow();
    ASSERT_EQ(typesOf(got),
              (std::vector<std::string>{"turn_membership", "user", "status", "input", "input"}));
    EXPECT_EQ(got[3].input, second.id);
    EXPECT_EQ(got[3].delivery, "pending");
    EXPECT_EQ(got[4].input, third.id);
    EXPECT_EQ(got[4].delivery, "pending");
    const std::string held = got[0].turn;

    if (c.end == "release") {
      daemon().assistant().Release();
    } else {
      auto status = client->GetStatus(Context::Background());
      ASSERT_TRUE(status.ok()) << status.error().Message();
      status->InputOrder = c.through == 1 ? first.order : second.order;
      auto stopped = client->InterruptObserved(Context::Background(), *status);
      ASSERT_TRUE(stopped.ok()) << stopped.error().Message();
      EXPECT_TRUE(stopped->Requested);
      if (c.through == 2) {
        EXPECT_THAT(stopped->CancelledInputIDs, ElementsAre(second.id));
      } else {
        EXPECT_TRUE(stopped->CancelledInputIDs.empty());
      }
    }
    awaitIdle();
    got = follow();
    // The held turn ends without an idle status, each input that still
    // waits runs a whole turn of its own, and only then is the session idle.
    std::vector<std::string> want =
        c.end == "release"
            ? std::vector<std::string>{"text", "message", "committed", "usage", "turn_completed"}
            : std::vector<std::string>{"usage", "turn_completed"};
    const int runs = c.through == 2 ? 1 : 2;  // the inputs left waiting
    for (int i = 0; i < runs; ++i) want.insert(want.end(), answered.begin(), answered.end());
    want.push_back("status");
    EXPECT_EQ(typesOf(got), want);

    std::vector<std::string> answers;
    std::vector<std::string> turns{held};
    for (const seenEvent& e : got) {
      if (e.type == "message") answers.push_back(e.text);
      if (e.type == "turn_membership") turns.push_back(e.turn);
    }
    EXPECT_EQ(answers, c.answers);
    std::vector<std::string> distinct = turns;
    std::sort(distinct.begin(), distinct.end());
    EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end())
        << ::testing::PrintToString(turns);
    EXPECT_FALSE(daemon().sessions().Pending(std::string(kSession), second.id));
    EXPECT_FALSE(daemon().sessions().Pending(std::string(kSession), third.id));
    auto status = client->GetStatus(Context::Background());
    ASSERT_TRUE(status.ok()) << status.error().Message();
    EXPECT_TRUE(status->Idle);
    EXPECT_FALSE(status->RunID.has_value());
  }
}

// What a client that opens the stream mid-turn is told: the phase and run
// of the status read, and the inputs still waiting.
TEST_F(TurnsTest, AResetMidTurnTellsTheSessionAsItIs) {
  holdTwoBehindOne();
  (void)follow();
  auto status = client->GetStatus(Context::Background());
  ASSERT_TRUE(status.ok()) << status.error().Message();
  ASSERT_TRUE(status->Running);
  ASSERT_TRUE(status->RunID.has_value());

  auto fresh = daemon::NewChatClient(conn, kSession);
  int64_t at = -1;
  std::optional<daemon::AgentStatus> told;
  Error err = testsupport::FollowUntilCaughtUp(*fresh, daemon(), kSession, 20, at,
                                               [&](daemon::StreamEvent& e) -> Error {
                                                 if (e.Snapshot) told = e.Snapshot->Status;
                                                 return {};
                                               });
  ASSERT_FALSE(err) << err.Message();
  ASSERT_TRUE(told.has_value());
  EXPECT_TRUE(told->Running);
  EXPECT_EQ(told->Phase, status->Phase);
  EXPECT_EQ(told->RunID, status->RunID);

  // The document reads its text where it stands: the text outlives it.
  const std::string snapshot = daemon().events().SnapshotJSON(std::string(kSession));
  auto record = json::Parse(snapshot);
  ASSERT_TRUE(record.ok());
  std::vector<std::string> waiting;
  for (json::Value in : record->Root().Find("pending_inputs")->Elements()) {
    waiting.push_back(*in.Find("id")->GetString());
  }
  EXPECT_THAT(waiting, ElementsAre(second.id, third.id));
  EXPECT_EQ(*record->Root().Find("input_order")->GetInt64(), third.order);

  daemon().assistant().Release();
  awaitIdle();
}

// The cursor of the session read, the status read and the list row is where
// the stream stands; a client that resumes from it gets what follows at
// once, not a reset.
TEST_F(TurnsTest, ReadCursorsAreTheStreamPosition) {
  submit("one");
  submit("two");
  const Sessions::Cursor stream = daemon().events().Cursor(std::string(kSession));
  ASSERT_GT(stream.sequence, 0);

  auto cursorOf = [](json::Value v) {
    Sessions::Cursor c;
    auto cur = v.Find("cursor");
    EXPECT_TRUE(cur.has_value());
    if (!cur) return c;
    c.generation = cur->Find("generation")->GetString().value_or("");
    c.sequence = cur->Find("sequence")->GetInt64().value_or(-1);
    return c;
  };
  struct Read {
    std::string name;
    std::string path;
    bool listed;
  };
  for (const Read& r : std::vector<Read>{{"session", "/sessions/s1", false},
                                         {"status", "/sessions/s1/status", false},
                                         {"list row", "/sessions?scope=all", true}}) {
    SCOPED_TRACE(r.name);
    const std::string body = RawGet(conn.get(), r.path);
    auto doc = json::Parse(body);
    ASSERT_TRUE(doc.ok()) << body;
    SCOPED_TRACE(body);
    json::Value v = doc->Root();
    if (r.listed) {
      auto items = v.Find("items");
      ASSERT_TRUE(items.has_value());
      std::optional<json::Value> row;
      for (json::Value e : items->Elements()) row = e;
      ASSERT_TRUE(row.has_value());
      v = *row;
    }
    const Sessions::Cursor c = cursorOf(v);
    EXPECT_EQ(c.generation, stream.generation);
    EXPECT_EQ(c.sequence, stream.sequence);
  }

  // A new client resumes from the session read's cursor.
  auto session = client->GetSession(Context::Background());
  ASSERT_TRUE(session.ok()) << session.error().Message();
  ASSERT_TRUE(session->Cursor.has_value());
  auto resumed = daemon::NewChatClient(conn, kSession);
  daemon::SeedCursor(*resumed, session->Cursor->Generation, session->Cursor->Sequence);
  submit("three");
  int64_t at = session->Cursor->Sequence;
  std::vector<std::string> types;
  std::vector<int64_t> sequences;
  Error err = testsupport::FollowUntilCaughtUp(*resumed, daemon(), kSession, 0, at,
                                               [&](daemon::StreamEvent& e) -> Error {
                                                 types.push_back(e.Type);
                                                 sequences.push_back(e.Sequence);
                                                 return {};
                                               });
  ASSERT_FALSE(err) << err.Message();
  ASSERT_FALSE(types.empty());
  EXPECT_EQ(std::count(types.begin(), types.end(), "reset"), 0) << ::testing::PrintToString(types);
  EXPECT_EQ(sequences.front(), session->Cursor->Sequence + 1);
  EXPECT_EQ(types.front(), "turn_membership");
}

}  // namespace
}  // namespace veltra::testdaemon
