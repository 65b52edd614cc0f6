// The session lifecycle's state on the loop, without a daemon: which
// creation outcomes open a chat, are read back later, are only listed or
// are reported; what a deletion result removes; how the active session's
// facts are refreshed one read at a time; the list's filter; and the
// intents a chat leaves behind when another session opens.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cellvane/events.hpp"
#include "daemon/core/creation.hpp"
#include "daemon/core/errors.hpp"
#include "terminalui/command.hpp"
#include "tui/chat/detail/probe.hpp"
#include "tui/shared/terminal_prefs.hpp"
#include "tui/workspace/detail/messages.hpp"
#include "tui/workspace/detail/session_messages.hpp"
#include "tui/workspace/workspace.hpp"

namespace veltra::workspace {
namespace {

// A prompt not yet in the transcript.
chat::PendingUserTurn pendingTurn(std::string text, bool expired = false) {
  chat::PendingUserTurn p;
  p.Text = std::move(text);
  p.Expired = expired;
  return p;
}

using terminalclient::Route;

// Carries no data. schedulesRecovery goes by the type alone to tell that a command came from the
// timer make puts in place of the real one.
struct recoveryScheduled {};

// Title and ETag are built from the id, so a failed comparison shows which row a value came from:
// "s1" gives "title of s1" and "etag-s1". Other fields keep their defaults, and some tests lean on
// that, such as those that expect an empty Model after a reply was ignored.
daemon::Session session(std::string id) {
  daemon::Session s;
  s.ID = std::move(id);
  s.Title = "title of " + s.ID;
  s.ETag = "etag-" + s.ID;
  return s;
}

// A workspace whose connection is never used: the commands it makes are
// looked at, not run, except where a test runs one that needs no daemon.
// Its timer answers recoveryScheduled at once.
std::unique_ptr<Workspace> make(bool open = false) {
  // These two rows are the list every test starts from, with no load needed. Expected lists of
  // {"s1", "s2"} further down mean that nothing was added or removed.
  StartRecord start;
  start.Sessions = {session("s1"), session("s2")};
  auto conn = daemon::NewConnection(nullptr, daemon::ConnectionSnapshot{});
  std::optional<daemon::Session> selected;
  // The copy has to be taken before start is moved into the workspace on the next line; after that
  // its Sessions can no longer be relied on.
  if (open) selected = start.Sessions[0];
  auto w = Workspace::NewWorkspace(conn, selected, "/w", false, nullptr, std::move(start));
  (void)w->EventModel().Update(cellvane::WindowSizeEvent{80, 24});
  // The replacement ignores both the delay and the callback, so no test waits and none checks how
  // long a delay was asked for. It is set before any test message is delivered, so a recovery
  // scheduled by such a message goes through it.
  w->Tick = [](terminalui::Clock::duration,
               std::function<terminalui::Msg(terminalui::Clock::time_point)>) {
    return terminalui::Cmd([] { return terminalui::Msg(recoveryScheduled{}); });
  };
  return w;
}

// Each call prepares a creation of its own, so a second handle stands for one the workspace has
// never been told about. EXPECT_TRUE does not end the function, hence the nullptr on failure
// instead of reading a result that is not there.
std::shared_ptr<const daemon::OperationHandle> handle() {
  daemon::CreateSessionRequest request;
  request.Workspace = "/w";
  auto h = daemon::NewCreation(request);
  EXPECT_TRUE(h.ok());
  return h.ok() ? *h : nullptr;
}

// The code is repeated in the message so that expected notices can be traced to it:
// "creation_conflict" reads "refused: creation_conflict", with the caller's own words put in front
// where it adds some.
Error apiError(int status, std::string code) {
  return Error(std::make_shared<daemon::APIError>(status, code, "refused: " + code));
}
Error uncertain() {
  return Error(std::make_shared<daemon::UncertainOutcomeError>(New("lost"), "create session"));
}

std::vector<std::string> texts(const chrome::Notices& notices) {
  std::vector<std::string> out;
  for (const chrome::Notice& n : notices.Items) out.push_back(n.Message);
  return out;
}

std::vector<std::string> ids(const std::vector<daemon::Session>& sessions) {
  std::vector<std::string> out;
  for (const daemon::Session& s : sessions) out.push_back(s.ID);
  return out;
}

// The command is run to see what it yields, so it must be able to run without a daemon. An empty
// command and one that yields another type both count as no.
bool schedulesRecovery(const terminalui::Cmd& cmd) { return cmd && cmd().Is<recoveryScheduled>(); }

// What each outcome of a prepared creation leads to, for the generation it
// was made under and the screen the user is on.
TEST(Sessions, CreationOutcomes) {
  // The defaults describe an outcome that changes nothing. recovers and pending are separate
  // because they can differ: an expired creation stays pending but is not read back again. The
  // rows below fill the fields by position, so a new field must not be put in the middle without
  // changing each row.
  struct Case {
    std::string name;
    Error err;
    bool olderGeneration = false;
    Route route = Route::Sessions;
    bool opens = false;
    bool recovers = false;  // read back later
    bool pending = false;   // still in pendingCreations
    std::vector<std::string> notices;
    std::vector<std::string> listed = {"s1", "s2"};
    std::string folderProblem;
  };
  const std::vector<std::string> before = {"s1", "s2"};
  // A session that is only recovered goes to the end of the list, while one that opens goes to the
  // front, as the first row's {"new", "s1", "s2"} shows.
  const std::vector<std::string> last = {"s1", "s2", "new"};
  const std::string recovered = "Recovered the created session new";
  const std::string refused = "refused: creation_conflict";
  // name, error, older generation, route, opens, read back, pending,
  // notices, listed, folder picker's notice
  const Case cases[] = {
      {"created", {}, false, Route::Sessions, true, false, false, {}, {"new", "s1", "s2"}, ""},
      {"uncertain",
       uncertain(),
       false,
       Route::Sessions,
       false,
       true,
       true,
       {"Not sure whether that session was created. Checking…"},
       before,
       ""},
      {"unknown to the daemon",
       apiError(404, "operation_unknown"),
       false,
       Route::Sessions,
       false,
       true,
       true,
       {},
       before,
       ""},
      {"server error",
       apiError(502, "bad_gateway"),
       false,
       Route::Sessions,
       false,
       true,
       true,
       {},
       before,
       ""},
      {"expired",
       apiError(410, "gone"),
       false,
       Route::Sessions,
       false,
       false,
       true,
       {"Session operation ID expired; its outcome is unresolved."},
       before,
       ""},
      {"refused",
       apiError(409, "creation_conflict"),
       false,
       Route::Sessions,
       false,
       false,
       false,
       {"Could not create a session: " + refused},
       before,
       ""},
      {"refused on the folder picker",
       apiError(409, "creation_conflict"),
       false,
       Route::FolderPicker,
       false,
       false,
       false,
       {},
       before,
       refused},
      {"created after the user moved on",
       {},
       true,
       Route::Sessions,
       false,
       false,
       false,
       {recovered},
       last,
       ""},
      {"created while the personas page shows",
       {},
       false,
       Route::PersonasPage,
       false,
       false,
       false,
       {recovered},
       last,
       ""},
      {"refused after the user moved on",
       apiError(409, "creation_conflict"),
       true,
       Route::Sessions,
       false,
       false,
       false,
       {refused},
       before,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = make();
    w->State = c.route;
    // Set as if the folder picker were waiting for its answer. Only the refusal shown on that page
    // may clear it; the check at the end of the loop expects it still set in the other rows.
    w->FolderPickerPage.moving = true;
    const auto h = handle();
    // Taken before the generation may be raised, and used for both messages, so that the outcome
    // belongs to the generation its creation was prepared under.
    const int64_t gen = w->SessionGen;
    (void)w->Receive(sessionCreationPreparedMsg{w->Conn, h, gen});
    // The prepared message is what enters the handle in pendingCreations. Without this check, a
    // handle that was never entered would look the same as one the outcome had settled.
    ASSERT_EQ(w->pendingCreations.count(h->ID()), 1u);
    // Raising the counter between the two messages stands for the user moving on: with gen 5, the
    // workspace is at 6 when the outcome for 5 arrives.
    if (c.olderGeneration) ++w->SessionGen;

    // The session is filled in even for rows with an error, so the listed column also proves that
    // a failed outcome's session is not put in the list.
    sessionCreatedMsg outcome{h, c.err, session("new"), gen};
    const terminalclient::Received r = w->Receive(outcome);
    EXPECT_TRUE(r.Handled);
    EXPECT_EQ(schedulesRecovery(r.Cmd), c.recovers);
    EXPECT_EQ(w->Route() == Route::Chat, c.opens);
    if (c.opens) {
      EXPECT_EQ(w->ActiveSession->ID, "new");
    }
    EXPECT_EQ(w->pendingCreations.count(h->ID()) == 1, c.pending);
    std::vector<std::string> want = c.notices;
    for (std::string& n : want) {
      // The handle's ID is known only at run time, so the table writes the word ID in its place.
      // In "Session operation ID expired" the search finds the space at 17, and the two letters
      // from 18 on are replaced. The other notices do not contain " ID " and stay as written.
      if (auto at = n.find(" ID "); at != std::string::npos) n.replace(at + 1, 2, h->ID());
    }
    // When a chat opens, notices are looked for in the chat's own record, otherwise in the
    // workspace. The one row that opens expects none.
    EXPECT_EQ(texts(c.opens ? chat::probe::Record(w->Chat).Notices : w->WorkspaceNotices), want);
    EXPECT_EQ(ids(w->Sessions), c.listed);
    EXPECT_EQ(w->FolderPickerPage.notice, c.folderProblem);
    EXPECT_EQ(w->FolderPickerPage.moving, c.folderProblem.empty());
  }
}

// An expired creation keeps its entry in pendingCreations, marked Expired, so that its unresolved
// outcome is not forgotten. The mark is what a later tick has to respect: the message is still
// handled, but no further read is made.
TEST(Sessions, RecoveryTicksStopOnceTheCreationExpiredOrSettled) {
  auto w = make();
  const auto h = handle();
  (void)w->Receive(sessionCreationPreparedMsg{w->Conn, h, w->SessionGen});
  // A tick while the outcome is open reads the creation back.
  EXPECT_TRUE(w->Receive(sessionCreationRecoveryMsg{h, w->SessionGen}).Cmd);

  (void)w->Receive(sessionCreatedMsg{h, apiError(410, "identity_expired"), {}, w->SessionGen});
  ASSERT_TRUE(w->pendingCreations.at(h->ID()).Expired);
  const auto r = w->Receive(sessionCreationRecoveryMsg{h, w->SessionGen});
  EXPECT_TRUE(r.Handled);
  EXPECT_FALSE(r.Cmd);

  // Nothing pending: a tick does nothing, and an outcome of an older
  // generation is dropped.
  const auto other = handle();
  EXPECT_FALSE(w->Receive(sessionCreationRecoveryMsg{other, w->SessionGen}).Cmd);
  (void)w->Receive(sessionCreatedMsg{other, {}, session("late"), w->SessionGen - 1});
  // In the outcomes table, a creation that finished under an older generation was still pending
  // and so was listed as recovered. This handle was never entered, so its session must not appear,
  // even though the outcome carries no error.
  EXPECT_EQ(ids(w->Sessions), (std::vector<std::string>{"s1", "s2"}));
  EXPECT_TRUE(w->WorkspaceNotices.Items.size() == 1);  // the expiry's notice only
}

TEST(Sessions, CreationWithoutAConnectionOpensNothing) {
  auto w = make();
  w->Conn = nullptr;
  // The trailing call runs the command on the spot. That is possible here because a null Conn
  // makes it answer with a failure message and not reach for a daemon.
  const terminalui::Msg failed = w->createSessionCmd(w->SessionGen, "/w", "")();
  (void)w->Receive(failed);
  EXPECT_EQ(w->Route(), Route::Sessions);
  EXPECT_EQ(texts(w->WorkspaceNotices),
            (std::vector<std::string>{"Could not create a session: daemon connection "
                                      "unavailable"}));
  EXPECT_TRUE(w->pendingCreations.empty());

  // The other operations say the same around their own words.
  const terminalui::Msg deleted = w->deleteSessionCmd("s2", {"e", "f"})();
  ASSERT_TRUE(deleted.Is<sessionDeletedMsg>());
  EXPECT_EQ(deleted.As<sessionDeletedMsg>()->Err.Message(), "daemon connection unavailable");
  const terminalui::Msg renamed = w->renameSessionCmd({"s2", "x", "e"})();
  ASSERT_TRUE(renamed.Is<tuishared::SessionRenamedMsg>());
  (void)w->Receive(renamed);
  // A failed rename is reported on the session picker, unlike a failed creation or list load,
  // which go to the workspace's notices.
  EXPECT_EQ(w->SessionPicker.notice, "Could not rename the session: daemon connection unavailable");
  // The generation is raised in the call itself so that the failure counts as the reply to the
  // latest load. With an older number it would be dropped, and listingSessions would stay set.
  const terminalui::Msg listed = w->loadSessionsCmd(++w->SessionGen, "kept?")();
  ASSERT_TRUE(listed.Is<sessionsLoadedMsg>());
  EXPECT_EQ(listed.As<sessionsLoadedMsg>()->Notice, "");  // the notice is not carried
  (void)w->Receive(listed);
  EXPECT_EQ(w->WorkspaceNotices.Items.back().Message,
            "Could not load sessions: daemon connection unavailable");
  EXPECT_FALSE(w->listingSessions);
}

TEST(Sessions, DeletionResults) {
  // A row has either an error and no result, or a result and no error. The deletion asked for is
  // of "s2" in each of them, whatever ids the result names.
  struct Case {
    std::string name;
    Error err;
    std::optional<daemon::DeletionResult> result;
    std::vector<std::string> listed;
    bool reloads = false;
    std::string notice;
    bool forgotten = false;  // its parked intents and preview are dropped
  };
  // The result names only "s9", which is not in the list, yet "s2" has to go: a complete result
  // covers the session that was asked for even when its id is left out.
  daemon::DeletionResult complete;
  complete.OK = true;
  complete.State = "complete";
  complete.DeletedIDs = {"s9"};  // the requested one left out
  // Here the result deletes "s1" while the requested "s2" remains. So "s1" leaves the list, and
  // the intents and preview kept for "s2" must survive.
  daemon::DeletionResult partial;
  partial.State = "partial";
  partial.DeletedIDs = {"s1"};
  partial.Message = "Deleted 1 sessions; 1 remain. s2: busy";
  // Copied from the complete result, so OK and State stay the same. Only Truncated sets it apart,
  // and that alone must cause a reload, since the ids given may not be all that were deleted.
  daemon::DeletionResult truncated = complete;
  truncated.DeletedIDs = {"s2"};
  truncated.Truncated = true;
  truncated.Message =
      "Deleted 2 sessions; 0 remain. Individual results are truncated; refresh "
      "the session list.";
  const Case cases[] = {
      {"complete without the requested id", {}, complete, {"s1"}, false, "", true},
      {"partial", {}, partial, {"s2"}, true, partial.Message, false},
      {"truncated", {}, truncated, {"s1"}, true, truncated.Message, true},
      {"refused",
       apiError(409, "family_changed"),
       std::nullopt,
       {"s1", "s2"},
       false,
       "Could not delete the session: refused: family_changed",
       false},
      {"uncertain",
       uncertain(),
       std::nullopt,
       {"s1", "s2"},
       false,
       "The session may already be deleted. Refresh the session list before trying again.",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = make();
    // Both a parked prompt and a cached preview are set up for "s2", so that the forgotten column
    // can tell dropped from never there.
    w->pendingBySession["s2"].users = {pendingTurn("hello")};
    w->SessionPicker.previews["s2"] = std::make_shared<sessions::cachedPreview>();
    w->SessionPicker.confirm.Ask("delete", "s2", "delete", "Delete?");
    const int64_t gen = w->SessionGen;
    const auto r = w->Receive(sessionDeletedMsg{c.err, "s2", c.result});
    EXPECT_EQ(ids(w->Sessions), c.listed);
    EXPECT_EQ(static_cast<bool>(r.Cmd), c.reloads);
    // A reload takes a new generation, which makes the reply to any earlier list load stale. Rows
    // that do not reload must leave the counter alone, or a load in flight would be lost.
    EXPECT_EQ(w->SessionGen, gen + (c.reloads ? 1 : 0));
    EXPECT_EQ(w->listingSessions, c.reloads);
    if (c.reloads) {
      EXPECT_EQ(w->SessionPicker.notice, c.notice);
    }
    if (c.notice.empty()) {
      EXPECT_TRUE(w->WorkspaceNotices.Items.empty());
    } else {
      EXPECT_EQ(texts(w->WorkspaceNotices), std::vector<std::string>{c.notice});
    }
    EXPECT_EQ(w->pendingBySession.count("s2") == 0, c.forgotten);
    EXPECT_EQ(w->SessionPicker.previews.count("s2") == 0, c.forgotten);
  }
}

// Each refusal differs from the accepted request in one point: the first lacks the archive view,
// the second names the open session "s1". The commands are only checked for being there and are
// not run, as that would need the daemon.
TEST(Sessions, DeletionIsAskedOnlyFromTheArchiveForAnInactiveSession) {
  auto w = make(true);
  w->State = Route::Sessions;
  EXPECT_FALSE(w->Receive(SessionDeleteMsg{"s2", {}}).Cmd);  // not the archive view
  w->SessionPicker.setArchive(true);
  EXPECT_FALSE(w->Receive(SessionDeleteMsg{"s1", {}}).Cmd);  // the active session
  const int64_t gen = w->SessionGen;
  EXPECT_TRUE(w->Receive(SessionDeleteMsg{"s2", {}}).Cmd);
  // Asking for the deletion already raises the generation, so a list reply requested before it
  // cannot bring the deleted row back.
  EXPECT_EQ(w->SessionGen, gen + 1);
}

// A list reply of an older generation changes nothing, not even the flag.
TEST(Sessions, OnlyTheLatestListReplyCounts) {
  auto w = make(true);
  (void)w->loadSessionsCmd(++w->SessionGen);
  sessionsLoadedMsg old;
  old.Gen = w->SessionGen - 1;
  old.Sessions = {session("gone")};
  (void)w->Receive(old);
  EXPECT_TRUE(w->listingSessions);
  EXPECT_EQ(ids(w->Sessions), (std::vector<std::string>{"s1", "s2"}));

  // The current one replaces the list; the active session takes its marks
  // and, when the row has one, its ETag.
  sessionsLoadedMsg fresh;
  fresh.Gen = w->SessionGen;
  // Each field tests one rule of the merge into the active session: Title and Pinned are taken
  // over, the empty ETag leaves "etag-s1" in place, and Model is not taken from a list row, so it
  // stays empty.
  daemon::Session row = session("s1");
  row.Title = "listed";
  row.Pinned = true;
  row.ETag = "";
  row.Model = "other";
  fresh.Sessions = {row};
  fresh.Notice = "the daemon's word";
  (void)w->Receive(fresh);
  EXPECT_FALSE(w->listingSessions);
  EXPECT_EQ(ids(w->Sessions), std::vector<std::string>{"s1"});
  EXPECT_EQ(w->ActiveSession->Title, "listed");
  EXPECT_TRUE(w->ActiveSession->Pinned);
  EXPECT_EQ(w->ActiveSession->ETag, "etag-s1");
  EXPECT_EQ(w->ActiveSession->Model, "");
  EXPECT_EQ(w->SessionPicker.notice, "the daemon's word");
}

TEST(Sessions, UpdateSessionTouchesOnlyTheCopiesItHas) {
  auto w = make(true);
  daemon::Session active = session("s1");
  // Not listed, but active: the list stays and the active copy changes.
  w->Sessions = {session("s2")};
  active.Title = "changed";
  w->updateSession(active);
  EXPECT_EQ(ids(w->Sessions), std::vector<std::string>{"s2"});
  EXPECT_EQ(w->ActiveSession->Title, "changed");
  daemon::Session listed = session("s2");
  listed.Title = "also";
  w->updateSession(listed);
  EXPECT_EQ(w->Sessions[0].Title, "also");
  EXPECT_EQ(w->ActiveSession->ID, "s1");
  EXPECT_EQ(w->session("s2")->Title, "also");
  EXPECT_FALSE(w->session("nope"));
}

// Builds a reply that counts as current by reading the active session and the generation at the
// moment of the call. It must therefore be called after the read it answers was started, and only
// with an active session, whose ID is read without a check.
sessionFactsMsg facts(const Workspace& w, daemon::Session s) {
  return sessionFactsMsg{std::move(s), {}, w.ActiveSession->ID, w.SessionFactsGen};
}

TEST(Sessions, FactsAreReadOneAtATime) {
  auto w = make(true);
  // Clears whatever state opening the workspace left, so that the first request below really
  // starts a read and the second is the one deferred.
  w->refreshingSession = false;
  ASSERT_TRUE(w->refreshSessionFactsCmd());
  const int64_t gen = w->SessionFactsGen;
  EXPECT_FALSE(w->refreshSessionFactsCmd());  // deferred
  EXPECT_TRUE(w->sessionRefreshPending);
  EXPECT_EQ(w->SessionFactsGen, gen);

  // Its reply starts the deferred read; a request meanwhile waits again.
  auto again = w->Receive(facts(*w, *w->ActiveSession)).Cmd;
  EXPECT_TRUE(again);
  // With the first read at generation 7, the deferred request leaves it at 7, and the reply to 7
  // starts the next read as 8. A reply that still says 7 is then old and must not clear the flag
  // that belongs to 8.
  EXPECT_EQ(w->SessionFactsGen, gen + 1);
  EXPECT_FALSE(w->refreshSessionFactsCmd());
  EXPECT_TRUE(w->sessionRefreshPending);

  // A reply of an older read changes nothing and ends nothing.
  sessionFactsMsg old = facts(*w, *w->ActiveSession);
  old.Gen = gen;
  old.Session.Model = "stale";
  (void)w->Receive(old);
  EXPECT_TRUE(w->refreshingSession);
  EXPECT_EQ(w->ActiveSession->Model, "");

  // Without an active session there is nothing to read.
  auto none = make(false);
  EXPECT_FALSE(none->refreshSessionFactsCmd());
}

TEST(Sessions, FactsReplies) {
  // change alters the facts in the reply; the last three fields are what must hold afterwards. An
  // empty windowModel means that the chat recorded none, because the check reads a missing value
  // as empty.
  struct Case {
    std::string name;
    std::function<void(daemon::Session&)> change;
    bool otherSession = false;
    bool failed = false;
    bool namesModel = false;
    std::optional<int64_t> window;
    std::string windowModel;
    std::string protocol;
  };
  const Case cases[] = {
      {"effort only", [](daemon::Session& s) { s.Effort = "low"; }, false, false, false, 1000, "",
       "old-protocol"},
      {"provider with a profile", [](daemon::Session& s) { s.Provider = "work"; }, false, false,
       true, 1000, "", "responses"},
      {"provider without a profile", [](daemon::Session& s) { s.Provider = "elsewhere"; }, false,
       false, true, 1000, "", "old-protocol"},
      {"window cleared", [](daemon::Session& s) { s.ContextWindow.reset(); }, false, false, false,
       std::nullopt, "", "old-protocol"},
      {"window changed", [](daemon::Session& s) { s.ContextWindow = 2000; }, false, false, false,
       2000, "m1", "old-protocol"},
      {"another session", [](daemon::Session& s) { s.Provider = "work"; }, true, false, false, 1000,
       "", "old-protocol"},
      {"failed read", [](daemon::Session& s) { s.Provider = "work"; }, false, true, false, 1000, "",
       "old-protocol"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = make(true);
    // The only profile in the table's world. A move to "work" takes over its "responses" protocol,
    // while "elsewhere" has no profile to read and keeps "old-protocol".
    w->Profiles.Providers["work"].Protocol = "responses";
    daemon::Session start = *w->ActiveSession;
    start.Model = "m1";
    start.Provider = "p1";
    start.Protocol = "old-protocol";
    start.ContextWindow = 1000;
    // Writes the starting facts to both the active and the listed copy, which the protocol checks
    // at the end compare separately. The chat's record gets the same values next, so that only the
    // row's change makes a difference.
    w->updateSession(start);
    chat::probe::Record(w->Chat).Model = "m1";
    chat::probe::Record(w->Chat).Provider = "p1";
    chat::probe::Record(w->Chat).window = 1000;
    (void)w->refreshSessionFactsCmd();
    sessionFactsMsg m = facts(*w, start);
    c.change(m.Session);
    // The generation stays current and only the session differs. Such a reply is not applied but
    // does end the read, as does a failed one; a reply of an older generation would not.
    if (c.otherSession) m.SessionID = "s2";
    if (c.failed) m.Err = New("boom");
    const terminalui::Cmd cmd = w->Receive(m).Cmd;
    EXPECT_FALSE(w->refreshingSession);
    EXPECT_EQ(cmd && cmd().Is<chatModelNameMsg>(), c.namesModel);
    EXPECT_EQ(chat::probe::Record(w->Chat).window, c.window);
    EXPECT_EQ(chat::probe::Record(w->Chat).windowModel.value_or(""), c.windowModel);
    EXPECT_EQ(w->ActiveSession->Protocol, c.protocol);
    EXPECT_EQ(w->Sessions[0].Protocol, c.protocol);  // the listed copy too
  }
}

// A 409 "settings_changed" reads the settings again under a new generation, and a 412 reads the
// active session's facts. A refusal that points to nothing stale gives no command, so the caller
// has nothing to reload.
TEST(Sessions, RefusedConfigurationReloadsWhatWasStale) {
  auto w = make(true);
  const int64_t settings = w->SettingsGen;
  EXPECT_TRUE(w->refusedConfigurationCmd(apiError(409, "settings_changed")));
  EXPECT_EQ(w->SettingsGen, settings + 1);
  // During a save the same refusal starts no settings read and leaves the generation as it is. The
  // flag stays set for the 412 below, which shows that a save does not hold back the read of the
  // session's facts.
  w->UISaving = true;
  EXPECT_FALSE(w->refusedConfigurationCmd(apiError(409, "settings_changed")));
  EXPECT_EQ(w->SettingsGen, settings + 1);
  EXPECT_TRUE(w->refusedConfigurationCmd(apiError(412, "precondition_failed")));
  EXPECT_TRUE(w->refreshingSession);
  EXPECT_FALSE(w->refusedConfigurationCmd(apiError(400, "bad")));
  EXPECT_FALSE(w->refusedConfigurationCmd(New("plain")));
  // A 412 concerns the active session; without one there is nothing to read again.
  EXPECT_FALSE(make(false)->refusedConfigurationCmd(apiError(412, "precondition_failed")));
}

TEST(Sessions, TheListsFilter) {
  // These preferences are set outside any workspace and so outlast a test. Starting from the
  // defaults keeps the expected chips independent of the tests that ran before.
  tuishared::SetCurrentTerminalPrefs({});
  struct Case {
    std::string search;
    daemon::SessionFilter chips;
    std::vector<std::string> applied;
  };
  daemon::SessionFilter worktree;
  worktree.Worktree = true;
  // With no search, worktree and empty sessions are left out. "is:pinned" adds to those two
  // exclusions, a worktree chip replaces its own exclusion and keeps the other, and "is:children"
  // replaces both. Free text such as "deploy" lifts all of them, so a search is not narrowed by
  // the defaults.
  const Case cases[] = {
      {"", {}, {"-is:worktree", "-is:empty"}},
      {"is:pinned", {}, {"-is:worktree", "is:pinned", "-is:empty"}},
      {"deploy", {}, {}},
      {"is:children", {}, {"is:children"}},
      {"", worktree, {"is:worktree", "-is:empty"}},
  };
  auto w = make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.search);
    w->SessionPicker.SearchInput.SetValue(c.search);
    w->SessionPicker.typed = c.chips;
    std::vector<std::string> applied;
    for (const auto& chip : w->sessionFilter().Applied.Chips({})) applied.push_back(chip.Token);
    EXPECT_EQ(applied, c.applied);
  }

  // A changed filter reloads the list once; the archive view never does.
  w->SessionPicker.typed = {};
  w->SessionPicker.SearchInput.SetValue("deploy");
  EXPECT_TRUE(w->relistForFilter());
  EXPECT_FALSE(w->relistForFilter());
  // This differs from the "deploy" just loaded, so outside the archive it would reload the list.
  // Only the archive view can explain the refusal below.
  w->SessionPicker.SearchInput.SetValue("is:pinned");
  w->SessionPicker.setArchive(true);
  EXPECT_FALSE(w->relistForFilter());
}

// The search text a user typed survives the list it chose.
TEST(Sessions, TypedSearchSurvivesAFreshList) {
  auto w = make();
  w->SessionPicker.SearchInput.SetValue("is:pinned s2");
  w->SessionPicker.refilter();
  w->updateSession(session("s2"));
  w->SessionPicker.ensure();  // as its next drawing does
  EXPECT_EQ(w->SessionPicker.SearchText(), "is:pinned s2");
  // session() puts no pin on "s2", yet the row stays: here the free text "s2" does the narrowing
  // among the loaded rows.
  ASSERT_EQ(w->SessionPicker.Filtered.size(), 1u);
  EXPECT_EQ(w->SessionPicker.Filtered[0].ID, "s2");
}

TEST(Sessions, SwitchingChatsParksAndRestoresPendingIntents) {
  auto w = make(true);
  chat::probe::Record(w->Chat).pendingUsers = {pendingTurn("still sending")};
  // Picking a session is done from the sessions screen, but opening a chat leaves it, so the route
  // is set back before each switch.
  w->State = Route::Sessions;
  (void)w->Receive(terminalclient::PickerSelectMsg{"s2"});
  EXPECT_EQ(w->Chat.SessionID(), "s2");
  ASSERT_EQ(w->pendingBySession.count("s1"), 1u);
  w->State = Route::Sessions;
  (void)w->Receive(terminalclient::PickerSelectMsg{"s1"});
  ASSERT_EQ(chat::probe::Record(w->Chat).pendingUsers.size(), 1u);
  EXPECT_EQ(chat::probe::Record(w->Chat).pendingUsers[0].Text, "still sending");
  // Restoring takes the entry for "s1" out of the map, so the same prompt cannot be restored
  // twice.
  EXPECT_TRUE(w->pendingBySession.empty());  // s2 had nothing pending
}

TEST(Sessions, OpeningPreviewOnlyWhenItIsCurrent) {
  struct Case {
    std::string name;
    bool loading;
    bool failed;
    sessions::previewStamp stamp;
    bool shown;
  };
  // The preview's stamp is compared with these two values, activity 500 and 4 entries. A stamp of
  // {400, 4} or {500, 3} describes an earlier transcript, so the chat must open without the
  // preview.
  daemon::Session s = session("s2");
  s.ActivityAt = 500;
  s.TranscriptCount = 4;
  transcript::HistoryEntry hi;
  hi.Kind = "assistant";
  hi.Text = "hi";
  const Case cases[] = {
      {"current", false, false, {500, 4}, true},
      {"older activity", false, false, {400, 4}, false},
      {"fewer entries", false, false, {500, 3}, false},
      {"loading", true, false, {500, 4}, false},
      {"failed", false, true, {500, 4}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = make();
    w->Sessions[1] = s;
    auto preview = std::make_shared<sessions::cachedPreview>();
    preview->loading = c.loading;
    preview->err = c.failed;
    preview->stamp = c.stamp;
    preview->recent = {hi};
    w->SessionPicker.previews["s2"] = preview;
    (void)w->Receive(terminalclient::PickerSelectMsg{"s2"});
    ASSERT_EQ(w->Chat.SessionID(), "s2");
    EXPECT_EQ(chat::probe::Record(w->Chat).openingPreview.size(), c.shown ? 1u : 0u);
  }
}

}  // namespace
}  // namespace veltra::workspace

namespace veltra::workspace {
namespace {

// Every reply that applies a record with per-session parts makes a list
// load in flight stale; each must load the list again, or the list would
// stay as it was with its load marked in flight for good.
TEST(Sessions, RecordsWithSessionPartsReloadAListInFlight) {
  daemon::UIPreferences withSessions;
  withSessions.ETag = "ui-2";
  withSessions.SessionETags = {{"s1", "new-s1"}};
  struct Case {
    std::string name;
    // Builds the reply from the workspace it will be sent to, because most of these messages must
    // carry its current SettingsGen to be accepted.
    std::function<terminalui::Msg(Workspace&)> reply;
  };
  const Case cases[] = {
      {"settings read",
       [&](Workspace& w) {
         settingsLoadedMsg m;
         m.Gen = w.SettingsGen;
         m.Settings.UI = withSessions;
         return terminalui::Msg(m);
       }},
      {"open recorded",
       [&](Workspace&) {
         uiSavedMsg m;
         m.Open = true;
         m.Session = "s1";
         m.Prefs = withSessions;
         return terminalui::Msg(m);
       }},
      {"shared save",
       [&](Workspace& w) {
         uiSavedMsg m;
         m.Gen = w.SettingsGen;
         m.Prefs = withSessions;
         return terminalui::Msg(m);
       }},
      {"session save",
       [&](Workspace& w) {
         uiSavedMsg m;
         m.Gen = w.SettingsGen;
         m.Session = "s1";
         m.Action = "pin";
         m.Prefs = withSessions;
         return terminalui::Msg(m);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = make();
    w->UISaving = true;
    (void)w->loadSessionsCmd(++w->SessionGen);
    // The generation of the load in flight. It has to be passed, so that the reply to that load is
    // dropped and only the new load can fill the list.
    const int64_t listing = w->SessionGen;
    const terminalclient::Received r = w->Receive(c.reply(*w));
    ASSERT_TRUE(r.Handled);
    EXPECT_GT(w->SessionGen, listing);
    EXPECT_TRUE(w->listingSessions);
    ASSERT_TRUE(r.Cmd);
    // Answering the new load shows that it can finish: the flag is cleared and the list is
    // replaced, which a reply under the old generation could no longer do.
    sessionsLoadedMsg fresh;
    fresh.Gen = w->SessionGen;
    fresh.Sessions = {session("s3")};
    (void)w->Receive(fresh);
    EXPECT_FALSE(w->listingSessions);
    EXPECT_EQ(ids(w->Sessions), std::vector<std::string>{"s3"});
  }
}

// The navigation that makes a session the chat's: a fork is new (listed
// first), a rewound session is not; leaving the login page for the
// sessions screen loads the list.
TEST(Sessions, ForkRewindAndLoginCancelReachTheLifecycle) {
  auto w = make(true);
  w->State = Route::TreePicker;
  (void)w->Receive(TreeForkSuccessMsg{session("fork"), w->TreePicker.Generation});
  EXPECT_EQ(w->ActiveSession->ID, "fork");
  EXPECT_EQ(ids(w->Sessions), (std::vector<std::string>{"fork", "s1", "s2"}));

  TreeRewindReloadMsg rewound;
  rewound.Session = session("rewound");
  // Neither the rewound session nor this archive is added to the list; the check below expects the
  // same three rows as after the fork.
  rewound.Outcome.ArchiveSessionID = "archive-1234";
  (void)w->Receive(rewound);
  EXPECT_EQ(w->ActiveSession->ID, "rewound");
  EXPECT_EQ(ids(w->Sessions), (std::vector<std::string>{"fork", "s1", "s2"}));

  auto out = make(false);
  out->State = Route::Login;
  (void)out->Receive(LoginCancelMsg{});
  EXPECT_EQ(out->Route(), Route::Sessions);
  EXPECT_TRUE(out->listingSessions);
}

// Only a key or a paste on the sessions screen can change the search, so
// only those look at the list's filter.
TEST(Sessions, TypingOnTheSessionsScreenRelistsForTheFilter) {
  auto w = make();
  const int64_t gen = w->SessionGen;
  // Set directly, so the filter already differs from the one last loaded. The wheel event that
  // follows must still cause no reload, which shows that the event's kind decides whether the
  // filter is looked at.
  w->SessionPicker.SearchInput.SetValue("deplo");
  (void)w->EventModel().Update(cellvane::MouseWheelEvent{});
  EXPECT_EQ(w->SessionGen, gen);
  EXPECT_FALSE(w->listingSessions);
  cellvane::KeyPressEvent y;
  y.Code = 'y';
  y.Text = "y";
  (void)w->EventModel().Update(y);
  EXPECT_EQ(w->SessionPicker.SearchText(), "deploy");
  EXPECT_EQ(w->SessionGen, gen + 1);  // free text drops the saved filter
  EXPECT_TRUE(w->listingSessions);
  (void)w->EventModel().Update(y);
  // The search is now "deployy", but free text of any wording applies the same empty filter, so
  // there is nothing new to ask the daemon for.
  EXPECT_EQ(w->SessionGen, gen + 1);  // the same filter again
}

}  // namespace
}  // namespace veltra::workspace
