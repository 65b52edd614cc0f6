// The move to another daemon against two test daemons, the second reached
// through the attach hook: /cd to a home-relative place on another host is
// resolved by a listing before the preflight, yes starts the transfer, a
// poll finds the checklist (marked pending on the session), finishing makes
// it active and the session opens in a nested workspace over the second
// daemon, whose quit detaches. Also: the friendly text of an older target,
// a lost start reply retried under the same identifier, a stale poll, and
// an attach that fails.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "cellvane/styled_string.hpp"
#include "daemon/core/session.hpp"
#include "daemon/core/settings.hpp"
#include "support/temp_dir.hpp"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/test_daemon.hpp"
#include "testdaemon/transfers.hpp"
#include "testdaemon/workspaces.hpp"
#include "tui/chat/detail/probe.hpp"
#include "tui/workspace/detail/move_messages.hpp"
#include "tui/workspace/workspace.hpp"

namespace veltra::workspace {
namespace {

class SessionMoveTest : public testsupport::AttachedDaemonTest {
 protected:
  SessionMoveTest()
      : AttachedDaemonTest(testsupport::WithCapabilities({{"workspace_browsing", 1}})) {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AttachedDaemonTest::SetUp());
    ASSERT_FALSE(daemon().sessions().Seed("s1", R"({"kind":"new","workspace":"/w"})"));
    daemon().workspaces().SetDirectory(
        "lab:~/p", {R"({"directory":"/home/u/p","home":"/home/u","host":null,"items":[],)"
                    R"("next":null,"parent":"/home/u"})"});
    // The target machine's daemon.
    testdaemon::Options options;
    options.home = remoteHome.path() + "/home";
    auto started = testdaemon::TestDaemon::Start(options);
    ASSERT_TRUE(started.ok()) << started.error().Message();
    target = std::move(*started);
    ASSERT_FALSE(target->sessions().Seed("s1", R"({"kind":"new","workspace":"/home/u/p"})"));
    daemon::ConnectionSnapshot snap;
    snap.Port = target->Port();
    snap.Token = target->Token();
    auto attached = daemon::Attach(Context::Background(), nullptr, snap);
    ASSERT_TRUE(attached.ok()) << attached.error().Message();
    targetConn = *attached;

    auto s = daemon::GetSession(Context::Background(), conn.get(), "s1");
    auto settings = daemon::GetSettings(Context::Background(), conn.get());
    ASSERT_TRUE(s.ok() && settings.ok());
    StartRecord start{{*s}, *settings};
    w = Workspace::NewWorkspace(conn, *s, "/w", false, nullptr, std::move(start));
    (void)w->EventModel().Update(cellvane::WindowSizeEvent{100, 40});
    w->openAttachment = [this](
                            const Context&, std::string_view host,
                            std::string_view home) -> Result<std::unique_ptr<remote::Attachment>> {
      opens.push_back(fmt::format("{} {}", host, home));
      if (failAttach) return New("ssh: connect to host lab: refused");
      return std::make_unique<remote::Attachment>(nullptr, targetConn, std::string(host), "",
                                                  std::vector<std::string>{});
    };
    daemon().ClearRequests();
  }

  // Runs cmd and what its messages lead to through Receive; timers fire at
  // once, except the dialog's animation, which would never end.
  void run(const terminalui::Cmd& cmd, int depth = 0) {
    if (!cmd || depth > 60) return;
    // The nested chat's event stream is not under test: closed, its wait
    // for the next event ends at once instead of holding the pump.
    if (w->attachedTo != nullptr) w->attachedTo->Chat.Close();
    terminalui::Msg msg = cmd();
    if (const auto* b = msg.As<terminalui::BatchMsg>()) {
      for (const auto& c : b->Cmds) run(c, depth + 1);
      return;
    }
    if (const auto* t = msg.As<terminalui::TickMsg>()) {
      terminalui::Msg fired = t->Fn(terminalui::Clock::now());
      if (fired.Is<cdTickMsg>()) return;
      run([fired] { return fired; }, depth + 1);
      return;
    }
    if (msg.Is<terminalui::QuitMsg>()) return;
    run(w->Receive(msg).Cmd, depth + 1);
  }
  void send(terminalui::Msg msg) {
    run([msg] { return msg; });
  }
  void key(int32_t code) {
    cellvane::KeyPressEvent k;
    k.Code = code;
    send(k);
  }
  std::string dialog() {
    return w->cd ? cellvane::StripEscapes(fmt::format("{}", fmt::join(w->cd->view(100, 40), "\n")))
                 : "";
  }

