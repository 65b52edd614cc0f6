// "!" shell commands against the test daemon: a submission whose reply is
// lost is confirmed by reading the command back, one that cannot be
// confirmed is sent again under the same identifier, and an expanded
// command's whole output is read in pages of 64 KiB.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "daemon/core/chat.hpp"
#include "daemon/stream/history.hpp"
#include "support/chat_daemon_fixture.hpp"
#include "testdaemon/shell.hpp"
#include "tui/chat/chat.hpp"

namespace veltra::chat {
namespace {

// Runs cmd and every command of its batches here, handing their messages
// (ticks left out) back to the chat.
void settle(chatRecord& c, const terminalui::Cmd& cmd) {
  if (!cmd) return;
  terminalui::Msg m = cmd();
  if (const auto* b = m.As<terminalui::BatchMsg>()) {
    for (const terminalui::Cmd& part : b->Cmds) settle(c, part);
    return;
  }
  if (m.As<terminalui::TickMsg>()) return;
  settle(c, c.Update(m));
}

class ChatShell : public ChatDaemonTest {
 protected:
  void submit(chatRecord& c, std::string_view line) {
    std::vector<terminalui::Cmd> cmds;
    c.startShellCommand(line, cmds);
    for (const terminalui::Cmd& cmd : cmds) settle(c, cmd);
  }

  std::vector<std::string> targets(std::string_view method, std::string_view part) {
    std::vector<std::string> out;
    for (const testdaemon::RequestRecord& r : daemon().Requests()) {
      if (r.method == method && r.target.find(part) != std::string::npos) out.push_back(r.target);
    }
    return out;
  }
};

TEST_F(ChatShell, ALostReplyIsConfirmedByReadingTheCommandBack) {
  testdaemon::FaultRule lose;
  lose.kind = testdaemon::FaultKind::kDropAfter;
  lose.method = "PUT";
  lose.path = "/sessions/s1/shell-commands/*";
  lose.count = 1;
  daemon().AddFault(lose);
  chatRecord c = newChat();
  submit(c, "!ls");
  EXPECT_FALSE(c.shellSubmitting);
  EXPECT_EQ(targets("PUT", "/shell-commands/").size(), 1u);
  EXPECT_EQ(daemon().Family<testdaemon::ShellCommands>().Count(), 1u);
  ASSERT_EQ(c.History->Len(), 1);
  const transcript::HistoryEntry& e = c.History->Entries().front();
  ASSERT_TRUE(e.ShellCommand);
  EXPECT_EQ(e.ShellCommand->Command, "ls");
  EXPECT_EQ(e.ShellCommand->Output, "ls\n");
  EXPECT_EQ(c.TextArea.Value(), "");
  EXPECT_TRUE(c.shellIDsByCommand.empty());
  c.Close();
}

TEST_F(ChatShell, AnUnconfirmedCommandIsSentAgainUnderItsIdentifierAndRunsOnce) {
  testdaemon::FaultRule refuse;
  refuse.kind = testdaemon::FaultKind::kDropBefore;
  refuse.method = "PUT";
  refuse.path = "/sessions/s1/shell-commands/*";
  refuse.count = 1;
  daemon().AddFault(refuse);
  chatRecord c = newChat();
  submit(c, "!make");
  EXPECT_EQ(c.TextArea.Value(), "!make");
  ASSERT_FALSE(c.Notices.Items.empty());
  EXPECT_TRUE(c.Notices.Items.back().Message.starts_with("shell command was not confirmed: "))
      << c.Notices.Items.back().Message;
  EXPECT_EQ(c.History->Len(), 0);

  c.TextArea.Reset();
  submit(c, "!make");
  const std::vector<std::string> puts = targets("PUT", "/shell-commands/");
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_EQ(puts[0], puts[1]);
  EXPECT_EQ(daemon().Family<testdaemon::ShellCommands>().Count(), 1u);
  EXPECT_EQ(c.History->Len(), 1);
  c.Close();
}

TEST_F(ChatShell, AWholeOutputIsReadInPagesAndOnlyWhenTheRecordLacksIt) {
  chatRecord c = newChat();
  submit(c, "!cat big");
  ASSERT_EQ(c.History->Len(), 1);
  const std::string id = c.History->Entries().front().ID;
  // The command's output grew beyond what its record carries.
  const std::string text(150000, 'z');
  daemon().Family<testdaemon::ShellCommands>().SetOutput("s1", id, text);
  protocol::ShellCommand grown = *c.History->Entries().front().ShellCommand;
  grown.Output = text.substr(0, 1000);
  grown.OutputBytes = static_cast<int64_t>(text.size());
  c.upsertShellCommand(grown);

  daemon().ClearRequests();
  settle(c, c.toggleLatestShell());
  const std::vector<std::string> pages = targets("GET", "/output");
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_NE(pages[0].find("offset=0"), std::string::npos) << pages[0];
  EXPECT_NE(pages[1].find("offset=65536"), std::string::npos) << pages[1];
  EXPECT_NE(pages[2].find("offset=131072"), std::string::npos) << pages[2];
  const transcript::HistoryEntry& e = c.History->Entries().front();
  EXPECT_TRUE(e.ShellOutputLoaded);
  EXPECT_EQ(e.ShellExpandedOutput, text);

  // Folded and opened again with a record that holds everything: no reads.
  settle(c, c.toggleLatestShell());
  EXPECT_FALSE(c.History->Entries().front().ShellOutputLoaded);
  protocol::ShellCommand whole = grown;
  whole.Output = text;
  c.upsertShellCommand(whole);
  daemon().ClearRequests();
  settle(c, c.toggleLatestShell());
  EXPECT_TRUE(targets("GET", "/output").empty());
  EXPECT_TRUE(c.History->Entries().front().ShellOutputLoaded);
  c.Close();
}

}  // namespace
}  // namespace veltra::chat
