// veltra-acp as an editor runs it: the published ACP client library
// initializes it over pipes for versions 1 and 2; every answer queued before
// the end of input is written before it exits 0; a line over 100 MiB ends it
// with status 1; an argument is a usage error.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace veltra {
namespace {

// Checks the adapter program from outside, by exit status and output. The handshake test lets the
// Node client script start it, while the tests that need exact input bytes go through feed(),
// which gives it a file as standard input and returns what it wrote. Each run gets its environment
// from env(), which keeps the home directories inside the fixture's temporary directory.
constexpr const char* kACP = VELTRA_ACP_PATH;
constexpr const char* kClientDir = VELTRA_ACP_CLIENT_DIR;

// Both sides of a comparison pass through the same writer. Text it refuses comes back behind
// "<invalid> ", so a broken answer fails the comparison and can still be read in the message.
std::string canonical(std::string_view text) {
  std::string out;
  json::Writer w(out);
  w.Raw(text);
  return w.ok() ? out : "<invalid> " + std::string(text);
}

class VeltraACPTest : public ::testing::Test {
 protected:
  std::vector<std::string> env() {
    return {"HOME=" + dir_.path(), "VELTRA_HOME=" + dir_.path() + "/home",
            std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")};
  }

  // Runs veltra-acp with input as its standard input; its output and status.
  testsupport::RunResult feed(const std::string& input) {
    // Regular files, not pipes: the parent reads only after the child has ended, and a child with
    // much output would block on a full pipe.
    const std::string in = dir_.path() + "/in", out = dir_.path() + "/out",
                      err = dir_.path() + "/err";
    {
      // The inner scope closes the stream, which flushes the input before the child opens the
      // file.
      std::ofstream f(in, std::ios::binary);
      f << input;
    }
    // envp will point into these strings, so they must stay alive until execve.
    std::vector<std::string> environment = env();
    pid_t pid = testsupport::ForkChild([&] {
      int fi = ::open(in.c_str(), O_RDONLY);
      int fo = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int fe = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      // 127 stands apart from the 0 and 1 the tests expect, so a failed setup is not taken for the
      // adapter's own status.
      if (fi < 0 || fo < 0 || fe < 0) return 127;
      ::dup2(fi, 0);
      ::dup2(fo, 1);
      ::dup2(fe, 2);
      std::vector<char*> argv{const_cast<char*>(kACP), nullptr};
      std::vector<char*> envp;
      for (std::string& e : environment) envp.push_back(e.data());
      envp.push_back(nullptr);
      ::execve(kACP, argv.data(), envp.data());
      // Reached only when execve fails, as a successful call does not return.
      return 127;
    });
    testsupport::RunResult r;
    r.code = testsupport::WaitChild(pid);
    auto slurp = [](const std::string& p) {
      std::ifstream f(p, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(f), {});
    };
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
  }

  testsupport::TempDir dir_{"veltra-acp-e2e-"};
};

constexpr std::string_view kResultV1 =
    R"({"protocolVersion":1,"agentCapabilities":{"loadSession":true,)"
    R"("promptCapabilities":{"image":true,"embeddedContext":true},"mcpCapabilities":{"http":true},)"
    R"("sessionCapabilities":{"resume":{},"list":{},"close":{},"delete":{}}},"authMethods":[],)"
    R"("agentInfo":{"name":"veltra","title":"veltra","version":"dev"}})";
// Not version 1 with another number: the agent is named under "info", not "agentInfo", and the
// session capabilities are nested differently.
constexpr std::string_view kResultV2 =
    R"({"protocolVersion":2,"info":{"name":"veltra","title":"veltra","version":"dev"},)"
    R"("capabilities":{"session":{"prompt":{"image":{},"embeddedContext":{}},)"
    R"("mcp":{"stdio":{},"http":{}},"delete":{}}}})";

TEST_F(VeltraACPTest, ThePublishedClientInitializesVersionsOneAndTwo) {
  const std::string node = testsupport::FindOnPath("node");
  if (node.empty()) GTEST_SKIP() << "node is not installed (scripts/install-deps installs it)";
  struct stat st {};
  if (::stat((std::string(kClientDir) + "/node_modules/@agentclientprotocol/sdk").c_str(), &st) !=
      0) {
    GTEST_SKIP() << "the ACP client library is not installed in " << kClientDir
                 << " (scripts/install-deps runs npm ci there)";
  }
  for (const auto& [version, want] : {std::pair{"1", kResultV1}, std::pair{"2", kResultV2}}) {
    SCOPED_TRACE(version);
    auto r = testsupport::RunProgram(
        node, {"node", std::string(kClientDir) + "/client.mjs", kACP, version}, env());
    EXPECT_EQ(r.code, 0) << r.err;
    // The client's first line is the initialize result and the rest its report of the exit.
    // Comparing the whole rest makes any extra line a failure.
    auto nl = r.out.find('\n');
    ASSERT_NE(nl, std::string::npos) << r.out << r.err;
    EXPECT_EQ(canonical(r.out.substr(0, nl)), canonical(want));
    EXPECT_EQ(r.out.substr(nl + 1), "exit 0\n") << "the adapter ends 0 at the end of its input";
  }
}

TEST_F(VeltraACPTest, EveryAnswerQueuedBeforeTheEndOfInputIsWritten) {
  // All 200 requests lie in the file before the adapter starts, so the end of input follows
  // directly on the last one.
  std::string input;
  for (int i = 1; i <= 200; ++i) {
    input += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
             R"(,"method":"initialize","params":{"protocolVersion":1}})"
             "\n";
  }
  auto r = feed(input);
  EXPECT_EQ(r.code, 0) << r.err;
  // One newline per answer: fewer than 200 means a lost answer, more means unexpected output.
  size_t lines = 0;
  for (char c : r.out) lines += c == '\n';
  EXPECT_EQ(lines, 200u);
  EXPECT_NE(r.out.find(R"({"jsonrpc":"2.0","id":200,"result":)"), std::string::npos);
}

TEST_F(VeltraACPTest, ALineOverOneHundredMebibytesEndsWithStatusOne) {
  // A valid request goes first, to show that its answer is still written although the next line
  // ends the run.
  std::string input(
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":1}})"
      "\n");
  // 100u << 20 is 104,857,600 bytes; with its newline the line takes 104,857,601.
  input.append(100u << 20, 'x');
  input.push_back('\n');
  auto r = feed(input);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find(R"("id":1,"result")"), std::string::npos);
  EXPECT_FALSE(r.err.empty());
}

TEST_F(VeltraACPTest, AnArgumentIsAUsageError) {
  auto r = testsupport::RunProgram(kACP, {"veltra-acp", "extra"}, env());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "unknown command \"extra\" for \"veltra-acp\"\nRun veltra-acp --help for usage\n");
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace veltra
