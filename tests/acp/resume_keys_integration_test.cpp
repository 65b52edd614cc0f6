// Version 2 idempotency keys across a restart: one adapter run prompts
// under a key and ends; the next resumes the session with a replay from the
// start and sends the same key again. The adapter runs against the test
// daemon over a pipe; the daemon must see one input, and the key must be
// answered with that input's id.
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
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

constexpr auto kLimit = std::chrono::seconds(60);

// The adapter's standard output, read while it runs. With a stall pattern
// set, the write that first matches it waits until Release: the adapter's
// writer, and so a replay paced by it, stands still meanwhile.
class lineSink final : public sys::Writer {
 public:
  explicit lineSink(std::string stall = {}) : stall_(std::move(stall)) {}

  Result<size_t> Write(std::string_view data) override {
    std::unique_lock lock(mu_);
    if (!stall_.empty() && !stalled_ && data.find(stall_) != std::string_view::npos) {
      stalled_ = true;
      cv_.notify_all();
      cv_.wait(lock, [&] { return released_; });
    }
    text_.append(data);
    cv_.notify_all();
    return data.size();
  }
  int Fd() const override { return -1; }

  // The first match of pattern's group 1 once it shows, or "" after limit.
  std::string WaitFor(const std::string& pattern) {
    const std::regex re(pattern);
    std::unique_lock lock(mu_);
    std::smatch m;
    cv_.wait_for(lock, kLimit, [&] { return std::regex_search(text_, m, re); });
    return m.size() > 1 ? std::string(m[1]) : std::string();
  }
  bool WaitStalled() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kLimit, [&] { return stalled_; });
  }
  void Release() {
    std::scoped_lock lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  std::string Text() {
    std::scoped_lock lock(mu_);
    return text_;
  }

 private:
  std::string stall_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string text_;
  bool stalled_ = false;
  bool released_ = false;
};

// One editor connection: the adapter on a thread, its input a pipe.
class editor {
 public:
  editor(const app::Service& service, lineSink& out) : out_(out) {
    auto pipe = sys::MakePipe();
    if (!pipe.ok()) return;
    in_ = std::make_unique<sys::FdReader>(pipe->read.get(), "stdin");
    read_ = std::move(pipe->read);
    write_ = std::move(pipe->write);
    thread_ = std::thread([this, &service] {
      ended_ = acp::Run(Context::Background(), *in_, out_, nullptr, AppConnector(&service), "dev");
    });
    Send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":2}})");
  }
  ~editor() { IgnoreError(End()); }  // a test that ends it checks the result itself

  void Send(const std::string& line) {
    const std::string data = line + "\n";
    ASSERT_EQ(::write(write_.get(), data.data(), data.size()), static_cast<ssize_t>(data.size()));
  }
  // The end of input; the adapter lets its sessions go and returns.
  Error End() {
    write_.reset();
    if (thread_.joinable()) thread_.join();
    return ended_;
  }

 private:
  lineSink& out_;
  sys::UniqueFd read_, write_;
  std::unique_ptr<sys::FdReader> in_;
  std::thread thread_;
  Error ended_;
};

std::string prompt(int id, const std::string& session, const std::string& text) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"session/prompt","params":{"sessionId":")" + session +
         R"(","idempotencyKey":"K","prompt":[{"type":"text","text":")" + text + R"("}]}})";
}

