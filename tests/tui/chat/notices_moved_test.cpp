// The moved-session banner and the direnv question: their rows at wide and
// narrow widths, their keys, and the direnv check and allow against a fake
// direnv on PATH (what it is asked, blocked and allowed files, failures
// shown once, replies that arrive too late).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/env_guard.hpp"
#include "support/outside_env.hpp"
#include "support/temp_dir.hpp"
#include "terminalui/text.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chat/detail/probe.hpp"

namespace veltra::chat {
namespace {

using ::testing::ElementsAre;

// The snapshot carries nothing but the port, which is what the direnv tests vary: with 4000
// direnvCmd counts the daemon as local, with 0 it returns no command.
std::shared_ptr<daemon::ChatClient> clientOn(int64_t port) {
  daemon::ConnectionSnapshot snap;
  snap.Port = port;  // 0: not the local loopback daemon
  return std::make_shared<daemon::ChatClient>(daemon::NewConnection(nullptr, snap), "s1",
                                              "cli-test");
}

// Builds the chat on session s1 without a daemon. SetSize gives the layout and View real
// dimensions; the row tests pass their own width instead, so 120 matters only where the whole
// frame is laid out.
chatRecord newChat(std::string workspace, int64_t port = 4000) {
  daemon::Session s;
  s.ID = "s1";
  s.Workspace = std::move(workspace);
  chatRecord c = probe::Record(NewChatModel(s, clientOn(port)));
  c.SetSize(120, 30);
  return c;
}

// Without an explicit code the first byte of the text becomes the code. It goes through unsigned
// char so that a multi-byte text does not turn negative: "é" in UTF-8 starts with 0xC3 and gives
// 195. Empty text gives 0.
cellvane::KeyPressEvent key(std::string text, int32_t code = 0) {
  cellvane::KeyPressEvent k;
  k.Text = text;
  k.Code = code ? code : (text.empty() ? 0 : static_cast<unsigned char>(text[0]));
  return k;
}
// A key that types nothing: Text stays empty, so only the code can identify it.
cellvane::KeyPressEvent named(int32_t code) {
  cellvane::KeyPressEvent k;
  k.Code = code;
  return k;
}

// Removes the styling, so that the expected rows can be written as plain text and a change of
// colour fails no test.
std::vector<std::string> plain(const std::vector<std::string>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(terminalui::Strip(r));
  return out;
}

// Every test gets its own fixture object, hence fresh folders and an empty call log. The script
// takes its answers from FAKE_* variables, so a test sets them before it runs a command, and reads
// afterwards through calls() what was asked.
class DirenvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before PATH is set below, so that the PATH with the fake program is the one that
    // stands.
    clearOutsideEnv(env);
    // The fake direnv appends its arguments and working directory to calls,
    // prints $FAKE_STATUS for "status", and for "allow" prints $FAKE_SAY and
    // exits with $FAKE_EXIT.
    const std::string direnv = bin / "direnv";
    // The stream is a temporary, closed at the end of this statement: the script is complete on
    // disk before chmod and before anything runs it.
    std::ofstream(direnv) << "#!/bin/sh\n"
                          << "echo \"$* @ $(pwd)\" >> " << (bin / "calls") << "\n"
                          << "case \"$1\" in\n"
                          << "  status) printf '%s' \"$FAKE_STATUS\" ;;\n"
                          << "  allow) printf '%s' \"$FAKE_SAY\"; exit ${FAKE_EXIT:-0} ;;\n"
                          << "esac\n";
    // A newly written file is not executable. If this fails, the fatal failure in SetUp also keeps
    // the test body from running.
    ASSERT_EQ(::chmod(direnv.c_str(), 0755), 0);
    // The fake's folder comes first, so it is found ahead of a direnv installed on the machine.
    env.Set("PATH", bin.path() + ":/usr/bin:/bin");
  }
  // One line for each run, oldest first. When the fake never ran there is no file, the first
  // getline fails and the result is empty; the test of remote workspaces relies on that.
  std::vector<std::string> calls() {
    std::ifstream in(bin / "calls");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // Runs the chat's direnv check and hands its reply back.
  void check(chatRecord& chat) {
    // Calling cmd() runs the check here and now, without an event loop. The ASSERT leaves only
    // this helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    terminalui::Cmd cmd = chat.direnvCmd();
    ASSERT_TRUE(cmd);
    (void)chat.Update(cmd());
  }
  // The path goes into the JSON unescaped, so it must hold no quotes or backslashes.
  // status("/w/.envrc", 1) gives
  // {"config":{},"state":{"foundRC":{"path":"/w/.envrc","allowed":1}}}.
  static std::string status(std::string_view path, int allowed) {
    return R"({"config":{},"state":{"foundRC":{"path":")" + std::string(path) + R"(","allowed":)" +
           std::to_string(allowed) + "}}}";
  }

  testsupport::EnvGuard env;
  testsupport::TempDir bin{"veltra-direnv-"};
  testsupport::TempDir ws{"veltra-ws-"};
};

TEST_F(DirenvTest, ABlockedEnvrcIsAskedAboutAndOthersAreNot) {
  struct Case {
    std::string status;
    bool asks;
  };
  // Only allowed 1 raises the question; 0 and 2 do not. The remaining cases lack a usable foundRC
  // at different depths, and each must end quietly, with neither a question nor a notice.
  for (const Case& c : std::vector<Case>{
           {status(ws / ".envrc", 1), true},
           {status(ws / ".envrc", 0), false},
           {status(ws / ".envrc", 2), false},
           {R"({"state":{"foundRC":null}})", false},
           {R"({"state":{}})", false},
           {"not json", false},
           {R"({"config":{}})", false},
       }) {
    env.Set("FAKE_STATUS", c.status);
    // A new chat for each case, so that a question left by the first one cannot pass for the
    // result of the next.
    chatRecord chat = newChat(ws.path());
    ASSERT_NO_FATAL_FAILURE(check(chat));
    EXPECT_EQ(chat.direnvAsk, c.asks ? ws / ".envrc" : "") << c.status;
    EXPECT_EQ(chat.direnvRows(120).size(), c.asks ? 1u : 0u);
    EXPECT_TRUE(chat.Notices.Items.empty()) << "a failed check shows nothing";
  }
  // The log grows over all the cases; the last line belongs to the last of them.
  EXPECT_EQ(calls().back(), "status --json @ " + ws.path()) << "run in the workspace folder";
}

TEST_F(DirenvTest, RemoteWorkspacesAndRemoteDaemonsNeverRunDirenv) {
  EXPECT_FALSE(newChat("box:/srv/app").direnvCmd());
  EXPECT_FALSE(newChat(ws.path(), 0).direnvCmd());
  // The command is only built, never called, so the empty log also shows that direnvCmd itself
  // starts no process.
  EXPECT_TRUE(newChat(ws.path()).direnvCmd());
  EXPECT_TRUE(calls().empty());
}

TEST_F(DirenvTest, WithoutDirenvInstalledThereIsNoQuestion) {
  // Hides the fake too. check() still requires a command, so the missing program is noticed only
  // when that command runs.
  env.Set("PATH", "/nonexistent");
  chatRecord chat = newChat(ws.path());
  ASSERT_NO_FATAL_FAILURE(check(chat));
  EXPECT_TRUE(chat.direnvAsk.empty());
  EXPECT_TRUE(chat.Notices.Items.empty());
}

TEST_F(DirenvTest, KeysOfTheQuestion) {
  chatRecord chat = newChat(ws.path());
  chat.direnvAsk = ws / ".envrc";
  // A space, a letter that is no answer and a multi-byte character: none may reach the composer or
  // close the question.
  for (const auto& k : {key(" "), key("q"), key("é")}) {
    auto cmd = chat.Update(terminalui::Msg(k));
    (void)cmd;
    EXPECT_EQ(chat.TextArea.Value(), "") << "typing is swallowed while the question shows";
  }
  EXPECT_EQ(chat.direnvAsk, ws / ".envrc");
  // The second value tells whether the key was consumed; false lets Update go on handling it.
  EXPECT_FALSE(chat.answerDirenv(named(cellvane::KeyEnter)).second) << "Enter is passed on";
  EXPECT_FALSE(chat.answerDirenv(named(cellvane::KeyUp)).second);
  (void)chat.Update(terminalui::Msg(key("N")));
  // Capital N counts as n.
  EXPECT_TRUE(chat.direnvAsk.empty());
  chat.direnvAsk = ws / ".envrc";
  (void)chat.Update(terminalui::Msg(named(cellvane::KeyEscape)));
  EXPECT_TRUE(chat.direnvAsk.empty());
  chat.direnvAsk = ws / ".envrc";
  chat.TextArea.SetValue("typing");
  (void)chat.Update(terminalui::Msg(key("y")));
  EXPECT_EQ(chat.direnvAsk, ws / ".envrc") << "with text in the composer the keys are its own";
  EXPECT_EQ(chat.TextArea.Value(), "typingy");
}

TEST_F(DirenvTest, AllowingRunsDirenvAllowAndConfirms) {
  chatRecord chat = newChat(ws.path());
  chat.direnvAsk = ws / ".envrc";
  // Update only returns the command; direnv runs at cmd() further down. The question is therefore
  // gone before the outcome is known.
  terminalui::Cmd cmd = chat.Update(terminalui::Msg(key("Y")));
  EXPECT_TRUE(chat.direnvAsk.empty()) << "the question goes at once";
  ASSERT_TRUE(cmd);
  const uint64_t before = chat.copyStatusRevision;
  terminalui::Cmd clear = chat.Update(cmd());
  // Exactly one call, with the file's path as argument. The folder after the @ is left open here.
  EXPECT_THAT(calls(), ElementsAre(::testing::StartsWith("allow " + (ws / ".envrc") + " @ ")));
  EXPECT_EQ(chat.CopyStatus, "allowed " + (ws / ".envrc") + " · jobs load it from the next run()");
  EXPECT_EQ(chat.copyStatusRevision, before + 1);
  // Only the presence of the command is checked; it is not run.
  EXPECT_TRUE(clear) << "the confirmation is cleared after 3 s";
}

TEST_F(DirenvTest, AFailedAllowShowsTheProgramsWordsOnce) {
  env.Set("FAKE_EXIT", "1");
  env.Set("FAKE_SAY", "  direnv: error .envrc is not readable\n");
  chatRecord chat = newChat(ws.path());
  // The same failure twice must leave a single notice. The blanks and the newline around FAKE_SAY
  // are trimmed from its text.
  for (int i = 0; i < 2; ++i) {
    chat.direnvAsk = ws / ".envrc";
    terminalui::Cmd cmd = chat.allowEnvrc();
    (void)chat.Update(cmd());
  }
  ASSERT_EQ(chat.Notices.Items.size(), 1u);
  EXPECT_EQ(chat.Notices.Items[0].Message,
            "direnv allow " + (ws / ".envrc") + " failed: direnv: error .envrc is not readable");
  // With nothing printed the message falls back to the exit status. Its text differs from the
  // first notice, so it is added as a second one.
  env.Set("FAKE_SAY", "");
  chat.direnvAsk = ws / ".envrc";
  (void)chat.Update(chat.allowEnvrc()());
  ASSERT_EQ(chat.Notices.Items.size(), 2u);
  EXPECT_EQ(chat.Notices.Items[1].Message,
            "direnv allow " + (ws / ".envrc") + " failed: exit status 1")
      << "without output the run's own error";
}

TEST_F(DirenvTest, LateAndForeignRepliesAreIgnored) {
  chatRecord chat = newChat(ws.path());
  // Filled by position, so the order of the fields in ChatDirenvMsg matters here.
  ChatDirenvMsg reply{{}, chat.SessionID, ws.path(), ws / ".envrc", false, chat.Generation};
  chat.Workspace = "/elsewhere";  // the session moved meanwhile
  (void)chat.Update(reply);
  EXPECT_TRUE(chat.direnvAsk.empty());
  chat.Workspace = ws.path();
  reply.Generation += 1;
  (void)chat.Update(reply);
  EXPECT_TRUE(chat.direnvAsk.empty());
  // The same reply with workspace and generation both matching is accepted, which proves that each
  // refusal above came from its one mismatch.
  reply.Generation = chat.Generation;
  (void)chat.Update(reply);
  EXPECT_EQ(chat.direnvAsk, ws / ".envrc");
}

TEST(DirenvRows, NarrowWidthsTakeTwoRowsEachCut) {
  chatRecord chat = newChat("/w");
  chat.direnvAsk = "/w/.envrc";
  EXPECT_THAT(plain(chat.direnvRows(120)),
              ElementsAre("this folder's .envrc is blocked · direnv allow it for run() jobs?   y "
                          "allow · n not now"));
  // The width counts cells, not bytes: 39 characters and the ellipsis make exactly 40. The keys
  // move to a row of their own so that the cut cannot hide them.
  auto narrow = plain(chat.direnvRows(40));
  ASSERT_EQ(narrow.size(), 2u);
  EXPECT_EQ(narrow[0], "this folder's .envrc is blocked · diren…");
  EXPECT_EQ(narrow[1], "y allow · n not now");
}

TEST(MovedRows, TheBannerAndItsStates) {
  chatRecord chat = newChat("/w");
  EXPECT_TRUE(chat.movedRows(80).empty());
  chat.movePending =
      std::make_shared<daemon::SessionMovePending>(daemon::SessionMovePending{"t1", "box"});
  EXPECT_THAT(plain(chat.movedRows(80)),
              ElementsAre("moving to box · checklist pending   enter open the checklist"));
  // movePending is still set; a completed move takes precedence over it.
  chat.moved =
      std::make_shared<daemon::SessionMoved>(daemon::SessionMoved{{}, "box", "/srv/app", "t1"});
  EXPECT_THAT(plain(chat.movedRows(80)),
              ElementsAre("moved to box · /srv/app   enter open it there"));
  auto narrow = plain(chat.movedRows(20));
  ASSERT_EQ(narrow.size(), 2u);
  EXPECT_EQ(narrow[0], "moved to box · /srv…");
  EXPECT_EQ(narrow[1], "enter open it there");
  // While the session is being opened, the note takes the place of the key hint.
  chat.movedNote = "opening on box…";
  EXPECT_THAT(plain(chat.movedRows(80)), ElementsAre("moved to box · /srv/app   opening on box…"));
  chat.movedNote = "could not reach the daemon on box: connection refused";
  // After a failure the hint returns and the note is wrapped, not cut. At width 30 its first row
  // takes 29 cells; with "box:" it would need 34.
  chat.movedFailed = true;
  EXPECT_THAT(plain(chat.movedRows(30)),
              ElementsAre("moved to box · /srv/app", "enter open it there",
                          "could not reach the daemon on", "box: connection refused"));
}

TEST(MovedRows, EnterOpensTheSessionThereUnlessASlashCommandOrAnOpeningIsUnderWay) {
  chatRecord chat = newChat("/w");
  chat.moved = std::make_shared<daemon::SessionMoved>(daemon::SessionMoved{{}, "box", "", "t1"});
  chat.TextArea.SetValue("carry this");
  terminalui::Cmd cmd = chat.Update(terminalui::Msg(named(cellvane::KeyEnter)));
  ASSERT_TRUE(cmd);
  terminalui::Msg m = cmd();
  const auto* attach = m.As<ChatAttachMsg>();
  ASSERT_TRUE(attach);
  EXPECT_EQ(attach->SessionID, "s1");
  // The unsent text travels with the request, so it is not lost when the session is opened
  // elsewhere.
  EXPECT_EQ(attach->Draft, "carry this");

  chat.TextArea.SetValue("/status");
  EXPECT_FALSE(chat.answerMoved(named(cellvane::KeyEnter)).second) << "the slash command runs";
  chat.TextArea.SetValue("x");
  EXPECT_FALSE(chat.answerMoved(key("a")).second);
  // A note without movedFailed means an opening is under way: Enter is consumed but yields no
  // command, so no second opening starts.
  chat.movedNote = "opening on box…";
  auto [none, handled] = chat.answerMoved(named(cellvane::KeyEnter));
  EXPECT_TRUE(handled);
  EXPECT_FALSE(none);
  // The note is still set; the failure flag alone makes Enter start again.
  chat.movedFailed = true;
  EXPECT_TRUE(chat.answerMoved(named(cellvane::KeyEnter)).first) << "after a failure, again";
}

TEST(Banners, StandAboveTheComposerAndTakeTheirRowsFromTheTranscript) {
  chatRecord chat = newChat("/w");
  const int before = chat.layout().transcript;
  chat.direnvAsk = "/w/.envrc";
  chat.moved = std::make_shared<daemon::SessionMoved>(daemon::SessionMoved{{}, "box", "", "t1"});
  // The fields were set directly, not through Update, so the layout has to be synchronised by
  // hand. At this width each banner takes one row, hence 2 fewer for the transcript.
  chat.syncLayout();
  EXPECT_EQ(chat.layout().transcript, before - 2);
  const std::string frame = terminalui::Strip(chat.View());
  const size_t question = frame.find("this folder's .envrc is blocked");
  const size_t banner = frame.find("moved to box");
  ASSERT_NE(question, std::string::npos);
  ASSERT_NE(banner, std::string::npos);
  // The frame's text runs from top to bottom, so a smaller offset means a higher row or an earlier
  // place in the same one.
  EXPECT_LT(question, banner);
  EXPECT_LT(banner, frame.rfind("─")) << "above the composer's rules";
}

}  // namespace
}  // namespace veltra::chat
