// The confirmations at a real (pseudo-)terminal: what is drawn, what the
// keys answer, and that the terminal's mode is given back on every path.
#include <termios.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "support/pseudo_terminal.hpp"
#include "terminal/detail/raw_mode.hpp"
#include "terminal/service.hpp"

namespace veltra::terminal {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kPrompt = "Restart Veltra? [y/N] ";
constexpr std::string_view kDifferent = "The running daemon comes from a different build.";

class ConfirmPtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.ok());
    ASSERT_EQ(::tcgetattr(pty_.Terminal(), &before_), 0);
    service_.In = &in_;
    service_.Out = &out_;
    service_.Err = &out_;
    service_.Capable = IsTTY(&in_, &out_);
    ASSERT_TRUE(service_.Capable);
  }

  // The terminal's mode is the one it had before the prompt.
  void ExpectModeRestored() {
    termios after{};
    ASSERT_EQ(::tcgetattr(pty_.Terminal(), &after), 0);
    EXPECT_EQ(after.c_iflag, before_.c_iflag);
    EXPECT_EQ(after.c_oflag, before_.c_oflag);
    EXPECT_EQ(after.c_lflag, before_.c_lflag);
    EXPECT_EQ(after.c_cflag, before_.c_cflag);
    EXPECT_TRUE(after.c_lflag & ICANON);
    EXPECT_TRUE(after.c_lflag & ECHO);
  }

  std::future<Result<bool>> Restart(const Context& ctx, terminal::RunningDaemon running,
                                    std::string build = "2.0", std::string digest = "bb") {
    return std::async(std::launch::async, [this, ctx, running, build, digest] {
      return service_.ConfirmRestart(ctx, build, digest, running);
    });
  }

  static terminal::RunningDaemon Running(std::string build, std::string digest) {
    terminal::RunningDaemon s;
    s.Pid = 31337;
    s.Build = std::move(build);
    s.Digest = std::move(digest);
    return s;
  }

  testsupport::PseudoTerminal pty_;
  termios before_{};
  sys::FdReader in_{pty_.Terminal(), "pty"};
  sys::FdWriter out_{pty_.Terminal(), "pty"};
  Service service_;
};

TEST_F(ConfirmPtyTest, SameBuildTypedYesAndEnter) {
  auto answer = Restart(Context::Background(), Running("2.0", "bb"));
  ASSERT_TRUE(pty_.WaitForOutput(kPrompt)) << pty_.Output();
  pty_.Send("y");
  ASSERT_TRUE(pty_.WaitForOutput(std::string(kPrompt) + "y")) << pty_.Output();
  pty_.Send("\r");
  ASSERT_EQ(answer.wait_for(2s), std::future_status::ready);
  auto r = answer.get();
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_TRUE(*r);
  // The answer can come back before the last bytes drawn have been read
  // from the terminal.
  ASSERT_TRUE(pty_.WaitForOutput("y\r\n\x1b[?2004l")) << pty_.Output();

  const std::string out = pty_.Output();
  // The header lines pass through the terminal's own output processing.
  EXPECT_EQ(out.rfind("Veltra is already running (PID 31337).\r\n"
                      "Restarting interrupts active work in all sessions. Keep it running unless "
                      "you want to restart.\r\n",
                      0),
            0u)
      << out;
  EXPECT_EQ(out.find(kDifferent), std::string::npos);
  // Drawn in place with bracketed paste on, never on the alternate screen.
  EXPECT_NE(out.find("\x1b[?2004h\r\x1b[2KRestart Veltra? [y/N] "), std::string::npos) << out;
  EXPECT_EQ(out.find("\x1b[?1049h"), std::string::npos);
  EXPECT_NE(out.find("y\r\n\x1b[?2004l"), std::string::npos) << out;
  ExpectModeRestored();
}

TEST_F(ConfirmPtyTest, DifferentBuildPasteThenEnter) {
  auto answer = Restart(Context::Background(), Running("1.0", "aa"));
  ASSERT_TRUE(pty_.WaitForOutput(kPrompt)) << pty_.Output();
  EXPECT_NE(pty_.Output().find(std::string(kDifferent) + "\r\n"), std::string::npos);
  pty_.Send("\x1b[200~yes\r\n\x1b[201~");
  ASSERT_TRUE(pty_.WaitForOutput(std::string(kPrompt) + "yes")) << pty_.Output();
  // A pasted line break does not answer.
  EXPECT_EQ(answer.wait_for(100ms), std::future_status::timeout);
  pty_.Send("\r");
  ASSERT_EQ(answer.wait_for(2s), std::future_status::ready);
  auto r = answer.get();
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_TRUE(*r);
  ExpectModeRestored();
}

TEST_F(ConfirmPtyTest, CorrectedToNoIsNoRestart) {
  auto answer = Restart(Context::Background(), Running("", ""), "", "");
  ASSERT_TRUE(pty_.WaitForOutput(kPrompt)) << pty_.Output();
  // Nothing known about either build: a different build.
  EXPECT_NE(pty_.Output().find(kDifferent), std::string::npos);
  pty_.Send("y\x7fn\r");
  ASSERT_EQ(answer.wait_for(2s), std::future_status::ready);
  auto r = answer.get();
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_FALSE(*r);
  ExpectModeRestored();
}

