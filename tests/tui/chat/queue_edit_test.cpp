// Editing a queued message at model level: which message Up opens, the hold
// and its renewal at a third of the lease, saving, removing, cancelling,
// and the agent reading the message while it is open. The daemon's replies
// are handed in as messages; commands that would reach it are never run.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "daemon/core/errors.hpp"
#include "support/widget_script.hpp"
#include "terminalui/text.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chat/detail/probe.hpp"

namespace veltra::chat {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The parts of cmd, batches opened; a part that is not a batch runs once to
// find out, so only commands that cannot reach a daemon may be given.
std::vector<terminalui::Cmd> parts(const terminalui::Cmd& cmd) {
  if (!cmd) return {};
  const terminalui::Msg m = cmd();
  const auto* b = m.As<terminalui::BatchMsg>();
  if (b == nullptr) return {cmd};
  std::vector<terminalui::Cmd> out;
  for (const terminalui::Cmd& c : b->Cmds) {
    for (terminalui::Cmd& p : parts(c)) out.push_back(std::move(p));
  }
  return out;
}

// The timer a command is, with the message it will yield.
std::pair<Clock::duration, terminalui::Msg> timer(const terminalui::Cmd& cmd) {
  const terminalui::Msg m = cmd();
  const auto* t = m.As<terminalui::TickMsg>();
  EXPECT_NE(t, nullptr) << "not a timer";
  if (t == nullptr) return {};
  return {t->After, t->Fn(Clock::time_point{})};
}

class QueueEdit : public ::testing::Test {
 protected:
  void SetUp() override {
    daemon::Session s;
    s.ID = "s1";
    s.Workspace = "/w";
    // A connection to no daemon: the release a test runs fails at once.
    auto conn = daemon::NewConnection(nullptr, daemon::ConnectionSnapshot{});
    chat = probe::Record(
        NewChatModel(s, std::make_shared<daemon::ChatClient>(conn, "s1", "cli-test")));
    chat.SetSize(80, 24);
    for (const std::string text : {"oldest", "middle", "newest"}) {
      PendingUserTurn p;
      p.OperationID = "in-" + text;
      p.Text = text;
      p.Queued = true;
      chat.pendingUsers.push_back(p);
    }
  }
  void TearDown() override { chat.Close(); }

  terminalui::Cmd key(std::string_view name) { return chat.Update(testsupport::Press(name)); }

  template <typename M>
  M stamped(M m) const {
    m.SessionID = chat.SessionID;
    m.Generation = chat.Generation;
    return m;
  }

  ChatQueueHeldMsg held(std::string id, int64_t leaseMs, bool renew = false) const {
    ChatQueueHeldMsg m = stamped(ChatQueueHeldMsg{});
    m.ID = std::move(id);
    m.LeaseMs = leaseMs;
    m.Renew = renew;
    return m;
  }