  testsupport::TempDir remoteHome{"veltra-target-"};
  std::unique_ptr<testdaemon::TestDaemon> target;
  std::shared_ptr<daemon::Connection> targetConn;
  std::unique_ptr<Workspace> w;
  std::vector<std::string> opens;
  bool failAttach = false;
};

TEST_F(SessionMoveTest, ToAnotherDaemonThroughTheChecklistIntoANestedWorkspace) {
  daemon().transfers().SetStateNames("checklist", "active");
  run(w->invokeCDCommand("lab:p"));
  ASSERT_TRUE(w->cd);
  // The home-relative place was listed on its host before the preflight.
  EXPECT_EQ(daemon().workspaces().DirectoryQueries(),
            (std::vector<std::string>{"location=lab%3A~%2Fp&limit=200"}));
  EXPECT_EQ(w->cd->target, "lab:/home/u/p");
  EXPECT_TRUE(w->cd->yes);
  EXPECT_NE(dialog().find("Copy memory and move the agent"), std::string::npos) << dialog();
  EXPECT_NE(dialog().find("1 session, 4.0 KiB"), std::string::npos) << dialog();

  key(cellvane::KeyEnter);
  ASSERT_TRUE(w->cd);
  EXPECT_EQ(w->cd->phase, folders::cdChecklist) << w->cd->failure;
  const auto all = daemon().transfers().All();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all.begin()->first, w->cd->transferID);
  EXPECT_NE(all.begin()->second.body.find(R"("target":"lab:/home/u/p")"), std::string::npos);
  ASSERT_TRUE(w->ActiveSession->MovePending);
  EXPECT_EQ(w->ActiveSession->MovePending->Host, "lab");
  ASSERT_TRUE(chat::probe::Record(w->Chat).movePending);
  EXPECT_NE(dialog().find("disarm all and finish the move"), std::string::npos) << dialog();
  EXPECT_NE(dialog().find("webhook"), std::string::npos);

  // Later closes it with nothing sent; /cd brings the checklist back.
  daemon().ClearRequests();
  key(cellvane::KeyEscape);
  EXPECT_FALSE(w->cd);
  EXPECT_TRUE(daemon().Requests().empty());
  run(w->invokeCDCommand(""));
  ASSERT_TRUE(w->cd);
  EXPECT_EQ(w->cd->phase, folders::cdChecklist);
  EXPECT_EQ(w->cd->target, "lab:/home/u/p");  // as the transfer names it

  key(cellvane::KeyEnter);  // finish: active, then the attach
  EXPECT_FALSE(w->cd);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0], "lab /home/u/.veltra");  // the target home the transfer reports
  ASSERT_NE(w->attachedTo, nullptr);
  EXPECT_EQ(w->Route(), Route::Sessions);
  EXPECT_TRUE(w->attachedTo->nested);
  ASSERT_TRUE(w->attachedTo->ActiveSession);
  EXPECT_EQ(w->attachedTo->ActiveSession->Workspace, "/home/u/p");
  ASSERT_TRUE(w->ActiveSession->Moved);
  EXPECT_EQ(w->ActiveSession->Moved->Host, "lab");
  bool noted = false;
  for (const auto& n : chat::probe::Record(w->attachedTo->Chat).Notices.Items) {
    noted = noted || n.Message == "moved here; not restored: running shell commands";
  }
  EXPECT_TRUE(noted);

  // Everything goes to the nested workspace; its quit comes back here.
  send(cellvane::WindowSizeEvent{90, 30});
  EXPECT_EQ(w->attachedTo->Width, 90);
  send(ChatQuitMsg{});
  EXPECT_EQ(w->attachedTo, nullptr);
  EXPECT_EQ(w->Route(), Route::Sessions);
  EXPECT_FALSE(w->UserQuit);
}

TEST_F(SessionMoveTest, AnOlderTargetIsExplainedAndNoMeansAPlainFolderMove) {
  daemon().transfers().SetPreflightReply(
      R"({"available":false,"bytes":null,"code":"transfer_target_older",)"
      R"("reason":"protocol 3 is older than 4","runs_there":[],"sessions":[],)"
      R"("target_daemon":{"home":null,"host":"lab","protocol":3}})");
  run(w->invokeCDCommand("lab:/srv"));
  ASSERT_TRUE(w->cd);
  EXPECT_TRUE(daemon().workspaces().DirectoryQueries().empty());  // already absolute
  const std::string drawn = dialog();
  EXPECT_NE(drawn.find("The target daemon is older than this one"), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("protocol 3 is older than 4"), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("enter cd"), std::string::npos) << drawn;
  // The dialog is drawn over the screen and holds the pointer.
  EXPECT_TRUE(w->PointerModal());
  const std::string over = cellvane::StripEscapes(w->Overlay(std::string(40, '\n')));
  EXPECT_NE(over.find("Copy memory and move the agent"), std::string::npos) << over;
  ASSERT_FALSE(w->DialogHints().empty());
  EXPECT_EQ(w->DialogHints()[0].Key, "enter");
  key(cellvane::KeyEnter);
  EXPECT_FALSE(w->cd);
  const auto moves = daemon().workspaces().Moves();
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].workspace, "lab:/srv");
  EXPECT_EQ(w->ActiveSession->Workspace, "lab:/srv");
}

