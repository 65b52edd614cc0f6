// The end of the editor's input right behind a prompt: the adapter runs
// against the test daemon over a pipe, and the prompt read last still
// reaches the daemon, once, before the connection lets its sessions go.
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <regex>
#include <string>
#include <thread>

#include "acp/adapter.hpp"
#include "platform/sys/fd.hpp"
#include "platform/sys/stream.hpp"
#include "support/adapter_daemon_fixture.hpp"

namespace veltra::acp {
namespace {

// The adapter's standard output, which the test reads while it runs.
class lineSink final : public sys::Writer {
 public:
  Result<size_t> Write(std::string_view data) override {
    std::scoped_lock lock(mu_);
    text_.append(data);
    cv_.notify_all();
    return data.size();
  }
  int Fd() const override { return -1; }

  // The first match of pattern's group 1 once it shows, or "" after limit.
  std::string WaitFor(const std::regex& pattern, std::chrono::seconds limit) {
    std::unique_lock lock(mu_);
    std::smatch m;
    cv_.wait_for(lock, limit, [&] { return std::regex_search(text_, m, pattern); });
    return m.size() > 1 ? std::string(m[1]) : std::string();
  }
  std::string Text() {
    std::scoped_lock lock(mu_);
    return text_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string text_;
};

class EndOfInputTest : public testsupport::AdapterDaemonTest {};

bool writeLine(int fd, const std::string& line) {
  const std::string data = line + "\n";
  return ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
}

// Run after run, since the loss was a race: the prompt's submission against
// the connection's cancellation at the end of input.
TEST_F(EndOfInputTest, APromptRightBeforeTheEndOfInputReachesTheDaemonOnce) {
  constexpr int kRuns = 10;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    auto pipe = sys::MakePipe();
    ASSERT_TRUE(pipe.ok());
    sys::FdReader in(pipe->read.get(), "stdin");
    lineSink out;
    Error ended;
    std::thread adapter([&] {
      ended = acp::Run(Context::Background(), in, out, nullptr, AppConnector(&service_), "dev");
    });
    sys::UniqueFd editor = std::move(pipe->write);
    ASSERT_TRUE(writeLine(
        editor.get(),
        R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":1}})"));
    ASSERT_TRUE(writeLine(editor.get(), R"({"jsonrpc":"2.0","id":1,"method":"session/new",)"
                                        R"("params":{"cwd":"/w","mcpServers":[]}})"));
    const std::string id =
        out.WaitFor(std::regex(R"re("id":1,"result":\{.*"sessionId":"([0-9a-f-]{36})")re"),
                    std::chrono::seconds(60));
    if (id.empty()) {
      editor.reset();
      adapter.join();
      FAIL() << "no session: " << out.Text();
    }
    // The prompt, and at once the end of input.
    const bool sent =
        writeLine(editor.get(), R"({"jsonrpc":"2.0","id":2,"method":"session/prompt",)"
                                R"("params":{"sessionId":")" +
                                    id + R"(","prompt":[{"type":"text","text":"hi"}]}})");
    editor.reset();
    adapter.join();
    ASSERT_TRUE(sent);
    EXPECT_FALSE(ended) << ended.Message();
    EXPECT_EQ(inputsOf(id), 1u) << out.Text();
  }
}

}  // namespace
}  // namespace veltra::acp
