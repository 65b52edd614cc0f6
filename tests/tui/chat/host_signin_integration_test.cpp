// The chat's sign-in to a remote host: the offer and its notice, ssh run
// with exactly its arguments (a fake ssh on PATH records them), the host
// checked again afterwards, a failure kept on screen, and hosts or control
// paths that never reach ssh.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "daemon/core/chat.hpp"
#include "daemon/sessions/folders.hpp"
#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/faults.hpp"
#include "testdaemon/workspaces.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chat/detail/probe.hpp"

namespace veltra::chat {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class HostSignInTest : public testsupport::AttachedDaemonTest {
 protected:
  HostSignInTest() : AttachedDaemonTest(testsupport::WithCapabilities({{"host_probes", 1}})) {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AttachedDaemonTest::SetUp());
    ASSERT_FALSE(daemon().sessions().Seed("s1", R"({"kind":"new","workspace":"box:/srv"})"));
    auto client = daemon::NewChatClient(conn, "s1");
    auto session = client->GetSession(Context::Background());
    ASSERT_TRUE(session.ok()) << session.error().Message();
    chat = std::make_unique<chatRecord>(probe::Record(NewChatModel(*session, client)));
    chat->SetSize(100, 30);
    // ssh records its arguments, one a line, and exits with $FAKE_SSH_EXIT.
    const std::string ssh = bin.path() + "/ssh";
    std::ofstream(ssh) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > "
                       << bin.path() << "/argv\nexit ${FAKE_SSH_EXIT:-0}\n";
    ASSERT_EQ(::chmod(ssh.c_str(), 0755), 0);
    env.Set("PATH", bin.path() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : ""));
  }
  void TearDown() override {
    if (chat) chat->Close();
  }

  void offer(std::string host, std::string controlPath) {
    daemon::HostStatus st;
    st.Host = std::move(host);
    st.State = "needs_auth";
    st.ControlPath = std::move(controlPath);
    (void)chat->Update(chatHostAuthMsg{chat->SessionID, chat->Generation, st});
  }
  // Runs the sign-in as the runtime does: the command, then the program it
  // hands the terminal to, then its completion, delivered to the chat.
  void signIn() {
    terminalui::Cmd cmd = chat->signInCmd();
    ASSERT_TRUE(cmd);
    terminalui::Msg msg = cmd();
    if (const auto* ex = msg.As<terminalui::ExecMsg>()) {
      Error err = ex->Command->Run();
      msg = ex->Done(err);
    }
    ASSERT_TRUE(msg.Is<chatSignedInMsg>());
    (void)chat->Update(msg);
  }
  std::vector<std::string> argv() {
    std::ifstream in(bin.path() + "/argv");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  std::vector<std::string> notices() {
    std::vector<std::string> out;
    for (const auto& n : chat->Notices.Items) out.push_back(n.Message);
    return out;
  }

  testsupport::TempDir bin{"veltra-ssh-"};
  testsupport::EnvGuard env;
  std::unique_ptr<chatRecord> chat;
};

constexpr std::string_view kHere =
    "Press ctrl+l to sign in to box here; the waiting message goes after.";

TEST_F(HostSignInTest, SshRunsWithItsArgumentsAndAReadyHostEndsTheOffer) {
  offer("box", "/tmp/ssh-box");
  ASSERT_TRUE(chat->hostAuth);
  EXPECT_TRUE(chat->hostAuth->here) << "the test daemon is on the loopback address";
  EXPECT_THAT(notices(), ElementsAre(kHere));
  ASSERT_NO_FATAL_FAILURE(signIn());
  EXPECT_THAT(argv(), ElementsAre("-M", "-fN", "-o", "ControlPath=/tmp/ssh-box", "-o",
                                  "ControlPersist=600", "--", "box"));
  EXPECT_FALSE(chat->hostAuth);
  EXPECT_TRUE(notices().empty()) << notices().back();
}

TEST_F(HostSignInTest, FailedSshKeepsTheOfferAndSaysWhy) {
  env.Set("FAKE_SSH_EXIT", "1");
  offer("box", "/tmp/ssh-box");
  ASSERT_NO_FATAL_FAILURE(signIn());
  ASSERT_TRUE(chat->hostAuth) << "ctrl+l can try again";
  ASSERT_EQ(notices().size(), 2u);
  EXPECT_EQ(notices()[0], kHere);
  EXPECT_THAT(notices()[1], ::testing::StartsWith("Signing in to box failed: "));
  EXPECT_GT(notices()[1].size(), std::string("Signing in to box failed: ").size());
}

