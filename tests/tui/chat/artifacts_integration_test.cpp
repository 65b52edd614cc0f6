// Opening artifacts: the address, the arguments refused before any daemon
// call, a deleted artifact, a live gateway found in web.json (nothing
// started), and starting a gateway: a fake veltra-web that records itself,
// one that exits with a message, one that records itself only after a clean
// exit, one that needs the second try on port 0, and one that never records
// itself within the 8 s.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "daemon/core/chat.hpp"
#include "support/env_guard.hpp"
#include "support/outside_env.hpp"
#include "support/temp_dir.hpp"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/tree.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chat/detail/artifacts.hpp"
#include "tui/chat/detail/probe.hpp"
#include "webui/manifest.hpp"

namespace veltra::chat {
namespace {

using ::testing::ElementsAre;

// Checks how an argument such as "art1.3" becomes a frame address on a gateway, which is either
// named by web.json or started on demand. The fixture points VELTRA_HOME at a temporary directory,
// records addresses instead of opening a browser, and writes a shell script that plays the
// gateway. Tests of the whole opening run the command from openArtifactAction and read its
// artifactOpenResult, while tests of starting hand the script straight to startWeb through
// start(). FAKE_WEB_MODE has to be set before start(), since the script reads it from its
// environment.
TEST(ArtifactAddress, VersionsSlashesAndOddCharacters) {
  EXPECT_EQ(artifactAddress("http://127.0.0.1:8421", "art1", "page", 3),
            "http://127.0.0.1:8421/frame/art1.page/3/");
  // Versions 0 and 1 both give "latest", while 2 and 3 appear as numbers. Trailing slashes of the
  // base are dropped however many there are.
  EXPECT_EQ(artifactAddress("http://127.0.0.1:8421///", "art1", "page", 1),
            "http://127.0.0.1:8421/frame/art1.page/latest/");
  EXPECT_EQ(artifactAddress("http://h", "a-b_c~9", "K.ey", 0),
            "http://h/frame/a-b_c~9.K.ey/latest/");
  // Outside text cannot add segments, a query or a fragment.
  EXPECT_EQ(artifactAddress("http://h", "a/../b", "k?x#y", 2),
            "http://h/frame/a%2F..%2Fb.k%3Fx%23y/2/");
}

// An empty command fails the test but does not stop it, so an empty message is returned instead of
// calling the command.
terminalui::Msg resultOf(const terminalui::Cmd& cmd) {
  EXPECT_TRUE(cmd);
  return cmd ? cmd() : terminalui::Msg();
}
// The opening's result; none when the command yields something else.
std::optional<artifactOpenResult> openingOf(const terminalui::Cmd& cmd) {
  // The message lives only in this function, so the result is copied out of it.
  terminalui::Msg m = resultOf(cmd);
  if (const auto* r = m.As<artifactOpenResult>()) return *r;
  return std::nullopt;
}

class ArtifactTest : public testsupport::AttachedDaemonTest {
 protected:
  void SetUp() override {
    // A fatal failure in the base set-up returns from here, before conn and the daemon are used.
    ASSERT_NO_FATAL_FAILURE(AttachedDaemonTest::SetUp());
    clearOutsideEnv(env);
    env.Set("VELTRA_HOME", home.path());
    daemon().trees().AddArtifact("art1", "s1", 3);
    daemon::Session s;
    s.ID = "s1";
    s.Workspace = "/w";
    chat = std::make_unique<chatRecord>(
        probe::Record(NewChatModel(s, daemon::NewChatClient(conn, "s1"))));
    chat->artifactConn = conn;
    // Stands in for the browser, so a test can compare the exact addresses that would have been
    // opened.
    chat->openBrowser = [this](const std::string& url) { opened.push_back(url); };
    // The fake gateway: records its arguments and pid, then as
    // $FAKE_WEB_MODE says serves (records itself in web.json and stays),
    // fails, needs --port, records itself only after exiting, or never.
    fake = bin / "veltra-web";
    // The script logs its arguments and pid before choosing a mode, so failed runs are counted
    // too. exec keeps the pid, so the logged id is still right once the shell has become sleep.
    // The manifest is written under a temporary name and moved, so a reader never sees half of it.
    // record is single-quoted, so its $$ is filled in by the shell that runs it, which in the late
    // mode is the background child.
    std::ofstream(fake) << R"(#!/bin/sh
echo "$*" >> "$FAKE_DIR/args"
echo $$ >> "$FAKE_DIR/pids"
record='printf "{\"url\":\"%s\",\"pid\":%d}" "$FAKE_WEB_URL" $$ > "$FAKE_WEB_MANIFEST.tmp" && mv "$FAKE_WEB_MANIFEST.tmp" "$FAKE_WEB_MANIFEST"'
case "$FAKE_WEB_MODE" in
  fail) echo "starting up"; echo "veltra web: listen tcp 127.0.0.1:4317: address already in use" >&2; exit 1 ;;
  silent-fail) exit 3 ;;
  need-port) case "$*" in *"--port 0"*) ;; *) echo "port taken" >&2; exit 1 ;; esac ;;
  late) sh -c "echo \$\$ >> \"$FAKE_DIR/pids\"; sleep 0.3; $record; exec sleep 30" </dev/null >/dev/null 2>&1 & exit 0 ;;
  never) exec sleep 30 ;;
