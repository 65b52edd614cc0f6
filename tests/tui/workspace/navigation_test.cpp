// Screen navigation through the workspace: every screen of the table opened
// by the message that opens it and closed by its own key, fresh each visit;
// the first screen's start; the way back to the chat; a session moved to
// another folder; the chat's lifecycle messages and what each stream event
// makes the workspace reload; account results outside the login page; and
// the end of the workspace.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cellvane/events.hpp"
#include "daemon/core/errors.hpp"
#include "terminalui/command.hpp"
#include "tui/accounts/detail/probe.hpp"
#include "tui/chat/detail/probe.hpp"
#include "tui/workspace/detail/messages.hpp"
#include "tui/workspace/workspace.hpp"

namespace veltra::workspace {
namespace {

using accounts::detail::recordOf;
using terminalclient::PickerCancelMsg;
using terminalclient::Route;

daemon::Session session(std::string id) {
  daemon::Session s;
  s.ID = std::move(id);
  s.Title = "title of " + s.ID;
  s.Workspace = "/w";
  s.ETag = "\"e-" + s.ID + "\"";
  return s;
}

// A workspace whose connection is never used: commands are inspected, and
// only those that carry a page's own message are run.
std::unique_ptr<Workspace> make(bool open = true) {
  StartRecord start;
  start.Sessions = {session("s1"), session("s2")};
  auto conn = daemon::NewConnection(nullptr, daemon::ConnectionSnapshot{});
  std::optional<daemon::Session> selected;
  if (open) selected = start.Sessions[0];
  auto w = Workspace::NewWorkspace(conn, selected, "/w", false, nullptr, std::move(start));
  (void)w->EventModel().Update(cellvane::WindowSizeEvent{80, 24});
  return w;
}

cellvane::KeyPressEvent escape() {
  cellvane::KeyPressEvent k;
  k.Code = cellvane::KeyEscape;
  return k;
}

// The chat leaves for the sessions screen on "left" with an empty composer;
// its esc stops a reply.
cellvane::KeyPressEvent left() {
  cellvane::KeyPressEvent k;
  k.Code = cellvane::KeyLeft;
  return k;
}

// The number of commands a batch carries (1 for a plain command, 0 for none).
size_t commandsIn(const terminalui::Cmd& cmd) {
  if (!cmd) return 0;
  const terminalui::Msg m = cmd();
  if (const auto* b = m.As<terminalui::BatchMsg>()) return b->Cmds.size();
  return 1;
}

// Each screen: how it is opened, the page value it shows (none for the chat,
// the session list and the persona picker), and where its own leave key
// returns.
TEST(Navigation, EveryScreenOpensFreshAndClosesByItsOwnKey) {
  struct Case {
    Route route;
    std::function<terminalui::Cmd(Workspace&)> open;
    std::function<chrome::PageStatus*(Workspace&)> page;
    Route back = Route::Chat;
  };
  auto send = [](terminalui::Msg m) {
    return [m](Workspace& w) { return w.EventModel().Update(m); };
  };
  auto none = [](Workspace&) -> chrome::PageStatus* { return nullptr; };
  const Case cases[] = {
      {Route::Chat,
       [](Workspace& w) {
         w.State = Route::Sessions;
         return w.EventModel().Update(terminalclient::PickerSelectMsg{"s2"});
       },
       none, Route::Sessions},
      {Route::Sessions, send(ChatBackToSessionsMsg{}), none, Route::Chat},
      {Route::ModelPicker, send(ChatOpenModelPickerMsg{}), none},  // built anew on each open
      {Route::ExtensionPicker, send(ChatOpenExtensionPickerMsg{}), none},  // built anew
      // The checkpoint picker is built anew on every open.
      {Route::TreePicker, send(ChatOpenForkPickerMsg{}), none},
      {Route::ContextInspector, send(ChatOpenContextInspectorMsg{}), none},  // built anew
      {Route::DeclaredPage, send(ChatOpenPageMsg{"/links"}), none},  // built anew on each open
      // The login page is its own model: it is checked below.
      {Route::Login, send(ChatOpenLoginMsg{"work"}), none},
      {Route::CapabilityPage, send(ChatOpenCapabilityPageMsg{"mcp"}),
       [](Workspace& w) { return &w.CapabilityPage.pageStatus; }},
      {Route::Webhooks, send(ChatOpenWebhooksPageMsg{}), none},  // built afresh
      {Route::Discord, send(ChatOpenDiscordPageMsg{}), none},    // built afresh
      {Route::Configuration, send(ChatOpenConfigPageMsg{}), none},
      {Route::Agents, send(ChatOpenAgentsMsg{}), none},  // the graph reopens itself
      {Route::FolderPicker, send(ChatOpenFolderPickerMsg{chat::WorkspaceRetry{}}), none},  // below
      {Route::Quota, send(ChatOpenQuotaMsg{}), none},  // built anew on each open
      {Route::Usage, send(ChatOpenUsageMsg{}), none},
      // The settings index keeps its panes between visits.
      {Route::SettingsIndex, send(openSettingsMsg{}), none},
      {Route::PersonaPicker, send(ChatNewSessionMsg{}), none},
      // The personas page is built afresh: it is checked below.
      {Route::PersonasPage, [](Workspace& w) { return w.openPersonasPage(); }, none},
  };
  ASSERT_EQ(std::size(cases), static_cast<size_t>(terminalclient::kRouteCount));
  auto w = make();
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.route));
    w->State = Route::Chat;
    chrome::PageStatus* page = c.page(*w);
    if (page != nullptr) {
      // A visit before leaves something behind that the new visit drops.
      page->Error = "left from before";
      page->Saving = true;
    }
    const int64_t before = page != nullptr ? page->Generation : 0;
    (void)c.open(*w);
    ASSERT_EQ(w->Route(), c.route);
    if (page != nullptr) {
      EXPECT_NE(page->Generation, before);
      EXPECT_EQ(page->Error, "");
      EXPECT_FALSE(page->Saving);
    }
    // The screen's own leave key, and the messages it answers with (a page
    // of its own may take a step through its list first).
    terminalui::Cmd leave = w->EventModel().Update(c.route == Route::Chat ? left() : escape());
    ASSERT_TRUE(leave);
    std::vector<terminalui::Cmd> todo{leave};
    for (int hops = 0; !todo.empty() && hops < 8 && w->Route() == c.route; ++hops) {
      terminalui::Cmd next = std::move(todo.front());
      todo.erase(todo.begin());
      if (!next) continue;
      terminalui::Msg m = next();
      if (const auto* b = m.As<terminalui::BatchMsg>()) {
        todo.insert(todo.end(), b->Cmds.begin(), b->Cmds.end());
        continue;
      }
      if (!m.Empty()) todo.push_back(w->EventModel().Update(m));
    }
    EXPECT_EQ(w->Route(), c.back);
    EXPECT_TRUE(w->settingsPath.empty() || c.route == Route::SettingsIndex);
    w->settingsPath.clear();
  }
}