// What the daemon reports as the host or its control path never becomes an
// option of ssh: such an offer runs nothing and fails with its reason.
TEST_F(HostSignInTest, UnusableHostsAndControlPathsNeverReachSsh) {
  struct row {
    std::string host, controlPath;
  };
  const std::vector<row> rows = {
      {"-oProxyCommand=touch /tmp/x", "/tmp/c"},
      {"box other", "/tmp/c"},
      {"box\tother", "/tmp/c"},
      {"box\x1b[2J", "/tmp/c"},
      {"box\u00a0x", "/tmp/c"},
      {"box", "relative/path"},
      {"box", ""},
      {"box", "/tmp/c\x07"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.host + " " + r.controlPath);
    chat->dropSignIn();
    chat->Notices.Clear();
    std::remove((bin.path() + "/argv").c_str());
    offer(r.host, r.controlPath);
    ASSERT_TRUE(chat->hostAuth);
    ASSERT_NO_FATAL_FAILURE(signIn());
    EXPECT_TRUE(argv().empty()) << "ssh did not run";
    ASSERT_FALSE(notices().empty());
    const std::string failure = notices().back();
    EXPECT_THAT(failure, HasSubstr(" failed: "));
    EXPECT_EQ(failure.find('\x1b'), std::string::npos);
    EXPECT_EQ(failure.find('\x07'), std::string::npos);
    EXPECT_TRUE(chat->hostAuth);
  }
}

TEST_F(HostSignInTest, ARefusedHostFailsInItsOwnWords) {
  offer("-oProxyCommand=sh", "/tmp/ssh-box");
  ASSERT_NO_FATAL_FAILURE(signIn());
  EXPECT_TRUE(argv().empty());
  EXPECT_EQ(notices().back(),
            "Signing in to -oProxyCommand=sh failed: the host name cannot be passed to ssh");
  chat->dropSignIn();
  offer("box", "ssh-box");
  ASSERT_NO_FATAL_FAILURE(signIn());
  EXPECT_EQ(notices().back(),
            "Signing in to box failed: the daemon's control path is not an absolute path");
}

TEST_F(HostSignInTest, OffersOnlyForTheCurrentSessionAndGeneration) {
  daemon::HostStatus st;
  st.Host = "box";
  st.State = "needs_auth";
  st.ControlPath = "/tmp/ssh-box";
  (void)chat->Update(chatHostAuthMsg{"other", chat->Generation, st});
  (void)chat->Update(chatHostAuthMsg{chat->SessionID, chat->Generation - 1, st});
  EXPECT_FALSE(chat->hostAuth);
  offer("box", "/tmp/ssh-box");
  ASSERT_TRUE(chat->hostAuth);
  EXPECT_FALSE(chat->hostAuthCmd("waiting for the host")) << "one offer at a time";
  chat->dropSignIn();
  EXPECT_TRUE(chat->hostAuthCmd("waiting for the host"));
  EXPECT_FALSE(chat->hostAuthCmd("")) << "no reason, no check";
}

// The warm-up that follows a blocked input offers a sign-in only for a host
// that needs one; any other state, or a failed warm-up, yields nothing.
TEST_F(HostSignInTest, TheWarmUpOffersOnlyAHostThatNeedsSignIn) {
  struct row {
    std::string settles;
    bool refused;
    bool offered;
  };
  for (const row& r : std::vector<row>{
           {"needs_auth", false, true}, {"ready", false, false}, {"needs_auth", true, false}}) {
    SCOPED_TRACE(r.settles + (r.refused ? " refused" : ""));
    daemon().ClearFaults();
    daemon().workspaces().SetProbeSettles(r.settles);
    if (r.refused) {
      testdaemon::FaultRule refuse;
      refuse.kind = testdaemon::FaultKind::kProblem;
      refuse.method = "POST";
      refuse.path = "/hosts/*";
      refuse.status = 500;
      daemon().AddFault(refuse);
    }
    terminalui::Cmd cmd = chat->hostAuthCmd("waiting for the host");
    ASSERT_TRUE(cmd);
    terminalui::Msg msg = cmd();
    const auto* offered = msg.As<chatHostAuthMsg>();
    EXPECT_EQ(offered != nullptr, r.offered);
    if (!r.offered) {
      EXPECT_TRUE(msg.Empty());
      continue;
    }
    EXPECT_EQ(offered->SessionID, chat->SessionID);
    EXPECT_EQ(offered->Generation, chat->Generation);
    EXPECT_EQ(offered->Status.Host, "box");
    EXPECT_EQ(offered->Status.ControlPath, "/tmp/ssh-box");
  }
}

// After ssh, a host that is still not ready fails the sign-in with its
// detail, or with its state when the daemon gives no detail.
TEST_F(HostSignInTest, AHostStillNotReadyAfterSshReportsItsState) {
  offer("box", "/tmp/ssh-box");
  daemon().workspaces().SetProbeSettles("needs_auth");
  ASSERT_NO_FATAL_FAILURE(signIn());
  EXPECT_EQ(argv().back(), "box") << "ssh ran";
  ASSERT_TRUE(chat->hostAuth) << "the offer stays for another try";
  EXPECT_EQ(notices().back(), "Signing in to box failed: needs_auth");
}

TEST_F(HostSignInTest, LocalWorkspaceNeverChecksAHost) {
  chat->Workspace = "/srv/project";
  EXPECT_FALSE(chat->hostAuthCmd("waiting"));
  chat->Workspace = "~/project";
  EXPECT_FALSE(chat->hostAuthCmd("waiting"));
}

}  // namespace
}  // namespace veltra::chat
