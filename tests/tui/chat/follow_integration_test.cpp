#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "daemon/core/chat.hpp"
#include "daemon/stream/history.hpp"
#include "support/chat_loop.hpp"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/assistant.hpp"
#include "testdaemon/events.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chat/detail/probe.hpp"
#include "tui/transcript/marks.hpp"

namespace veltra::chat {
namespace {

using namespace std::chrono_literals;

std::string shown(const chatRecord& chat) {
  std::string out;
  for (const std::string& r : chat.frameLines) out += transcript::rowText(r) + "\n";
  return out;
}

size_t count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class ChatFollow : public testsupport::AttachedDaemonTest {};

TEST_F(ChatFollow, SubscribesToTheSessionAndFollowsATurn) {
  ASSERT_FALSE(daemon().sessions().Seed("s1", R"({"kind":"new","workspace":"/w"})"));
  auto client = daemon::NewChatClient(conn, "s1");
  auto session = client->GetSession(Context::Background());
  ASSERT_TRUE(session.ok()) << session.error().Message();

  chatRecord chat = probe::Record(NewChatModel(*session, client));
  chat.SetSize(100, 40);
  loop l(chat);
  l.run(chat.Init());
  // The first status reply arrives and the subscription is made.
  ASSERT_TRUE(l.until([&] { return chat.statusPoll > 0; }));

  for (const std::string prompt : {"first question", "second question"}) {
    ASSERT_TRUE(client->Send(Context::Background(), prompt, {}).ok());
    ASSERT_TRUE(l.until([&] {
      return shown(chat).find("You said: " + prompt) != std::string::npos;
    })) << shown(chat)
        << " live [" << chat.transcript.activeText << "] due " << chat.liveDue << " stopped "
        << chat.streamStopped << " entries " << chat.History->Entries().size();
  }
  // Once the last turn's idle status is in, what the user sees: each prompt
  // and its answer once, in order, and a chat at rest.
  ASSERT_TRUE(l.until([&] { return chat.Status.Idle && !chat.Status.Running; })) << shown(chat);
  EXPECT_FALSE(chat.streamStopped);
  const std::string screen = shown(chat);
  for (const std::string prompt : {"first question", "second question"}) {
    EXPECT_EQ(count(screen, prompt), 2u) << screen;  // the prompt's row and the answer
    EXPECT_EQ(count(screen, "You said: " + prompt), 1u) << screen;
  }
  EXPECT_LT(screen.find("first question"), screen.find("You said: first question"));
  EXPECT_LT(screen.find("You said: first question"), screen.find("second question"));
  EXPECT_LT(screen.find("second question"), screen.find("You said: second question"));
  EXPECT_EQ(screen.find("thinking"), std::string::npos) << screen;
  EXPECT_GT(chat.statusRevision, 0u);  // live events raised it
  EXPECT_TRUE(chat.Notices.Items.empty());
}

// A chat opened while a turn runs, and one whose stream starts over (a new
// generation) while it runs, show the turn running, and its answer once
// when it ends.
TEST_F(ChatFollow, MidTurnTheChatShowsTheTurnRunningThenItsAnswerOnce) {
  for (const bool reconnect : {false, true}) {
    SCOPED_TRACE(reconnect ? "reconnected" : "opened");
    const std::string id = reconnect ? "s-reconnected" : "s-opened";
    ASSERT_FALSE(daemon().sessions().Seed(id, R"({"kind":"new","workspace":"/w"})"));
    auto client = daemon::NewChatClient(conn, id);
    testdaemon::TurnScript held;
    held.hold = true;
    daemon().assistant().Script({held});
    if (!reconnect) {
      ASSERT_TRUE(client->Send(Context::Background(), "a long question", {}).ok());
    }

    auto session = client->GetSession(Context::Background());
    ASSERT_TRUE(session.ok()) << session.error().Message();
    chatRecord chat = probe::Record(NewChatModel(*session, client));
    chat.SetSize(100, 40);
    loop l(chat);
    l.run(chat.Init());
    // The status reply and the stream's reset are both in.
    ASSERT_TRUE(l.until([&] { return chat.statusPoll > 0 && chat.statusRevision > 0; }));
    if (reconnect) {
      ASSERT_TRUE(client->Send(Context::Background(), "a long question", {}).ok());
      ASSERT_TRUE(l.until([&] {
        return chat.Status.Running && shown(chat).find("a long question") != std::string::npos;
      })) << shown(chat);
      // The stream ends and starts over from a reset; nothing else is
      // published while the turn is held, so the reset alone moves the
      // revision.
      const uint64_t before = chat.statusRevision;
      daemon().events().NewGeneration(id);
      daemon().events().ReleaseHeld();
      ASSERT_TRUE(l.until([&] { return chat.statusRevision > before; }));
      EXPECT_GE(daemon().events().Queries(id).size(), 2u);
    }
    // The snapshot's history follows its reset.
    ASSERT_TRUE(l.until([&] { return shown(chat).find("a long question") != std::string::npos; }))
        << shown(chat);
    EXPECT_TRUE(chat.Status.Running);
    EXPECT_FALSE(chat.Status.Idle);

    daemon().assistant().Release();
    ASSERT_TRUE(l.until([&] {
      return chat.Status.Idle && shown(chat).find("You said: a long question") != std::string::npos;
    })) << shown(chat);
    const std::string screen = shown(chat);
    EXPECT_EQ(count(screen, "You said: a long question"), 1u) << screen;
    EXPECT_EQ(count(screen, "a long question"), 2u) << screen;  // the prompt's row and the answer
  }
}

// A turn larger than an event-stream frame (though within what the chat's
// transcript holds): the prompt's and the answer's entries come by content
// reference and the answer's text in several deltas; the chat shows the
// answer once, whole, and follows on without a reconnect.
TEST_F(ChatFollow, ATurnLargerThanAFrameIsShownOnceAndWhole) {
  ASSERT_FALSE(daemon().sessions().Seed("s1", R"({"kind":"new","workspace":"/w"})"));
  auto client = daemon::NewChatClient(conn, "s1");
  auto session = client->GetSession(Context::Background());
  ASSERT_TRUE(session.ok()) << session.error().Message();
  chatRecord chat = probe::Record(NewChatModel(*session, client));
  chat.SetSize(100, 40);
  loop l(chat);
  l.run(chat.Init());
  ASSERT_TRUE(l.until([&] { return chat.statusPoll > 0; }));

  std::string prompt = "big prompt\n";
  while (prompt.size() < (5 << 18)) prompt += "a \"quoted\" line\twith <markup> & more\n";
  prompt += "the last line";
  ASSERT_TRUE(client->Send(Context::Background(), prompt, {}).ok());
  ASSERT_TRUE(l.until([&] {
    return chat.Status.Idle && !chat.Status.Running &&
           shown(chat).find("the last line") != std::string::npos;
  })) << shown(chat).substr(0, 2000)
      << " idle " << chat.Status.Idle << " running " << chat.Status.Running << " stopped "
      << chat.streamStopped << " entries " <<
      [&] {
        std::string sizes;
        for (const auto& e : chat.History->Entries()) sizes += std::to_string(e.Text.size()) + " ";
        return sizes;
      }()
      << " notices " << (chat.Notices.Items.empty() ? "" : chat.Notices.Items[0].Message);
  EXPECT_FALSE(chat.streamStopped);
  EXPECT_TRUE(chat.Notices.Items.empty())
      << (chat.Notices.Items.empty() ? "" : chat.Notices.Items[0].Message);
  size_t answers = 0;
  for (const transcript::HistoryEntry& e : chat.History->Entries()) {
    if (!e.Text.starts_with("You said: ")) continue;
    ++answers;
    EXPECT_EQ(e.Text.size(), prompt.size() + 10);
    EXPECT_TRUE(e.Text == "You said: " + prompt);
  }
  EXPECT_EQ(answers, 1u);
  int streams = 0;
  for (const auto& r : daemon().Requests()) streams += r.path == "/sessions/s1/events" ? 1 : 0;
  EXPECT_EQ(streams, 1);
}

// A session whose history refers to content that cannot be read: the chat
// says so, with the error's text, for as long as the read fails, and goes
// on retrying; once the content can be read the history shows and the
// notice goes.
TEST_F(ChatFollow, AHistoryThatCannotBeReadIsShownAsAFailureUntilItIsRead) {
  ASSERT_FALSE(daemon().sessions().Seed("s1", R"({"kind":"new","workspace":"/w"})"));
  auto entry = [](std::string_view id, int position, std::string_view kind,
                  std::string_view content) {
    return fmt::format(R"({{"checkpoint_id":null,"content":{},"content_complete":true,)"
                       R"("created_at":"2024-05-01T12:00:00Z","id":"{}","input_id":null,)"
                       R"("kind":"{}","phase":null,"position":{},"tool":null,"turn_id":"run-1"}})",
                       content, id, kind, position);
  };
  const std::string answer = "the long answer";
  ASSERT_FALSE(daemon().Histories().SetEntries(
      "s1", {entry("e1", 1, "user", R"([{"kind":"text","text":"the question"}])"),
             entry("e2", 2, "assistant",
                   fmt::format(R"([{{"kind":"reference","reference":{{"bytes":{},)"
                               R"("field":"text","url":"/sessions/s1/history/e2"}}}}])",
                               answer.size()))}));
  daemon().Histories().SetContent("s1", "e2", "text", answer);
  Control(R"({"rules":[{"kind":"problem","method":"GET","path":"/sessions/s1/history/content",)"
          R"("status":503,"code":"store_unavailable","detail":"the \u001b[31mstore is down"}]})");

  auto client = daemon::NewChatClient(conn, "s1");
  auto session = client->GetSession(Context::Background());
  ASSERT_TRUE(session.ok()) << session.error().Message();
  chatRecord chat = probe::Record(NewChatModel(*session, client));
  chat.SetSize(100, 40);
  loop l(chat);
  l.run(chat.Init());
  auto noticeShown = [&] {
    for (const chrome::Notice& n : chat.Notices.Items) {
      if (n.Error && n.Message.starts_with("The session's history could not be read: ")) {
        return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(l.until(noticeShown)) << shown(chat);
  ASSERT_EQ(chat.Notices.Items.size(), 1u);
  const std::string& notice = chat.Notices.Items[0].Message;
  EXPECT_NE(notice.find("store is down"), std::string::npos) << notice;
  EXPECT_EQ(notice.find('\x1b'), std::string::npos) << notice;
  EXPECT_FALSE(chat.streamStopped);
  // A second failed try keeps one notice.
  const int tries = static_cast<int>(daemon().RequestCount("GET", "/sessions/s1/history/content"));
  ASSERT_TRUE(l.until([&] {
    return static_cast<int>(daemon().RequestCount("GET", "/sessions/s1/history/content")) > tries;
  }));
  EXPECT_EQ(chat.Notices.Items.size(), 1u);

  Control(R"({"clear":true})");
  ASSERT_TRUE(l.until([&] { return shown(chat).find(answer) != std::string::npos; }))
      << shown(chat);
  EXPECT_FALSE(noticeShown());
  EXPECT_NE(shown(chat).find("the question"), std::string::npos);
}

// A turn larger than the chat's whole transcript budget (2 MiB): while the
// view follows, the store keeps neither the prompt nor the answer, and the
// header says earlier messages load; scrolled up, the chat reads both back,
// once and whole.
TEST_F(ChatFollow, ATurnLargerThanTheTranscriptBudgetIsShownWhenScrolledTo) {
  ASSERT_FALSE(daemon().sessions().Seed("s1", R"({"kind":"new","workspace":"/w"})"));
  auto client = daemon::NewChatClient(conn, "s1");
  auto session = client->GetSession(Context::Background());
  ASSERT_TRUE(session.ok()) << session.error().Message();
  chatRecord chat = probe::Record(NewChatModel(*session, client));
  chat.SetSize(100, 40);
  loop l(chat);
  l.run(chat.Init());
  ASSERT_TRUE(l.until([&] { return chat.statusPoll > 0; }));

  std::string prompt = "big prompt\n";
  while (prompt.size() < (3 << 20)) prompt += "a \"quoted\" line\twith <markup> & more\n";
  prompt += "the last line";
  const std::string answer = "You said: " + prompt;
  ASSERT_TRUE(client->Send(Context::Background(), prompt, {}).ok());
  auto entries = [&] {
    std::string out;
    for (const auto& e : chat.History->Entries()) {
      out += e.Kind + ":" + e.ID + ":" + e.MessageID.str() + ":" + std::to_string(e.Seq) + ":" +
             std::to_string(e.Text.size()) + " ";
    }
    return out + "evicted " + std::to_string(chat.History->EvictedCount()) + " through " +
           std::to_string(chat.History->EvictedThrough());
  };
  auto visible = [&] {
    std::string out;
    for (const std::string& r : chat.Viewport.rows) out += transcript::rowText(r) + "\n";
    return out;
  };
  // The turn runs, then ends: its idle status follows its completion.
  ASSERT_TRUE(l.until([&] { return chat.Status.Running; }));
  ASSERT_TRUE(l.until([&] { return chat.Status.Idle && !chat.Status.Running; })) << entries();
  EXPECT_FALSE(chat.streamStopped);
  EXPECT_TRUE(chat.Notices.Items.empty())
      << (chat.Notices.Items.empty() ? "" : chat.Notices.Items[0].Message);
  EXPECT_TRUE(chat.transcript.activeText.empty());
  EXPECT_FALSE(chat.transcript.pendingCanonical);
  EXPECT_LE(chat.History->TotalBytes(), transcript::BoundedHistory::kDefaultMaxBytes);
  for (const transcript::HistoryEntry& e : chat.History->Entries()) {
    EXPECT_TRUE(e.MessageID.empty()) << entries();  // no live output left behind
  }
  EXPECT_NE(shown(chat).find("↑ earlier messages load as you scroll up"), std::string::npos)
      << shown(chat).substr(0, 2000) << entries();

  // Scrolled to the top, the chat reads the history back: the prompt and
  // the answer, each once and whole, in order.
  chat.scrollBy(-1000);
  l.run(chat.loadOlder());
  ASSERT_TRUE(l.until([&] { return chat.History->Find("turn-1-reply") >= 0; }))
      << shown(chat).substr(0, 2000) << entries();
  std::vector<std::string> ids;
  for (const transcript::HistoryEntry& e : chat.History->Entries()) {
    if (!e.ID.empty()) ids.push_back(e.ID);
    if (e.ID == "turn-1-prompt") {
      EXPECT_TRUE(e.Text == prompt) << e.Text.size();
    } else if (e.ID == "turn-1-reply") {
      EXPECT_TRUE(e.Text == answer) << e.Text.size();
    }
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"turn-1-prompt", "turn-1-reply"})) << entries();

  // The view stays where the user was, below the answer: its last line
  // shows, once, above the turn's sign-off.
  EXPECT_EQ(count(visible(), "the last line"), 1u) << visible();
  EXPECT_EQ(count(shown(chat), "the last line"), 1u);
}

// Frames above the frame limit, on a followed session: one data line too
// long, and a frame of many lines whose data is too large. Each ends the
// stream; the chat keeps what it showed and says why for as long as it
// lasts (more often than an undecodable stream is forgiven), and follows on
// from a fresh snapshot once the daemon sends frames it can read.
TEST_F(ChatFollow, FramesAboveTheLimitKeepWhatTheChatShowedAndAreRetried) {
  for (const bool oneLine : {true, false}) {
    SCOPED_TRACE(oneLine ? "one line" : "many lines");
    const std::string id = oneLine ? "s-line" : "s-lines";
    ASSERT_FALSE(daemon().sessions().Seed(id, R"({"kind":"new","workspace":"/w"})"));
    auto client = daemon::NewChatClient(conn, id);
    auto session = client->GetSession(Context::Background());
    ASSERT_TRUE(session.ok()) << session.error().Message();
    chatRecord chat = probe::Record(NewChatModel(*session, client));
    chat.SetSize(100, 40);
    loop l(chat);
    l.run(chat.Init());
    ASSERT_TRUE(l.until([&] { return chat.statusPoll > 0; }));
    ASSERT_TRUE(client->Send(Context::Background(), "first question", {}).ok());
    ASSERT_TRUE(l.until([&] {
      return shown(chat).find("You said: first question") != std::string::npos;
    })) << shown(chat);

    const std::string generation = daemon().events().Generation(id);
    const int64_t seq = daemon().events().Sequence(id);
    std::string big = testdaemon::SessionEvents::BatchFrame(
        generation, seq + 1,
        {testdaemon::SessionEvents::Envelope(
            "text", seq + 1, fmt::format(R"({{"text":"{}"}})", std::string(1100000, 'x')))});
    if (!oneLine) {
      // The same batch, its JSON cut into data lines of 64 KiB.
      std::string json = big.substr(6, big.size() - 8);
      big.clear();
      for (size_t at = 0; at < json.size(); at += 65536) {
        big += "data: " + json.substr(at, 65536) + "\n";
      }
      big += "\n";
    }
    for (int i = 0; i < 2; ++i) daemon().events().Script(id, {testdaemon::StreamStep::Write(big)});
    const size_t asked = daemon().events().Queries(id).size();
    daemon().events().ReleaseHeld();

    auto noticeShown = [&] {
      for (const chrome::Notice& n : chat.Notices.Items) {
        if (n.Error && n.Message.starts_with("The session's history could not be read: ") &&
            n.Message.ends_with(". Retrying.")) {
          return true;
        }
      }
      return false;
    };
    ASSERT_TRUE(l.until(noticeShown)) << shown(chat);
    EXPECT_NE(shown(chat).find("You said: first question"), std::string::npos) << shown(chat);
    // The second scripted connection fails as the first did; the chat's
    // stream goes on.
    ASSERT_TRUE(l.until(
        [&] { return chat.streamStopped || daemon().events().Queries(id).size() >= asked + 3; }));
    EXPECT_FALSE(chat.streamStopped);
    ASSERT_TRUE(l.until([&] {
      return !noticeShown() && shown(chat).find("You said: first question") != std::string::npos;
    })) << shown(chat);
    EXPECT_EQ(count(shown(chat), "You said: first question"), 1u) << shown(chat);
    for (const chrome::Notice& n : chat.Notices.Items) ADD_FAILURE() << n.Message;
    EXPECT_FALSE(chat.streamStopped);
  }
}

}  // namespace
}  // namespace veltra::chat