// Raw mode takes the keys that would otherwise raise signals: Ctrl+C reaches
// the prompt as a key and this process keeps running.
TEST_F(ConfirmPtyTest, CancelKeysFailWithContextCanceled) {
  for (std::string key : {"\x1b", "\x03", "\x04"}) {
    SCOPED_TRACE(testing::PrintToString(key));
    // Everything the previous prompt drew is in; only a prompt drawn after
    // it, and so after raw mode is on, is the one to answer.
    ASSERT_TRUE(pty_.WaitForCollected());
    const size_t from = pty_.Output().size();
    auto [ctx, cancel] = WithCancel(Context::Background());
    auto answer = Restart(ctx, Running("1.0", "aa"));
    // Declared after the future, so ended first: a failed assertion below
    // cancels the prompt instead of waiting for ever on the future's end.
    struct cancelOnExit {
      std::function<void()> cancel;
      ~cancelOnExit() { cancel(); }
    } ending{cancel};
    ASSERT_TRUE(pty_.WaitForOutput(kPrompt, 10s, from)) << pty_.Output();
    pty_.Send(key);
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    auto r = answer.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(), "context canceled");
    ExpectModeRestored();
  }
}

TEST_F(ConfirmPtyTest, ContextEndingDuringThePromptReturnsItsError) {
  // Taken before the deadline is set, so that the wait is measured in full.
  const auto start = std::chrono::steady_clock::now();
  auto [ctx, cancel] = WithTimeout(Context::Background(), 300ms);
  auto answer = Restart(ctx, Running("1.0", "aa"));
  ASSERT_TRUE(pty_.WaitForOutput(kPrompt)) << pty_.Output();
  pty_.Send("y");  // typed, but never confirmed
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  const auto took = std::chrono::steady_clock::now() - start;
  auto r = answer.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "context deadline exceeded");
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 10s);
  cancel();
  ExpectModeRestored();
  // The prompt's line is ended, so whatever the caller prints next starts
  // on a line of its own.
  EXPECT_TRUE(pty_.WaitForOutput("\r\n\x1b[?2004l")) << pty_.Output();
}

TEST_F(ConfirmPtyTest, CleanupReadsALineInTheTerminalsOwnMode) {
  struct Case {
    bool permanent;
    std::string typed;
    bool yes;
  };
  const std::vector<Case> cases = {
      {true, "yes\n", true},
      {false, " Y \n", true},
      {false, "nope\n", false},
  };
  for (const auto& c : cases) {
    const size_t from = pty_.Output().size();
    auto answer = std::async(std::launch::async, [this, permanent = c.permanent] {
      return service_.ConfirmCleanup(permanent);
    });
    const std::string prompt = c.permanent ? "Permanently delete the sessions listed above? [y/N] "
                                           : "Apply the cleanup shown above? [y/N] ";
    ASSERT_TRUE(pty_.WaitForOutput(prompt, 2s, from)) << pty_.Output();
    pty_.Send(c.typed);
    ASSERT_EQ(answer.wait_for(2s), std::future_status::ready);
    auto r = answer.get();
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ(*r, c.yes) << testing::PrintToString(c.typed);
  }
  ExpectModeRestored();
}

TEST(RawModeTest, EnteredOnceRestoredOnce) {
  testsupport::PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  termios before{};
  ASSERT_EQ(::tcgetattr(pty.Terminal(), &before), 0);
  auto lflag = [&] {
    termios now{};
    EXPECT_EQ(::tcgetattr(pty.Terminal(), &now), 0);
    return now.c_lflag;
  };
  {
    auto entered = detail::rawMode::Enter(pty.Terminal());
    ASSERT_TRUE(entered.ok()) << entered.error().Message();
    EXPECT_EQ(lflag() & (ICANON | ECHO | ISIG), 0u);
    // Moving hands the restore on: the moved-from object gives nothing back.
    detail::rawMode held = std::move(entered).value();
    EXPECT_TRUE(held.Active());
    EXPECT_EQ(lflag() & (ICANON | ECHO | ISIG), 0u);
    EXPECT_FALSE(held.Restore());
    EXPECT_FALSE(held.Active());
    EXPECT_EQ(lflag(), before.c_lflag);
    // A later change of the mode is not undone by a second restore.
    termios cooked = before;
    cooked.c_lflag &= ~ECHO;
    ASSERT_EQ(::tcsetattr(pty.Terminal(), TCSANOW, &cooked), 0);
    EXPECT_FALSE(held.Restore());
  }
  EXPECT_EQ(lflag(), before.c_lflag & ~ECHO);

  auto pipe = sys::MakePipe();
  ASSERT_TRUE(pipe.ok());
  auto refused = detail::rawMode::Enter(pipe->read.get());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(), "tcgetattr: inappropriate ioctl for device");
}

}  // namespace
}  // namespace veltra::terminal
