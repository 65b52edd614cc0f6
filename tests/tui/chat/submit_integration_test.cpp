// A prompt typed into the chat's composer and sent to the test daemon: the
// input it writes, the pending turn shown until the daemon publishes the
// message, and a write whose reply is lost settled without a second input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/core/chat.hpp"
#include "support/chat_daemon_fixture.hpp"
#include "support/chat_loop.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chat/detail/probe.hpp"
#include "tui/transcript/marks.hpp"

namespace veltra::chat {
namespace {

std::string shown(const chatRecord& chat) {
  std::string out;
  for (const std::string& r : chat.frameLines) out += transcript::rowText(r) + "\n";
  return out;
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The PUTs of inputs of session s1.
std::vector<std::string> inputWrites(const testdaemon::TestDaemon& d) {
  std::vector<std::string> out;
  for (const testdaemon::RequestRecord& r : d.Requests()) {
    if (r.method == "PUT" && r.path.rfind("/sessions/s1/inputs/", 0) == 0) out.push_back(r.path);
  }
  return out;
}

class ChatSubmit : public ChatDaemonTest {
 protected:
  // Types text into the composer as key presses and presses Enter.
  terminalui::Cmd typeAndEnter(chatRecord& chat, std::string_view text) {
    std::vector<terminalui::Cmd> cmds;
    for (char c : text) {
      cellvane::KeyPressEvent k;
      k.Code = static_cast<unsigned char>(c);
      k.Text = std::string(1, c);
      cmds.push_back(chat.Update(k));
    }
    cellvane::KeyPressEvent enter;
    enter.Code = cellvane::KeyEnter;
    cmds.push_back(chat.Update(enter));
    return terminalui::Batch(std::move(cmds));
  }
};

TEST_F(ChatSubmit, APromptIsOneInputShownAtOnceAndThenAnswered) {
  chatRecord chat = probe::Record(NewChatModel(session, client));
  chat.SetSize(100, 40);
  loop l(chat);
  l.run(chat.Init());
  ASSERT_TRUE(l.until([&] { return chat.statusPoll > 0; }));

  daemon().ClearRequests();
  terminalui::Cmd send = typeAndEnter(chat, "hello composer");
  // Shown before anything was sent.
  ASSERT_EQ(chat.pendingUsers.size(), 1u);
  EXPECT_EQ(chat.TextArea.Value(), "");
  const std::string id = chat.pendingUsers[0].OperationID;
  // A version 7 UUID: 8-4-4-4-12 hexadecimal digits, the version digit 7.
  ASSERT_EQ(id.size(), 36u) << id;
  EXPECT_EQ(id[14], '7') << id;
  EXPECT_NE(shown(chat).find("hello composer"), std::string::npos) << shown(chat);

  l.run(send);
  ASSERT_TRUE(l.until([&] {
    return chat.pendingUsers.empty() &&
           shown(chat).find("You said: hello composer") != std::string::npos;
  })) << shown(chat)
      << chat.pendingUsers.size() << " sending " << chat.isSending << " notices "
      << (chat.Notices.Items.empty() ? "" : chat.Notices.Items[0].Message);
  EXPECT_EQ(inputWrites(daemon()), std::vector<std::string>{"/sessions/s1/inputs/" + id});
  EXPECT_FALSE(chat.isSending);
  EXPECT_TRUE(chat.Notices.Items.empty());
  // The answer once; the pending turn is gone, not drawn twice.
  const std::string screen = shown(chat);
  EXPECT_EQ(count(screen, "You said: hello composer"), 1u) << screen;
}

TEST_F(ChatSubmit, AWriteWhoseReplyIsLostIsSettledByItsReceipt) {
  chatRecord chat = probe::Record(NewChatModel(session, client));
  chat.SetSize(100, 40);
  loop l(chat);
  l.run(chat.Init());
  ASSERT_TRUE(l.until([&] { return chat.statusPoll > 0; }));

  // The daemon commits the input, then drops the connection unanswered.
  Control(
      R"({"rules":[{"kind":"drop_after","method":"PUT","path":"/sessions/s1/inputs/*","count":1}]})");
  daemon().ClearRequests();
  l.run(typeAndEnter(chat, "only once"));
  ASSERT_TRUE(l.until([&] {
    return chat.pendingUsers.empty() && !chat.isSending &&
           shown(chat).find("You said: only once") != std::string::npos;
  })) << shown(chat);
  EXPECT_EQ(inputWrites(daemon()).size(), 1u);
  EXPECT_EQ(count(shown(chat), "You said: only once"), 1u) << shown(chat);
  for (const chrome::Notice& n : chat.Notices.Items) {
    EXPECT_EQ(n.Message.find("Could not send"), std::string::npos) << n.Message;
  }
}

TEST_F(ChatSubmit, APromptCarriedOverFromAnEarlierChatIsReadBackAtStart) {
  // An earlier chat of the session sent it; this one starts with it pending.
  auto handle = client->PrepareTurn("sent before", {}, {}, false);
  ASSERT_TRUE(handle.ok());
  ASSERT_TRUE(client->SubmitOperation(Context::Background(), *handle).ok());
  chatRecord chat = probe::Record(NewChatModel(session, client));
  chat.SetSize(100, 40);
  PendingUserTurn carried;
  carried.Operation = *handle;
  carried.OperationID = (*handle)->ID();
  carried.Text = "sent before";
  chat.pendingUsers.push_back(carried);
  daemon().ClearRequests();
  loop l(chat);
  l.run(chat.Init());
  ASSERT_TRUE(l.until([&] { return chat.pendingUsers.empty(); }));
  EXPECT_TRUE(inputWrites(daemon()).empty());  // read back, never written again
}

}  // namespace
}  // namespace veltra::chat
