// veltra-acp sessions as an editor drives them: the published ACP client
// library against the test daemon that the adapter's first connection
// starts through the real launch path. A session is made, a prompt streams
// its answer, a second prompt is refused while one runs, a running prompt is
// cancelled, the session is closed, and the end of input releases every
// attachment still held before the adapter exits 0.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "tui_daemon.hpp"

namespace veltra {
namespace {

constexpr const char* kACP = VELTRA_ACP_PATH;
constexpr const char* kClientDir = VELTRA_ACP_CLIENT_DIR;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string capture(const std::string& text, const std::string& pattern) {
  std::smatch m;
  return std::regex_search(text, m, std::regex(pattern)) ? std::string(m[1]) : std::string();
}

class VeltraACPSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    node_ = testsupport::FindOnPath("node");
    if (node_.empty()) GTEST_SKIP() << "node is not installed (scripts/install-deps installs it)";
    struct stat st {};
    if (::stat((std::string(kClientDir) + "/node_modules/@agentclientprotocol/sdk").c_str(), &st) !=
        0) {
      GTEST_SKIP() << "the ACP client library is not installed in " << kClientDir;
    }
  }

  testsupport::RunResult client(const std::string& mode = "", const std::string& id = "") {
    std::vector<std::string> env = daemon_.Env();
    // The test daemon holds ACP attachments only when it says so.
    env.push_back(R"(VELTRA_TESTDAEMON_FAULTS={"capabilities":{"collection_invalidation":1,)"
                  R"("durable_inputs":1,"session_replay":2,"tool_progress":1,"zstd_requests":1,)"
                  R"("acp_attachment":3}})");
    std::vector<std::string> args = {"node", std::string(kClientDir) + "/session.mjs", kACP,
                                     daemon_.Work()};
    if (!mode.empty()) args.push_back(mode);
    if (!id.empty()) args.push_back(id);
    return testsupport::RunProgram(node_, args, env, daemon_.Work());
  }

  std::string node_;
  testsupport::TempDir dir_{"veltra-acp-session-"};
  testsupport::TUIDaemon daemon_{dir_};
};

TEST_F(VeltraACPSessionTest, NewPromptCancelCloseAndTheEndOfInputReleasingEveryAttachment) {
  // The first connection starts the daemon; once the daemon names no
  // provider, a new session asks for a sign-in.
  auto started = client("new-only");
  ASSERT_EQ(started.code, 0) << started.err;
  ASSERT_TRUE(daemon_.Started());
  daemon_.RemoveProvider();
  auto first = client("new-only");
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_NE(first.out.find(R"("step":"new","error":{"code":-32000)"), std::string::npos)
      << first.out;
  daemon_.ConfigureProvider();
  // The first turn answers in the daemon's own words; the second runs until
  // it is cancelled.
  auto scripted = daemon_.Request("POST", "/testdaemon/assistant",
                                  R"({"turns":[{"reply":"Hello World"},)"
                                  R"({"hold":true,"message":false}]})");
  ASSERT_EQ(scripted.status, 200) << scripted.body;

  auto r = client();
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<std::string> out = lines(r.out);
  ASSERT_EQ(out.size(), 7u) << r.out << r.err;
  const std::string id = capture(out[0], R"re("sessionId":"([0-9a-f-]{36})")re");
  ASSERT_FALSE(id.empty()) << out[0];
  EXPECT_EQ(out[1], R"({"step":"prompt","stopReason":"end_turn","texts":["Hello World"]})")
      << "the live answer is shown once; its durable message adds nothing";
  EXPECT_EQ(out[2],
            R"({"step":"busy","error":{"code":-32602,"message":"A prompt is already active",)"
            R"("data":{"reason":"busy"}}})");
  EXPECT_EQ(out[3], R"({"step":"cancel","stopReason":"cancelled"})");
  const std::string second = capture(out[4], R"re("sessionId":"([0-9a-f-]{36})")re");
  ASSERT_FALSE(second.empty()) << out[4];
  EXPECT_EQ(out[5], R"({"step":"close","result":{}})");
  EXPECT_EQ(out[6], "exit 0") << r.err;

  // The daemon was asked to cancel the running input, once.
  EXPECT_EQ(daemon_.Count("POST", "/sessions/" + id + "/inputs/[^/\"]+/cancel"), 1);
  // The closed session and the one still open at the end of input are both
  // released, each once.
  EXPECT_EQ(daemon_.Count("DELETE", "/sessions/" + id + "/acp-attachment"), 1);
  EXPECT_EQ(daemon_.Count("DELETE", "/sessions/" + second + "/acp-attachment"), 1);

  // A later editor loads the first session: its history comes back before
  // the answer, the cancelled turn without an answer of its own.
  auto loaded = client("load", id);
  ASSERT_EQ(loaded.code, 0) << loaded.err;
  const std::string load = lines(loaded.out).at(0);
  EXPECT_EQ(load.rfind(R"({"step":"load","result":{"configOptions":[)", 0), 0u) << load;
  EXPECT_NE(load.find(R"(},"texts":["user: hello","Hello World","user: wait"]})"),
            std::string::npos)
      << load;
  EXPECT_EQ(daemon_.Count("DELETE", "/sessions/" + id + "/acp-attachment"), 2);
  // An unknown session is not found.
  auto unknown = client("load", "00000000-0000-0000-0000-000000000000");
  EXPECT_NE(
      unknown.out.find(R"("step":"load","error":{"code":-32002,"message":"Session not found")"),
      std::string::npos)
      << unknown.out;
}

