// Ink detection against a pseudo-terminal whose other side answers the
// colour query, or stays silent.
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/env_guard.hpp"
#include "support/pseudo_terminal.hpp"
#include "support/temp_dir.hpp"
#include "tui/chrome/detail/ink.hpp"
#include "tui/chrome/ink.hpp"

namespace veltra::chrome {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char kAnswer[] =
    "\x1b]10;rgb:ffff/ffff/ffff\x1b\\\x1b]11;rgb:0000/0000/0000\x1b\\"
    "\x1b]4;1;rgb:cccc/4444/4444\x1b\\\x1b]4;2;rgb:4444/aaaa/4444\x1b\\"
    "\x1b]4;3;rgb:bbbb/aaaa/3333\x1b\\\x1b]4;4;rgb:4444/6666/cccc\x1b\\"
    "\x1b]4;5;rgb:aaaa/4444/aaaa\x1b\\\x1b]4;6;rgb:3333/aaaa/aaaa\x1b\\"
    "\x1b[?62;22c";

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool sameMode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc);
}

class InkPtyTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    testsupport::TempDirTest::SetUp();
    ASSERT_TRUE(pty_.ok());
    const char* name = ::ttyname(pty_.Terminal());
    ASSERT_NE(name, nullptr);
    path_ = name;
    ASSERT_EQ(::tcgetattr(pty_.Terminal(), &before_), 0);
  }

  // The terminal's settings are back as they were.
  void ExpectRestored() {
    termios after{};
    ASSERT_EQ(::tcgetattr(pty_.Terminal(), &after), 0);
    EXPECT_TRUE(sameMode(before_, after));
  }

  testsupport::PseudoTerminal pty_;
  std::string path_;
  termios before_{};
  testsupport::EnvGuard env_;
};

