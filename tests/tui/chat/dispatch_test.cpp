/*
 * Drives the chat's Update with hand-made messages and checks which ones change the chat, which
 * are dropped and which command comes back. Replies carry a session ID and mostly a generation,
 * some also a poll number, a revision or a usage record, and the tests show them taking effect
 * when these match the chat. The fixture owns one 80 by 24 chat, and stamped gives a message that
 * chat's identity. messagesOf runs a returned command, and countOf looks inside timers without
 * waiting for them. Tests that run a wait for stream events close the chat first, so that the wait
 * ends at once.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "daemon/core/chat.hpp"
#include "daemon/core/errors.hpp"
#include "daemon/sessions/folders.hpp"
#include "daemon/stream/history.hpp"
#include "daemon/stream/stream_event.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chat/detail/probe.hpp"
#include "tui/shared/terminal_prefs.hpp"

namespace veltra::chat {
namespace {

// The model m1 and provider p1 matter to the metadata tests: a chatModelNameMsg is applied there
// only when it names both.
daemon::Session session(std::string_view id = "s1", std::string_view workspace = "/w") {
  daemon::Session s;
  s.ID = std::string(id);
  s.Workspace = std::string(workspace);
  s.Model = "m1";
  s.Provider = "p1";
  return s;
}

// The client is built with a null first argument and no daemon runs behind it, so a test must not
// execute a command that would call one. Checking that such a command exists is fine.
chatRecord chatOf(const daemon::Session& s = session()) {
  return probe::Record(
      NewChatModel(s, std::make_shared<daemon::ChatClient>(nullptr, s.ID, "cli-test")));
}

std::shared_ptr<const daemon::AgentStatus> runningStatus() {
  auto s = std::make_shared<daemon::AgentStatus>();
  s->Running = true;
  return s;
}

// One step is enough to steer cacheFadeCmd: with a time far ahead there is a fade to schedule,
// while with at = 1 the step is already past and no command comes back.
std::shared_ptr<const daemon::Usage> fadingAt(int64_t at) {
  auto u = std::make_shared<daemon::Usage>();
  daemon::CacheStep step;
  step.Cached = 5;
  step.At = at;
  u->CacheFade.push_back(step);
  return u;
}

// The messages of cmd with batches opened; a timer is kept as its TickMsg,
// unfired. Only for commands that do not reach the daemon: the chat is
// closed first, so a wait for the next event ends at once.
std::vector<terminalui::Msg> messagesOf(const terminalui::Cmd& cmd) {
  std::vector<terminalui::Msg> out;
  // An empty command yields an empty list, so "nothing follows" can be checked as a count of 0.
  if (!cmd) return out;
  terminalui::Msg m = cmd();
  if (const auto* b = m.As<terminalui::BatchMsg>()) {
    // A batch may hold further batches, so each inner command goes through messagesOf again. The
    // messages come out flat, in the order of the batch.
    for (const terminalui::Cmd& c : b->Cmds) {
      for (terminalui::Msg& x : messagesOf(c)) out.push_back(std::move(x));
    }
    return out;
  }
  out.push_back(std::move(m));
  return out;
}

// Counts the messages of type T, both those delivered directly and those a pending timer would
// deliver.
template <typename T>
int countOf(const std::vector<terminalui::Msg>& msgs) {
  int n = 0;
  for (const terminalui::Msg& m : msgs) {
    if (m.As<T>() != nullptr) ++n;
    if (const auto* t = m.As<terminalui::TickMsg>()) {
      // The timer's callback is called by hand with a zero time point, so a tick due later is
      // counted now, without sleeping.
      if (t->Fn(Clock::time_point{}).template As<T>() != nullptr) ++n;
    }
  }
  return n;
}

class ChatDispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a new record with its own generation. The 24 rows set on the next line are
    // the base of the height sums in the notices test.
    chat = chatOf();
    chat.SetSize(80, 24);
  }
  // Some tests have closed the chat already, and some have also reset its client, so Close must
  // accept a second call and a null client.
  void TearDown() override { chat.Close(); }

  // Overwrites whatever identity the message was built with, which is why the tests can write ""
  // and 0 for those fields. Without the stamp, Update would drop the message as stale. M must have
  // both a SessionID and a Generation.
  template <typename M>
  M stamped(M m) const {
    m.SessionID = chat.SessionID;
    m.Generation = chat.Generation;
    return m;
  }

  chatRecord chat;
};

// The comparison is strict, so two equal numbers in a row fail as well as a step back.
TEST(ChatGeneration, NeverRepeatsAndNeverGoesBack) {
  int64_t last = newGeneration();
  for (int i = 0; i < 10000; ++i) {
    const int64_t g = newGeneration();
    ASSERT_GT(g, last);
    last = g;
  }
  // Two records for the same session still differ in generation. That is what tells a reply meant
  // for an earlier record of s1 from one for the current record, as the session ID is equal.
  EXPECT_NE(chatOf().Generation, chatOf().Generation);
}

TEST(ChatConstruction, CopiesTheSessionAndStartsFollowing) {
  daemon::Session s = session("s9", "box:/srv/app");
  // An empty assistant name falls back to "veltra", checked on AgentName below.
  s.AssistantName = "";
  s.Fast = true;
  s.Effort = "high";
  chatRecord c = chatOf(s);
  EXPECT_EQ(c.SessionID, "s9");
  EXPECT_EQ(c.AgentName, "veltra");
  // The host is the part of the workspace before the colon: "box:/srv/app" gives "box", while
  // "/local" further down has no such part and gives an empty host.
  EXPECT_EQ(c.Host, "box");
  EXPECT_TRUE(c.Fast);
  EXPECT_EQ(c.Effort, "high");
  EXPECT_TRUE(c.Follow);
  // No SetSize has been called on this chat, so these are the dimensions it starts with.
  EXPECT_EQ(c.Viewport.Width(), 80);
  EXPECT_EQ(c.Viewport.Height(), 20);
  ASSERT_TRUE(c.History);
  EXPECT_EQ(c.History->MaxEntries, 500);
  // 2097152 bytes is 2 * 1024 * 1024. The history has this bound next to the bound of 500 entries.
  EXPECT_EQ(c.History->MaxBytes, 2097152);
  EXPECT_TRUE(c.TextArea.Focused());
  // A location label takes precedence over the host in the workspace path.
  s.Location.Label = "build box";
  EXPECT_EQ(chatOf(s).Host, "build box");
  EXPECT_EQ(chatOf(session("s", "/local")).Host, "");
  // A missing client ends the process instead of returning an error, so this runs as a death test,
  // which lets the other tests carry on.
  EXPECT_DEATH(NewChatModel(s, nullptr), "tui.NewChatModel: nil client");
}

TEST_F(ChatDispatch, NoticesAreKeptOnceAndStayAfterTheStreamStopped) {
  chat.AddNotice("hello");
  chat.AddNotice("hello");
  // Duplicates are judged by text and severity together: the second notice "hello" is dropped, but
  // the error "hello" is a new item. The two empty texts add nothing, which leaves 2 items.
  chat.AddError("hello");
  chat.AddNotice("");
  chat.AddError("");
  ASSERT_EQ(chat.Notices.Items.size(), 2u);
  EXPECT_FALSE(chat.Notices.Items[0].Error);
  EXPECT_TRUE(chat.Notices.Items[1].Error);
  // Notices take rows above the transcript, and a blank row after them.
  EXPECT_EQ(chat.Viewport.Height(), 24 - 5 - 1 - 4);
  chat.ClearNotices();
  EXPECT_TRUE(chat.Notices.Items.empty());
  EXPECT_EQ(chat.Viewport.Height(), 24 - 2 - 1 - 4);

  // The last field is false, so this failure is not one the chat recovers from, and the stream
  // stops.
  chat.Update(stamped(ChatStreamResultMsg{New("refused"), "", 0, false}));
  ASSERT_TRUE(chat.streamStopped);
  chat.ClearNotices();
  // ClearNotices ran after the stop, yet the stop message remains, so the user can still see why
  // nothing more arrives.
  ASSERT_EQ(chat.Notices.Items.size(), 1u);
  EXPECT_EQ(chat.Notices.Items[0].Message,
            "Session stream stopped: refused. Reopen the session to reconnect.");
}

// Every family of replies is dropped when it was made for another session
// or another chat record: nothing changes and no command follows.
TEST_F(ChatDispatch, StaleRepliesOfEveryFamilyAreDropped) {
  auto status = runningStatus();
  auto usage = std::make_shared<const daemon::Usage>();
  // The chat holds the same usage record that the cache fade message below carries. Its pointer
  // therefore matches, and only the wrong identity can cause the drop.
  chat.Usage = usage;
  // Each builder takes the identity as arguments and captures the chat by reference. Poll and copy
  // revisions are read when the message is built and so are current, and the model, provider and
  // workspace also match. A drop can then be put down to the session ID or the generation.
  const std::vector<std::function<terminalui::Msg(std::string, int64_t)>> families = {
      [&](std::string id, int64_t g) {
        return terminalui::Msg(ChatStatusMsg{{}, status, id, {}, g, 0});
      },
      [&](std::string id, int64_t g) {
        return terminalui::Msg(ChatStatusPollMsg{id, g, chat.statusPoll});
      },
      [&](std::string id, int64_t g) {
        daemon::StreamEvent e;
        e.Type = "status";
        return terminalui::Msg(ChatStreamEventMsg{id, e, g});
      },
      [&](std::string id, int64_t g) {
        return terminalui::Msg(ChatStreamResultMsg{New("x"), id, g, false});
      },
      [&](std::string id, int64_t g) {
        return terminalui::Msg(ChatStreamClosedMsg{id, g});
      },
      [&](std::string id, int64_t g) {
        return terminalui::Msg(ChatProgressTickMsg{{}, id, g});
      },
      [&](std::string id, int64_t g) {
        return terminalui::Msg(ChatLiveDrawMsg{id, g});
      },
      [&](std::string id, int64_t g) {
        return terminalui::Msg(ChatClearCopyStatusMsg{id, g, chat.copyStatusRevision});
      },
      [&](std::string id, int64_t g) {
        return terminalui::Msg(ChatCacheFadeMsg{usage, id, g});
      },
      [&](std::string id, int64_t g) {
        return terminalui::Msg(ChatWindowMsg{{}, 9, id, "m1", g});
      },
      [&](std::string id, int64_t g) {
        return terminalui::Msg(chatModelNameMsg{{}, id, "p1", "m1", "Label", "high", "", "", g});
      },
      [&](std::string id, int64_t g) {
        daemon::HostStatus h;
        h.Home = "box:/home/me";
        return terminalui::Msg(ChatHostMsg{{}, id, chat.Workspace, h, g});
      },
  };
  // These starting values make a wrongly handled message visible: a clear would empty the copied
  // text, and a live draw would reset liveDue.
  chat.CopyStatus = "copied";
  chat.liveDue = true;
  chat.isSending = true;  // something to animate, so a live tick would re-arm
  for (size_t i = 0; i < families.size(); ++i) {
    // The two halves of the identity are tested apart: a foreign session with the right
    // generation, then the right session with a generation one too high. Either mismatch alone
    // must be enough.
    for (const auto& [id, gen] :
         {std::pair<std::string, int64_t>{"other", chat.Generation},
          std::pair<std::string, int64_t>{chat.SessionID, chat.Generation + 1}}) {
      const uint64_t revision = chat.statusRevision;
      const terminalui::Cmd cmd = chat.Update(families[i](id, gen));
      // A returned command would matter even with unchanged state, because a stale poll or tick
      // could keep a second chain of timers running.
      EXPECT_FALSE(cmd) << "family " << i << " " << id;
      EXPECT_FALSE(chat.streamStopped) << i;
      EXPECT_FALSE(chat.Status.Running) << i;
      EXPECT_EQ(chat.statusRevision, revision) << i;
      EXPECT_EQ(chat.CopyStatus, "copied") << i;
      EXPECT_TRUE(chat.liveDue) << i;
      EXPECT_FALSE(chat.window) << i;
      EXPECT_TRUE(chat.modelName.empty()) << i;
      EXPECT_TRUE(chat.hostHome.empty()) << i;
      EXPECT_TRUE(chat.Notices.Items.empty()) << i;
    }
  }
}

TEST_F(ChatDispatch, AStatusRequestedBeforeALiveEventIsNotAppliedButStillPolls) {
  // Stands for the revision a status request was sent with. A live event raises the chat's
  // revision, so a reply that still carries this number may describe an older state.
  const uint64_t asked = chat.statusRevision;
  daemon::StreamEvent replayed;
  replayed.Type = "glances";
  replayed.Replayed = true;
  chat.Update(stamped(ChatStreamEventMsg{"", replayed, 0}));
  EXPECT_EQ(chat.statusRevision, asked);  // replayed events do not count
  daemon::StreamEvent live;
  live.Type = "glances";
  chat.Update(stamped(ChatStreamEventMsg{"", live, 0}));
  EXPECT_EQ(chat.statusRevision, asked + 1);

  auto running = runningStatus();
  const uint64_t poll = chat.statusPoll;
  // From here the returned commands are executed, and the closed chat keeps the event wait from
  // blocking.
  chat.Close();
  auto msgs = messagesOf(chat.Update(stamped(ChatStatusMsg{{}, running, "", {}, 0, asked})));
  EXPECT_FALSE(chat.Status.Running);
  // The outdated status is discarded, but its reply still has to schedule the next poll. If it did
  // not, one live event during a request would end the polling.
  EXPECT_EQ(chat.statusPoll, poll + 1);
  EXPECT_EQ(countOf<ChatStatusPollMsg>(msgs), 1);

  // The current revision applies, and running starts the progress tick.
  msgs =
      messagesOf(chat.Update(stamped(ChatStatusMsg{{}, running, "", {}, 0, chat.statusRevision})));
  EXPECT_TRUE(chat.Status.Running);
  EXPECT_TRUE(chat.animationActive);
  EXPECT_EQ(countOf<ChatProgressTickMsg>(msgs), 1);
  EXPECT_EQ(countOf<ChatStatusPollMsg>(msgs), 1);

  // A failed read leaves the status and keeps polling.
  msgs = messagesOf(chat.Update(stamped(ChatStatusMsg{New("down"),
                                                      std::make_shared<const daemon::AgentStatus>(),
                                                      "",
                                                      {},
                                                      0,
                                                      chat.statusRevision})));
  // The failed reply carries a default status. Running staying true shows that this status was not
  // copied into the chat.
  EXPECT_TRUE(chat.Status.Running);
  EXPECT_EQ(countOf<ChatStatusPollMsg>(msgs), 1);
}

TEST_F(ChatDispatch, OnlyTheLatestPollReadsTheStatus) {
  chat.Close();
  (void)chat.statusPollCmd();
  // Each statusPollCmd call takes a new poll number, so the first timer is outdated as soon as the
  // second is made.
  const uint64_t older = chat.statusPoll;
  (void)chat.statusPollCmd();
  EXPECT_FALSE(chat.Update(stamped(ChatStatusPollMsg{"", 0, older})));
  // Only the presence of the command is checked. It would read the status from the daemon, so it
  // is not run.
  EXPECT_TRUE(chat.Update(stamped(ChatStatusPollMsg{"", 0, chat.statusPoll})));
  // A stopped stream ends polling too, even for a tick with the latest number.
  chat.streamStopped = true;
  EXPECT_FALSE(chat.Update(stamped(ChatStatusPollMsg{"", 0, chat.statusPoll})));
}

TEST_F(ChatDispatch, TicksRunWhileSomethingAnimatesAndTheWindowHasFocus) {
  chat.isSending = true;
  const auto first = messagesOf(chat.startAnimation());
  EXPECT_EQ(countOf<ChatProgressTickMsg>(first), 1);
  // The first call set animationActive, and a second chain would advance the frames twice as fast.
  EXPECT_FALSE(chat.startAnimation());  // one tick chain at a time
  auto next = messagesOf(chat.Update(stamped(ChatProgressTickMsg{})));
  EXPECT_EQ(chat.ProgressFrame, 1);
  EXPECT_EQ(countOf<ChatProgressTickMsg>(next), 1);
  // Blurred: the next tick ends the animation.
  EXPECT_FALSE(chat.focus(false));
  // The tick that arrives without focus neither advances ProgressFrame, which stays at 1, nor
  // schedules another. It also clears animationActive, without which focus could not start a new
  // chain.
  EXPECT_FALSE(chat.Update(stamped(ChatProgressTickMsg{})));
  EXPECT_FALSE(chat.animationActive);
  EXPECT_EQ(chat.ProgressFrame, 1);
  // Focus restarts it (and re-reads the status, which needs the daemon).
  chat.client.reset();
  next = messagesOf(chat.focus(true));
  EXPECT_EQ(countOf<ChatProgressTickMsg>(next), 1);
  EXPECT_TRUE(chat.animationActive);
  // Nothing left to animate: the tick ends it.
  chat.isSending = false;
  EXPECT_FALSE(chat.Update(stamped(ChatProgressTickMsg{})));
  EXPECT_FALSE(chat.animationActive);
}

TEST_F(ChatDispatch, MetadataRepliesApplyOnlyForWhatIsStillCurrent) {
  // A model name for a model or profile that has since changed.
  chat.Update(stamped(chatModelNameMsg{{}, "", "p1", "m0", "Old", "", "", "", 0}));
  chat.Update(stamped(chatModelNameMsg{{}, "", "p0", "m1", "Old", "", "", "", 0}));
  chat.Update(stamped(chatModelNameMsg{New("x"), "", "p1", "m1", "Bad", "", "", "", 0}));
  EXPECT_EQ(chat.displayModelName(), "m1");
  chat.Update(
      stamped(chatModelNameMsg{{}, "", "p1", "m1", "Model One", "high", "model", "low", 0}));
  EXPECT_EQ(chat.effortDefault, "high");
  EXPECT_EQ(chat.effortProfile, "low");
  EXPECT_EQ(chat.displayModelName(), "m1");  // the identifiers style
  tuishared::TerminalPrefs names;
  names.Names = tuishared::NameStyle::Names;
  tuishared::SetCurrentTerminalPrefs(names);
  EXPECT_EQ(chat.displayModelName(), "Model One");
  // The label was read for m1. After a switch to m2 the chat shows the plain identifier and not
  // the old model's name.
  chat.Model = "m2";
  EXPECT_EQ(chat.displayModelName(), "m2");
  // These preferences are shared by the whole process, so they are put back to defaults for the
  // tests that follow.
  tuishared::SetCurrentTerminalPrefs({});

  // The cache fade follows only the usage record it was set for.
  auto old = std::make_shared<const daemon::Usage>();
  chat.Usage = fadingAt(4102444800000);
  // The record is compared by identity: old is a different object from chat.Usage, so its timer is
  // ignored. The next line sends the chat's own record and gets a command for the next step.
  EXPECT_FALSE(chat.Update(stamped(ChatCacheFadeMsg{old, "", 0})));
  EXPECT_TRUE(chat.Update(stamped(ChatCacheFadeMsg{chat.Usage, "", 0})));
  // Every step in the past: nothing to schedule.
  chat.Usage = fadingAt(1);
  EXPECT_FALSE(chat.cacheFadeCmd());

  // A timed status text is cleared only by the clear made for it.
  chat.CopyStatus = "copied";
  // The post-increment keeps the old revision in before and moves the chat on, as if a newer text
  // had been set while the first clear timer was running.
  const uint64_t before = chat.copyStatusRevision++;
  chat.Update(stamped(ChatClearCopyStatusMsg{"", 0, before}));
  EXPECT_EQ(chat.CopyStatus, "copied");
  chat.Update(stamped(ChatClearCopyStatusMsg{"", 0, chat.copyStatusRevision}));
  EXPECT_EQ(chat.CopyStatus, "");

  // The window is kept for the model it was read for; a failed read changes nothing.
  chat.Update(stamped(ChatWindowMsg{New("x"), 1, "", "m1", 0}));
  EXPECT_FALSE(chat.window);
  chat.Update(stamped(ChatWindowMsg{{}, 200000, "", "m1", 0}));
  EXPECT_EQ(chat.window, 200000);
  // The model is stored with the window, so a later change of model can be told from the one the
  // size belongs to.
  EXPECT_EQ(chat.windowModel, "m1");

  // A file that could not be opened names its last path element.
  chat.Update(
      terminalui::Msg(FileOpenResultMsg{New("denied"), chat.SessionID, {"/a/b/notes.md", 3, 1}}));
  // This reply is checked by session only and has no generation, so it is sent without stamped.
  ASSERT_EQ(chat.Notices.Items.size(), 1u);
  EXPECT_EQ(chat.Notices.Items[0].Message, "could not open notes.md: denied");
}

TEST_F(ChatDispatch, HostHomeIsAskedOncePerRemoteWorkspaceWhileAttached) {
  EXPECT_FALSE(chat.hostHomeCmd());  // a local folder
  chat.Workspace = "box:/srv/app";
  EXPECT_FALSE(chat.hostHomeCmd());  // the kernel is not attached
  chat.Status.SetKernel().Link = "attached";
  // The request is recorded when the command is made, not when the reply arrives, so the next call
  // returns nothing although no answer has come.
  EXPECT_TRUE(chat.hostHomeCmd());
  EXPECT_FALSE(chat.hostHomeCmd());  // asked already
  daemon::HostStatus h;
  h.Home = "box:/home/me";
  // A reply for a workspace other than the chat's current one is ignored, even with the right
  // session and generation.
  chat.Update(stamped(ChatHostMsg{{}, "", "box:/other", h, 0}));
  EXPECT_EQ(chat.hostHome, "");
  chat.Update(stamped(ChatHostMsg{{}, "", "box:/srv/app", h, 0}));
  // The host prefix is removed: "box:/home/me" is kept as "/home/me".
  EXPECT_EQ(chat.hostHome, "/home/me");
}

TEST_F(ChatDispatch, AnUndecodableStreamRecoversOnceThenAFailureStopsIt) {
  chat.Close();
  // Progress left over from the unreadable stream. Recovery must discard it, because the events
  // that would have ended it may be lost.
  chat.progressOrder = {"c1"};
  chat.ThoughtProgressText = "thought";
  auto msgs = messagesOf(chat.Update(stamped(ChatStreamResultMsg{New("bad frame"), "", 0, true})));
  EXPECT_EQ(countOf<ChatStreamClosedMsg>(msgs), 1);  // the next wait, closed with the chat
  EXPECT_FALSE(chat.streamStopped);
  EXPECT_TRUE(chat.progressOrder.empty());
  EXPECT_TRUE(chat.ThoughtProgressText.empty());
  ASSERT_EQ(chat.Notices.Items.size(), 1u);
  EXPECT_EQ(chat.Notices.Items[0].Message,
            "Stream data could not be read; refreshing history: bad frame");
  chat.animationActive = true;
  // With the last field false there is no recovery: the stream stops, the animation ends and no
  // new wait is returned.
  EXPECT_FALSE(chat.Update(stamped(ChatStreamResultMsg{New("bad again"), "", 0, false})));
  EXPECT_TRUE(chat.streamStopped);
  EXPECT_FALSE(chat.animationActive);
  // From then on the stream's messages are ignored.
  daemon::StreamEvent e;
  e.Type = "status";
  EXPECT_FALSE(chat.Update(stamped(ChatStreamEventMsg{"", e, 0})));
  EXPECT_FALSE(chat.Update(stamped(ChatStreamResultMsg{New("x"), "", 0, true})));
  // One notice for the recovery and one for the stop. The ignored third failure adds none.
  EXPECT_EQ(chat.Notices.Items.size(), 2u);
}

TEST_F(ChatDispatch, InvalidationsOnlyRearmTheWait) {
  chat.Close();
  chat.client.reset();
  daemon::StreamEvent e;
  e.Type = "invalidate";
  e.Invalidation.emplace();
  e.Invalidation->URL = "/extensions/questions/q1";
  const auto msgs = messagesOf(chat.Update(stamped(ChatStreamEventMsg{"", e, 0})));
  // Exactly one message means that the renewed wait is the only command. A fetch of the
  // invalidated URL would show up as another.
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(countOf<ChatStreamClosedMsg>(msgs), 1);
  EXPECT_EQ(chat.History->Len(), 0);
}

TEST_F(ChatDispatch, TextGrowthIsDrawnLaterAndANewEntryAtOnce) {
  // Time moves only through Advance, so whether a delta falls inside the draw interval does not
  // depend on the speed of the machine.
  terminalui::ManualTime clock;
  chat.clock = &clock;
  chat.Close();
  auto text = [&](std::string_view t) {
    daemon::StreamEvent e;
    e.Type = "text";
    e.MessageID = "m1";
    e.Text = std::string(t);
    return messagesOf(chat.Update(stamped(ChatStreamEventMsg{"", e, 0})));
  };
  text("Hello");  // the first text of a message draws at once
  const auto drawn = chat.frameLines;
  // The clock has not moved since the first draw, so this delta is inside the interval. It is
  // stored and one timer is set, while the frame lines stay the same.
  auto msgs = text(" world");
  EXPECT_TRUE(chat.liveDue);
  EXPECT_EQ(countOf<ChatLiveDrawMsg>(msgs), 1);
  EXPECT_EQ(chat.frameLines, drawn);
  // A second growth before the redraw schedules nothing more.
  msgs = text(" again");
  EXPECT_EQ(countOf<ChatLiveDrawMsg>(msgs), 0);
  chat.Update(stamped(ChatLiveDrawMsg{}));
  EXPECT_FALSE(chat.liveDue);
  EXPECT_NE(chat.frameLines, drawn);
  // Past the interval the growth is drawn at once.
  clock.Advance(std::chrono::seconds(1));
  const auto before = chat.frameLines;
  msgs = text(" more");
  EXPECT_FALSE(chat.liveDue);
  EXPECT_NE(chat.frameLines, before);
}

TEST_F(ChatDispatch, DrawLiveLaterKeepsOneTimerAtTheInterval) {
  terminalui::ManualTime clock;
  chat.clock = &clock;
  chat.liveDrawn = clock.Now();
  chat.liveInterval = std::chrono::milliseconds(300);
  clock.Advance(std::chrono::milliseconds(100));
  const auto msgs = messagesOf(chat.drawLiveLater());
  ASSERT_EQ(msgs.size(), 1u);
  const auto* tick = msgs[0].As<terminalui::TickMsg>();
  ASSERT_NE(tick, nullptr);
  // The last draw was 100 ms ago and the interval is 300 ms, so 200 ms remain.
  EXPECT_EQ(tick->After, std::chrono::milliseconds(200));
  // liveDue is still set from the first call, so the pending timer will cover this request too.
  EXPECT_FALSE(chat.drawLiveLater());
  // Past due: delivered at once.
  chat.liveDue = false;
  // Now 1100 ms have passed since liveDrawn, more than the 300 ms interval, so the message comes
  // directly and not inside a timer.
  clock.Advance(std::chrono::seconds(1));
  const auto now = messagesOf(chat.drawLiveLater());
  ASSERT_EQ(now.size(), 1u);
  EXPECT_NE(now[0].As<ChatLiveDrawMsg>(), nullptr);
}

}  // namespace
}  // namespace veltra::chat