// "/mcp", "/skills" and "/instructions" open the capability page of their
// kind on the active session, with the workspace's browser opener and timer;
// without an active session nothing opens.
TEST(Navigation, CapabilityPagesOpenOnTheActiveSessionWithTheBrowserOpener) {
  StartRecord start;
  start.Sessions = {session("s1")};
  auto conn = daemon::NewConnection(nullptr, daemon::ConnectionSnapshot{});
  std::vector<std::string> opened;
  const daemon::Session active = start.Sessions[0];
  auto w = Workspace::NewWorkspace(
      conn, active, "/w", false, [&opened](std::string_view url) { opened.emplace_back(url); },
      std::move(start));
  (void)w->EventModel().Update(cellvane::WindowSizeEvent{80, 24});
  for (const std::string kind : {"mcp", "skills", "instructions"}) {
    SCOPED_TRACE(kind);
    w->State = Route::Chat;
    EXPECT_TRUE(w->EventModel().Update(ChatOpenCapabilityPageMsg{kind}));
    ASSERT_EQ(w->Route(), Route::CapabilityPage);
    EXPECT_EQ(w->CapabilityPage.Kind, kind);
    EXPECT_EQ(w->CapabilityPage.SessionID, "s1");
    EXPECT_TRUE(w->CapabilityPage.pageStatus.Loading);
    EXPECT_TRUE(w->CapabilityPage.Tick);
    ASSERT_TRUE(w->CapabilityPage.openBrowser);
  }
  w->CapabilityPage.openBrowser("https://signin.example/1");
  EXPECT_EQ(opened, std::vector<std::string>{"https://signin.example/1"});

  auto none = make(false);
  none->State = Route::Sessions;
  (void)none->EventModel().Update(ChatOpenCapabilityPageMsg{"mcp"});
  EXPECT_EQ(none->Route(), Route::Sessions);
}

