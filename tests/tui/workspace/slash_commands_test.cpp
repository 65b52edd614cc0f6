// Slash commands handed to the workspace by the chat, on a workspace whose
// connection is never used: the screen each built-in command opens, the
// command it returns and the generation counters it moves; the catalog's
// input commands going back to the chat; the names left for the daemon;
// and the work-page, link and /cd forms with their edge cases.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cellvane/events.hpp"
#include "terminalui/command.hpp"
#include "tui/accounts/detail/probe.hpp"
#include "tui/chat/detail/probe.hpp"
#include "tui/workspace/workspace.hpp"

namespace veltra::workspace {
namespace {

using accounts::detail::recordOf;

// The catalog inputs the workspace handed back to the chat: the prompts the
// chat now waits on, or the text it put back when it could not send.
std::vector<std::string> handedBack(const Workspace& w) {
  std::vector<std::string> out;
  for (const chat::PendingUserTurn& p : chat::probe::Record(w.Chat).pendingUsers)
    out.push_back(p.Text);
  if (const std::string typed = chat::probe::Record(w.Chat).TextArea.Value(); !typed.empty())
    out.push_back(typed);
  return out;
}

using terminalclient::Route;

daemon::Session session(std::string id) {
  daemon::Session s;
  s.ID = std::move(id);
  s.Title = "title of " + s.ID;
  s.Workspace = "/w/project";
  s.ETag = "\"e-" + s.ID + "\"";
  s.FamilyRevision = "f-" + s.ID;
  return s;
}

// A workspace on a connection that is never used, with two listed sessions
// and, when asked, the first one open.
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

daemon::SessionCommand catalogEntry(std::string name, std::string delivery) {
  daemon::SessionCommand c;
  c.Name = std::move(name);
  c.Delivery = std::move(delivery);
  return c;
}

// The message a command yields when it yields one without any I/O.
template <typename M>
std::optional<M> yielded(const terminalui::Cmd& cmd) {
  if (!cmd) return std::nullopt;
  const terminalui::Msg m = cmd();
  if (const auto* r = m.As<M>()) return *r;
  return std::nullopt;
}

struct Counters {
  int64_t Command = 0, Model = 0, Session = 0;
  friend bool operator==(const Counters&, const Counters&) = default;
};
Counters counters(const Workspace& w) { return {w.CommandGen, w.ModelGen, w.SessionGen}; }
Counters operator-(const Counters& a, const Counters& b) {
  return {a.Command - b.Command, a.Model - b.Model, a.Session - b.Session};
}

enum class Returns { None, Some };

// Every row of the built-in table, through Receive, each on a fresh
// workspace: the route reached, whether a command comes back, and which
// generation counters moved. No built-in name ever reaches the daemon
// (CommandGen stays), even when it has nothing to do.
TEST(SlashCommands, BuiltInTableThroughReceive) {
  struct Case {
    std::string name, args;
    bool open;  // a session is active
    Route after;
    Returns returns;
    Counters moved = {};
    std::function<void(Workspace&)> setup = nullptr;
    std::function<void(const Workspace&, const terminalui::Cmd&)> check = nullptr;
  };
  auto idle = [](Workspace& w) { w.ActiveSession->Status.Idle = true; };
  // The command yields the message that opens the declared page.
  auto opensPage = [](std::string page) {
    return [page](const Workspace&, const terminalui::Cmd& cmd) {
      auto m = yielded<ChatOpenPageMsg>(cmd);
      ASSERT_TRUE(m);
      EXPECT_EQ(m->Command, page);
    };
  };
  const std::vector<Case> cases = {
      {"/a", "", true, Route::Sessions, Returns::Some, {0, 0, 1}},
      {"/sessions", "ignored", false, Route::Sessions, Returns::Some, {0, 0, 1}},
      {"/cd", "", true, Route::FolderPicker, Returns::Some},  // the picker starts its reads
      {"/new",
       "",
       true,
       Route::PersonaPicker,
       Returns::Some,
       {0, 0, 1},
       nullptr,
       [](const Workspace& w, const terminalui::Cmd&) {
         EXPECT_EQ(w.personaReturnState, Route::Chat);
         EXPECT_EQ(w.personaWorkspace, "/w");
         EXPECT_TRUE(w.personaLoading);
         EXPECT_FALSE(w.personaForSession);
       }},
      {"/tree",
       "",
       true,
       Route::TreePicker,
       Returns::Some,
       {},
       nullptr,
       [](const Workspace& w, const terminalui::Cmd&) { EXPECT_FALSE(w.TreePicker.ForkOnly); }},
      {"/fork",
       "",
       true,
       Route::TreePicker,
       Returns::Some,
       {},
       nullptr,
       [](const Workspace& w, const terminalui::Cmd&) { EXPECT_TRUE(w.TreePicker.ForkOnly); }},
      {"/work", "", true, Route::Chat, Returns::Some, {}, nullptr, opensPage("/work")},
      {"/paperclips", "", true, Route::Chat, Returns::Some, {}, nullptr, opensPage("/paperclips")},
      {"/link", "", true, Route::Chat, Returns::Some, {}, nullptr, opensPage("/links")},
      {"/quota", "", false, Route::Quota, Returns::Some},
      {"/usage", "", false, Route::Usage, Returns::Some},
      {"/login",
       "work",
       false,
       Route::Login,
       Returns::Some,
       {},
       nullptr,
       [](const Workspace& w, const terminalui::Cmd&) {
         EXPECT_EQ(recordOf(w.Login).Hint, "work");
       }},
      {"/accounts",
       "lab",
       true,
       Route::Login,
       Returns::Some,
       {},
       nullptr,
       [](const Workspace& w, const terminalui::Cmd&) {
         EXPECT_EQ(recordOf(w.Login).Hint, "lab");
       }},
      {"/model", "", true, Route::ModelPicker, Returns::Some},
      {"/model", "lab/m2", true, Route::Chat, Returns::Some, {0, 1, 0}},
      {"/agents",
       "",
       true,
       Route::Chat,
       Returns::Some,
       {},
       nullptr,
       [](const Workspace&, const terminalui::Cmd& cmd) {
         EXPECT_TRUE(yielded<ChatOpenAgentsMsg>(cmd));
       }},
      {"/config", "", false, Route::Configuration, Returns::Some},
      {"/context", "", true, Route::ContextInspector, Returns::Some},  // reads the snapshot
      {"/persona",
       "",
       true,
       Route::PersonaPicker,
       Returns::Some,
       {},
       idle,
       [](const Workspace& w, const terminalui::Cmd&) { EXPECT_TRUE(w.personaForSession); }},
      // The extension picker opens reading its list.
      {"/plugins", "", true, Route::ExtensionPicker, Returns::Some},
      {"/extensions", "", true, Route::ExtensionPicker, Returns::Some},
      {"/settings",
       "",
       true,
       Route::SettingsIndex,
       Returns::Some,
       {},
       nullptr,
       [](const Workspace& w, const terminalui::Cmd&) {
         EXPECT_EQ(w.settingsReturn, Route::Chat);
       }},
      {"/personas", "", true, Route::PersonasPage, Returns::Some},

      // Commands that need a session are consumed without one and do
      // nothing; "/model" with an identifier still makes its (dropped) call.
      {"/tree", "", false, Route::Sessions, Returns::None},
      {"/fork", "", false, Route::Sessions, Returns::None},
      {"/model", "", false, Route::Sessions, Returns::None},
      {"/model", "m1", false, Route::Sessions, Returns::Some, {0, 1, 0}},
      {"/context", "", false, Route::Sessions, Returns::None},
      {"/plugins", "", false, Route::Sessions, Returns::None},
      {"/work", "edit 1 x", false, Route::Sessions, Returns::None},
      {"/link", "add /w/b", false, Route::Sessions, Returns::None},
      {"/cd", "/elsewhere", false, Route::Sessions, Returns::None},
      {"/persona", "", false, Route::Sessions, Returns::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.args + (c.open ? " (session)" : " (none)"));
    auto w = make(c.open);
    if (c.setup) c.setup(*w);
    const Counters before = counters(*w);
    const terminalclient::Received r = w->Receive(ChatExecuteCommandMsg{c.name, c.args});
    EXPECT_TRUE(r.Handled);
    EXPECT_EQ(w->Route(), c.after);
    EXPECT_EQ(static_cast<bool>(r.Cmd), c.returns == Returns::Some);
    EXPECT_EQ(counters(*w) - before, c.moved);
    EXPECT_TRUE(handedBack(*w).empty());
    if (c.check) c.check(*w, r.Cmd);
  }
}

// The catalog decides first, then the built-in names, then the daemon.
TEST(SlashCommands, CatalogInputGoesBackToTheChatElseBuiltInsElseTheDaemon) {
  struct Case {
    std::string name, args;
    std::vector<daemon::SessionCommand> catalog;
    std::vector<std::string> submitted;  // what the chat was handed
    Route after;
    int64_t commandGen;  // 1: sent to the daemon
  };
  const std::vector<Case> cases = {
      {"/deploy", " prod  ", {catalogEntry("/deploy", "input")}, {"/deploy  prod"}, Route::Chat, 0},
      {"/deploy", "", {catalogEntry("/deploy", "input")}, {"/deploy"}, Route::Chat, 0},
      // An input command wins over a built-in name.
      {"/tree", "x", {catalogEntry("/tree", "input")}, {"/tree x"}, Route::Chat, 0},
      // A built-in name declared with another delivery stays built in.
      {"/tree", "", {catalogEntry("/tree", "mutation")}, {}, Route::TreePicker, 0},
      // The first entry of the name that is an input command counts.
      {"/deploy",
       "",
       {catalogEntry("/deploy", "read"), catalogEntry("/deploy", "input")},
       {"/deploy"},
       Route::Chat,
       0},
      // Names are compared exactly.
      {"/Deploy", "", {catalogEntry("/deploy", "input")}, {}, Route::Chat, 1},
      {"/deploy", "", {catalogEntry("/deploy", "read")}, {}, Route::Chat, 1},
      {"/links", "", {}, {}, Route::Chat, 1},
      {"/nothing", "", {}, {}, Route::Chat, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " [" + c.args + "]");
    auto w = make(true);
    w->CommandCatalog = c.catalog;
    const terminalclient::Received r = w->Receive(ChatExecuteCommandMsg{c.name, c.args});
    EXPECT_TRUE(r.Handled);
    EXPECT_EQ(handedBack(*w), c.submitted);
    EXPECT_EQ(w->Route(), c.after);
    EXPECT_EQ(w->CommandGen, c.commandGen);
    // A command handed back is the chat's to send (or to refuse).
    // The checkpoint picker loads its first page as it opens.
    if (c.submitted.empty()) {
      EXPECT_EQ(static_cast<bool>(r.Cmd), c.commandGen > 0 || c.after == Route::TreePicker);
    }
  }
}

TEST(SlashCommands, OnlyTheChatsCommandMessageIsClaimed) {
  auto w = make(true);
  for (const auto& [name, step] : Workspace::Chain()) {
    if (name != "handleCommandInvocation") continue;
    EXPECT_FALSE((w.get()->*step)(ChatOpenQuotaMsg{}).Handled);
    EXPECT_TRUE((w.get()->*step)(ChatExecuteCommandMsg{"/zzz", ""}).Handled);
  }
}

// "/work" with text and "/link add <folder>" open a fresh page viewer
// straight away, under a new generation, without touching the settings
// path; a viewer keeps only the replies of its own generation.
TEST(SlashCommands, WorkShortcutsAndLinkMergesOpenAFreshPageViewer) {
  struct Case {
    std::string name, args, route;
  };
  const Case cases[] = {
      {"/work", "edit 12 New title", "/work"},
      {"/paperclips", "  ack 3", "/paperclips"},
      {"/link", "add /w/other", "/links"},
      {"/link", "  add \t /w/other  ", "/links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " [" + c.args + "]");
    auto w = make(true);
    w->settingsPath = {Route::SettingsIndex};
    const int64_t before = w->PageView.Generation;
    const terminalclient::Received r = w->Receive(ChatExecuteCommandMsg{c.name, c.args});
    ASSERT_TRUE(r.Handled);
    EXPECT_TRUE(r.Cmd);
    EXPECT_EQ(w->Route(), Route::DeclaredPage);
    EXPECT_EQ(w->PageView.Command, c.route);
    EXPECT_EQ(w->PageView.SessionID, "s1");
    EXPECT_GT(w->PageView.Generation, before);
    EXPECT_EQ(w->PageView.Width, w->Width);
    EXPECT_GT(w->Width, 0);
    EXPECT_EQ(w->settingsPath, std::vector<Route>{Route::SettingsIndex});
  }

  // "/link" with "add" alone, or another first word, opens the page.
  for (std::string_view args : {"add", " add  ", "remove /w/other", "addition /w"}) {
    SCOPED_TRACE(args);
    auto w = make(true);
    auto m =
        yielded<ChatOpenPageMsg>(w->Receive(ChatExecuteCommandMsg{"/link", std::string(args)}).Cmd);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Command, "/links");
    EXPECT_EQ(w->Route(), Route::Chat);
  }

  // "/work" with blanks only opens the page; its message reaches the viewer.
  auto w = make(true);
  auto open = yielded<ChatOpenPageMsg>(w->Receive(ChatExecuteCommandMsg{"/work", "   "}).Cmd);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->Command, "/work");
  (void)w->EventModel().Update(*open);
  EXPECT_EQ(w->Route(), Route::DeclaredPage);
  EXPECT_EQ(w->PageView.Command, "/work");

