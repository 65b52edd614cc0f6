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
#include "support/testdaemon_fixture.hpp"
#include "tui/chat/chat.hpp"
#include "tui/transcript/marks.hpp"

namespace veltra::chat {
namespace {

using namespace std::chrono_literals;

// Runs the chat's commands as the UI loop does: each off the loop on a
// thread of its own, its message handed back to Update on the test's
// thread. Timers are dropped (nothing here waits for one).
class loop {
 public:
  explicit loop(ChatModel& chat) : chat_(chat) {}
  ~loop() {
    chat_.Close();
    for (std::thread& t : workers_) t.join();
  }

  void run(terminalui::Cmd cmd) {
    if (!cmd) return;
    workers_.emplace_back([this, cmd = std::move(cmd)] {
      terminalui::Msg m = cmd();
      std::scoped_lock l(mu_);
      inbox_.push_back(std::move(m));
      cv_.notify_all();
    });
  }

  // Delivers messages until done() holds; false after a generous bound.
  bool until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
      std::unique_lock l(mu_);
      if (!cv_.wait_until(l, deadline, [&] { return !inbox_.empty(); })) return false;
      terminalui::Msg m = std::move(inbox_.front());
      inbox_.pop_front();
      l.unlock();
      deliver(m);
    }
    return true;
  }

 private:
  void deliver(const terminalui::Msg& m) {
    if (const auto* b = m.As<terminalui::BatchMsg>()) {
      for (const terminalui::Cmd& c : b->Cmds) run(c);
      return;
    }
    if (m.As<terminalui::TickMsg>() != nullptr) return;
    run(chat_.Update(m));
  }

  ChatModel& chat_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<terminalui::Msg> inbox_;
  std::vector<std::thread> workers_;
};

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
    })) << shown(chat);
  }
  EXPECT_FALSE(chat.streamStopped);
  const std::string screen = shown(chat);
  EXPECT_LT(screen.find("You said: first question"), screen.find("You said: second question"));
  EXPECT_GT(chat.statusRevision, 0u);  // live events raised it
  EXPECT_TRUE(chat.Notices.Items.empty());
}

}  // namespace
}  // namespace veltra::chat