TEST_F(SessionMoveTest, ARetryAfterALostReplyKeepsTheIdentifierAndAFailedMoveGetsANewOne) {
  run(w->askCD("lab:/srv", std::nullopt));
  ASSERT_TRUE(w->cd);
  w->cd->phase = folders::cdMoving;
  w->cd->transferID = "t-lost";
  // The start's reply was lost: the dialog fails, and retrying sends the
  // same identifier again.
  send(cdMoveMsg{New("connection reset"), {}, w->cd->gen});
  EXPECT_EQ(w->cd->phase, folders::cdFailed);
  EXPECT_EQ(w->cd->failure, "could not move this session: connection reset");
  key(cellvane::KeyEnter);
  EXPECT_TRUE(daemon().transfers().All().contains("t-lost"));

  daemon().transfers().SetMoveError("no_space", "the disk is full");
  const std::string before = w->cd->transferID;
  w->cd->move.State = "failed";
  w->cd->phase = folders::cdFailed;
  key(cellvane::KeyEnter);
  EXPECT_NE(w->cd->transferID, before);
  EXPECT_EQ(w->cd->phase, folders::cdFailed);
  EXPECT_EQ(w->cd->failure, "the disk is full");
}

TEST_F(SessionMoveTest, AStalePollChangesNothingAndAHiddenDialogShowsProgress) {
  run(w->askCD("lab:/srv", std::nullopt));
  const int64_t old = w->cd->gen;
  run(w->askCD("lab:/other", std::nullopt));
  w->cd->phase = folders::cdMoving;
  daemon::Move late;
  late.State = "checklist";
  send(cdMoveMsg{{}, late, old});
  EXPECT_EQ(w->cd->phase, folders::cdMoving);

  w->cd->move.State = "copying";
  w->cd->move.BytesDone = 1536 * 1024;
  w->cd->move.BytesTotal = 3 * 1024 * 1024;
  key(cellvane::KeyEscape);
  ASSERT_TRUE(w->cd);
  EXPECT_TRUE(w->cd->hidden);
  EXPECT_EQ(chat::probe::Record(w->Chat).moveStatus, "moving to lab · copying 1.5 MiB of 3.0 MiB");
}

TEST_F(SessionMoveTest, AFailedAttachLeavesTheSessionMarkedAndTheBannerRetries) {
  failAttach = true;
  daemon().transfers().SetStateNames("checklist", "active");
  run(w->invokeCDCommand("lab:/srv"));
  key(cellvane::KeyEnter);  // start: checklist
  key(cellvane::KeyEnter);  // finish: active, attach fails
  EXPECT_EQ(w->attachedTo, nullptr);
  ASSERT_TRUE(chat::probe::Record(w->Chat).moved);
  EXPECT_TRUE(chat::probe::Record(w->Chat).movedFailed);
  EXPECT_EQ(chat::probe::Record(w->Chat).movedNote,
            "could not open it on lab (veltra home /home/u/.veltra): ssh: connect to host lab: "
            "refused");
  failAttach = false;
  opens.clear();
  send(ChatAttachMsg{"s1", "draft text"});
  ASSERT_EQ(opens.size(), 1u);
  // The home and the session on the target are read from the transfer.
  EXPECT_EQ(opens[0], "lab /home/u/.veltra");
  ASSERT_NE(w->attachedTo, nullptr);
  EXPECT_EQ(w->attachedTo->Chat.Draft(), "draft text");
  // The end of the program closes the attachment too.
  std::shared_ptr<remote::Attachment> attachment = w->attachedOwner.attachment;
  ASSERT_NE(attachment, nullptr);
  std::function<void()> clean = w->Close();
  ASSERT_TRUE(clean);
  clean();
  EXPECT_EQ(attachment->Conn, nullptr);
}

TEST_F(SessionMoveTest, AReopenedMoveWhoseStateNamesNoTargetOpensOnTheMarkersHost) {
  daemon::Session s = *w->ActiveSession;
  s.MovePending = daemon::SessionMovePending{"t-pending", "lab"};
  w->updateSession(s);
  (void)w->reopenChecklist("s1");  // its read is not run: the answer comes below
  ASSERT_TRUE(w->cd);
  EXPECT_TRUE(w->cd->target.empty());
  daemon::Move active;
  active.State = "active";
  active.TargetSessionID = "s1";
  send(cdMoveMsg{{}, active, w->cd->gen});
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0], "lab ");
  ASSERT_NE(w->attachedTo, nullptr);
}

}  // namespace
}  // namespace veltra::workspace
