// The terminal reader over a real pseudo-terminal: what a user's keys and a
// terminal's replies become, how soon, also while the machine is busy, and
// that cancelling the read ends the stream cleanly.
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cellvane/cancel_reader.hpp"
#include "cellvane/reader.hpp"
#include "platform/sys/fd.hpp"
#include "support/input_script.hpp"

namespace veltra::cellvane {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A pseudo-terminal in raw mode with a reader streaming from its terminal
// side on a task of its own; the test writes what the terminal would send
// to the other side.
class PtyReader {
 public:
  PtyReader() {
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
      ADD_FAILURE() << "openpty failed";
      return;
    }
    master_.reset(master);
    slave_.reset(slave);
    termios t{};
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
    auto cr = NewCancelReader(slave);
    if (!cr.ok()) {
      ADD_FAILURE() << cr.error().Message();
      return;
    }
    cancel_ = std::shared_ptr<CancelReader>(std::move(cr).value());
    reader_ = NewTerminalReader(cancel_, "xterm-256color");
    task_ = std::thread([this] { result_ = reader_->StreamEvents(ctx_, queue_); });
  }
  ~PtyReader() { IgnoreError(Stop()); }  // the tests check the result where it matters

  void Send(std::string_view bytes) {
    ASSERT_TRUE(sys::WriteAll(master_.get(), bytes.data(), bytes.size()).ok());
  }

  // The next event and when it arrived; an empty event after the timeout.
  std::pair<Event, Clock::time_point> Next(Clock::duration timeout = 2s) {
    auto [ctx, cancel] = WithTimeout(Context::Background(), timeout);
    auto ev = queue_.Pop(ctx);
    cancel();
    const auto at = Clock::now();
    if (!ev.ok()) return {Event(), at};
    return {std::move(ev).value(), at};
  }

  // Cancels the read and waits for the stream to end; its result.
  Error Stop() {
    if (task_.joinable()) {
      (void)cancel_->Cancel();  // always true
      task_.join();
    }
    return result_;
  }

  EventQueue& queue() { return queue_; }

 private:
  sys::UniqueFd master_, slave_;
  std::shared_ptr<CancelReader> cancel_;
  std::unique_ptr<TerminalReader> reader_;
  Context ctx_ = Context::Background();
  EventQueue queue_;
  std::thread task_;
  Error result_;
};

double msBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

TEST(TerminalReaderPty, ModifiedArrowArrivesAtOnce) {
  PtyReader pty;
  const auto sent = Clock::now();
  pty.Send("\x1b[1;5A");
  auto [ev, at] = pty.Next();
  EXPECT_EQ(testsupport::Brief(ev), "press ctrl+up");
  EXPECT_LT(msBetween(sent, at), 40);
  EXPECT_TRUE(pty.Stop().ok());
}

TEST(TerminalReaderPty, LoneEscapeWaitsForTheTimeout) {
  PtyReader pty;
  const auto sent = Clock::now();
  pty.Send("\x1b");
  auto [ev, at] = pty.Next();
  EXPECT_EQ(testsupport::Brief(ev), "press esc");
  EXPECT_GE(msBetween(sent, at), 50);
}

TEST(TerminalReaderPty, PasteArrivesBetweenItsMarkers) {
  PtyReader pty;
  pty.Send("\x1b[200~a\rb\x1b[201~");
  std::vector<std::string> got;
  for (int i = 0; i < 3; ++i) got.push_back(testsupport::Brief(pty.Next().first));
  EXPECT_EQ(got, (std::vector<std::string>{"PasteStartEvent", "paste \"a\\rb\"", "PasteEndEvent"}));
}

// Nothing the decoder cannot interpret is dropped: each arrives with its
// bytes, complete ones at once and unfinished ones after the timeout.
TEST(TerminalReaderPty, UnknownSequencesKeepTheirBytes) {
  PtyReader pty;
  pty.Send("\x1b[99x\x1b]777;note\x07\x1bP0+r\x1b\\");
  std::vector<std::string> got;
  for (int i = 0; i < 3; ++i) got.push_back(testsupport::Brief(pty.Next().first));
  EXPECT_EQ(got, (std::vector<std::string>{"unknown-csi \"\\x1b[99x\"",
                                           "unknown-osc \"\\x1b]777;note\\a\"",
                                           "unknown-dcs \"\\x1bP0+r\\x1b\\\\\""}));
  pty.Send("\x1b[1;");
  EXPECT_EQ(testsupport::Brief(pty.Next().first), "unknown \"\\x1b[1;\"");
}

TEST(TerminalReaderPty, CancellingTheReadEndsTheStreamWithoutError) {
  PtyReader pty;
  pty.Send("q");
  EXPECT_EQ(testsupport::Brief(pty.Next().first), "press q");
  const auto start = Clock::now();
  EXPECT_TRUE(pty.Stop().ok());
  EXPECT_LT(msBetween(start, Clock::now()), 1000);
}

// The escape timeout holds while every core is busy: a lone escape is never
// given out before its 50 ms, and is given out in the end. How close to 50 ms
// it comes depends on the machine's load, which is a benchmark's business;
// the bound above only catches a timeout that never fires.
TEST(TerminalReaderPty, EscapeTimeoutUnderLoad) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> load;
  const unsigned n = std::max(2u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < n; ++i) {
    load.emplace_back([&stop] {
      volatile uint64_t x = 0;
      while (!stop.load(std::memory_order_relaxed)) x = x + 1;
    });
  }
  PtyReader pty;
  std::vector<double> delays;
  for (int i = 0; i < 10; ++i) {
    const auto sent = Clock::now();
    pty.Send("\x1b");
    auto [ev, at] = pty.Next();
    EXPECT_EQ(testsupport::Brief(ev), "press esc");
    delays.push_back(msBetween(sent, at));
  }
  stop = true;
  for (auto& t : load) t.join();
  for (double d : delays) {
    EXPECT_GE(d, 50);
    EXPECT_LE(d, 5000);
  }
}

}  // namespace
}  // namespace veltra::cellvane
