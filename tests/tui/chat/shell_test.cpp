// "!" shell commands at model level: recognising the line, the refusals
// that keep it in the composer, the merge of a command's records into its
// transcript entry, the submission replies and their identifiers, and the
// whole output read page by page.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "daemon/core/chat.hpp"
#include "daemon/sessions/folders.hpp"
#include "daemon/sessions/shell_commands.hpp"
#include "daemon/stream/history.hpp"
#include "daemon/stream/stream_event.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chat/detail/probe.hpp"
#include "tui/chat/detail/shell.hpp"
#include "tui/transcript/marks.hpp"

namespace veltra::chat {
namespace {

// The ID matches the one newChat gives its client, and the messages built in these tests carry it
// back as c.SessionID.
daemon::Session session() {
  daemon::Session s;
  s.ID = "s1";
  s.Workspace = "/w";
  return s;
}

// A chat whose client reaches no daemon: commands are made, never run.
chatRecord newChat() {
  // The null first argument leaves the client without a connection, so these tests check whether a
  // command was made and then hand the chat a reply message built by hand.
  chatRecord c = probe::Record(
      NewChatModel(session(), std::make_shared<daemon::ChatClient>(nullptr, "s1", "cli-test")));
  c.SetSize(100, 30);
  c.Status.Idle = true;
  return c;
}

// Builds a command report whose output is complete: OutputBytes equals the length of Output. Tests
// that need a partial record raise OutputBytes afterwards, and tests that need another command
// text or delivery overwrite those fields.
protocol::ShellCommand record(std::string id, std::string status, std::string output = "out\n") {
  protocol::ShellCommand r;
  r.ID = std::move(id);
  r.Command = "ls";
  r.Status = std::move(status);
  r.Delivery = "context";
  // Measured before output is moved on the next line; a moved-from string has no dependable size.
  r.OutputBytes = static_cast<int64_t>(output.size());
  r.Output = std::move(output);
  return r;
}

// Looks an entry up by command ID, giving null when Find reports a negative index. The pointer
// leads into the chat's own history, so the tests look the entry up afresh after an update instead
// of holding on to it.
const transcript::HistoryEntry* entry(const chatRecord& c, const std::string& id) {
  const int64_t i = c.History->Find(id);
  return i < 0 ? nullptr : &c.History->Entries()[static_cast<size_t>(i)];
}

TEST(ShellInput, OnlyALineThatBeginsWithABangIsACommand) {
  struct Case {
    std::string text;
    bool shell;
    std::string command;
  } cases[] = {
      {"!ls -la", true, "ls -la"},
      {"!  git status \t", true, "git status"},
      {"!", true, ""},
      {"!   ", true, ""},
      {" !ls", false, ""},
      {"ls !", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    // The optional separates two kinds of empty result: "!" is a shell line with an empty command,
    // while " !ls" is no shell line at all because a blank comes first. Blanks around the command
    // are trimmed, so "!  git status \t" gives "git status".
    const std::optional<std::string> got = detail::parseShellInput(c.text);
    EXPECT_EQ(got.has_value(), c.shell) << c.text;
    if (got) {
      EXPECT_EQ(*got, c.command) << c.text;
    }
  }
}

// Each row breaks one precondition of startShellCommand: a non-empty command, no submission in
// flight, a local workspace, and no command still running.
TEST(ShellStart, RefusalsKeepTheLineSendNothingAndSayWhy) {
  struct Case {
    std::string line;
    std::function<void(chatRecord&)> setUp;
    std::string notice;
  } cases[] = {
      {"!", nullptr, "Type a shell command after !."},
      {"!   ", nullptr, "Type a shell command after !."},
      {"!ls", [](chatRecord& c) { c.shellSubmitting = true; },
       "A shell command is still starting."},
      {"!ls", [](chatRecord& c) { c.Host = "build-box"; },
       "! shell commands are unavailable for remote workspaces. No local command was run."},
      {"!ls", [](chatRecord& c) { c.upsertShellCommand(record("c1", "running")); },
       "A shell command is already running. Cancel it or wait for it to finish."},
  };
  for (const Case& tc : cases) {
    chatRecord c = newChat();
    if (tc.setUp) tc.setUp(c);
    // Taken after setUp because one row starts with the flag already set; a refusal must leave it
    // as found, neither raising it nor clearing the earlier submission's.
    const bool submitting = c.shellSubmitting;
    std::vector<terminalui::Cmd> cmds;
    c.startShellCommand(tc.line, cmds);
    EXPECT_TRUE(cmds.empty()) << tc.line;
    // Nothing was typed into the composer here, so the line can only have been put there by the
    // refusal.
    EXPECT_EQ(c.TextArea.Value(), tc.line);
    ASSERT_FALSE(c.Notices.Items.empty()) << tc.line;
    EXPECT_EQ(c.Notices.Items.back().Message, tc.notice);
    EXPECT_EQ(c.shellSubmitting, submitting);
    // A refused line reserves no identifier, so a later attempt starts fresh.
    EXPECT_TRUE(c.shellIDsByCommand.empty());
    c.Close();
  }
}

// Follows one identifier through its life: reserved at submission, kept through a failed reply so
// that a retry names the same command, and released once a record confirms it.
TEST(ShellStart, AnUnconfirmedCommandKeepsItsIdentifierAndAConfirmedOneGivesItUp) {
  chatRecord c = newChat();
  std::vector<terminalui::Cmd> cmds;
  c.startShellCommand("!make test", cmds);
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_TRUE(c.shellSubmitting);
  // The key is the parsed command without its bang. The count is checked first because operator[]
  // on the next line would insert an empty identifier for a missing key.
  ASSERT_EQ(c.shellIDsByCommand.count("make test"), 1u);
  const std::string first = c.shellIDsByCommand["make test"];
  ASSERT_FALSE(c.Notices.Items.empty());
  EXPECT_EQ(c.Notices.Items.back().Message, "starting shell command…");

  // The reply of an older chat record changes nothing.
  ChatShellSubmitMsg stale{New("lost"), c.SessionID, "!make test", {}, c.Generation + 1};
  (void)c.Update(stale);
  // The stale message matches in session and line and differs just in its generation, so the
  // generation alone makes the chat ignore it.
  EXPECT_TRUE(c.shellSubmitting);

  // Emptied so that the text found after the failed reply must have been restored by that reply.
  c.TextArea.Reset();
  (void)c.Update(
      ChatShellSubmitMsg{New("connection reset"), c.SessionID, "!make test", {}, c.Generation});
  EXPECT_FALSE(c.shellSubmitting);
  EXPECT_EQ(c.TextArea.Value(), "!make test");
  EXPECT_EQ(c.Notices.Items.back().Message, "shell command was not confirmed: connection reset");

  // Sent again, the same text is the same command.
  cmds.clear();
  c.TextArea.Reset();
  c.startShellCommand("!make test", cmds);
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(c.shellIDsByCommand["make test"], first);

  // The confirming record has to carry the reserved identifier; its command is replaced below
  // because record() fills in "ls".
  protocol::ShellCommand done = record(first, "completed");
  done.Command = "make test";
  (void)c.Update(ChatShellSubmitMsg{{}, c.SessionID, "!make test", done, c.Generation});
  EXPECT_FALSE(c.shellSubmitting);
  EXPECT_EQ(c.shellIDsByCommand.count("make test"), 0u);
  ASSERT_NE(entry(c, first), nullptr);
  EXPECT_EQ(entry(c, first)->Kind, transcript::KindShellCommand);

  // Finished, the same text runs again under a new identifier.
  cmds.clear();
  c.startShellCommand("!make test", cmds);
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_NE(c.shellIDsByCommand["make test"], first);
  c.Close();
}

// The outputs "stored" and "new" show which record won. A running report arriving after
// "cancelled" loses both its status and its output, while "delivered" survives a later "context"
// even when the rest of the new record is taken.
TEST(ShellEntries, RecordsMergeIntoTheEntryWithoutUndoingAFinishedCommand) {
  struct Case {
    std::string name;
    std::string storedStatus, storedDelivery;
    std::string newStatus, newDelivery;
    std::string wantStatus, wantDelivery, wantOutput;
  } cases[] = {
      {"a late running report after the stop", "cancelled", "context", "running", "context",
       "cancelled", "context", "stored"},
      {"running then finished", "running", "context", "completed", "context", "completed",
       "context", "new"},
      {"delivered stays delivered", "completed", "delivered", "completed", "context", "completed",
       "delivered", "new"},
      {"a new run report while running", "running", "context", "running", "delivered", "running",
       "delivered", "new"},
  };
  for (const Case& tc : cases) {
    chatRecord c = newChat();
    protocol::ShellCommand stored = record("c1", tc.storedStatus, "stored");
    stored.Delivery = tc.storedDelivery;
    stored.ExitCode = 130;
    c.upsertShellCommand(stored);
    protocol::ShellCommand next = record("c1", tc.newStatus, "new");
    next.Delivery = tc.newDelivery;
    // The stored record sets no position, so the 9 checked below must come from this one, even in
    // the row where its status and output are rejected.
    next.HistorySeq = 9;
    c.upsertShellCommand(next);
    // Both records share the ID "c1", so the second must merge into the first entry and not append
    // another.
    ASSERT_EQ(c.History->Len(), 1) << tc.name;
    const transcript::HistoryEntry* e = entry(c, "c1");
    ASSERT_TRUE(e && e->ShellCommand) << tc.name;
    EXPECT_EQ(e->ShellCommand->Status, tc.wantStatus) << tc.name;
    EXPECT_EQ(e->ShellCommand->Delivery, tc.wantDelivery) << tc.name;
    EXPECT_EQ(e->ShellCommand->Output, tc.wantOutput) << tc.name;
    EXPECT_EQ(e->Seq, 9) << tc.name;  // the history position always comes from the new record
    c.Close();
  }
}

TEST(ShellEntries, ExpandingReadsOnlyWhatTheRecordLacksAndHoldsOneOutputAtATime) {
  chatRecord c = newChat();
  // The record holds the whole output: nothing is read.
  c.upsertShellCommand(record("whole", "completed", "all of it\n"));
  // The record carries 10 bytes and reports a size of 10, so expanding fills the entry from the
  // record at once and returns no command.
  EXPECT_FALSE(c.expandShellEntry(*entry(c, "whole")));
  EXPECT_TRUE(entry(c, "whole")->ShellOutputLoaded);
  EXPECT_EQ(entry(c, "whole")->ShellExpandedOutput, "all of it\n");

  // A record with part of its output: the load starts, once.
  protocol::ShellCommand part = record("part", "completed", "head");
  // Four bytes of "head" against a reported 150000 mark the record as incomplete, which is what
  // makes expanding start a load.
  part.OutputBytes = 150000;
  c.upsertShellCommand(part);
  (*c.Renderer.Open)[transcript::entryKey(*entry(c, "whole"))] = true;
  EXPECT_TRUE(c.expandShellEntry(*entry(c, "part")));
  EXPECT_FALSE(c.shellOutputCmd("part")) << "a load in flight is not started twice";
  // Loading another output folded the one held.
  EXPECT_FALSE(entry(c, "whole")->ShellOutputLoaded);
  EXPECT_TRUE(entry(c, "whole")->ShellExpandedOutput.empty());
  EXPECT_FALSE(c.Renderer.isOpen(transcript::entryKey(*entry(c, "whole"))));

  // A load shorter than the output's size by now starts again; a whole one
  // is held.
  const std::string text(150000, 'x');
  terminalui::Cmd again =
      c.Update(ChatShellOutputMsg{{}, "part", "short", c.SessionID, c.Generation});
  // "short" is 5 bytes against the reported 150000, so the reply is not stored and Update returns
  // a new load.
  EXPECT_TRUE(again);
  (void)c.Update(ChatShellOutputMsg{{}, "part", text, c.SessionID, c.Generation});
  EXPECT_TRUE(entry(c, "part")->ShellOutputLoaded);
  EXPECT_EQ(entry(c, "part")->ShellExpandedOutput.size(), text.size());

  // A failed load says why and leaves the entry without its output.
  c.collapseShellEntry(*entry(c, "part"));
  (void)c.Update(ChatShellOutputMsg{New("could not load the full shell output"), "part", "",
                                    c.SessionID, c.Generation});
  // The entry was collapsed just before the failed reply, so a flag left over from the earlier
  // successful load cannot hide what the failure does.
  EXPECT_FALSE(entry(c, "part")->ShellOutputLoaded);
  EXPECT_EQ(c.Notices.Items.back().Message, "could not load the full shell output");
  // The same call returned nothing while a load was in flight; the failed reply has ended that
  // state.
  EXPECT_TRUE(c.shellOutputCmd("part")) << "the load can be started again";
  c.Close();
}

TEST(ShellEntries, OnlyARunningCommandIsStopped) {
  chatRecord c = newChat();
  c.upsertShellCommand(record("done", "completed"));
  c.upsertShellCommand(record("live", "running"));
  EXPECT_FALSE(c.cancelShellCommand("done"));
  EXPECT_FALSE(c.cancelShellCommand("missing"));
  EXPECT_TRUE(c.cancelShellCommand("live"));
  // Making the cancel command does not touch the entry. It counts as running until a reply brings
  // a record with another status.
  EXPECT_EQ(c.latestRunningShell(), "live");

  // A failed stop leaves the entry as it was.
  (void)c.Update(ChatShellCancelMsg{New("stop refused"), c.SessionID, {}, c.Generation});
  EXPECT_EQ(entry(c, "live")->ShellCommand->Status, "running");
  EXPECT_EQ(c.Notices.Items.back().Message, "stop refused");
  (void)c.Update(ChatShellCancelMsg{{}, c.SessionID, record("live", "cancelled"), c.Generation});
  EXPECT_EQ(entry(c, "live")->ShellCommand->Status, "cancelled");
  c.Close();
}

TEST(ShellEntries, StreamReportsUpdateTheEntryButNeverReviveAStoppedOne) {
  chatRecord c = newChat();
  c.upsertShellCommand(record("c1", "running", ""));
  (void)c.Update(
      ChatShellCancelMsg{{}, c.SessionID, record("c1", "cancelled", "partial"), c.Generation});
  daemon::StreamEvent e;
  e.Type = std::string(daemon::EventShellCommand);
  // This repeats the state before the stop, with empty output; if it were applied, both the status
  // and the saved "partial" would be lost.
  e.ShellCommand = record("c1", "running", "");
  (void)c.Update(ChatStreamEventMsg{c.SessionID, e, c.Generation, false});
  ASSERT_EQ(c.History->Len(), 1);
  EXPECT_EQ(entry(c, "c1")->ShellCommand->Status, "cancelled");
  EXPECT_EQ(entry(c, "c1")->ShellCommand->Output, "partial");

  // A report of another command adds its entry.
  e.ShellCommand = record("c2", "completed");
  (void)c.Update(ChatStreamEventMsg{c.SessionID, e, c.Generation, false});
  EXPECT_EQ(c.History->Len(), 2);
  c.Close();
}

// Output pages as a daemon would serve them from text, with an optional
// fault at one offset.
struct pagedOutput {
  std::string text;
  std::vector<int64_t> offsets;
  std::vector<size_t> sizes;  // of the pages served
  // Asked first on each read. An error, or a page with text or a next offset, is returned as it
  // is; an empty page means no fault at this offset, and the read is served from text.
  std::function<Result<daemon::ShellOutputPage>(int64_t, int64_t)> fault;

  Result<daemon::ShellOutputPage> operator()(int64_t offset, int64_t limit) {
    offsets.push_back(offset);
    if (fault) {
      if (auto r = fault(offset, limit); !r.ok() || !r->Text.empty() || r->NextOffset) return r;
    }
    daemon::ShellOutputPage p;
    // Clamped because substr throws when its start lies past the end of the string.
    const size_t from = std::min(text.size(), static_cast<size_t>(offset));
    p.Text = text.substr(from, static_cast<size_t>(limit));
    // Set only while bytes remain, so a page without a next offset marks the end of the output.
    if (from + p.Text.size() < text.size())
      p.NextOffset = static_cast<int64_t>(from + p.Text.size());
    sizes.push_back(p.Text.size());
    return p;
  }
};

TEST(ShellOutput, PagesMustAddUpToTheSize) {
  {
    pagedOutput pages{std::string(150000, 'a'), {}, {}, nullptr};
    std::vector<int64_t> limits;
    // The lambda captures pages by reference, so the offsets and sizes recorded during the load
    // can be checked afterwards.
    auto text = detail::loadShellOutput(150000, [&](int64_t o, int64_t l) {
      limits.push_back(l);
      return pages(o, l);
    });
    ASSERT_TRUE(text.ok()) << text.error().Message();
    EXPECT_EQ(text->size(), 150000u);
    EXPECT_EQ(pages.offsets, (std::vector<int64_t>{0, 65536, 131072}));
    // 150000 bytes make two full pages of 65536, and the third holds the remaining 18928. The
    // limit asked for stays 65536 even on that last page.
    EXPECT_EQ(pages.sizes, (std::vector<size_t>{65536, 65536, 18928}));
    EXPECT_EQ(limits, (std::vector<int64_t>{65536, 65536, 65536}));
  }
  struct Case {
    std::string name;
    int64_t size;
    std::string served;
    std::function<Result<daemon::ShellOutputPage>(int64_t, int64_t)> fault;
    std::string err;
  } cases[] = {
      {"the output ends short of its size", 100, std::string(60, 'b'), nullptr,
       "could not load the full shell output"},
      {"a next offset that skips bytes", 70000, std::string(70000, 'c'),
       [](int64_t offset, int64_t) -> Result<daemon::ShellOutputPage> {
         if (offset != 0) return daemon::ShellOutputPage{};
         // The page carries 65536 bytes but names 69996 as the next offset, leaving out 4460.
         // Reading on from there would yield just 4 more bytes, 65540 in all and not 70000.
         return daemon::ShellOutputPage{70000 - 4, std::string(65536, 'c')};
       },
       "could not load the full shell output"},
      {"a failed read", 70000, std::string(70000, 'd'),
       [](int64_t offset, int64_t) -> Result<daemon::ShellOutputPage> {
         // The read at offset 0 succeeds with a full page, so this fails the second one. The load
         // must then fail as a whole with the read's own message, not return the first page.
         if (offset == 65536) return New("read failed");
         return daemon::ShellOutputPage{};
       },
       "read failed"},
  };
  for (Case& tc : cases) {
    pagedOutput pages{tc.served, {}, {}, tc.fault};
    auto text = detail::loadShellOutput(tc.size, std::ref(pages));
    ASSERT_FALSE(text.ok()) << tc.name;
    EXPECT_EQ(text.error().Message(), tc.err) << tc.name;
  }
}

}  // namespace
}  // namespace veltra::chat
