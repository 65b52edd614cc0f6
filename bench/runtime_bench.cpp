// One update-view-render cycle of a 200x60 page through the terminal UI
// runtime's Program (a message sent in, the frame written out), against the
// same update, view, draw, render and flush called directly on one thread.
// The difference is the runtime's own cost: the queue, the hand-over between
// threads, the view comparison and the mode bookkeeping. Both run pinned to
// one CPU and are timed in process CPU time, so that a machine shared with
// other work moves the figure less; the two run interleaved in shuffled
// rounds (ratio_reporter.hpp).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <sched.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cellvane/buffer.hpp"
#include "cellvane/renderer.hpp"
#include "cellvane/styled_string.hpp"
#include "platform/sys/fd.hpp"
#include "platform/sys/stream.hpp"
#include "ratio_reporter.hpp"
#include "terminalui/program.hpp"

namespace {

using namespace veltra;
using namespace veltra::terminalui;

constexpr int kWidth = 200;
constexpr int kHeight = 60;

struct stepMsg {};

// A page of 60 styled rows; every update moves the highlighted row and
// changes the counter in the title, so each frame repaints a few rows.
class page final : public Model {
 public:
  Cmd Init() override { return nullptr; }
  Cmd Update(const Msg& msg) override {
    if (msg.Is<stepMsg>()) ++step_;
    return nullptr;
  }
  terminalui::View View() const override {
    std::string out;
    out.reserve(kHeight * (kWidth + 32));
    for (int y = 0; y < kHeight; ++y) {
      const bool selected = y == 1 + step_ % (kHeight - 1);
      std::string text = y == 0 ? fmt::format(" Sessions ─ step {} ", step_)
                                : fmt::format(" row {:02} · a session title that runs on", y);
      text.resize(kWidth, ' ');
      out += selected ? "\x1b[7m" : fmt::format("\x1b[38;5;{}m", 16 + y % 200);
      out += text;
      out += "\x1b[m";
      if (y + 1 < kHeight) out += '\n';
    }
    terminalui::View v;
    v.Content = std::move(out);
    v.AltScreen = true;
    return v;
  }

 private:
  int step_ = 0;
};

const cellvane::Environ kEnv = {"TERM=xterm-256color"};

// Frames go to /dev/null through this writer; a waiter sleeps until the next
// write instead of spinning beside the loop's thread.
class frameSink final : public sys::Writer {
 public:
  frameSink() : fd_(::open("/dev/null", O_WRONLY | O_CLOEXEC)) {}
  Result<size_t> Write(std::string_view data) override {
    const ssize_t n = ::write(fd_.get(), data.data(), data.size());
    {
      std::scoped_lock lock(mu_);
      ++writes_;
    }
    cv_.notify_all();
    if (n < 0) return New("write /dev/null");
    return static_cast<size_t>(n);
  }
  uint64_t Writes() {
    std::scoped_lock lock(mu_);
    return writes_;
  }
  void WaitBeyond(uint64_t n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return writes_ > n; });
  }

 private:
  sys::UniqueFd fd_;
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t writes_ = 0;
};

// The renderer's output over the sink, as the Program makes it for a stream
// without a descriptor.
class sinkOutput final : public cellvane::OutputWriter {
 public:
  explicit sinkOutput(frameSink& s) : s_(s) {}
  Error Write(std::string_view bytes) override { return sys::WriteString(s_, bytes); }

 private:
  frameSink& s_;
};

void BM_Direct(benchmark::State& state) {
  page model;
  frameSink sink;
  sinkOutput writer(sink);
  cellvane::TerminalRenderer r(writer, kEnv);
  // The settings the Program applies for an input that is not a terminal.
  r.SetColorProfile(cellvane::ColorProfile::ANSI256);
  r.SetRelativeCursor(true);
  r.SetScrollOptim(true);
  r.SetMapNewline(true);
  r.SetTabStops(-1);
  r.Resize(kWidth, kHeight);
  r.EnterAltScreen();
  cellvane::ScreenBuffer screen = cellvane::NewScreenBuffer(kWidth, kHeight);
  for (auto _ : state) {
    (void)model.Update(stepMsg{});
    terminalui::View v = model.View();
    cellvane::StyledString(std::move(v.Content)).Draw(screen, screen.Bounds());
    r.Render(screen.RenderBuffer);
    if (r.Flush()) {
      state.SkipWithError("flush failed");
      break;
    }
  }
}

void BM_Program(benchmark::State& state) {
  page model;
  frameSink sink;
  auto in = sys::MakePipe();  // never written: the reader waits
  if (!in.ok()) {
    state.SkipWithError("pipe");
    return;
  }
  sys::FdReader input(in->read.get(), "pipe");
  ProgramOptions o;
  o.Input = &input;
  o.Output = &sink;
  o.Env = kEnv;
  o.Profile = cellvane::ColorProfile::ANSI256;
  o.Width = kWidth;
  o.Height = kHeight;
  o.FrameInterval = {};
  Program p(model, std::move(o));
  Error err;
  std::thread run([&] { err = p.Run(); });
  sink.WaitBeyond(0);
  for (auto _ : state) {
    const uint64_t before = sink.Writes();
    p.Send(stepMsg{});
    sink.WaitBeyond(before);
  }
  p.Quit();
  run.join();
  if (err) state.SkipWithError(err.Message().c_str());
}

// Process CPU time (every thread's), so that time the shared CPU spends on
// other processes is not counted against either form.
BENCHMARK(BM_Direct)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_Program)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
  // Both forms run on one CPU, so that the loop's thread finds the page's
  // buffers in the same caches as the direct calls do: what is left is the
  // runtime's own work and its two hand-overs, not where the scheduler put
  // a thread that woke up.
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  if (sched_setaffinity(0, sizeof one, &one) != 0) fmt::print("(running unpinned)\n");
  const std::vector<veltra::bench::Comparison> comparisons = {
      {"one 200x60 cycle",
       {"BM_Program", "through the Program"},
       {"BM_Direct", "the renderer called directly"},
       false,
       "aim: 1.20x or less",
       "process CPU",
       "cpu"},
  };
  return veltra::bench::RunInterleaved(argc, argv, comparisons, {}, {.warmups = 1, .rounds = 5})
             ? 0
             : 1;
}
