// The root model of the terminal client: its first screen, its notices, the
// picture it hands the terminal, what it tells the pane manager, and the
// routing of every event through the fixed chain of handlers, late replies
// of every request family included.
#include "tui/workspace/workspace.hpp"
#include "tui/accounts/detail/probe.hpp"
#include "tui/settings/detail/index_access.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "daemon/core/errors.hpp"
#include "terminalui/command.hpp"
#include "terminalui/text.hpp"
#include "tui/chat/detail/probe.hpp"
#include "tui/chrome/theme.hpp"
#include "tui/workspace/detail/command_messages.hpp"
#include "tui/workspace/detail/messages.hpp"
#include "tui/workspace/detail/persona_messages.hpp"
#include "tui/workspace/detail/session_messages.hpp"
#include "tui/workspace/detail/terms_messages.hpp"

namespace veltra::workspace {
namespace {

using accounts::detail::recordOf;
using settings::detail::indexAccess;

// A prompt not yet in the transcript.
chat::PendingUserTurn pendingTurn(std::string text, bool expired = false) {
  chat::PendingUserTurn p;
  p.Text = std::move(text);
  // An expired turn does not count as work: PaneActivity reports idle when it is the only one
  // pending.
  p.Expired = expired;
  return p;
}

using terminalclient::PickerCancelMsg;
using terminalclient::PickerSelectMsg;
using terminalclient::Route;

daemon::Session session(std::string id) {
  daemon::Session s;
  s.ID = std::move(id);
  // Reads s.ID because id has been moved from: "s1" gives "title of s1".
  s.Title = "title of " + s.ID;
  return s;
}

// A workspace on a connection that is never used, with two listed sessions
// and, when asked, the first one open.
std::unique_ptr<Workspace> make(bool open = false) {
  StartRecord start;
  start.Sessions = {session("s1"), session("s2")};
  // Switched on so that a test can see the preference arrive in the chat's flags.
  start.Settings.UI.Thinking = true;
  // NewWorkspace dies without a connection, so one is needed even where no request is made.
  auto conn = daemon::NewConnection(nullptr, daemon::ConnectionSnapshot{});
  std::optional<daemon::Session> selected;
  // Copied out before start is moved into the workspace below.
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

// Runs the command to see its message, with whatever effects that has. A batch is opened one level
// deep, and its commands run until one of them quits; a batch inside a batch is not searched. An
// empty command does not quit.
bool quits(const terminalui::Cmd& cmd) {
  if (!cmd) return false;
  const terminalui::Msg m = cmd();
  if (m.Is<terminalui::QuitMsg>()) return true;
  if (const auto* b = m.As<terminalui::BatchMsg>()) {
    for (const terminalui::Cmd& c : b->Cmds) {
      if (c && c().Is<terminalui::QuitMsg>()) return true;
    }
  }
  return false;
}

TEST(Workspace, FirstScreenFollowsWhatWasOpened) {
  EXPECT_EQ(make()->Route(), Route::Sessions);
  auto open = make(true);
  EXPECT_EQ(open->Route(), Route::Chat);
  EXPECT_EQ(open->Chat.SessionID(), "s1");
  EXPECT_TRUE(open->Chat.Flags().Thinking);  // the chat takes the interface preferences

  auto conn = daemon::NewConnection(nullptr, daemon::ConnectionSnapshot{});
  // Asking for the login wins over the session that was passed: the first screen is Login, not
  // Chat.
  auto login = Workspace::NewWorkspace(conn, session("s1"), "/w", true, nullptr, {});
  EXPECT_EQ(login->Route(), Route::Login);
  EXPECT_FALSE(login->StandaloneLogin);
  auto alone = Workspace::NewLoginWorkspace(conn, "/w", "work", nullptr, {});
  EXPECT_EQ(alone->Route(), Route::Login);
  // This flag decides what cancelling the login does: a standalone login ends the program, the
  // other kind goes back to a screen of the workspace.
  EXPECT_TRUE(alone->StandaloneLogin);
  EXPECT_FALSE(alone->ActiveSession);
}

TEST(WorkspaceDeathTest, ConnectionIsRequired) {
  // The statement runs in a child process, and the text is matched as a pattern against what that
  // process wrote to its error stream before it died.
  EXPECT_DEATH(Workspace::NewWorkspace(nullptr, std::nullopt, "/w", false, nullptr, {}),
               "tui.NewWorkspace requires a daemon connection");
}

TEST(Workspace, NoticesAreKeptOnceAndMoveIntoTheChat) {
  auto w = make();
  // A notice is a duplicate when both text and severity match. The second "saved" is dropped, the
  // error "saved" is kept beside the first, and the empty text adds nothing, which leaves two.
  w->AddNotice("saved");
  w->AddNotice("saved");
  w->AddError("saved");
  w->AddNotice("");
  ASSERT_EQ(w->WorkspaceNotices.Items.size(), 2u);
  EXPECT_FALSE(w->WorkspaceNotices.Items[0].Error);
  EXPECT_TRUE(w->WorkspaceNotices.Items[1].Error);

  // The sessions screen shows them below its own page, errors in the
  // failure style.
  const std::string frame = w->EventModel().View().Content;
  EXPECT_NE(frame.find(chrome::FailureStyle().Render("saved")), std::string::npos) << frame;

  // A session made the chat's takes them into its chat (one this client
  // has just created: opening one from the list clears them first); later
  // ones go there too.
  sessionCreatedMsg created;
  // The current generation, as the reply to the latest request would carry it.
  created.Gen = w->SessionGen;
  created.Session = session("s3");
  (void)w->EventModel().Update(created);
  ASSERT_EQ(w->Route(), Route::Chat);
  EXPECT_TRUE(w->WorkspaceNotices.Items.empty());
  // Both notices moved over rather than being copied: the workspace's own list is empty. The next
  // one goes straight to the chat and makes three.
  EXPECT_EQ(chat::probe::Record(w->Chat).Notices.Items.size(), 2u);
  w->AddNotice("later");
  EXPECT_TRUE(w->WorkspaceNotices.Items.empty());
  EXPECT_EQ(chat::probe::Record(w->Chat).Notices.Items.size(), 3u);

  // Clearing spares the chat's notices once its stream has stopped.
  chat::probe::Record(w->Chat).streamStopped = true;
  w->ClearNotices();
  EXPECT_EQ(chat::probe::Record(w->Chat).Notices.Items.size(), 3u);
  chat::probe::Record(w->Chat).streamStopped = false;
  w->ClearNotices();
  EXPECT_TRUE(chat::probe::Record(w->Chat).Notices.Items.empty());
}

TEST(Workspace, PrivateMarksReachTheTerminalOnlyOnTheChat) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string mark = "\x1b_veltra:row=1\x1b\\";
  // A complete mark is cut wherever it stands, even with an empty body, so a mark after "a" and
  // another after "b" leave "ab". Without its end it is ordinary text and stays as it is.
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"a" + mark + "b" + mark, "ab"},
      {"a\x1b_veltra:no end", "a\x1b_veltra:no end"},
      // A body holding ESC is no mark: its prefix stays, the scan goes on.
      {"a\x1b_veltra:x\x1b[1m" + mark, "a\x1b_veltra:x\x1b[1m"},
      {"\x1b_veltra:\x1b\\", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(stripPrivateMarks(c.in), c.out);
  }
  auto w = make(true);
  EXPECT_EQ(w->Overlay("a" + mark), "a" + mark);
  // Set directly, so no handler runs and the route is the one thing that differs between the two
  // calls.
  w->State = Route::Sessions;
  EXPECT_EQ(w->Overlay("a" + mark), "a");
}

TEST(Workspace, PaneActivity) {
  struct Case {
    std::string name;
    std::function<void(Workspace&)> set;
    std::string state;
  };
  // Each row starts with s1 open and an empty status, which by itself gives "unknown". "blocked"
  // means that the screen waits for the user: a login, terms to accept or a direnv question.
  const std::vector<Case> cases = {
      {"no session", [](Workspace& w) { w.ActiveSession.reset(); }, "idle"},
      {"login", [](Workspace& w) { w.State = Route::Login; }, "blocked"},
      {"terms",
       [](Workspace& w) { chat::probe::Record(w.Chat).terms = tuishared::chatTermsBox({}); },
       "blocked"},
      {"direnv", [](Workspace& w) { chat::probe::Record(w.Chat).direnvAsk = "/w"; }, "blocked"},
      {"stream stopped",
       [](Workspace& w) {
         // The status says idle, yet the answer is "unknown": once the stream has stopped, the
         // last status can no longer be relied on.
         chat::probe::Record(w.Chat).Status.Idle = true;
         chat::probe::Record(w.Chat).streamStopped = true;
       },
       "unknown"},
      {"no status", [](Workspace&) {}, "unknown"},
      {"running", [](Workspace& w) { chat::probe::Record(w.Chat).Status.Running = true; },
       "working"},
      {"pending turn",
       [](Workspace& w) {
         // An idle status does not settle it, because a prompt on its way is work the status has
         // not caught up with.
         chat::probe::Record(w.Chat).Status.Idle = true;
         // One expired and one live turn: a single live one is enough for "working", wherever it
         // stands in the list.
         chat::probe::Record(w.Chat).pendingUsers = {pendingTurn("hi", true), pendingTurn("again")};
       },
       "working"},
      {"expired turn",
       [](Workspace& w) {
         chat::probe::Record(w.Chat).Status.Idle = true;
         // The same idle status with the expired turn alone, so nothing keeps the pane busy.
         chat::probe::Record(w.Chat).pendingUsers = {pendingTurn("hi", true)};
       },
       "idle"},
      {"background job",
       [](Workspace& w) {
         // Idle by its phase this time, not by the Idle flag. The one job still outweighs it.
         chat::probe::Record(w.Chat).Status.Phase = "idle";
         chat::probe::Record(w.Chat).Status.SetKernel().Jobs =
             1;  // a job the status counts but does not list
       },
       "working"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = make(true);
    c.set(*w);
    EXPECT_EQ(w->PaneActivity().State, c.state);
    // The row that resets the session must report an empty identifier; the others keep s1,
    // whatever their state.
    EXPECT_EQ(w->PaneActivity().SessionID, w->ActiveSession ? "s1" : "");
  }

  // Attached: the remote screen's state, no local session.
  auto outer = make(true);
  auto inner = make();
  inner->State = Route::Login;
  // A plain pointer: inner still owns the workspace. By itself the outer one would report
  // "unknown" and s1, so both expected values can come only from the attachment.
  outer->attachedTo = inner.get();
  EXPECT_EQ(outer->PaneActivity(), (PaneActivity{"blocked", ""}));
  EXPECT_EQ(outer->LocalSessionID(), "");
}

TEST(Workspace, EveryRouteDrawsAtItsSizeAndTinySizesDraw) {
  auto w = make(true);
  terminalclient::Client& c = w->EventModel();
  (void)c.Update(cellvane::WindowSizeEvent{60, 20});
  (void)c.Update(cellvane::BlurEvent{});  // no entrance effect on the titles
  // Goes through the routes by number, so a route added to the count is drawn here without a
  // change to the test.
  for (int r = 0; r < terminalclient::kRouteCount; ++r) {
    SCOPED_TRACE(r);
    w->State = static_cast<Route>(r);
    // Escape sequences are removed first, so that the search for "esc" and the widths work on the
    // visible text.
    const std::string frame = terminalui::Strip(c.View().Content);
    // The lines are views into frame, which must therefore be a named string that outlives them.
    const std::vector<std::string_view> lines = terminalui::SplitLines(frame);
    ASSERT_EQ(lines.size(), 20u) << frame;
    for (std::string_view line : lines) EXPECT_LE(terminalui::Width(line), 60) << frame;
    if (w->Route() != Route::PersonaPicker) {
      // The second line takes 58 of the 60 columns on each screen but the persona picker, which is
      // exempt.
      EXPECT_EQ(terminalui::Width(lines[1]), 58) << frame;
    }
    // The chat's footer offers esc only while a turn runs.
    if (w->Route() != Route::Chat) {
      // Index 18 is the second line from the bottom of 20, where the footer stands.
      EXPECT_NE(lines[18].find("esc"), std::string_view::npos) << frame;
    }
  }
  // Sizes too small for any layout. Here the height alone must be exact, since a frame with more
  // lines than the terminal would scroll it.
  for (const auto& size : {cellvane::WindowSizeEvent{1, 1}, cellvane::WindowSizeEvent{10, 3}}) {
    (void)c.Update(size);
    for (int r = 0; r < terminalclient::kRouteCount; ++r) {
      w->State = static_cast<Route>(r);
      EXPECT_EQ(terminalui::Height(c.View().Content), size.Height) << r;
    }
  }
}

TEST(Workspace, ResizeWithoutASessionLeavesTheChatAlone) {
  auto w = make();
  (void)w->EventModel().Update(cellvane::WindowSizeEvent{100, 30});
  // make has already sent a size and this is a second one, yet the width stays 0: without a
  // session no size is passed on to the chat.
  EXPECT_EQ(chat::probe::Record(w->Chat).Width, 0);
  auto open = make(true);
  (void)open->EventModel().Update(cellvane::WindowSizeEvent{100, 30});
  EXPECT_GT(chat::probe::Record(open->Chat).Width, 0);
}

TEST(WorkspaceRouting, ChainOrderIsFixed) {
  std::vector<std::string_view> names;
  // The chain is a list of names with pointers to member functions. The first step that claims a
  // message ends the walk, so moving a step can change who handles a message that two of them
  // would take.
  for (const auto& [name, step] : Workspace::Chain()) names.push_back(name);
  EXPECT_EQ(names,
            (std::vector<std::string_view>{
                "updateAttached", "handleCD", "handleCommandInvocation", "handleLoginOutcome",
                "handleChatLifecycle", "handlePreferences", "handleTerms", "handleSessionResults",
                "handleCommandResults", "handleCoreWorkspaceMsgs", "handleSettingsAndOpenMsgs",
                "handleFolderAndCloseMsgs", "handleTreeAndPageMsgs", "handlePersonaPickerMsgs",
                "handleLoginAndPickerMsgs"}));
}

// The step of the chain that claims each message first, on a fresh
// workspace with a session open: the rows each step owns. A message no
// step claims goes to the current screen.
// A chat message of a session with every other field left empty.
template <typename M>
M forSession(std::string id) {
  M m;
  m.SessionID = std::move(id);
  return m;
}

TEST(WorkspaceRouting, EachStepClaimsItsRows) {
  struct Case {
    std::string name;
    terminalui::Msg msg;
    std::string_view step;  // empty: no step claims it
    bool open = true;
  };
  // Some rows hold a rule of their own. A stream event for s9 is claimed although s1 is open, so
  // it does not fall through to the screen. A slash command is claimed even when it needs a
  // session and there is none. A declared page is claimed with a session and left to the screen
  // without one.
  const std::vector<Case> cases = {
      {"slash command", ChatExecuteCommandMsg{"/zzz", ""}, "handleCommandInvocation"},
      {"built-in slash command", ChatExecuteCommandMsg{"/quota", ""}, "handleCommandInvocation"},
      {"slash command without a session", ChatExecuteCommandMsg{"/tree", ""},
       "handleCommandInvocation", false},
      {"sign-in status", signInStatusMsg{}, "handleLoginOutcome"},
      {"provider saved elsewhere", providerSavedMsg{}, "handleLoginOutcome"},
      {"account change",
       [] {
         signInsLoadedMsg m;
         m.Mutation = true;  // the result of an account change
         return m;
       }(),
       "handleLoginOutcome"},
      {"stream event", forSession<ChatStreamEventMsg>("s1"), "handleChatLifecycle"},
      {"stream event of another session", forSession<ChatStreamEventMsg>("s9"),
       "handleChatLifecycle"},
      {"turn sent", forSession<ChatTurnSentMsg>("s1"), "handleChatLifecycle"},
      {"status", forSession<ChatStatusMsg>("s1"), "handleChatLifecycle"},
      {"model name", forSession<chatModelNameMsg>("s1"), "handleChatLifecycle"},
      {"settings loaded", settingsLoadedMsg{}, "handlePreferences"},
      {"preferences saved", uiSavedMsg{}, "handlePreferences"},
      {"pin", SessionPreferenceMsg{"s1", "pinned", "", true}, "handlePreferences"},
      {"terms loaded", termsLoadedMsg{}, "handleTerms"},
      {"terms saved", termsSavedMsg{}, "handleTerms"},
      {"terms seen", termsSeenMsg{"t"}, "handleTerms"},
      {"sessions loaded", sessionsLoadedMsg{}, "handleSessionResults"},
      {"session facts", sessionFactsMsg{}, "handleSessionResults"},
      {"preview", SessionPreviewMsg{}, "handleSessionResults"},
      {"command executed", commandExecutedMsg{}, "handleCommandResults"},
      {"model changed", modelChangedMsg{}, "handleCommandResults"},
      {"profiles loaded", profilesLoadedMsg{}, "handleCommandResults"},
      {"catalog loaded", commandCatalogLoadedMsg{}, "handleCoreWorkspaceMsgs"},
      {"back to sessions", ChatBackToSessionsMsg{}, "handleCoreWorkspaceMsgs"},
      {"model picker", ChatOpenModelPickerMsg{}, "handleCoreWorkspaceMsgs"},
      {"close the index", closeSettingsMsg{}, "handleSettingsAndOpenMsgs"},
      {"agents", ChatOpenAgentsMsg{}, "handleSettingsAndOpenMsgs"},
      {"config page", ChatOpenConfigPageMsg{}, "handleSettingsAndOpenMsgs"},
      {"moved", FolderMovedMsg{}, "handleFolderAndCloseMsgs"},
      {"folder picker", ChatOpenFolderPickerMsg{}, "handleFolderAndCloseMsgs"},
      {"agents done", AgentsDoneMsg{}, "handleFolderAndCloseMsgs"},
      {"quota", ChatOpenQuotaMsg{}, "handleTreeAndPageMsgs"},
      {"declared page", ChatOpenPageMsg{"/work"}, "handleTreeAndPageMsgs"},
      {"page changed", PageViewChangedMsg{}, "handleTreeAndPageMsgs"},
      {"personas loaded", personasLoadedMsg{}, "handlePersonaPickerMsgs"},
      {"persona selected", personaSelectedMsg{}, "handlePersonaPickerMsgs"},
      {"persona updated", sessionPersonaUpdatedMsg{}, "handlePersonaPickerMsgs"},
      {"login", ChatOpenLoginMsg{"work"}, "handleLoginAndPickerMsgs"},
      {"login cancelled", LoginCancelMsg{}, "handleLoginAndPickerMsgs"},
      {"sessions cancelled", PickerCancelMsg{}, "handleLoginAndPickerMsgs", false},
      // Left to the current screen.
      {"declared page without a session", ChatOpenPageMsg{"/work"}, "", false},
      {"page viewer reply", pageShortcutPreparedMsg{}, ""},
      {"key", escape(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new workspace for each row, because the steps have effects and one row must not influence
    // the next.
    auto w = make(c.open);
    std::string_view claimedBy;
    for (const auto& [name, step] : Workspace::Chain()) {
      // Calls the steps one by one in place of Receive, which would tell that the message was
      // handled but not by whom. The loop stops at the first claim, as later steps must not see
      // the message.
      if ((w.get()->*step)(c.msg).Handled) {
        claimedBy = name;
        break;
      }
    }
    // When no step claims the message, claimedBy is still empty and equals the empty step of the
    // row.
    EXPECT_EQ(claimedBy, c.step);
  }

  // An attached workspace takes everything, slash commands included.
  auto outer = make(true);
  auto inner = make(true);
  // The attached step stands first in the chain, so the command opens the quota screen of the
  // inner workspace. The outer one could have handled it too, but its own route stays on the chat.
  outer->attachedTo = inner.get();
  EXPECT_TRUE(outer->Receive(ChatExecuteCommandMsg{"/quota", ""}).Handled);
  EXPECT_EQ(inner->Route(), Route::Quota);
  EXPECT_EQ(outer->Route(), Route::Chat);
  // Locals are destroyed in reverse order, inner before outer, so the link is dropped while it
  // still points at a live workspace.
  outer->attachedTo = nullptr;
}

// Which model receives a message, and the screen and command that result:
// each case on a fresh workspace, driven through the event-loop model.
TEST(WorkspaceRouting, MessagesReachTheirHandlerOrTheScreen) {
  struct Case {
    std::string name;
    bool open;                              // a session is open
    std::function<void(Workspace&)> setup;  // may be empty
    terminalui::Msg msg;
    // What Receive reports. The fields after it are checked through Update, which also hands an
    // unclaimed message to the current screen.
    bool claimed;
    Route after;
    // Whether the resulting command ends the program, as told by quits. UserQuit is a separate
    // flag: cancelling a standalone login ends the program without setting it.
    bool quit = false;
    std::function<void(const Workspace&)> check = nullptr;
  };
  auto archive = [](Workspace& w) { w.SessionPicker.setArchive(true); };
  // The sessions screen with a session still open, so that cancelling has a chat to go back to.
  auto onSessions = [](Workspace& w) { w.State = Route::Sessions; };
  auto path = [](Workspace& w) {
    // The path runs from the index down to the current page, and its last entry matches State.
    // Leaving the page removes that entry and shows the one before it, here Configuration.
    w.settingsPath = {Route::SettingsIndex, Route::Configuration, Route::Discord};
    w.State = Route::Discord;
  };
  // Cancelling the sessions screen has four outcomes. With the archive showing, it closes the
  // archive. With a session open, it goes back to the chat. Without one it quits and sets
  // UserQuit, but a nested workspace does neither. A cancel that arrives on the quota screen is
  // not claimed at all. Several rows use a counter as evidence: CommandGen goes to 1 when a slash
  // command is sent to the daemon, and stays 0 when the command needs a session and there is none.
  const std::vector<Case> cases = {
      {"quit", true, nullptr, ChatQuitMsg{}, true, Route::Chat, true,
       [](const Workspace& w) { EXPECT_TRUE(w.UserQuit); }},
      {"quit nested", true, [](Workspace& w) { w.nested = true; }, ChatQuitMsg{}, true, Route::Chat,
       false, [](const Workspace& w) { EXPECT_FALSE(w.UserQuit); }},
      {"cancel sessions without a session", false, nullptr, PickerCancelMsg{}, true,
       Route::Sessions, true, [](const Workspace& w) { EXPECT_TRUE(w.UserQuit); }},
      {"cancel sessions nested", false, [](Workspace& w) { w.nested = true; }, PickerCancelMsg{},
       true, Route::Sessions, false, [](const Workspace& w) { EXPECT_FALSE(w.UserQuit); }},
      {"cancel sessions with a session", true, onSessions, PickerCancelMsg{}, true, Route::Chat},
      {"cancel the archive", false, archive, PickerCancelMsg{}, true, Route::Sessions, false,
       [](const Workspace& w) { EXPECT_FALSE(w.SessionPicker.ArchiveView); }},
      {"cancel elsewhere", true, [](Workspace& w) { w.State = Route::Quota; }, PickerCancelMsg{},
       false, Route::Quota},
      {"select a session", false, nullptr, PickerSelectMsg{"s2"}, true, Route::Chat, false,
       [](const Workspace& w) {
         // ASSERT_TRUE returns from this lambda alone, which is enough to keep the next line from
         // reading an empty optional.
         ASSERT_TRUE(w.ActiveSession);
         EXPECT_EQ(w.ActiveSession->ID, "s2");
         EXPECT_EQ(w.Chat.SessionID(), "s2");
       }},
      {"select nothing known", false, nullptr, PickerSelectMsg{"zzz"}, false, Route::Sessions},
      {"select off the sessions screen", true, nullptr, PickerSelectMsg{"s2"}, false, Route::Chat},
      {"select the archive", false, nullptr, PickerSelectMsg{"archive"}, true, Route::Sessions,
       false, [](const Workspace& w) { EXPECT_TRUE(w.SessionPicker.ArchiveView); }},
      {"select settings", false, nullptr, PickerSelectMsg{"settings"}, true, Route::SettingsIndex,
       false, [](const Workspace& w) { EXPECT_EQ(w.settingsReturn, Route::Sessions); }},
      {"back to sessions", true, nullptr, ChatBackToSessionsMsg{}, true, Route::Sessions},
      {"page without a session", false, nullptr, ChatOpenPageMsg{"x"}, false, Route::Sessions},
      {"page with a session", true, nullptr, ChatOpenPageMsg{"x"}, true, Route::DeclaredPage},
      {"discord without a session", false, nullptr, ChatOpenDiscordPageMsg{}, false,
       Route::Sessions},
      {"agents with a session", true, nullptr, ChatOpenAgentsMsg{}, true, Route::Agents},
      {"leave towards the index", true, path, DiscordPageDoneMsg{}, true, Route::Configuration,
       false,
       [](const Workspace& w) {
         EXPECT_EQ(w.settingsPath,
                   (std::vector<Route>{Route::SettingsIndex, Route::Configuration}));
       }},
      {"leave from the chat's page", true, [](Workspace& w) { w.State = Route::Discord; },
       DiscordPageDoneMsg{}, true, Route::Chat},
      {"close the index", false,
       [](Workspace& w) {
         w.State = Route::SettingsIndex;
         // Closing the index goes to the screen stored here and empties the path. Without a path,
         // as in the next row, the message is claimed but the route does not change.
         w.settingsReturn = Route::Sessions;
         w.settingsPath = {Route::SettingsIndex};
       },
       closeSettingsMsg{}, true, Route::Sessions, false,
       [](const Workspace& w) { EXPECT_TRUE(w.settingsPath.empty()); }},
      {"close the index elsewhere", true, nullptr, closeSettingsMsg{}, true, Route::Chat},
      {"new session", true, nullptr, ChatNewSessionMsg{}, true, Route::PersonaPicker, false,
       [](const Workspace& w) {
         // The picker remembers where it was opened from, so that a cancel can go back there. The
         // folder is the "/w" that make passed in, and the loading flag is up until the personas
         // arrive.
         EXPECT_EQ(w.personaReturnState, Route::Chat);
         EXPECT_EQ(w.personaWorkspace, "/w");
         EXPECT_TRUE(w.personaLoading);
       }},
      {"cancel the persona picker", true,
       [](Workspace& w) {
         w.State = Route::PersonaPicker;
         // Differs from the chat on purpose: a session is open, yet the cancel must follow the
         // stored screen. It also lowers the loading flag, since the list is no longer awaited.
         w.personaReturnState = Route::Sessions;
         w.personaLoading = true;
       },
       PickerCancelMsg{}, true, Route::Sessions, false,
       [](const Workspace& w) { EXPECT_FALSE(w.personaLoading); }},
      {"cancel a persona change in flight", true,
       [](Workspace& w) {
         w.State = Route::PersonaPicker;
         // A change that has been sent cannot be called back, so the cancel is claimed but the
         // picker stays until the answer comes.
         w.personaChanging = true;
       },
       PickerCancelMsg{}, true, Route::PersonaPicker},
      {"leave the model picker", true, [](Workspace& w) { w.State = Route::ModelPicker; },
       ModelPickerCancelMsg{}, true, Route::Chat},
      {"grapheme mode set", true, nullptr,
       cellvane::ModeReportEvent{cellvane::DECMode(2027), cellvane::ModeSetting::Reset}, true,
       Route::Chat, false,
       [](const Workspace& w) {
         // The report says Reset, yet the flag goes up: a terminal that answers this way knows the
         // mode and can switch it on. Permanently reset and not recognized mean that it cannot,
         // and the same number as an ANSI mode is a different mode.
         EXPECT_TRUE(w.Graphemes);
         // The chat keeps a flag of its own, so the workspace must pass the result on.
         EXPECT_TRUE(chat::probe::Record(w.Chat).graphemes);
       }},
      {"grapheme mode permanently reset", true, nullptr,
       cellvane::ModeReportEvent{cellvane::DECMode(2027), cellvane::ModeSetting::PermanentlyReset},
       true, Route::Chat, false, [](const Workspace& w) { EXPECT_FALSE(w.Graphemes); }},
      {"grapheme mode unknown", true, nullptr,
       cellvane::ModeReportEvent{cellvane::DECMode(2027), cellvane::ModeSetting::NotRecognized},
       true, Route::Chat, false, [](const Workspace& w) { EXPECT_FALSE(w.Graphemes); }},
      {"an ANSI mode of that number", true, nullptr,
       cellvane::ModeReportEvent{cellvane::ANSIMode(2027), cellvane::ModeSetting::Set}, true,
       Route::Chat, false, [](const Workspace& w) { EXPECT_FALSE(w.Graphemes); }},
      {"blur", true, nullptr, cellvane::BlurEvent{}, true, Route::Chat, false,
       [](const Workspace& w) { EXPECT_TRUE(chat::probe::Record(w.Chat).blurred); }},
      {"cancel the standalone login", false,
       [](Workspace& w) {
         w.State = Route::Login;
         // There is no workspace behind a standalone login, so the cancel quits, where the next
         // row returns to the sessions screen.
         w.StandaloneLogin = true;
       },
       LoginCancelMsg{}, true, Route::Login, true,
       [](const Workspace& w) { EXPECT_FALSE(w.UserQuit); }},
      {"cancel the login without a session", false, [](Workspace& w) { w.State = Route::Login; },
       LoginCancelMsg{}, true, Route::Sessions},
      {"cancel the login opened from the settings", true,
       [](Workspace& w) {
         // The login was opened from the index, so leaving it goes back there and not to the chat,
         // although a session is open.
         w.settingsPath = {Route::SettingsIndex, Route::Login};
         w.State = Route::Login;
       },
       LoginCancelMsg{}, true, Route::SettingsIndex, false,
       [](const Workspace& w) {
         // Both generations have moved on, so a settings or profile reply made for an earlier one
         // is no longer current.
         EXPECT_EQ(w.SettingsGen, 1);
         EXPECT_EQ(w.ProfileGen, 1);
       }},
      {"cancel the login with a session", true, [](Workspace& w) { w.State = Route::Login; },
       LoginCancelMsg{}, true, Route::Chat},
      {"delete in the archive", false, archive, SessionDeleteMsg{"s2", {}}, true, Route::Sessions,
       false, [](const Workspace& w) { EXPECT_EQ(w.SessionGen, 1); }},
      {"delete outside the archive", false, nullptr, SessionDeleteMsg{"s2", {}}, true,
       Route::Sessions, false, [](const Workspace& w) { EXPECT_EQ(w.SessionGen, 0); }},
      {"a built-in slash command", true, nullptr, ChatExecuteCommandMsg{"/quota", ""}, true,
       Route::Quota},
      {"a slash command needing a session, without one", false, nullptr,
       ChatExecuteCommandMsg{"/tree", ""}, true, Route::Sessions, false,
       [](const Workspace& w) { EXPECT_EQ(w.CommandGen, 0); }},
      {"a slash command for the daemon", true, nullptr, ChatExecuteCommandMsg{"/deploy", "x"}, true,
       Route::Chat, false, [](const Workspace& w) { EXPECT_EQ(w.CommandGen, 1); }},
      {"a work shortcut", true, nullptr, ChatExecuteCommandMsg{"/work", "edit 1 x"}, true,
       Route::DeclaredPage, false,
       [](const Workspace& w) { EXPECT_EQ(w.PageView.Command, "/work"); }},
      {"/new from the sessions screen", false, nullptr, ChatExecuteCommandMsg{"/new", ""}, true,
       Route::PersonaPicker, false,
       [](const Workspace& w) {
         // The picker goes back to the sessions screen on a cancel, where the same request made
         // from the chat would go back to the chat.
         EXPECT_EQ(w.personaReturnState, Route::Sessions);
         EXPECT_EQ(w.SessionGen, 1);
       }},
      {"delete the active session", true,
       [](Workspace& w) {
         w.State = Route::Sessions;
         // The archive is showing, so it is the open session that holds the deletion back:
         // SessionGen stays 0, where deleting s2 from the same view makes it 1.
         w.SessionPicker.setArchive(true);
       },
       SessionDeleteMsg{"s1", {}}, true, Route::Sessions, false,
       [](const Workspace& w) { EXPECT_EQ(w.SessionGen, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two workspaces with the same setup: Receive already changes the one it is called on, so the
    // message is sent through the event loop to a fresh one.
    auto probe = make(c.open);
    if (c.setup) c.setup(*probe);
    EXPECT_EQ(probe->Receive(c.msg).Handled, c.claimed);

    auto w = make(c.open);
    if (c.setup) c.setup(*w);
    const terminalui::Cmd cmd = w->EventModel().Update(c.msg);
    EXPECT_EQ(w->Route(), c.after);
    EXPECT_EQ(quits(cmd), c.quit);
    if (c.check) c.check(*w);
  }
}

// A reply whose generation is not the current one of its family is claimed
// and changes nothing; the current one takes effect.
TEST(WorkspaceRouting, StaleRepliesAreClaimedAndDropped) {
  struct Case {
    std::string family;
    std::function<void(Workspace&)> setup;
    // Built from the live workspace, because the generation to answer with is known only after the
    // setup has run.
    std::function<terminalui::Msg(const Workspace&, bool current)> reply;
    // Must be false right after the setup, or the stale half of the test would fail without any
    // reply having been applied.
    std::function<bool(const Workspace&)> applied;
  };
  // An upgrade error is the kind of catalog failure that is shown to the user. The next test
  // covers one that is not.
  const Error upgrade = MakeError<daemon::UpgradeRequiredError>("commands");
  const std::vector<Case> cases = {
      {"command catalog", [](Workspace& w) { w.CatalogGen = 3; },
       [](const Workspace& w, bool current) {
         commandCatalogLoadedMsg m;
         // With the generation at 3, the stale reply carries 2.
         m.Gen = current ? w.CatalogGen : w.CatalogGen - 1;
         // Two empty commands are enough, since the check below counts them and does not read
         // them.
         m.Commands.resize(2);
         return terminalui::Msg(m);
       },
       [](const Workspace& w) {
         // The catalog is held twice, by the workspace and by the chat's command menu, and one
         // reply must fill both.
         return w.CommandCatalog.size() == 2 &&
                chat::probe::Record(w.Chat).CommandMenu.Catalog.size() == 2;
       }},
      {"command catalog failure", nullptr,
       [upgrade](const Workspace& w, bool current) {
         commandCatalogLoadedMsg m;
         // Stale by being one ahead this time. What counts is that the generation differs, not
         // that it is older.
         m.Gen = current ? w.CatalogGen : w.CatalogGen + 1;
         m.Err = upgrade;
         return terminalui::Msg(m);
       },
       [](const Workspace& w) { return chat::probe::Record(w.Chat).Notices.Items.size() == 1; }},
      {"settings panes",
       [](Workspace& w) { indexAccess::generation(w.SettingsIndex) = NextGeneration(); },
       [](const Workspace& w, bool current) {
         settingsPanesMsg m;
         // The page has a generation of its own, set from NextGeneration in the setup; one less
         // makes the reply stale.
         m.gen = current ? indexAccess::generation(w.SettingsIndex)
                         : indexAccess::generation(w.SettingsIndex) - 1;
         m.panes = {settings::settingsPane{.owner = "a"}};
         return terminalui::Msg(m);
       },
       [](const Workspace& w) { return indexAccess::panes(w.SettingsIndex).size() == 1; }},
      {"login page",
       [](Workspace& w) {
         w.State = Route::Login;
         // The login page numbers itself, apart from the workspace's counters. A current reply
         // shows its effect through ProfileGen, which becomes 1.
         recordOf(w.Login).Generation = NextGeneration();
       },
       [](const Workspace& w, bool current) {
         return terminalui::Msg(LoginDoneMsg{
             current ? recordOf(w.Login).Generation : recordOf(w.Login).Generation - 1, "", {}});
       },
       [](const Workspace& w) { return w.ProfileGen == 1; }},
      {"personas page",
       [](Workspace& w) {
         w.State = Route::PersonasPage;
         w.PersonasPage.Generation = 7;
         // Where the page goes when it is done. The check looks for this route, so a stale reply
         // must leave State on the personas page.
         w.personasPageReturn = Route::Sessions;
       },
       [](const Workspace& w, bool current) {
         return terminalui::Msg(PersonasPageDoneMsg{current ? w.PersonasPage.Generation : 6});
       },
       [](const Workspace& w) { return w.State == Route::Sessions; }},
      {"tree picker",
       [](Workspace& w) {
         w.State = Route::TreePicker;
         // The current reply carries 5 and makes the fork the open session. The stale one carries
         // 4 and leaves s1 open.
         w.TreePicker.Generation = 5;
       },
       [](const Workspace& w, bool current) {
         return terminalui::Msg(
             TreeForkSuccessMsg{session("fork"), current ? w.TreePicker.Generation : 4});
       },
       [](const Workspace& w) { return w.ActiveSession && w.ActiveSession->ID == "fork"; }},
      {"chat side question", [](Workspace& w) { chat::probe::Record(w.Chat).Generation = 9; },
       [](const Workspace& w, bool current) {
         // The two replies differ in the generation alone, 9 or 8, so the session named in them
         // cannot be what decides.
         return terminalui::Msg(ChatSideQuestionOpenMsg{
             session("side"), "s1", current ? chat::probe::Record(w.Chat).Generation : 8});
       },
       [](const Workspace& w) { return w.ActiveSession && w.ActiveSession->ID == "side"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.family);
    // The stale reply runs first and the current one second, each on a workspace of its own.
    for (bool current : {false, true}) {
      SCOPED_TRACE(current ? "current" : "stale");
      auto w = make(true);
      if (c.setup) c.setup(*w);
      const Route before = w->Route();
      const terminalclient::Received r = w->Receive(c.reply(*w, current));
      EXPECT_TRUE(r.Handled);
      // Works both ways: a stale reply must not be applied, and a current one must be. Either way
      // it is claimed, so it does not reach the screen as an unknown message.
      EXPECT_EQ(c.applied(*w), current);
      if (!current) {
        EXPECT_EQ(w->Route(), before);
      }
    }
  }
}

TEST(WorkspaceRouting, CatalogFailuresOtherThanAnUpgradeStaySilent) {
  auto w = make(true);
  // Stands for a catalog loaded earlier, which a failed reload must leave in place.
  w->CommandCatalog.resize(1);
  commandCatalogLoadedMsg m;
  // The current generation, so the silence below is due to the kind of error and not to the reply
  // being stale.
  m.Gen = w->CatalogGen;
  m.Err = New("connection refused");
  EXPECT_TRUE(w->Receive(m).Handled);
  EXPECT_EQ(w->CommandCatalog.size(), 1u);
  EXPECT_TRUE(chat::probe::Record(w->Chat).Notices.Items.empty());
}

TEST(WorkspaceRouting, SideQuestionOnThePersonasPageIsListedNotOpened) {
  auto w = make(true);
  w->State = Route::PersonasPage;
  // On the chat this same message opens the side session. Here it would take the user away from
  // the personas page, so the session is added to the list and a notice says where to find it.
  EXPECT_TRUE(w->Receive(ChatSideQuestionOpenMsg{session("side"), "s1",
                                                 chat::probe::Record(w->Chat).Generation})
                  .Handled);
  EXPECT_EQ(w->Route(), Route::PersonasPage);
  EXPECT_EQ(w->ActiveSession->ID, "s1");
  // The two sessions from make and the new one, which goes to the end.
  ASSERT_EQ(w->Sessions.size(), 3u);
  EXPECT_EQ(w->Sessions.back().ID, "side");
  ASSERT_EQ(chat::probe::Record(w->Chat).Notices.Items.size(), 1u);
  EXPECT_EQ(chat::probe::Record(w->Chat).Notices.Items[0].Message,
            "The side-question session is ready in /sessions.");
  // Listed once, however often it is announced.
  EXPECT_TRUE(w->Receive(ChatSideQuestionOpenMsg{session("side"), "s1",
                                                 chat::probe::Record(w->Chat).Generation})
                  .Handled);
  EXPECT_EQ(w->Sessions.size(), 3u);
}

TEST(WorkspaceRouting, RewindReloadKeepsATypedComposerElseOffersTheInput) {
  for (const std::string typed : {"half typed", ""}) {
    SCOPED_TRACE(typed);
    auto w = make(true);
    // The draft in the composer is what decides: "half typed" is kept, while an empty one is
    // filled with the earlier prompt.
    chat::probe::Record(w->Chat).TextArea.SetValue(typed);
    TreeRewindReloadMsg m;
    m.Session = session("s1");
    // Longer than what is shown: the message uses the first eight characters, 01234567.
    m.Outcome.ArchiveSessionID = "0123456789abcdef";
    m.Outcome.Input = "earlier prompt";
    // Needed beside Input itself, so that the outcome states outright that there is a prompt to
    // offer.
    m.Outcome.HasInput = true;
    // The text of the summary does not appear in the message. That there is one adds "Summary
    // added." to the end.
    m.Outcome.Summary = "x";
    EXPECT_TRUE(w->Receive(m).Handled);
    EXPECT_EQ(w->Route(), Route::Chat);
    EXPECT_EQ(w->Chat.Draft(), typed.empty() ? "earlier prompt" : typed);
    EXPECT_EQ(w->afterReset,
              "Rewound. The earlier conversation is archived as 01234567. Summary added.");
  }
  auto failed = make(true);
  failed->State = Route::TreePicker;
  TreeRewindReloadMsg m;
  m.Err = New("gone");
  // A failed reload still leaves the tree picker. The user is back on the chat, with one notice
  // that gives the reason.
  EXPECT_TRUE(failed->Receive(m).Handled);
  EXPECT_EQ(failed->Route(), Route::Chat);
  ASSERT_EQ(chat::probe::Record(failed->Chat).Notices.Items.size(), 1u);
  EXPECT_EQ(chat::probe::Record(failed->Chat).Notices.Items[0].Message,
            "Could not reload rewound session: gone");
}

TEST(WorkspaceRouting, RewindSuccessReadsTheSessionAgain) {
  auto w = make(true);
  w->State = Route::TreePicker;
  w->TreePicker.Generation = 4;
  TreeRewindSuccessMsg done;
  done.Outcome.ArchiveSessionID = "archive";
  done.Generation = 3;  // from a tree picker that is no longer open
  // No command means that no session is read: the late success has no further effect.
  EXPECT_FALSE(w->Receive(done).Cmd);
  done.Generation = 4;
  const terminalclient::Received r = w->Receive(done);
  ASSERT_TRUE(r.Handled);
  // Checked before the call below, because calling an empty command would crash the test.
  ASSERT_TRUE(r.Cmd);
  // This workspace's connection leads nowhere: the read fails, and its
  // failure comes back as the reload's.
  const terminalui::Msg reply = r.Cmd();
  const auto* reload = reply.As<TreeRewindReloadMsg>();
  ASSERT_NE(reload, nullptr);
  EXPECT_TRUE(reload->Err);
  // The reload carries the generation of the request that led to it, so it can be matched to its
  // tree picker in turn.
  EXPECT_EQ(reload->Generation, 4);
  // The outcome travels with the reload even when the read fails, since the message about the
  // rewind is made from it later.
  EXPECT_EQ(reload->Outcome.ArchiveSessionID, "archive");
  EXPECT_TRUE(w->Receive(reply).Handled);
  EXPECT_EQ(w->Route(), Route::Chat);
  EXPECT_EQ(chat::probe::Record(w->Chat).Notices.Items.size(), 1u);
}

TEST(WorkspaceRouting, KeysReachTheCurrentScreen) {
  // Left on the chat's empty composer asks for the sessions screen; esc
  // there returns to the chat, since a session is open.
  auto w = make(true);
  // A reference into the workspace, so w must stay alive as long as it is used.
  terminalclient::Client& c = w->EventModel();
  cellvane::KeyPressEvent left;
  left.Code = cellvane::KeyLeft;
  // No step of the chain claims a key, so it goes to the screen. The screen does not change the
  // route itself: it returns a command, and the message that command yields does so when it is fed
  // back in.
  terminalui::Cmd cmd = c.Update(left);
  ASSERT_TRUE(cmd);
  (void)c.Update(cmd());
  EXPECT_EQ(w->Route(), Route::Sessions);
  // The same two steps from the sessions screen: the key gives a command, and its message is what
  // the chain then handles.
  cmd = c.Update(escape());
  ASSERT_TRUE(cmd);
  (void)c.Update(cmd());
  EXPECT_EQ(w->Route(), Route::Chat);
  // With no session open the same key would have quit and set this flag.
  EXPECT_FALSE(w->UserQuit);
}

}  // namespace
}  // namespace veltra::workspace