TEST_F(InkPtyTest, AnsweringTerminalGivesTheActiveInk) {
  // A link planted at the dump's name must be replaced, not written through.
  const std::string dump = Path("ink.txt");
  const std::string target = Path("elsewhere");
  { std::ofstream(target) << "keep"; }
  ASSERT_EQ(::symlink(target.c_str(), dump.c_str()), 0);
  env_.Set("VELTRA_INK_DEBUG", dump);

  std::thread peer([&] {
    if (pty_.WaitForOutput("\x1b[c", 10s)) pty_.Send(kAnswer);
  });
  const Error err = detail::detectInkAt(path_);
  peer.join();
  ASSERT_TRUE(err.ok()) << err.Message();

  // The query went out as one piece (that the answer, not the timeout, ends
  // the wait is shown below without a clock).
  EXPECT_EQ(pty_.Output(), detail::colorQuery());
  ExpectRestored();

  const detail::colorReply colors = detail::parseColors(kAnswer);
  const auto [want, trusted] = MixInk(colors.fg, colors.bg, colors.palette);
  ASSERT_TRUE(trusted);
  Ink active = ActiveInk();
  ASSERT_NE(active.agents, nullptr);
  EXPECT_EQ(*active.agents, detail::graphPalette(want));
  active.agents = nullptr;
  EXPECT_EQ(active, want);

  struct stat st {};
  ASSERT_EQ(::lstat(dump.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(readFile(dump), detail::inkDump(kAnswer, true, want));
  EXPECT_EQ(readFile(target), "keep");
}

// Nothing is read past the device-attributes answer: an answer that comes
// after it is no part of the reply. The answer is typed ahead, so the test
// sees it wholly in the terminal's input before the query starts, and sends
// the late answer only once the query has read all of it; a query that went
// on reading until its timeout would take the late one in.
TEST_F(InkPtyTest, TheDeviceAttributesAnswerEndsTheReply) {
  // Raw already, so that the typed-ahead answer is neither echoed nor edited.
  termios raw = before_;
  ::cfmakeraw(&raw);
  ASSERT_EQ(::tcsetattr(pty_.Terminal(), TCSANOW, &raw), 0);
  before_ = raw;
  auto unread = [&] {
    int n = -1;
    return ::ioctl(pty_.Terminal(), FIONREAD, &n) == 0 ? n : -1;
  };
  pty_.Send(kAnswer);
  const int size = static_cast<int>(sizeof kAnswer - 1);
  const auto giveUp = Clock::now() + 10s;
  while (unread() < size && Clock::now() < giveUp) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(unread(), size);

  std::atomic<bool> returned{false};
  std::thread peer([&] {
    while (!returned && unread() > 0 && Clock::now() < giveUp) std::this_thread::sleep_for(1ms);
    if (!returned) pty_.Send("\x1b]10;rgb:0000/0000/0000\x1b\\");
  });
  const Result<std::string> reply = detail::queryColorsAt(path_);
  returned = true;
  peer.join();
  ASSERT_TRUE(reply.ok()) << reply.error().Message();
  EXPECT_EQ(*reply, kAnswer);
  ExpectRestored();
}

// The caller's work runs once, with the query out and the terminal in raw
// mode but its interrupt key still a signal, before the reply is read: a
// terminal that answers while the work runs is still heard, and its answer
// is neither echoed nor lost, even when the work outlasts the answer's time.
TEST_F(InkPtyTest, WorkRunsWhileTheTerminalAnswers) {
  env_.Set("VELTRA_INK_DEBUG", "");
  const detail::colorReply colors = detail::parseColors(kAnswer);
  for (const auto workTakes : {0ms, std::chrono::milliseconds(detail::kQueryTimeoutMs) + 200ms}) {
    SCOPED_TRACE(workTakes.count());
    UseInk(Ink{});
    int calls = 0;
    const size_t from = pty_.Output().size();
    const Error err = detail::detectInkAt(path_, [&] {
      ++calls;
      termios during{};
      ASSERT_EQ(::tcgetattr(pty_.Terminal(), &during), 0);
      EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
      EXPECT_NE(during.c_lflag & ISIG, 0u);
      ASSERT_TRUE(pty_.WaitForOutput("\x1b[c", 10s, from));
      pty_.Send(kAnswer);
      std::this_thread::sleep_for(workTakes);
    });
    ASSERT_TRUE(err.ok()) << err.Message();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(pty_.Output().substr(from), detail::colorQuery());
    ExpectRestored();
    Ink active = ActiveInk();
    active.agents = nullptr;
    EXPECT_EQ(active, MixInk(colors.fg, colors.bg, colors.palette).first);
  }
}

TEST_F(InkPtyTest, SilentTerminalWaitsOutTheTimeoutAndChangesNothing) {
  const Ink before = ActiveInk();
  // An old dump with a wider mode is replaced by a private one.
  const std::string dump = Path("ink.txt");
  { std::ofstream(dump) << "old contents that are longer than the new ones would be"; }
  ASSERT_EQ(::chmod(dump.c_str(), 0644), 0);
  env_.Set("VELTRA_INK_DEBUG", dump);

  const auto begin = Clock::now();
  const Error err = detail::detectInkAt(path_);
  const auto took = Clock::now() - begin;
  ASSERT_TRUE(err.ok()) << err.Message();
  EXPECT_GE(took, std::chrono::milliseconds(detail::kQueryTimeoutMs));
  EXPECT_LT(took, 2s);
  ExpectRestored();
  EXPECT_EQ(ActiveInk(), before);

  struct stat st {};
  ASSERT_EQ(::stat(dump.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(readFile(dump), detail::inkDump("", false, Ink{}));
}

TEST_F(InkPtyTest, UntrustedAnswerIsNotApplied) {
  const Ink before = ActiveInk();
  const std::string dump = Path("ink.txt");
  env_.Set("VELTRA_INK_DEBUG", dump);
  const std::string answer =
      "\x1b]10;rgb:8080/8080/8080\x07\x1b]11;rgb:7070/7070/7070\x07\x1b[?1;2c";
  std::thread peer([&] {
    if (pty_.WaitForOutput("\x1b[c")) pty_.Send(answer);
  });
  const Error err = detail::detectInkAt(path_);
  peer.join();
  ASSERT_TRUE(err.ok()) << err.Message();
  EXPECT_EQ(ActiveInk(), before);
  EXPECT_EQ(readFile(dump), detail::inkDump(answer, false, Ink{}));
}

TEST_F(InkPtyTest, NoTerminalIsNoError) {
  env_.Set("VELTRA_INK_DEBUG", "");
  // Nothing to open, and a file that cannot be put in raw mode.
  const std::string plain = Path("plain");
  { std::ofstream(plain) << "x"; }
  for (const std::string& path : {Path("missing"), plain}) {
    SCOPED_TRACE(path);
    // The caller's work is done all the same, once.
    int calls = 0;
    const Result<std::string> reply = detail::queryColorsAt(path, [&] { ++calls; });
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(*reply, "");
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(detail::detectInkAt(path, [&] { ++calls; }).ok());
    EXPECT_EQ(calls, 2);
  }
  EXPECT_EQ(readFile(plain), "x");
}

}  // namespace
}  // namespace veltra::chrome
