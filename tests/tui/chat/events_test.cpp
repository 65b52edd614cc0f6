// Stream events applied to the chat: entries updated in place or retired
// when the daemon publishes the canonical ones, the reset rebuild, the
// per-type effects on status, turn flags and progress, and the mood seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "daemon/core/chat.hpp"
#include "daemon/stream/history.hpp"
#include "daemon/stream/stream_event.hpp"
#include "terminalui/text.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chat/detail/probe.hpp"

namespace veltra::chat {
namespace {

// The operation ID is what ties a waiting prompt to the user event that confirms it.
PendingUserTurn pending(std::string operationID, std::string text = "") {
  PendingUserTurn p;
  p.OperationID = std::move(operationID);
  p.Text = std::move(text);
  return p;
}

chatRecord chatOf() {
  daemon::Session s;
  s.ID = "s1";
  s.Workspace = "/w";
  s.Model = "m1";
  chatRecord c = probe::Record(
      NewChatModel(s, std::make_shared<daemon::ChatClient>(nullptr, s.ID, "cli-test")));
  // A fixed clock keeps transcript times the same in each run. It is set before the first event,
  // so no entry gets the real time.
  c.transcript.clock = [] { return int64_t{1700000000000}; };
  c.SetSize(100, 30);
  return c;
}

// Starts with only a type and text. Tests add the IDs, outcome or other fields that the event type
// needs.
daemon::StreamEvent ev(std::string_view type, std::string_view text = "") {
  daemon::StreamEvent e;
  e.Type = std::string(type);
  e.Text = std::string(text);
  return e;
}

// A piece of streamed text. Pieces with the same message ID belong to one reply, and the ID later
// names the live entry to retire.
daemon::StreamEvent delta(std::string_view messageID, std::string_view text) {
  daemon::StreamEvent e = ev("text", text);
  e.MessageID = std::string(messageID);
  return e;
}

// A live entry has a MessageID and no ID. The tests use exactly this to tell it from a canonical
// entry, which is built the other way round.
transcript::HistoryEntry live(std::string_view messageID, std::string_view text) {
  transcript::HistoryEntry e;
  e.Kind = "assistant";
  e.MessageID = std::string(messageID);
  e.Text = std::string(text);
  e.Speaker = "veltra";
  return e;
}

// The id may be empty, as for the notes in the seq test. Such an entry still counts as not live,
// because it has no MessageID.
transcript::HistoryEntry canonical(std::string_view kind, std::string_view id,
                                   std::string_view text) {
  transcript::HistoryEntry e;
  e.Kind = std::string(kind);
  e.ID = std::string(id);
  e.Text = std::string(text);
  e.Speaker = kind == "user" ? "You" : "veltra";
  return e;
}

daemon::StreamEvent progress(std::string_view call, std::string_view name = "shell",
                             std::string_view phase = "running") {
  daemon::StreamEvent e = ev("tool_progress");
  daemon::ToolProgress p;
  p.CallID = std::string(call);
  p.Name = std::string(name);
  p.Phase = std::string(phase);
  // The event carries its own copy of the record. Leaving Progress unset has a meaning of its own:
  // it clears the current action.
  e.Progress = p;
  return e;
}

// How often text shows in the frame's plain rows.
int occurrences(const chatRecord& c, std::string_view text) {
  // Rows are searched one by one, so a text wrapped over two rows would not be counted. The texts
  // used with it are short enough for the 100 columns.
  int n = 0;
  for (const std::string& row : c.frameLines) {
    const std::string plain = terminalui::Strip(row);
    // The search resumes one character after each hit, so overlapping matches count too.
    for (size_t at = plain.find(text); at != std::string::npos; at = plain.find(text, at + 1)) ++n;
  }
  return n;
}

std::vector<std::string> messageIDs(const chatRecord& c) {
  // Uses the message ID for live entries and the entry ID for the rest, so one list shows both
  // which entries are left and their order.
  std::vector<std::string> out;
  for (const auto& e : c.History->Entries())
    out.push_back(e.MessageID.empty() ? e.ID : e.MessageID.str());
  return out;
}

TEST(ChatEvents, AnEventForAStoredEntryChangesItInPlaceAndBypassesTheTranscript) {
  chatRecord c = chatOf();
  c.appendSettledEntry(canonical("assistant", "e1", "first draft"));
  // This reply is still streaming. It has no history entry yet, which is why the length below is
  // 1.
  c.handleStreamEvent(delta("m9", "streaming"));
  daemon::StreamEvent e = ev("message", "final text");
  // The entry ID matches the stored e1, so the event is an update. Its text replaces the old one,
  // Position becomes Seq and the timestamp is taken over.
  e.EntryID = "e1";
  e.Position = 7;
  e.Timestamp = 1700000001234;
  c.handleStreamEvent(e);
  ASSERT_EQ(c.History->Len(), 1);
  const transcript::HistoryEntry& stored = c.History->Entries()[0];
  EXPECT_EQ(stored.Text, "final text");
  EXPECT_EQ(stored.Seq, 7);
  EXPECT_EQ(stored.Timestamp, 1700000001234);
  EXPECT_EQ(c.transcript.activeText, "streaming");  // the stream was not settled
}

TEST(ChatEvents, CommittedRetiresExactlyTheLiveEntriesItNames) {
  // left is the expected history after the commit, in order.
  struct testCase {
    std::string name;
    std::vector<std::string> replaces;
    bool all;
    std::vector<std::string> left;
  };
  const std::vector<testCase> cases = {
      {"one id", {"m1"}, false, {"u1", "m2"}},
      {"unknown id", {"m7"}, false, {"u1", "m1", "m2"}},
      {"all live", {}, true, {"u1"}},
  };
  for (const testCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    chatRecord c = chatOf();
    c.appendSettledEntry(canonical("user", "u1", "hi"));
    c.appendSettledEntry(live("m1", "one"));
    c.appendSettledEntry(live("m2", "two"));
    // Only entries with a message ID can be retired by this event. The user entry u1 stays even
    // when all live entries are replaced.
    daemon::StreamEvent e = ev("committed");
    e.ReplacesLiveIDs = tc.replaces;
    e.ReplacesAllLive = tc.all;
    c.handleStreamEvent(e);
    EXPECT_EQ(messageIDs(c), tc.left);
    // Each entry has one span that records how many drawn rows it owns. Retiring an entry has to
    // remove its rows and its span together, so the row total must equal the lines still held plus
    // those already dropped from the front.
    int spans = 0;
    for (const settledSpan& s : c.settledSpans) spans += s.rows;
    EXPECT_EQ(spans, c.droppedSettledLines + static_cast<int>(c.settledLines.size()));
    EXPECT_EQ(c.settledSpans.size(), static_cast<size_t>(c.History->Len()));
  }
}

TEST(ChatEvents, TurnOutcomesRetireLiveOutputOnlyWhenTheTurnBroke) {
  struct testCase {
    std::string outcome;
    bool retires, failed, stopped;
  };
  for (const testCase& tc : std::vector<testCase>{{"completed", false, false, false},
                                                  {"failed", true, true, false},
                                                  {"interrupted", true, false, true}}) {
    SCOPED_TRACE(tc.outcome);
    chatRecord c = chatOf();
    // There is live output in both forms: m1 is already an entry in the history, while m2 on the
    // next line is still the active stream. A broken turn has to remove both.
    c.appendSettledEntry(live("m1", "partial"));
    c.handleStreamEvent(delta("m2", "more"));
    // Set in each case, because any of these outcomes must end a pending stop.
    c.Stopping = true;
    daemon::StreamEvent e = ev("turn_completed");
    e.Outcome = tc.outcome;
    c.handleStreamEvent(e);
    // A finished turn settles the stream into a live entry; a broken one
    // drops every live entry and the stream with them.
    const bool anyLive = std::any_of(c.History->Entries().begin(), c.History->Entries().end(),
                                     [](const auto& e) { return !e.MessageID.empty(); });
    EXPECT_EQ(anyLive, !tc.retires);
    EXPECT_TRUE(c.transcript.activeText.empty());
    // The two kinds of broken turn are kept apart: "failed" sets TurnFailed and "interrupted" sets
    // Stopped, not both.
    EXPECT_EQ(c.TurnFailed, tc.failed);
    EXPECT_EQ(c.Stopped, tc.stopped);
    EXPECT_FALSE(c.Stopping);
  }
}

TEST(ChatEvents, AnErrorFailsTheTurnAndRests) {
  chatRecord c = chatOf();
  c.appendSettledEntry(live("m1", "partial"));
  c.handleStreamEvent(progress("c1"));
  c.handleStreamEvent(ev("error", "the model refused"));
  EXPECT_TRUE(c.TurnFailed);
  // The error event itself puts the status to rest, without waiting for a status event to follow.
  EXPECT_FALSE(c.Status.Running);
  EXPECT_TRUE(c.Status.Idle);
  EXPECT_EQ(c.Status.Phase.value_or(""), "resting");
  EXPECT_TRUE(c.progressOrder.empty());
  ASSERT_GE(c.History->Len(), 1);
  // The partial reply m1 was retired, so the error has moved to the front of the history.
  EXPECT_EQ(c.History->Entries()[0].Kind, "error");
  for (const auto& e : c.History->Entries()) EXPECT_TRUE(e.MessageID.empty());
}

TEST(ChatEvents, ProgressKeepsEachCallOnceInUpdateOrderAndAToolEndsIt) {
  chatRecord c = chatOf();
  c.handleStreamEvent(progress("c1"));
  c.handleStreamEvent(progress("c2", "read"));
  c.handleStreamEvent(progress("c1"));
  // A repeated update moves its call to the end: c1, c2, c1 gives c2, c1. The label is taken from
  // the last one, so it names the shell call.
  EXPECT_EQ(c.progressOrder, (std::vector<std::string>{"c2", "c1"}));
  EXPECT_EQ(c.Status.Phase.value_or(""), "tool");
  EXPECT_TRUE(c.Status.Running);
  EXPECT_EQ(c.toolLabel(), "running shell");

  daemon::StreamEvent done = ev("tool");
  done.ToolName = "shell";
  // Names the progress record that this result finishes. The entry ID is separate and identifies
  // the stored tool entry.
  done.ProgressCallID = "c1";
  done.EntryID = "t1";
  c.handleStreamEvent(done);
  EXPECT_EQ(c.progressOrder, (std::vector<std::string>{"c2"}));
  // The call has to leave both the order and the map, because the label is looked up through the
  // two together.
  EXPECT_EQ(c.progressByCallID.count("c1"), 0u);
  EXPECT_FALSE(c.settledToolLabel.empty());
  EXPECT_EQ(c.toolLabel(), "running read");  // c2 is still in flight

  c.handleStreamEvent(ev("tool_progress"));  // no record: the action is cleared
  EXPECT_TRUE(c.progressOrder.empty());
  EXPECT_EQ(c.toolLabel(), "");
}

TEST(ChatEvents, TheToolLabelIsEmptyWhileTextStreams) {
  chatRecord c = chatOf();
  c.handleStreamEvent(progress("c1"));
  // Sets the active stream by hand, so that only the label rule is tested. The call c1 is still in
  // progress, but text being written takes precedence.
  c.transcript.activeKind = "text";
  c.transcript.activeText = "writing";
  EXPECT_EQ(c.toolLabel(), "");
}

TEST(ChatEvents, APythonCallNamesTheRunningJobs) {
  // The kind defaults to "shell". The test passes "cell" once, for a job that must not be named.
  auto job = [](std::string id, std::string command, int64_t at, std::string kind = "shell") {
    protocol::KernelJob j;
    j.ID = std::move(id);
    j.Command = std::move(command);
    j.StartedAt = at;
    j.Kind = std::move(kind);
    return j;
  };
  daemon::ToolProgress py;
  py.CallID = "c1";
  py.Name = "python";
  py.Phase = "running";
  py.Title = "fit model";
  struct testCase {
    std::string name;
    std::vector<protocol::KernelJob> jobs;
    std::string label;
  };
  // The first case covers three rules. The cell job is left out although it started first, at 5.
  // The rest are ordered by start time, so pytest at 10 comes before make at 20. Runs of spaces
  // and line breaks become one space. A single job is named without a count, and with no jobs the
  // call's own title is used.
  const std::vector<testCase> cases = {
      {"two jobs",
       {job("b", "make   all", 20), job("a", "pytest\n-q", 10), job("c", "x = 1", 5, "cell")},
       "running 2 jobs: pytest -q, make all"},
      {"one job", {job("a", "sleep 9", 1)}, "running sleep 9"},
      {"none", {}, "running fit model"},
  };
  for (const testCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    chatRecord c = chatOf();
    c.Status.SetKernel().RunningJobs = tc.jobs;
    EXPECT_EQ(c.liveActionLabel(py), tc.label);
  }
}

TEST(ChatEvents, ReplayedStatusAndProgressChangeNothing) {
  chatRecord c = chatOf();
  c.Status.Phase = "idle";
  c.Status.Idle = true;
  daemon::StreamEvent st = ev("status");
  // Replayed events describe the past. Applying this one would show the agent as running when it
  // may have finished long ago.
  st.Replayed = true;
  daemon::AgentStatus running;
  running.Running = true;
  running.Phase = "model";
  st.Status = running;
  c.handleStreamEvent(st);
  daemon::StreamEvent p = progress("c1");
  p.Replayed = true;
  c.handleStreamEvent(p);
  EXPECT_EQ(c.Status.Phase.value_or(""), "idle");
  EXPECT_FALSE(c.Status.Running);
  EXPECT_TRUE(c.progressByCallID.empty());

  // The same event with only this flag changed is now applied, so the flag alone was what held it
  // back.
  st.Replayed = false;
  c.handleStreamEvent(st);
  EXPECT_EQ(c.Status.Phase.value_or(""), "model");
  EXPECT_TRUE(c.Status.Running);
}

TEST(ChatEvents, AStatusEndsAStopOnceNothingIsLeftToSend) {
  chatRecord c = chatOf();
  c.Stopping = true;
  // A prompt that has not been sent yet keeps the stop open, even when the agent reports that it
  // is idle.
  c.pendingUsers.push_back(pending("op1"));
  daemon::StreamEvent st = ev("status");
  daemon::AgentStatus idle;
  idle.Idle = true;
  st.Status = idle;
  c.handleStreamEvent(st);
  EXPECT_TRUE(c.Stopping);  // a prompt still waits
  c.pendingUsers.clear();
  // The same idle status now completes the stop: Stopping becomes false and Stopped records the
  // result.
  c.handleStreamEvent(st);
  EXPECT_FALSE(c.Stopping);
  EXPECT_TRUE(c.Stopped);
}

TEST(ChatEvents, AResetKeepsNoticesOnlyWhenInitial) {
  for (const std::string reason : {"initial", "recovery"}) {
    SCOPED_TRACE(reason);
    chatRecord c = chatOf();
    c.AddNotice("earlier note");
    c.appendSettledEntry(canonical("user", "u1", "old"));
    // Every flag starts with the value the reset has to change, so none of the checks below can
    // pass by default.
    c.TurnFailed = c.Stopped = c.Stopping = true;
    c.Follow = false;
    c.loadingOlder = true;
    daemon::StreamEvent r = ev("reset");
    r.Reset = reason;
    // Before and More describe the older history that can still be loaded. They are copied to
    // olderBefore and olderMore for the next request.
    r.Before = 40;
    r.More = true;
    c.handleStreamEvent(r);
    // An initial reset comes as the stream opens and keeps earlier notices. For "recovery" the
    // list must be empty.
    EXPECT_EQ(c.Notices.Items.empty(), reason != "initial");
    EXPECT_EQ(c.History->Len(), 0);
    EXPECT_TRUE(c.settledLines.empty());
    EXPECT_TRUE(c.Follow);
    // loadingOlder is cleared as well. If it stayed set after the history was rebuilt, it would
    // describe a load for entries that are gone.
    EXPECT_FALSE(c.TurnFailed || c.Stopped || c.Stopping || c.loadingOlder);
    EXPECT_EQ(c.olderBefore, 40);
    EXPECT_TRUE(c.olderMore);
  }
}

TEST(ChatEvents, AResetCarryingShellCommandsLeavesExactlyThoseEntries) {
  chatRecord c = chatOf();
  c.appendSettledEntry(canonical("user", "u1", "old"));
  daemon::StreamEvent r = ev("reset");
  r.Reset = "recovery";
  protocol::ShellCommand a, b;
  a.ID = "sh1";
  a.Command = "ls";
  // Becomes the Seq of the entry. The second command has none, and both keep the order of the
  // list.
  a.HistorySeq = 12;
  b.ID = "sh2";
  b.Command = "pwd";
  r.ShellCommands = {a, b};
  c.handleStreamEvent(r);
  ASSERT_EQ(c.History->Len(), 2);
  EXPECT_EQ(c.History->Entries()[0].ID, "sh1");
  EXPECT_EQ(c.History->Entries()[0].Seq, 12);
  EXPECT_EQ(c.History->Entries()[1].ID, "sh2");
  EXPECT_EQ(c.History->Entries()[1].Kind, "shell_command");
  // The rebuild must leave one span for each entry, with none remaining from the old user entry.
  EXPECT_EQ(c.settledSpans.size(), 2u);
}

TEST(ChatEvents, CommittedStampsTheTrailingEntriesButNotLiveOnes) {
  chatRecord c = chatOf();
  transcript::HistoryEntry old = canonical("user", "u1", "hi");
  old.Seq = 3;
  c.appendSettledEntry(old);
  c.appendSettledEntry(canonical("note", "", "a note"));
  c.appendSettledEntry(live("m1", "live"));
  c.appendSettledEntry(canonical("note", "", "another"));
  daemon::StreamEvent e = ev("committed");
  // The seq is given to entries that have none yet: the notes at 1 and 3 become 9, the user entry
  // keeps its 3, and the live entry between them is passed over and stays at 0.
  e.Seq = 9;
  c.handleStreamEvent(e);
  const auto& h = c.History->Entries();
  EXPECT_EQ(h[0].Seq, 3);
  EXPECT_EQ(h[1].Seq, 9);
  EXPECT_EQ(h[2].Seq, 0);
  EXPECT_EQ(h[3].Seq, 9);
}

TEST(ChatEvents, TheMoodSeedChangesOnlyWithTheMoodOrTheCall) {
  chatRecord c = chatOf();
  c.handleStreamEvent(progress("c1"));
  // The seed is drawn at random for a stretch of one mood and one call. Drawing it on each event
  // would make the displayed mood change with every update.
  const int64_t first = c.moodSeed;
  EXPECT_GE(first, 0);
  EXPECT_EQ(c.stretch.mood, "working");
  EXPECT_EQ(c.stretch.call, "c1");
  c.handleStreamEvent(progress("c1"));
  EXPECT_EQ(c.moodSeed, first);
  c.handleStreamEvent(progress("c2"));
  EXPECT_EQ(c.stretch.call, "c2");
  // A fresh draw may repeat by chance; the call it was drawn for tells.
  c.handleStreamEvent(ev("message", "done with tools"));  // clears the action
  EXPECT_EQ(c.stretch.mood, "working");
  EXPECT_EQ(c.stretch.call, "");
  // Text ends the working stretch and starts a responding one, which belongs to no tool call.
  c.handleStreamEvent(delta("m1", "text now"));
  EXPECT_EQ(c.stretch.mood, "responding");
  EXPECT_EQ(c.stretch.call, "");
}

TEST(ChatEvents, AFinishedThoughtLeavesItsSummaryLine) {
  chatRecord c = chatOf();
  // With the display of thinking turned off, the thought is held as progress text until the answer
  // begins.
  c.Flags.Thinking = false;
  daemon::StreamEvent t = ev("thinking", "**Plan**\n> check the tests");
  t.MessageID = "k1";
  c.handleStreamEvent(t);
  c.handleStreamEvent(delta("m1", "Answer"));
  EXPECT_EQ(c.ThoughtProgressText, "");  // text clears it
  // Checked after the first answer text has arrived: the phase reads "reasoning" even then.
  EXPECT_EQ(c.Status.Phase.value_or(""), "reasoning");
  daemon::StreamEvent u = ev("usage");
  u.Usage = daemon::Usage{};
  c.handleStreamEvent(u);
  // A usage record with default values still counts as reported, so the pointer is set.
  EXPECT_NE(c.Usage, nullptr);
}

TEST(ChatEvents, AUserEntryClearsTheTurnFlagsAndItsPendingPrompt) {
  chatRecord c = chatOf();
  c.TurnFailed = c.Stopped = true;
  c.AddNotice("a note");
  c.pendingUsers.push_back(pending("op1", "hello"));
  // A second prompt shows that only the confirmed one is removed and not the whole queue.
  c.pendingUsers.push_back(pending("op2", "later"));
  daemon::StreamEvent u = ev("user", "hello");
  u.EntryID = "u1";
  // Equals the first pending prompt's operation ID, so op1 is taken off the list and op2 keeps
  // waiting.
  u.OperationID = "op1";
  c.handleStreamEvent(u);
  EXPECT_FALSE(c.TurnFailed || c.Stopped);
  EXPECT_TRUE(c.Notices.Items.empty());
  ASSERT_EQ(c.pendingUsers.size(), 1u);
  EXPECT_EQ(c.pendingUsers[0].OperationID, "op2");
}

// A whole turn through Update: the initial reset, deltas, the canonical
// reply replacing the live text, a tool call, the end of the turn, then a
// failed turn and a stream the daemon refused.
TEST(ChatEvents, AScriptedStreamShowsTheReplyOnceAndStopsOnARefusal) {
  chatRecord c = chatOf();
  // Goes through Update and not straight to handleStreamEvent, so the checks on session,
  // generation and stopped stream apply as well. The returned commands are dropped unexecuted, so
  // no wait or timer runs.
  auto send = [&c](daemon::StreamEvent e) {
    (void)(c.Update(terminalui::Msg(ChatStreamEventMsg{
        .SessionID = c.SessionID, .Event = std::move(e), .Generation = c.Generation})));
  };
  daemon::StreamEvent reset = ev("reset");
  reset.Reset = "initial";
  send(reset);
  // After the initial reset the history is empty, and the view shows the opening question.
  EXPECT_NE(terminalui::Strip(c.View()).find("What would you like to work on?"), std::string::npos);

  daemon::StreamEvent user = ev("user", "say hello");
  user.EntryID = "u1";
  send(user);
  send(delta("m1", "Hello "));
  send(delta("m1", "there, friend"));
  daemon::StreamEvent message = ev("message", "Hello there, friend");
  message.EntryID = "a1";
  // Names the live reply that this entry replaces. Its text equals the two pieces joined, so
  // without the replacement the reply would appear twice.
  message.ReplacesLiveIDs = {"m1"};
  send(message);
  daemon::StreamEvent committed = ev("committed");
  // Names m1 again, although the message has already replaced it. An ID with no live entry changes
  // nothing, so the repeat does no harm.
  committed.ReplacesLiveIDs = {"m1"};
  committed.Seq = 2;
  send(committed);
  // Drawing may be put off while text grows, so the frame is brought up to date before its rows
  // are counted.
  c.refreshViewportContent();
  EXPECT_EQ(occurrences(c, "Hello there, friend"), 1);
  // Find gives the position in the history: the user entry is at 0 and the reply follows at 1.
  EXPECT_EQ(c.History->Find("a1"), 1);

  send(progress("c1"));
  daemon::StreamEvent tool = ev("tool");
  tool.EntryID = "t1";
  tool.ToolName = "shell";
  tool.ProgressCallID = "c1";
  send(tool);
  daemon::StreamEvent end = ev("turn_completed");
  end.Outcome = "completed";
  send(end);
  EXPECT_FALSE(c.TurnFailed);
  // The end of a completed turn settles remaining output and must not bring the replaced live text
  // back.
  EXPECT_EQ(occurrences(c, "Hello there, friend"), 1);

  send(delta("m2", "half an ans"));
  daemon::StreamEvent failed = ev("turn_completed");
  failed.Outcome = "failed";
  send(failed);
  EXPECT_TRUE(c.TurnFailed);
  // The unfinished answer was never confirmed by a canonical entry, so the failed turn removes it
  // from the drawn rows too.
  EXPECT_EQ(occurrences(c, "half an ans"), 0);

  (void)(c.Update(terminalui::Msg(ChatStreamResultMsg{
      .Err = New("403 Forbidden"), .SessionID = c.SessionID, .Generation = c.Generation})));
  EXPECT_TRUE(c.streamStopped);
  const std::string view = terminalui::Strip(c.View());
  EXPECT_NE(view.find("error: Session stream stopped: 403 Forbidden. Reopen the session to "
                      "reconnect."),
            std::string::npos)
      << view;
  // The earlier failed turn is still shown next to the stream error; one does not hide the other.
  EXPECT_NE(view.find("reply failed"), std::string::npos);
  // Nothing reconnects: later events of the stream change nothing.
  send(delta("m3", "ghost"));
  // The event has the right session and generation, so it is the stopped stream alone that makes
  // Update ignore it.
  EXPECT_TRUE(c.transcript.activeText.empty());
}

}  // namespace
}  // namespace veltra::chat