std::string resume(const std::string& session) {
  return R"({"jsonrpc":"2.0","id":1,"method":"session/resume","params":{"sessionId":")" + session +
         R"(","cwd":"/w","mcpServers":[],"replayFrom":{"type":"start"}}})";
}

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class ResumeKeysTest : public testsupport::AdapterDaemonTest {
 protected:
  bool listed() {
    for (const auto& r : daemon().Requests()) {
      if (r.method == "GET" && r.target.find("/sessions?") == 0 &&
          r.target.find("acp=true") != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  // A first adapter run: a new session, one prompt under the key "K" whose
  // turn ends, then the end of input. The session id and the input id.
  std::pair<std::string, std::string> promptOnce() {
    lineSink out;
    editor first(service_, out);
    first.Send(R"({"jsonrpc":"2.0","id":1,"method":"session/new",)"
               R"("params":{"cwd":"/w","mcpServers":[]}})");
    const std::string id = out.WaitFor(R"re("id":1,"result":\{.*"sessionId":"([0-9a-f-]{36})")re");
    EXPECT_FALSE(id.empty()) << out.Text();
    if (id.empty()) return {};
    first.Send(prompt(2, id, "once"));
    const std::string input = out.WaitFor(R"re("id":2,"result":\{"messageId":"([0-9a-f-]{36})")re");
    EXPECT_FALSE(input.empty()) << out.Text();
    EXPECT_FALSE(out.WaitFor(R"re(("state":"idle","stopReason":"end_turn"))re").empty())
        << out.Text();
    EXPECT_FALSE(first.End());
    return {id, input};
  }
};

TEST_F(ResumeKeysTest, AKeyReplayedByAResumeIsAnsweredWithItsInput) {
  const auto [id, input] = promptOnce();
  ASSERT_FALSE(input.empty());
  ASSERT_EQ(inputsOf(id), 1u);

  lineSink out;
  editor second(service_, out);
  second.Send(resume(id));
  ASSERT_FALSE(out.WaitFor(R"re("id":1,"result":(\{))re").empty()) << out.Text();
  // The replay showed the prompt under its input id, before the answer.
  const std::string text = out.Text();
  const size_t shown = text.find(R"("sessionUpdate":"user_message_chunk","messageId":")" + input);
  ASSERT_NE(shown, std::string::npos) << text;
  EXPECT_LT(shown, text.find(R"("id":1,"result")"));

  second.Send(prompt(2, id, "once"));
  EXPECT_EQ(out.WaitFor(R"re("id":2,"result":\{"messageId":"([0-9a-f-]{36})")re"), input)
      << out.Text();
  EXPECT_FALSE(second.End());
  EXPECT_EQ(inputsOf(id), 1u) << out.Text();
  // Only the replay showed the answer; no second turn ran.
  EXPECT_EQ(occurrences(out.Text(), "You said: once"), occurrences(text, "You said: once"));
  EXPECT_EQ(occurrences(out.Text(), R"("state":"running")"), 0u) << out.Text();
}

TEST_F(ResumeKeysTest, APromptDuringTheReplayIsRefusedAndItsRetryGetsTheReplayedInput) {
  const auto [id, input] = promptOnce();
  ASSERT_FALSE(input.empty());

  // The replay stands still once it has written the replayed prompt.
  lineSink out(R"("sessionUpdate":"user_message_chunk")");
  editor second(service_, out);
  second.Send(resume(id));
  ASSERT_TRUE(out.WaitStalled()) << out.Text();
  // The prompt is handled as it is read; the listing read after it shows
  // at the daemon once it was.
  second.Send(prompt(2, id, "once"));
  second.Send(R"({"jsonrpc":"2.0","id":3,"method":"session/list","params":{}})");
  for (int i = 0; i < 6000 && !listed(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(listed());
  out.Release();

  EXPECT_EQ(out.WaitFor(R"re(("id":2,"error":[^\n]*))re"),
            R"("id":2,"error":{"code":-32602,"message":"Session setup is in progress",)"
            R"("data":{"reason":"busy"}}})")
      << out.Text();
  ASSERT_FALSE(out.WaitFor(R"re("id":1,"result":(\{))re").empty()) << out.Text();
  second.Send(prompt(4, id, "once"));
  EXPECT_EQ(out.WaitFor(R"re("id":4,"result":\{"messageId":"([0-9a-f-]{36})")re"), input)
      << out.Text();
  EXPECT_FALSE(second.End());
  EXPECT_EQ(inputsOf(id), 1u) << out.Text();
}

}  // namespace
}  // namespace veltra::acp