  // Two shortcuts in a row: the first one's late answer is dropped.
  (void)w->Receive(ChatExecuteCommandMsg{"/work", "edit 1 a"});
  const int64_t first = w->PageView.Generation;
  (void)w->Receive(ChatExecuteCommandMsg{"/work", "edit 2 b"});
  ASSERT_NE(w->PageView.Generation, first);
  (void)w->EventModel().Update(pageShortcutPreparedMsg{std::nullopt, New("late"), first});
  EXPECT_EQ(w->PageView.Error, "");
  (void)w->EventModel().Update(pageShortcutPreparedMsg{
      std::nullopt, New("unknown /work action zap"), w->PageView.Generation});
  EXPECT_EQ(w->PageView.Error, "unknown /work action zap");
}

TEST(SlashCommands, CDReopensAPendingMoveAsksForAnotherHostOrMovesHere) {
  // The dialog /cd leaves open: for which session, towards where, and
  // whether it is a pending move's checklist.
  struct Dialog {
    std::string sessionID, target;
    bool checklist = false;
  };
  struct Case {
    std::string name, args;
    bool pending;  // the session has a pending move
    Route after;
    bool returns;  // a read: the move's state, the preflight or the move itself
    std::optional<Dialog> cd;
  };
  const Case cases[] = {
      {"pending move, a folder", "/elsewhere", true, Route::Chat, true, Dialog{"s1", "", true}},
      {"pending move, nothing", "", true, Route::Chat, true, Dialog{"s1", "", true}},
      {"nothing", "", false, Route::FolderPicker, true, std::nullopt},
      {"blanks", "   ", false, Route::FolderPicker, true, std::nullopt},
      {"another host", "box:/srv/app/", false, Route::Chat, true,
       Dialog{"s1", "box:/srv/app", false}},
      {"another host, relative", " box:src ", false, Route::Chat, true,
       Dialog{"s1", "box:~/src", false}},
      {"this host", "../other", false, Route::Chat, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = make(true);
    if (c.pending) w->ActiveSession->MovePending = daemon::SessionMovePending{"t1", "box"};
    const terminalclient::Received r = w->Receive(ChatExecuteCommandMsg{"/cd", c.args});
    ASSERT_TRUE(r.Handled);
    EXPECT_EQ(w->Route(), c.after);
    EXPECT_EQ(static_cast<bool>(r.Cmd), c.returns);
    ASSERT_EQ(w->cd != nullptr, c.cd.has_value());
    if (w->cd) {
      EXPECT_EQ(w->cd->sessionID, c.cd->sessionID);
      EXPECT_EQ(w->cd->target, c.cd->target);
      EXPECT_EQ(w->cd->phase == folders::cdMoving, c.cd->checklist);
      if (c.cd->checklist) {
        EXPECT_EQ(w->cd->transferID, "t1");
      }
    }
    EXPECT_EQ(w->CommandGen, 0);
  }
}

TEST(SlashCommands, FolderRequestsAndCDTargets) {
  struct Case {
    std::string typed, place;
    bool host;
  };
  const Case cases[] = {
      {"", "/w/project", false},
      {"src/", "/w/project/src", false},
      {"../b/./c", "/w/b/c", false},
      {"/abs/", "/abs", false},
      {"/", "/", false},
      {"~", "~", false},
      {"~/x/", "~/x", false},
      {"box:", "box:~", true},
      {"box:/", "box:/", true},
      {"box:code/", "box:~/code", true},
      {"box:~/code", "box:~/code", true},
      {"[::1]:/srv", "[::1]:/srv", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const CDTarget t = cdTarget("/w/project", c.typed);
    EXPECT_EQ(t.Place, c.place);
    EXPECT_EQ(t.Host, c.host);
  }
}

TEST(SlashCommands, SessionConditionIsTheActiveSessionsOrNone) {
  auto w = make(true);
  ASSERT_TRUE(w->sessionCondition());
  EXPECT_EQ(w->sessionCondition()->ETag, "\"e-s1\"");
  EXPECT_EQ(w->sessionCondition()->FamilyRevision, "f-s1");
  auto none = make(false);
  EXPECT_FALSE(none->sessionCondition());
}

}  // namespace
}  // namespace veltra::workspace

namespace veltra::workspace {
namespace {

// The chat's own command message is the one the workspace routes: "/cd"
// typed into the composer and sent opens the folder picker.
TEST(SlashCommands, ACommandTypedIntoTheChatReachesTheWorkspace) {
  auto w = make(true);
  ASSERT_EQ(w->Route(), Route::Chat);
  for (char ch : std::string("/cd")) {
    cellvane::KeyPressEvent k;
    k.Code = static_cast<int32_t>(ch);
    k.Text = std::string(1, ch);
    (void)w->EventModel().Update(k);
  }
  ASSERT_EQ(w->Chat.Draft(), "/cd");
  cellvane::KeyPressEvent enter;
  enter.Code = cellvane::KeyEnter;
  std::vector<terminalui::Cmd> queue{w->EventModel().Update(enter)};
  bool asked = false;
  for (int i = 0; i < 20 && !queue.empty(); ++i) {
    terminalui::Cmd c = std::move(queue.back());
    queue.pop_back();
    if (!c) continue;
    const terminalui::Msg m = c();
    if (const auto* b = m.As<terminalui::BatchMsg>()) {
      for (const terminalui::Cmd& x : b->Cmds) queue.push_back(x);
      continue;
    }
    if (m.Is<ChatExecuteCommandMsg>()) {
      asked = true;
      queue.push_back(w->EventModel().Update(m));
    }
  }
  EXPECT_TRUE(asked);
  EXPECT_EQ(w->Route(), Route::FolderPicker);
}

}  // namespace
}  // namespace veltra::workspace