  chatRecord chat;
};

TEST_F(QueueEdit, UpOpensTheNewestQueuedMessageAndAgainTheNextOlder) {
  chat.Images.add({});     // the draft's picture, put aside with it
  ASSERT_TRUE(key("up"));  // the hold is asked for
  EXPECT_TRUE(chat.queueHold);
  EXPECT_FALSE(key("up"));  // no second first hold while one is in flight

  std::vector<terminalui::Cmd> cmds = parts(chat.Update(held("in-newest", 30000)));
  EXPECT_FALSE(chat.queueHold);
  ASSERT_TRUE(chat.editing);
  EXPECT_EQ(chat.editing->id, "in-newest");
  EXPECT_EQ(chat.TextArea.Value(), "newest");
  EXPECT_TRUE(chat.Images.empty());
  ASSERT_EQ(cmds.size(), 1u);
  auto [after, renew] = timer(cmds[0]);
  EXPECT_EQ(after, seconds(10));  // a third of 30 s
  ASSERT_NE(renew.As<ChatQueueRenewMsg>(), nullptr);
  EXPECT_EQ(renew.As<ChatQueueRenewMsg>()->ID, "in-newest");
  EXPECT_EQ(chat.editBanner(80).size(), 1u);
  std::string frame;
  for (const std::string& row : chat.frameLines) frame += terminalui::Strip(row) + "\n";
  EXPECT_NE(frame.find("editing in the composer"), std::string::npos) << frame;

  // Up with the text as loaded moves on; the newest is released.
  ASSERT_TRUE(key("up"));
  cmds = parts(chat.Update(held("in-middle", 30000)));
  EXPECT_EQ(chat.editing->id, "in-middle");
  EXPECT_EQ(chat.TextArea.Value(), "middle");
  EXPECT_EQ(cmds.size(), 2u);  // the release and the renewal

  // Esc lets it go and the first draft comes back, picture and all.
  cmds = parts(key("esc"));
  EXPECT_EQ(cmds.size(), 1u);  // the release
  EXPECT_FALSE(chat.editing);
  EXPECT_EQ(chat.TextArea.Value(), "");
  EXPECT_EQ(chat.Images.next, 1);
  EXPECT_NE(chat.Images.find(1), nullptr);
  EXPECT_EQ(chat.pendingUsers.size(), 3u);
}

// The banner stands on the row above the composer, where the layout
// counts it, first while the edit is open and then while it is saved.
TEST_F(QueueEdit, TheBannerIsDrawnAboveTheComposerWhileTheEditIsOpenAndSaved) {
  const auto rowAbove = [&](std::string_view composer) {
    const std::string view = chat.View();  // the rows below are views into it
    const std::vector<std::string_view> rows = terminalui::SplitLines(view);
    const int top = chat.layout().composerTop;
    EXPECT_EQ(static_cast<int>(rows.size()), 24);
    EXPECT_GE(top, 1);
    if (top < 1 || top >= static_cast<int>(rows.size())) return std::string();
    EXPECT_NE(terminalui::Strip(rows[static_cast<size_t>(top)]).find(composer), std::string::npos);
    return terminalui::Strip(rows[static_cast<size_t>(top - 1)]);
  };
  chat.replaceComposer("draft", 5);
  EXPECT_TRUE(rowAbove("draft").starts_with("──"));  // the rule, without an edit
  chat.replaceComposer("", 0);
  ASSERT_TRUE(key("up"));
  (void)chat.Update(held("in-newest", 30000));
  ASSERT_TRUE(chat.editing);
  EXPECT_EQ(rowAbove("newest"), "editing a queued message · send it empty to remove it");
  chat.replaceComposer("newest, reworded", 16);
  EXPECT_TRUE(key("enter"));
  ASSERT_TRUE(chat.editing && chat.editing->saving);
  EXPECT_EQ(rowAbove("newest, reworded"), "saving the edit…");
}

TEST_F(QueueEdit, AHoldForAMessageThatLeftIsReleasedAtOnce) {
  ASSERT_TRUE(key("up"));
  chat.pendingUsers.pop_back();
  const std::vector<terminalui::Cmd> cmds = parts(chat.Update(held("in-newest", 30000)));
  EXPECT_FALSE(chat.editing);
  EXPECT_EQ(cmds.size(), 1u);  // the release
}

TEST_F(QueueEdit, ARefusedHoldSaysWhyAndOpensNothing) {
  struct Case {
    Error err;
    std::string notice;
  };
  const Case cases[] = {
      {MakeError<daemon::APIError>(409, "input_not_waiting", "taken"),
       "The agent already read that message, so it goes as it was sent."},
      {New("daemon busy"), "Could not edit the queued message: daemon busy"},
  };
  for (const Case& c : cases) {
    chat.ClearNotices();
    ASSERT_TRUE(key("up"));
    ChatQueueHeldMsg m = held("in-newest", 0);
    m.Err = c.err;
    EXPECT_FALSE(chat.Update(m));
    EXPECT_FALSE(chat.editing);
    EXPECT_FALSE(chat.queueHold);
    ASSERT_EQ(chat.Notices.Items.size(), 1u);
    EXPECT_EQ(chat.Notices.Items[0].Message, c.notice);
  }
}

TEST_F(QueueEdit, RenewalsFollowAThirdOfTheLeaseButNeverComeFasterThanATenthOfASecond) {
  ASSERT_TRUE(key("up"));
  (void)chat.Update(held("in-newest", 3));  // a lease of 3 ms
  ASSERT_TRUE(chat.editing);
  const terminalui::Cmd renew = chat.renewLater("in-newest", chat.editing->lease);
  EXPECT_EQ(timer(renew).first, milliseconds(100));

  // A renewal asks for the hold again; its reply schedules the next.
  EXPECT_TRUE(chat.Update(stamped(ChatQueueRenewMsg{"", "in-newest"})));
  std::vector<terminalui::Cmd> cmds = parts(chat.Update(held("in-newest", 45000, true)));
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(timer(cmds[0]).first, seconds(15));

  // A failed renewal says so and tries again on the old lease.
  ChatQueueHeldMsg failed = held("in-newest", 0, true);
  failed.Err = New("timeout");
  cmds = parts(chat.Update(failed));
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(timer(cmds[0]).first, seconds(15));
  EXPECT_EQ(chat.Notices.Items.back().Message,
            "Could not keep the queued message on hold: timeout");

  // A renewal for an edit that ended is dropped: renewals stop by themselves.
  (void)key("esc");
  EXPECT_FALSE(chat.Update(stamped(ChatQueueRenewMsg{"", "in-newest"})));
}

TEST_F(QueueEdit, SavingReplacesTheQueuedTextAndAFailedSaveKeepsTheEditOpen) {
  ASSERT_TRUE(key("up"));
  (void)chat.Update(held("in-newest", 30000));
  chat.replaceComposer("newest, reworded", 16);
  EXPECT_TRUE(key("enter"));  // the save
  ASSERT_TRUE(chat.editing);
  EXPECT_TRUE(chat.editing->saving);
  EXPECT_NE(terminalui::Strip(chat.editBanner(80)[0]).find("saving the edit…"), std::string::npos);
  // A renewal during the save waits for the stored lease.
  std::vector<terminalui::Cmd> cmds =
      parts(chat.Update(stamped(ChatQueueRenewMsg{"", "in-newest"})));
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(timer(cmds[0]).first, seconds(10));

  ChatQueueEditedMsg failed = stamped(ChatQueueEditedMsg{});
  failed.ID = "in-newest";
  failed.Text = "newest, reworded";
  failed.Err = New("conflict");
  (void)chat.Update(failed);
  ASSERT_TRUE(chat.editing);
  EXPECT_FALSE(chat.editing->saving);
  EXPECT_EQ(chat.TextArea.Value(), "newest, reworded");
  EXPECT_EQ(chat.Notices.Items.back().Message, "Could not save the edit: conflict");

  ChatQueueEditedMsg ok = failed;
  ok.Err = {};
  (void)key("enter");
  (void)chat.Update(ok);
  EXPECT_FALSE(chat.editing);
  EXPECT_EQ(chat.pendingUsers.back().Text, "newest, reworded");
  EXPECT_EQ(chat.TextArea.Value(), "");  // the stashed (empty) draft
}

TEST_F(QueueEdit, SendingItEmptyRemovesTheMessage) {
  ASSERT_TRUE(key("up"));
  (void)chat.Update(held("in-middle", 30000));
  ASSERT_TRUE(chat.editing);
  chat.TextArea.Reset();
  EXPECT_TRUE(key("enter"));
  EXPECT_TRUE(chat.editing->saving);
  EXPECT_FALSE(key("enter"));  // nothing more while it is in flight

  ChatQueueDroppedMsg gone = stamped(ChatQueueDroppedMsg{});
  gone.ID = "in-middle";
  gone.Err = MakeError<daemon::APIError>(404, "queue_item_not_found", "gone");
  (void)chat.Update(gone);
  EXPECT_FALSE(chat.editing);
  ASSERT_EQ(chat.pendingUsers.size(), 2u);
  EXPECT_EQ(chat.pendingUsers[0].OperationID, "in-oldest");
  EXPECT_EQ(chat.pendingUsers[1].OperationID, "in-newest");
  EXPECT_EQ(chat.Notices.Items.back().Message, "The agent already read that message.");
}

TEST_F(QueueEdit, WhenTheAgentReadsTheMessageTheDraftAndTheEditAreJoined) {
  ASSERT_TRUE(key("up"));
  (void)chat.Update(held("in-newest", 30000));
  // The stash is the empty composer; put a draft aside to see the join.
  chat.editing->stash.text = "stashed draft";
  chat.replaceComposer("edited text", 11);
  ChatQueueHeldMsg read = held("in-newest", 0, true);
  read.Err = MakeError<daemon::APIError>(409, "input_not_waiting", "taken");
  (void)chat.Update(read);
  EXPECT_FALSE(chat.editing);
  EXPECT_EQ(chat.TextArea.Value(), "stashed draft\n\nedited text");
  EXPECT_EQ(chat.Notices.Items.back().Message,
            "The agent already read that message; what you typed stays in the composer.");
}

TEST(QueueEditDrafts, JoiningSkipsEmptyDraftsAndKeepsBothDraftsMarkers) {
  editDraft a;
  a.text = "first " + a.images.add({}) + " " + a.pastes.add("paste one");
  editDraft b;
  b.text = "second " + b.pastes.add("paste two");
  editDraft joined = joinDrafts(a, b);
  // The second draft's paste 1 comes after the first's: it is paste 2 now.
  EXPECT_EQ(joined.text, "first [Image #1] [Paste #1, 9 chars]\n\nsecond [Paste #2, 9 chars]");
  EXPECT_NE(joined.images.find(1), nullptr);
  ASSERT_NE(joined.pastes.find(2), nullptr);
  EXPECT_EQ(*joined.pastes.find(1), "paste one");
  EXPECT_EQ(*joined.pastes.find(2), "paste two");
  EXPECT_EQ(joinDrafts(editDraft{}, b).text, "second [Paste #1, 9 chars]");
}

}  // namespace
}  // namespace veltra::chat