// "/tree" and "/fork" open the checkpoint picker on the open session, in
// rewind or branch-only mode, loading its first page at once.
TEST(Navigation, CheckpointPickerOpensOnTheActiveSession) {
  for (bool fork : {false, true}) {
    auto w = make();
    const int64_t before = w->TreePicker.Generation;
    terminalui::Cmd load = w->openTreePicker(fork);
    EXPECT_TRUE(load);
    EXPECT_EQ(w->Route(), Route::TreePicker);
    EXPECT_EQ(w->TreePicker.SessionID, w->ActiveSession->ID);
    EXPECT_EQ(w->TreePicker.ForkOnly, fork);
    EXPECT_TRUE(w->TreePicker.Loading);
    EXPECT_NE(w->TreePicker.Generation, before);
  }
}

TEST(Navigation, EachLoginVisitIsANewPageOnTheHintTyped) {
  auto w = make(false);
  recordOf(w->Login).Error = "left from before";
  const int64_t before = recordOf(w->Login).Generation;
  (void)w->Receive(ChatOpenLoginMsg{" work "});
  ASSERT_EQ(w->Route(), Route::Login);
  EXPECT_NE(recordOf(w->Login).Generation, before);
  EXPECT_EQ(recordOf(w->Login).Error, "");
  EXPECT_EQ(recordOf(w->Login).Hint, "work");
  EXPECT_FALSE(recordOf(w->Login).closed);
}

TEST(Navigation, OpenersThatNeedASessionDoNothingWithoutOne) {
  auto w = make(false);
  for (auto open : std::vector<std::function<terminalui::Cmd(Workspace&)>>{
           [](Workspace& w) { return w.openModelPicker(); },
           [](Workspace& w) { return w.openExtensionPicker(); },
           [](Workspace& w) { return w.openTreePicker(false); },
           [](Workspace& w) { return w.openContextInspector(); },
           [](Workspace& w) { return w.openFolderPicker(std::nullopt); },
       }) {
    EXPECT_FALSE(open(*w));
    EXPECT_EQ(w->Route(), Route::Sessions);
  }
  // The personas page opens on the workspace folder without a session.
  (void)w->openPersonasPage();
  EXPECT_EQ(w->Route(), Route::PersonasPage);
  EXPECT_EQ(w->PersonasPage.Workspace, "/w");
  EXPECT_EQ(w->personasPageReturn, Route::Sessions);
  // A second open while it shows changes nothing.
  const int64_t gen = w->PersonasPage.Generation;
  (void)w->openPersonasPage();
  EXPECT_EQ(w->PersonasPage.Generation, gen);
  EXPECT_EQ(w->personasPageReturn, Route::Sessions);
}

TEST(Navigation, TheFolderPickerOpensFreshWithTheLostFolder) {
  auto w = make();
  w->FolderPickerPage.notice = "left from before";
  w->FolderPickerPage.moving = true;
  const int64_t before = w->FolderPickerPage.sessionsGeneration;
  (void)w->Receive(ChatOpenFolderPickerMsg{chat::WorkspaceRetry{"/w", "hello", {}, {}, false}});
  ASSERT_EQ(w->Route(), Route::FolderPicker);
  EXPECT_NE(w->FolderPickerPage.sessionsGeneration, before);
  EXPECT_EQ(w->FolderPickerPage.notice, "");
  EXPECT_FALSE(w->FolderPickerPage.moving);
  EXPECT_FALSE(w->FolderPickerPage.browse);
  EXPECT_EQ(w->FolderPickerPage.session.ID, "s1");
  ASSERT_TRUE(w->FolderPickerPage.retry);
  EXPECT_EQ(w->FolderPickerPage.retry->Missing, "/w");
}

