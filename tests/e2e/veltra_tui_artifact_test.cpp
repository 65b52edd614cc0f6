// Opening an artifact from the chat with no gateway running: the chat reads
// the artifact from the test daemon, starts the built veltra-web beside this
// program (as veltra-tui finds it beside itself), waits for it to record
// itself in web.json and opens the artifact's address.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "daemon/core/chat.hpp"
#include "support/env_guard.hpp"
#include "support/outside_env.hpp"
#include "support/temp_dir.hpp"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/tree.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chat/detail/probe.hpp"
#include "webui/manifest.hpp"

namespace veltra::chat {
namespace {

class ArtifactWebTest : public testsupport::AttachedDaemonTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AttachedDaemonTest::SetUp());
    chat::clearOutsideEnv(env);
    // The gateway's home is the daemon's, so that it finds the daemon.
    env.Set("VELTRA_HOME", daemon().Home());
    env.Set("VELTRA_NO_BROWSER", "1");
    std::ofstream(dist / "index.html") << "<!doctype html><title>v</title>";
    env.Set("VELTRA_WEB_DIST", dist.path());
    daemon().trees().AddArtifact("art1", "s1", 3);
  }
  void TearDown() override {
    // The gateway this test started, by the id it recorded.
    auto manifest = webui::ReadManifest(daemon().Home() + "/web.json");
    if (manifest.ok() && manifest->PID > 0) ::kill(static_cast<pid_t>(manifest->PID), SIGTERM);
    AttachedDaemonTest::TearDown();
  }

  testsupport::EnvGuard env;
  testsupport::TempDir dist{"veltra-dist-"};
};

TEST_F(ArtifactWebTest, AClickWithNoGatewayStartsTheBuiltOne) {
  ASSERT_NE(::access((daemon().Home() + "/web.json").c_str(), F_OK), 0) << "no gateway recorded";
  daemon::Session s;
  s.ID = "s1";
  s.Workspace = "/w";
  chatRecord chat = probe::Record(NewChatModel(s, daemon::NewChatClient(conn, "s1")));
  chat.artifactConn = conn;
  std::vector<std::string> opened;
  chat.openBrowser = [&opened](const std::string& url) { opened.push_back(url); };

  terminalui::Cmd cmd = chat.openArtifactAction("art1.3", false);
  ASSERT_TRUE(cmd);
  terminalui::Msg m = cmd();
  const auto* result = m.As<artifactOpenResult>();
  ASSERT_TRUE(result);
  std::ifstream log(daemon().Home() + "/web.log");
  const std::string logText{std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>()};
  ASSERT_FALSE(result->Err) << result->Err.Message() << "\nweb.log:\n" << logText;
  EXPECT_EQ(result->Notice, "opened A page in your browser");
  ASSERT_EQ(opened.size(), 1u);
  auto manifest = webui::ReadManifest(daemon().Home() + "/web.json");
  ASSERT_TRUE(manifest.ok()) << "the gateway recorded itself";
  EXPECT_EQ(opened[0], manifest->URL + "/frame/art1.page/3/");
  EXPECT_TRUE(webui::ManifestAliveContext(Context::Background(), *manifest));
  struct stat st {};
  ASSERT_EQ(::stat((daemon().Home() + "/web.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace veltra::chat
