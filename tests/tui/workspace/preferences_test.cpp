// The workspace's handling of interface preferences: what a record changes,
// which replies are stale, and that a list load made stale is reloaded.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cellvane/events.hpp"
#include "daemon/core/errors.hpp"
#include "tui/chat/detail/probe.hpp"
#include "tui/workspace/detail/messages.hpp"
#include "tui/workspace/workspace.hpp"

namespace veltra::workspace {
namespace {

daemon::Session session(std::string id) {
  daemon::Session s;
  s.ID = std::move(id);
  s.ETag = "old-" + s.ID;
  return s;
}

// A workspace whose connection is never used: commands are checked, not run.
std::unique_ptr<Workspace> make(bool open) {
  StartRecord start;
  start.Sessions = {session("s1"), session("s2")};
  auto conn = daemon::NewConnection(nullptr, daemon::ConnectionSnapshot{});
  std::optional<daemon::Session> selected;
  if (open) selected = start.Sessions[0];
  auto w = Workspace::NewWorkspace(conn, selected, "/w", false, nullptr, std::move(start));
  (void)w->EventModel().Update(cellvane::WindowSizeEvent{80, 24});
  return w;
}

daemon::UIPreferences sessionPart() {
  daemon::UIPreferences p;
  p.SessionETags = {{"s1", "new-s1"}};
  p.Pinned = {"s1"};
  p.Opens = {{"s2", 7}};
  return p;
}

TEST(Preferences, RecordAppliesToListedAndActiveSessionsAndTheChat) {
  auto w = make(true);
  const int64_t gen = w->SessionGen;
  daemon::UIPreferences shared;
  shared.ETag = "ui-1";
  shared.AssistantName = "Ada";
  shared.Thinking = true;
  shared.DismissedNotices = {"n1"};
  w->ApplyUI(shared);
  EXPECT_EQ(w->SessionGen, gen);  // nothing per session: a list load stays valid
  EXPECT_EQ(w->UI.ETag, "ui-1");
  EXPECT_EQ(w->Chat.Flags().AssistantName, "Ada");
  EXPECT_TRUE(w->Chat.Flags().Thinking);
  EXPECT_EQ(w->SessionPicker.previewFlags.AssistantName, "Ada");
  EXPECT_EQ(w->UI.DismissedNotices, std::vector<std::string>{"n1"});

  w->ApplyUI(sessionPart());
  EXPECT_EQ(w->SessionGen, gen + 1);
  EXPECT_EQ(w->UI.ETag, "ui-1");  // no shared part: the shared ones stay
  EXPECT_TRUE(w->UI.Thinking);
  EXPECT_EQ(w->Sessions[0].ETag, "new-s1");
  EXPECT_TRUE(w->Sessions[0].Pinned);
  EXPECT_EQ(w->Sessions[1].ETag, "old-s2");
  EXPECT_EQ(w->Sessions[1].Opens, 7);
  EXPECT_TRUE(w->ActiveSession->Pinned);
}

// A settings reply that carries per-session parts arrives while the list is
// loading: the load in flight is now stale, so the list is loaded again
// under the new generation, and that reply is the one applied.
TEST(Preferences, StaleListLoadIsReloadedAfterARecordWithSessionParts) {
  auto w = make(false);
  terminalui::Cmd first = w->loadSessionsCmd(++w->SessionGen);
  ASSERT_TRUE(w->listingSessions);
  const int64_t listGen = w->SessionGen;

  settingsLoadedMsg loaded;
  loaded.Gen = ++w->SettingsGen;
  loaded.Settings.UI = sessionPart();
  auto r = w->Receive(loaded);
  ASSERT_TRUE(r.Handled);
  EXPECT_TRUE(r.Cmd) << "the dropped list load must be replaced";
  EXPECT_EQ(w->SessionGen, listGen + 1);
  EXPECT_TRUE(w->listingSessions);

  sessionsLoadedMsg stale;
  stale.Gen = listGen;
  stale.Sessions = {session("gone")};
  (void)w->Receive(stale);
  EXPECT_EQ(w->Sessions.size(), 2u);
  EXPECT_TRUE(w->listingSessions);

  sessionsLoadedMsg fresh;
  fresh.Gen = w->SessionGen;
  fresh.Sessions = {session("s9")};
  (void)w->Receive(fresh);
  ASSERT_EQ(w->Sessions.size(), 1u);
  EXPECT_EQ(w->Sessions[0].ID, "s9");
  EXPECT_FALSE(w->listingSessions);

  // Not listing: a record with session parts starts no load.
  loaded.Gen = ++w->SettingsGen;
  EXPECT_FALSE(w->Receive(loaded).Cmd);
}

TEST(Preferences, SettingsRepliesOfAnOlderGenerationAreDropped) {
  auto w = make(false);
  settingsLoadedMsg old;
  old.Gen = w->SettingsGen - 1;
  old.Settings.UI.ETag = "ui-old";
  old.Settings.ETags = {{"ui", "ui-old"}};
  EXPECT_TRUE(w->Receive(old).Handled);
  EXPECT_EQ(w->UI.ETag, "");
  EXPECT_TRUE(w->SettingsETags.empty());

  settingsLoadedMsg failed;
  failed.Gen = w->SettingsGen;
  failed.Err = New("boom");
  (void)w->Receive(failed);
  EXPECT_EQ(w->SessionPicker.notice, "boom");
}

TEST(Preferences, SavesOneAtATimeAndWordsTheirFailures) {
  auto w = make(false);
  SessionPreferenceMsg pin{"s1", "pinned", "old-s1", true};
  auto r = w->Receive(pin);
  ASSERT_TRUE(r.Cmd);
  EXPECT_TRUE(w->UISaving);
  const int64_t gen = w->SettingsGen;

  // A second request while the first is in flight is dropped, not queued.
  w->SessionPicker.Saving = true;
  EXPECT_FALSE(w->Receive(SessionPreferenceMsg{"s2", "archived", "old-s2", true}).Cmd);
  EXPECT_FALSE(w->SessionPicker.Saving);
  EXPECT_EQ(w->SettingsGen, gen);

  struct Case {
    const char* name;
    std::string action;
    Error err;
    std::string want;
  };
  const Case cases[] = {
      {"pin", "pin", New("refused"), "Could not pin the session: refused"},
      {"shared", "", New("refused"), "refused"},
      {"uncertain", "archive",
       Error(std::make_shared<daemon::UncertainOutcomeError>(New("lost"), "archive")), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uiSavedMsg saved;
    saved.Gen = w->SettingsGen;
    saved.Session = c.action.empty() ? "" : "s1";
    saved.Action = c.action;
    saved.Err = c.err;
    w->UISaving = true;
    (void)w->Receive(saved);
    EXPECT_FALSE(w->UISaving);
    const std::string want = c.want.empty() ? c.err.Message() : c.want;
    EXPECT_EQ(w->SessionPicker.notice, want);
    EXPECT_FALSE(w->Sessions[0].Pinned);
  }

  // A shared save answered after a newer load started: reload, do not apply.
  uiSavedMsg overtaken;
  overtaken.Gen = w->SettingsGen - 1;
  overtaken.Prefs.ETag = "ui-9";
  EXPECT_TRUE(w->Receive(overtaken).Cmd);
  EXPECT_EQ(w->UI.ETag, "");
}

TEST(Preferences, RecordedOpenCountsWithoutTouchingSharedOnes) {
  auto w = make(false);
  w->UI.ETag = "ui-1";
  w->UI.Thinking = true;
  const int64_t sessions = w->SessionGen;
  const int64_t settings = w->SettingsGen;
  uiSavedMsg opened;
  opened.Open = true;
  opened.Prefs.Opens = {{"s1", 3}};
  EXPECT_TRUE(w->Receive(opened).Cmd);  // the settings are read again
  EXPECT_EQ(w->Sessions[0].Opens, 3);
  EXPECT_EQ(w->SessionGen, sessions + 1);
  EXPECT_EQ(w->SettingsGen, settings + 1);
  EXPECT_EQ(w->UI.ETag, "ui-1");
  EXPECT_TRUE(w->UI.Thinking);

  // An uncertain outcome is not followed by a reload.
  opened.Err = Error(std::make_shared<daemon::UncertainOutcomeError>(New("lost"), "record"));
  EXPECT_FALSE(w->Receive(opened).Cmd);
  EXPECT_EQ(w->SettingsGen, settings + 1);
}

}  // namespace
}  // namespace veltra::workspace