TEST_F(VeltraACPSessionTest, AVersionTwoPromptSentThreeTimesWithOneKeyRunsOneTurn) {
  auto first = client("new-only");
  ASSERT_EQ(first.code, 0) << first.err;
  daemon_.ConfigureProvider();
  auto r = client("v2");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string out = lines(r.out).at(0);
  const std::string id = capture(out, R"re("ids":\["([0-9a-f-]{36})")re");
  ASSERT_FALSE(id.empty()) << out;
  EXPECT_EQ(out, R"({"step":"keyed","ids":[")" + id + R"(",")" + id + R"(",")" + id +
                     R"("],"states":["running ","idle end_turn"],"texts":["You said: keyed"]})");
  // One input reached the daemon, under an id that ends in the key's suffix.
  EXPECT_EQ(daemon_.Count("PUT", "/sessions/[^/]+/inputs/[^/\"]+"), 1);
}

TEST_F(VeltraACPSessionTest, AKeyResentAfterARestartWithReplayIsAnsweredWithTheFirstInput) {
  auto started = client("new-only");
  ASSERT_EQ(started.code, 0) << started.err;
  daemon_.ConfigureProvider();
  auto first = client("v2-key");
  ASSERT_EQ(first.code, 0) << first.err;
  const std::string before = lines(first.out).at(0);
  const std::string id = capture(before, R"re("sessionId":"([0-9a-f-]{36})")re");
  const std::string input = capture(before, R"re("messageId":"([0-9a-f-]{36})")re");
  ASSERT_FALSE(input.empty()) << before;
  EXPECT_NE(before.find(R"("states":["running ","idle end_turn"],"texts":["You said: once"])"),
            std::string::npos)
      << before;

  auto second = client("v2-replay", id);
  ASSERT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(lines(second.out).at(0),
            R"({"step":"v2-replay","users":[")" + input +
                R"("],"replayed":["user: once","You said: once"],"messageId":")" + input +
                R"(","states":[],"texts":[]})")
      << second.err;
  // The retry made no input and ran no turn.
  EXPECT_EQ(daemon_.Count("PUT", "/sessions/" + id + "/inputs/[^/\"]+"), 1);
}

TEST_F(VeltraACPSessionTest, APromptWaitsForATurnAnEarlierProcessStartedAndItsKeyIsKnown) {
  auto started = client("new-only");
  ASSERT_EQ(started.code, 0) << started.err;
  daemon_.ConfigureProvider();
  auto scripted = daemon_.Request("POST", "/testdaemon/assistant", R"({"turns":[{"hold":true}]})");
  ASSERT_EQ(scripted.status, 200) << scripted.body;
  // The first process's prompt is accepted and its turn goes on after the
  // process has ended.
  auto first = client("v2-hold");
  ASSERT_EQ(first.code, 0) << first.err;
  const std::string before = lines(first.out).at(0);
  const std::string id = capture(before, R"re("sessionId":"([0-9a-f-]{36})")re");
  const std::string input = capture(before, R"re("messageId":"([0-9a-f-]{36})")re");
  ASSERT_FALSE(input.empty()) << before;

  auto second = client("v2-inherit", id);
  ASSERT_EQ(second.code, 0) << second.err;
  const std::string out = lines(second.out).at(0);
  const std::string next = capture(out, R"re("next":"([0-9a-f-]{36})")re");
  ASSERT_FALSE(next.empty()) << out << second.err;
  EXPECT_NE(next, input);
  // While the inherited turn ran, "next" was held by the adapter (no input
  // reached the daemon) and the earlier key was answered with its input;
  // once that turn ended, "next" ran.
  EXPECT_EQ(out, R"({"step":"v2-inherit","retry":")" + input +
                     R"(","heldBefore":true,"inputsBefore":1,"statesBefore":["running "],)"
                     R"("next":")" +
                     next +
                     R"(","states":["idle end_turn","running ","idle end_turn"],)"
                     R"("texts":["You said: first","You said: next"]})")
      << second.err;
  EXPECT_EQ(daemon_.Count("PUT", "/sessions/" + id + "/inputs/[^/\"]+"), 2);
}

TEST_F(VeltraACPSessionTest, ASessionWhoseStreamEndsWhileIdleIsReattachedByTheNextPrompt) {
  auto first = client("new-only");
  ASSERT_EQ(first.code, 0) << first.err;
  daemon_.ConfigureProvider();
  // The first client's own new session was attached once.
  const int attached = daemon_.Count("PUT", "/sessions/[^/]+/acp-attachment");
  auto r = client("reattach");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(lines(r.out).at(1),
            R"({"step":"reattached","stopReason":"end_turn","texts":["You said: back"],)"
            R"("detached":true})")
      << r.out << r.err;
  // Attached at creation, by the other client, and again for the prompt.
  EXPECT_EQ(daemon_.Count("PUT", "/sessions/[^/]+/acp-attachment"), attached + 3);
}

TEST_F(VeltraACPSessionTest, AConfigurationChangeSendsItsUpdateBeforeItsAnswer) {
  auto first = client("new-only");
  ASSERT_EQ(first.code, 0) << first.err;
  daemon_.ConfigureProvider();
  auto r = client("config");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(lines(r.out).at(1),
            R"({"step":"config","order":["update work/m1","answer work/m1"],)"
            R"("refused":{"error":{"code":-32602,"message":"Choose an offered value",)"
            R"("data":{"reason":"invalid_params"}}}})")
      << r.out << r.err;
}

}  // namespace
}  // namespace veltra