TEST(Navigation, FolderPickerReturnsWhereItWasOpenedFrom) {
  auto w = make();
  (void)w->Receive(ChatOpenFolderPickerMsg{});
  EXPECT_EQ(w->folderReturn, Route::Chat);
  (void)w->Receive(FolderPickerCancelMsg{});
  EXPECT_EQ(w->Route(), Route::Chat);

  w->State = Route::Sessions;
  (void)w->Receive(SessionFoldersMsg{"proj"});
  EXPECT_EQ(w->Route(), Route::FolderPicker);
  EXPECT_EQ(w->FolderPickerPage.query(), "proj");
  EXPECT_TRUE(w->FolderPickerPage.browse);
  (void)w->Receive(FolderPickerCancelMsg{});
  EXPECT_EQ(w->Route(), Route::Sessions);
}

// "/settings" typed in the chat sends the chat's own message, which opens
// the index like the settings package's.
TEST(Navigation, TheChatsSettingsCommandOpensTheIndex) {
  auto w = make();
  ASSERT_EQ(w->Route(), Route::Chat);
  (void)w->EventModel().Update(chat::openSettingsMsg{});
  EXPECT_EQ(w->Route(), Route::SettingsIndex);
}

TEST(Navigation, OpenedFromTheSettingsIndexAScreenExtendsItsPath) {
  auto w = make();
  (void)w->Receive(openSettingsMsg{});
  (void)w->Receive(ChatOpenConfigPageMsg{});
  EXPECT_EQ(w->settingsPath, (std::vector<Route>{Route::SettingsIndex, Route::Configuration}));
  (void)w->Receive(ConfigPageDoneMsg{});
  EXPECT_EQ(w->Route(), Route::SettingsIndex);
}

TEST(Navigation, TheFirstScreenStartsWithWhatItNeeds) {
  // The chat: its start, the catalog (generation not raised) and the open
  // recorded; the chat's own start is left out here.
  auto w = make();
  w->ChatInit = [](ChatModel&) { return terminalui::Cmd(); };
  const int64_t catalog = w->CatalogGen;
  EXPECT_EQ(commandsIn(w->initScreen()), 2u);
  EXPECT_EQ(w->CatalogGen, catalog);
  // The sessions screen: its search field's blink and the wait before the
  // highlighted session's preview is read.
  auto s = make(false);
  EXPECT_EQ(commandsIn(s->initScreen()), 2u);
  w->State = Route::Quota;
  EXPECT_FALSE(w->initScreen());
}

TEST(Navigation, ReturnToChatOnlySwitchesWhenTheChatShowsTheSession) {
  auto w = make();
  w->State = Route::Quota;
  chat::probe::Record(w->Chat).TextArea.SetValue("typed");
  EXPECT_FALSE(w->returnToChat());
  EXPECT_EQ(w->Route(), Route::Chat);
  EXPECT_EQ(w->Chat.Draft(), "typed");

  // Another session is active now: the chat is rebuilt for it.
  w->ActiveSession = session("s2");
  w->State = Route::Quota;
  EXPECT_TRUE(w->returnToChat());
  EXPECT_EQ(w->Route(), Route::Chat);
  EXPECT_EQ(w->Chat.SessionID(), "s2");
}