esac
eval "$record"
exec sleep 30
)";
    ASSERT_EQ(::chmod(fake.c_str(), 0755), 0);
    env.Set("FAKE_DIR", bin.path());
    env.Set("FAKE_WEB_MANIFEST", home / "web.json");
    // The recorded address is the test daemon's own port, so something really listens there.
    env.Set("FAKE_WEB_URL", "http://127.0.0.1:" + std::to_string(conn->Port()) + "/");
  }
  void TearDown() override {
    // Only the fakes this test started, by their ids.
    std::ifstream in(bin / "pids");
    // If no fake was started the file does not exist and the loop does not run.
    for (std::string line; std::getline(in, line);) ::kill(std::stoi(line), SIGTERM);
  }
  // One line for each run of the fake, so the size is also the number of tries. It is empty when
  // nothing was started.
  std::vector<std::string> args() {
    std::ifstream in(bin / "args");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // Passes the fake's path directly, which skips the search for a gateway beside the running
  // program.
  Result<std::string> start() {
    auto [ctx, cancel] = WithTimeout(Context::Background(), kArtifactOpenLimit);
    auto url = startWeb(ctx, fake, home / "web.json");
    cancel();
    return url;
  }

  // Members are destroyed from the last to the first, so the chat goes before the directories, and
  // those go before the environment guard.
  testsupport::EnvGuard env;
  testsupport::TempDir home{"veltra-home-"};
  testsupport::TempDir bin{"veltra-fakeweb-"};
  std::string fake;
  std::unique_ptr<chatRecord> chat;
  std::vector<std::string> opened;
};

TEST_F(ArtifactTest, MalformedArgumentsAskNothingOfTheDaemon) {
  // In turn: no dot, no id, no version, not a number, zero, negative, and digits followed by a
  // letter. The version must be a positive number up to the end of the argument.
  for (std::string arg : {"art1", ".3", "art1.", "art1.x", "art1.0", "art1.-2", "art1.3x"}) {
    auto r = openingOf(chat->openArtifactAction(arg, false));
    ASSERT_TRUE(r) << arg;
    EXPECT_EQ(r->Err.Message(), "artifact details are unavailable") << arg;
  }
  // A well-formed argument without a connection gets the same message.
  chat->artifactConn.reset();
  auto r = openingOf(chat->openArtifactAction("art1.3", false));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Err.Message(), "artifact details are unavailable");
}

TEST_F(ArtifactTest, ADeletedArtifactSaysSo) {
  terminalui::Msg m = resultOf(chat->openArtifactAction("gone.2", false));
  const auto* r = m.As<artifactOpenResult>();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Err.Message(), "this artifact was deleted");
  (void)chat->Update(m);
  // The result carries only the error. Passing it to Update is what turns it into a notice.
  ASSERT_EQ(chat->Notices.Items.size(), 1u);
  EXPECT_EQ(chat->Notices.Items[0].Message, "this artifact was deleted");
}

TEST_F(ArtifactTest, ALiveGatewayInWebJsonIsUsedAndNothingStarts) {
  webui::Manifest m;
  m.URL = "http://127.0.0.1:" + std::to_string(conn->Port()) + "//";
  // The test's own pid belongs to a process that is surely alive while the test runs.
  m.PID = ::getpid();
  ASSERT_FALSE(webui::WriteManifest(home / "web.json", m));
  const std::string address =
      "http://127.0.0.1:" + std::to_string(conn->Port()) + "/frame/art1.page/3/";

  terminalui::Msg copied = resultOf(chat->openArtifactAction("art1.3", true));
  const auto* c = copied.As<artifactOpenResult>();
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->Err) << c->Err.Message();
  EXPECT_EQ(c->Copied, address);
  EXPECT_TRUE(opened.empty()) << "copying asks for no browser";
  (void)chat->Update(copied);
  EXPECT_EQ(chat->CopyStatus, "copied");

  auto o = openingOf(chat->openArtifactAction("art1.1", false));
  ASSERT_TRUE(o);
  EXPECT_EQ(o->Notice, "opened A page in your browser");
  EXPECT_THAT(opened, ElementsAre("http://127.0.0.1:" + std::to_string(conn->Port()) +
                                  "/frame/art1.page/latest/"));
  chat->openBrowser = nullptr;
  auto n = openingOf(chat->openArtifactAction("art1.2", false));
  ASSERT_TRUE(n);
  EXPECT_EQ(n->Notice, "opened A page in your browser") << "shown without an opener too";
  EXPECT_TRUE(args().empty()) << "no gateway was started";
}

