#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "daemon/chat.hpp"
#include "support/chat_loop.hpp"
#include "support/testdaemon_fixture.hpp"
#include "tui/chat/chat.hpp"
#include "tui/transcript/marks.hpp"

namespace veltra::chat {
namespace {

using namespace std::chrono_literals;

std::string shown(const ChatModel& chat) {
  std::string out;
  for (const std::string& r : chat.frameLines) out += transcript::rowText(r) + "\n";
  return out;
}

class ChatFollow : public testsupport::AttachedDaemonTest {};

TEST_F(ChatFollow, SubscribesToTheSessionAndFollowsATurn) {
  ASSERT_FALSE(daemon().sessions().Seed("s1", R"({"kind":"new","workspace":"/w"})"));
  auto client = daemon::NewChatClient(conn, "s1");
  auto session = client->GetSession(Context::Background());
  ASSERT_TRUE(session.ok()) << session.error().Message();

  ChatModel chat = NewChatModel(*session, client);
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
  EXPECT_FALSE(chat.streamStopped);
  const std::string screen = shown(chat);
  EXPECT_LT(screen.find("You said: first question"), screen.find("You said: second question"));
  EXPECT_GT(chat.statusRevision, 0u);  // live events raised it
  EXPECT_TRUE(chat.Notices.Items.empty());
}

}  // namespace
}  // namespace veltra::chat