TEST(Navigation, AMovedSessionFollowsItsFolderAndAFailureKeepsIt) {
  auto w = make();
  FolderMovedMsg fail;
  fail.SessionID = "s1";
  fail.Err = New("disk full");
  w->State = Route::FolderPicker;
  w->FolderPickerPage.moving = true;
  (void)w->Receive(fail);
  EXPECT_EQ(w->Route(), Route::FolderPicker);
  EXPECT_FALSE(w->FolderPickerPage.moving);
  EXPECT_EQ(w->FolderPickerPage.notice, "disk full");
  EXPECT_TRUE(chat::probe::Record(w->Chat).Notices.Items.empty());

  w->State = Route::Chat;
  (void)w->Receive(fail);
  ASSERT_EQ(chat::probe::Record(w->Chat).Notices.Items.size(), 1u);
  EXPECT_EQ(chat::probe::Record(w->Chat).Notices.Items[0].Message,
            "Could not move this session: disk full");
  EXPECT_EQ(w->ActiveSession->Workspace, "/w");

  FolderMovedMsg other;
  other.SessionID = "s2";
  other.Workspace = "/elsewhere";
  (void)w->Receive(other);
  EXPECT_EQ(w->ActiveSession->Workspace, "/w");

  // The chat asked for the picker with a continuation to send again.
  (void)w->Receive(ChatOpenFolderPickerMsg{chat::WorkspaceRetry{"/w", "", {}, {}, true}});
  FolderMovedMsg ok;
  ok.SessionID = "s1";
  ok.Workspace = "/new";
  ok.Retry = WorkspaceRetry{"/w", "", {}, {}, true};
  ok.Session = session("s1");
  ok.Session->ETag = "\"moved\"";
  w->State = Route::FolderPicker;
  (void)w->Receive(ok);
  EXPECT_EQ(w->Route(), Route::Chat);
  EXPECT_EQ(w->ActiveSession->Workspace, "/new");
  EXPECT_EQ(w->ActiveSession->ETag, "\"moved\"");
  EXPECT_EQ(w->WorkspaceDir, "/new");
  EXPECT_EQ(w->Sessions[0].Workspace, "/new");
  EXPECT_EQ(chat::probe::Record(w->Chat).moves, 1);
  EXPECT_TRUE(chat::probe::Record(w->Chat).movedRetry);
}

// ---- the chat's lifecycle ----

ChatStreamEventMsg streamEvent(const Workspace& w, std::string type, bool history = false) {
  ChatStreamEventMsg m;
  m.SessionID = w.ActiveSession->ID;
  m.Generation = chat::probe::Record(w.Chat).Generation;
  m.Event.Type = std::move(type);
  m.Event.Replayed = history;
  m.History = history;
  return m;
}

daemon::ResourceInvalidation invalidation(bool catalog, bool settings, bool sessionFacts) {
  daemon::ResourceInvalidation inv;
  inv.Catalog = catalog;
  inv.Settings = settings;
  inv.Session = sessionFacts;
  return inv;
}

TEST(ChatLifecycle, MessagesReachOnlyTheChatOfTheirSession) {
  auto w = make();
  auto status = [&w](std::string session) {
    auto running = std::make_shared<daemon::AgentStatus>();
    running->Phase = "tool";
    running->Running = true;
    ChatStatusMsg m;
    m.Status = running;
    m.SessionID = std::move(session);
    m.Generation = chat::probe::Record(w->Chat).Generation;
    return m;
  };
  ChatStatusMsg other = status("s2");
  auto r = w->Receive(other);
  EXPECT_TRUE(r.Handled);  // claimed, though no chat takes it
  EXPECT_FALSE(w->Chat.Status().Running);
  ChatStatusMsg mine = status("s1");
  EXPECT_TRUE(w->Receive(mine).Handled);
  EXPECT_TRUE(w->Chat.Status().Running);
  // Terminal replies that nothing else claims go to the chat's session.
  EXPECT_TRUE(w->Receive(cellvane::UnknownOscEvent{"\x1b]52;c;aGk=\x07"}).Handled);
  cellvane::ModeReportEvent clipboard;
  clipboard.Mode = cellvane::DECMode(5522);
  clipboard.Value = cellvane::ModeSetting(1);
  EXPECT_TRUE(w->Receive(clipboard).Handled);
  EXPECT_FALSE(w->Graphemes);
  // A mode report for another private mode is not the chat's.
  cellvane::ModeReportEvent grapheme;
  grapheme.Mode = cellvane::DECMode(2027);
  grapheme.Value = cellvane::ModeSetting(1);
  (void)w->Receive(grapheme);
  EXPECT_TRUE(w->Graphemes);
}