TEST_F(ArtifactTest, AStartedGatewayIsFoundOnceItRecordsItself) {
  // No mode is set, so the script falls through its case, records itself and stays.
  auto url = start();
  ASSERT_TRUE(url.ok()) << url.error().Message();
  EXPECT_EQ(*url, "http://127.0.0.1:" + std::to_string(conn->Port()) + "/");
  EXPECT_THAT(args(), ElementsAre("--no-open"));
  struct stat st {};
  ASSERT_EQ(::stat((home / "web.log").c_str(), &st), 0);
  // The log is readable and writable by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ArtifactTest, AGatewayThatFailsReportsTheLastLineOfThisRunOnly) {
  // Written beforehand so that a reader of the whole log would find a line that is not from this
  // run.
  std::ofstream(home / "web.log") << "an older run: it broke differently\n";
  env.Set("FAKE_WEB_MODE", "fail");
  auto url = start();
  ASSERT_FALSE(url.ok());
  // The fake prints "starting up" first, so this shows that the last line is the one reported.
  EXPECT_EQ(url.error().Message(), "veltra web: listen tcp 127.0.0.1:4317: address already in use");
  EXPECT_THAT(args(), ElementsAre("--no-open", "--no-open --port 0"))
      << "tried once more on port 0";

  env.Set("FAKE_WEB_MODE", "silent-fail");
  url = start();
  ASSERT_FALSE(url.ok());
  // This run prints nothing, so the exit status is all there is to report.
  EXPECT_EQ(url.error().Message(), "exit status 3")
      << "what an older run wrote to web.log says nothing about this one";
}

TEST_F(ArtifactTest, TheSecondTryOnPortZeroCanSucceed) {
  // The first try exits with 1 because it lacks the port argument. The second has it and goes on
  // to record itself.
  env.Set("FAKE_WEB_MODE", "need-port");
  auto url = start();
  ASSERT_TRUE(url.ok()) << url.error().Message();
  EXPECT_THAT(args(), ElementsAre("--no-open", "--no-open --port 0"));
}

TEST_F(ArtifactTest, AGatewayThatExitsCleanlyAndRecordsItselfLaterIsFound) {
  // The started process exits with 0 at once and its child writes web.json 0.3 s later, so a clean
  // exit must neither end the wait nor cause a second try.
  env.Set("FAKE_WEB_MODE", "late");
  auto url = start();
  ASSERT_TRUE(url.ok()) << url.error().Message();
  EXPECT_THAT(args(), ElementsAre("--no-open"));
}

TEST_F(ArtifactTest, AGatewayThatNeverRecordsItselfFailsAfterEightSeconds) {
  env.Set("FAKE_WEB_MODE", "never");
  const auto began = std::chrono::steady_clock::now();
  auto url = start();
  const auto took = std::chrono::steady_clock::now() - began;
  ASSERT_FALSE(url.ok());
  EXPECT_EQ(url.error().Message(), "veltra web did not start within 8 seconds");
  // The lower bound leaves 100 ms for timer differences, and the upper one is wide so that a slow
  // machine passes.
  EXPECT_GE(took, std::chrono::milliseconds(7900));
  EXPECT_LT(took, std::chrono::seconds(60));
  EXPECT_THAT(args(), ElementsAre("--no-open")) << "a process still running is not retried";
}

TEST_F(ArtifactTest, WithoutAGatewayBesideTheProgramTheOpeningSaysSo) {
  // This test program has no veltra-web beside it, and web.json is missing.
  auto r = openingOf(chat->openArtifactAction("art1.3", false));
  ASSERT_TRUE(r);
  EXPECT_THAT(r->Err.Message(), ::testing::StartsWith("cannot find veltra web: "));
  EXPECT_TRUE(opened.empty());
}

}  // namespace
}  // namespace veltra::chat