TEST(ChatLifecycle, StreamEventsReloadWhatTheDaemonSaysChanged) {
  struct Case {
    std::string name;
    std::function<void(Workspace&)> setup;
    std::function<ChatStreamEventMsg(const Workspace&)> event;
    int catalog, settings, facts;  // generations raised
  };
  auto with = [](daemon::ResourceInvalidation inv, bool history = false) {
    return [inv, history](const Workspace& w) {
      ChatStreamEventMsg m = streamEvent(w, "invalidate", history);
      m.Event.Invalidation = inv;
      return m;
    };
  };
  const Case cases[] = {
      {"catalog", nullptr, with(invalidation(true, false, false)), 1, 0, 0},
      {"replayed catalog", nullptr, with(invalidation(true, false, false), true), 0, 0, 0},
      {"settings", nullptr, with(invalidation(false, true, false)), 0, 1, 1},
      {"settings while saving", [](Workspace& w) { w.UISaving = true; },
       with(invalidation(false, true, false)), 0, 0, 1},
      {"session", nullptr, with(invalidation(false, false, true)), 0, 0, 1},
      {"session during a refresh", [](Workspace& w) { w.refreshingSession = true; },
       with(invalidation(false, false, true)), 0, 0, 0},
      {"reset", nullptr, [](const Workspace& w) { return streamEvent(w, "reset"); }, 0, 1, 0},
      {"reset of an older stream", nullptr,
       [](const Workspace& w) {
         ChatStreamEventMsg m = streamEvent(w, "reset");
         --m.Generation;
         return m;
       },
       0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = make();
    w->afterReset = "Rewound.";
    if (c.setup) c.setup(*w);
    const int64_t catalog = w->CatalogGen, settings = w->SettingsGen, facts = w->SessionFactsGen;
    const bool refreshing = w->refreshingSession;
    auto r = w->Receive(c.event(*w));
    EXPECT_TRUE(r.Handled);
    EXPECT_EQ(w->CatalogGen - catalog, c.catalog);
    EXPECT_EQ(w->SettingsGen - settings, c.settings);
    EXPECT_EQ(w->SessionFactsGen - facts, c.facts);
    if (refreshing) {
      EXPECT_TRUE(w->sessionRefreshPending);
    }
    const bool resetNow = c.name == "reset";
    EXPECT_EQ(w->afterReset.empty(), resetNow);
    if (resetNow) {
      EXPECT_EQ(chat::probe::Record(w->Chat).Notices.Items.back().Message, "Rewound.");
    }
  }
}

TEST(ChatLifecycle, TwoSessionInvalidationsStartOneRefreshAndMarkAnother) {
  auto w = make();
  ChatStreamEventMsg m = streamEvent(*w, "invalidate");
  m.Event.Invalidation = invalidation(false, false, true);
  (void)w->Receive(m);
  (void)w->Receive(m);
  EXPECT_TRUE(w->refreshingSession);
  EXPECT_TRUE(w->sessionRefreshPending);
  EXPECT_EQ(w->SessionFactsGen, 1);
}

TEST(ChatLifecycle, ALiveUserTurnClearsNoticesAndASnapshotUpdatesTheSession) {
  auto w = make();
  w->AddNotice("old news");
  (void)w->Receive(streamEvent(*w, "user", true));
  EXPECT_EQ(chat::probe::Record(w->Chat).Notices.Items.size(), 1u);
  (void)w->Receive(streamEvent(*w, "user"));
  EXPECT_TRUE(chat::probe::Record(w->Chat).Notices.Items.empty());

  ChatStreamEventMsg reset = streamEvent(*w, "reset");
  reset.Event.Snapshot = session("s1");
  reset.Event.Snapshot->Title = "renamed";
  (void)w->Receive(reset);
  EXPECT_EQ(w->ActiveSession->Title, "renamed");
  EXPECT_EQ(w->Sessions[0].Title, "renamed");

  w->AddNotice("again");
  const auto sent = [](Error err) {
    ChatTurnSentMsg m;
    m.SessionID = "s1";
    m.Err = std::move(err);
    return m;
  };
  (void)w->Receive(sent(New("refused")));
  EXPECT_EQ(chat::probe::Record(w->Chat).Notices.Items.size(), 1u);
  (void)w->Receive(sent({}));
  EXPECT_TRUE(chat::probe::Record(w->Chat).Notices.Items.empty());
}

// ---- account results ----

TEST(LoginOutcome, ResultsTheLoginPageAskedForAreLeftToItElseBecomeNotices) {
  struct Case {
    std::string name;
    bool onLogin;  // the login page shows, with the message's generation
    terminalui::Msg (*msg)(int64_t gen);
    bool handled;
    std::string notice;  // the workspace's notice; empty for none
  };
  const Case cases[] = {
      {"provider saved on its page", true,
       [](int64_t g) {
         return terminalui::Msg(providerSavedMsg{g, {}, "work", {}});
       },
       false, ""},
      {"provider saved elsewhere", false,
       [](int64_t g) {
         return terminalui::Msg(providerSavedMsg{g, {}, "work", {}});
       },
       true, "Provider work saved."},
      {"provider failed elsewhere", false,
       [](int64_t g) {
         return terminalui::Msg(providerSavedMsg{g, New("no key"), "work", {}});
       },
       true, "Provider update failed: no key"},
      {"account change elsewhere", false,
       [](int64_t g) {
         return terminalui::Msg(signInsLoadedMsg{true, false, {}, {}, {}, g});
       },
       true, "Account update saved."},
      {"account change failed", false,
       [](int64_t g) {
         return terminalui::Msg(signInsLoadedMsg{true, false, New("gone"), {}, {}, g});
       },
       true, "Account update failed: gone"},
      {"sign-ins without a change", false,
       [](int64_t g) {
         return terminalui::Msg(signInsLoadedMsg{false, true, {}, {}, {}, g});
       },
       false, ""},
      {"sign-in status on the chat", false,
       [](int64_t g) {
         accounts::signInStatusMsg st;
         st.Gen = g;
         st.State = "waiting";
         return terminalui::Msg(st);
       },
       true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = make(false);
    (void)w->Receive(ChatOpenLoginMsg{""});
    if (!c.onLogin) w->State = Route::Sessions;
    auto r = w->Receive(c.msg(recordOf(w->Login).Generation));
    EXPECT_EQ(r.Handled, c.handled);
    if (c.notice.empty()) {
      EXPECT_TRUE(w->WorkspaceNotices.Items.empty());
    } else {
      ASSERT_EQ(w->WorkspaceNotices.Items.size(), 1u);
      EXPECT_EQ(w->WorkspaceNotices.Items[0].Message, c.notice);
    }
  }
}

TEST(LoginOutcome, AFailedProviderSaveOnAnOlderLoginPageAlsoBecomesItsError) {
  auto w = make(false);
  (void)w->Receive(ChatOpenLoginMsg{""});
  (void)w->Receive(providerSavedMsg{recordOf(w->Login).Generation - 1, New("no key"), "work", {}});
  EXPECT_EQ(recordOf(w->Login).Error, "Provider update failed: no key");
}

// ---- the end ----

TEST(Navigation, CloseEndsTheStreamAndAbandonsThePickersReads) {
  auto w = make();
  int cancels = 0;
  chat::probe::Record(w->Chat).streamCancel = [&cancels] { ++cancels; };
  chat::probe::Record(w->Chat).terminalClipboard.id = "veltra-1";
  const int64_t models = w->ModelPicker.Generation;
  const int64_t folders = w->FolderPickerPage.sessionsGeneration;
  const int64_t agents = w->Agents.viewGen;
  (void)w->Close();
  EXPECT_EQ(cancels, 1);
  EXPECT_TRUE(chat::probe::Record(w->Chat).terminalClipboard.empty());
  EXPECT_NE(w->ModelPicker.Generation, models);
  EXPECT_NE(w->FolderPickerPage.sessionsGeneration, folders);
  EXPECT_NE(w->Agents.viewGen, agents);
  // Closing twice cancels nothing twice.
  (void)w->Close();
  EXPECT_EQ(cancels, 1);
}

TEST(Navigation, CloseOfAnAttachedWorkspaceClosesTheNestedOneFirst) {
  auto outer = make();
  auto inner = make();
  std::vector<std::string> order;
  chat::probe::Record(inner->Chat).streamCancel = [&order] { order.push_back("inner stream"); };
  chat::probe::Record(outer->Chat).streamCancel = [&order] { order.push_back("outer stream"); };
  outer->attachedTo = inner.get();
  (void)outer->Close();
  EXPECT_EQ(outer->attachedTo, nullptr);
  EXPECT_EQ(order, (std::vector<std::string>{"outer stream", "inner stream"}));
}

}  // namespace
}  // namespace veltra::workspace
